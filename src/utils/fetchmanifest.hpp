// The launcher's named HTTPS client profiles (the operator's API and
// session service; long downloads; the content around the Play button) and the test of which
// addresses may be handed to the API client.
#pragma once
#include <chrono>
#include <string_view>

#include "core/http.hpp"
#include "core/result.hpp"

namespace brevanto::utils::fetchmanifest {

// The API client: our versioned user agent, 5 s to connect, 600 s a
// request, the access header on requests to the operator's API and session
// hosts.
Result<http::Client> build_api_client();

// The download client: plain user agent, 30 s to connect, two hours a
// request, a larger idle pool kept longer, keep-alive probes after 30 s.
Result<http::Client> build_download_client();

// The content client (news, notice, status, top list): plain user agent,
// 5 s to connect, `total` a request. Fails with the client library's text.
Result<http::Client> build_content_client(
    std::chrono::milliseconds total = std::chrono::seconds(600));

// Whether `address` is a plain https address (see url::plain_https_host) of
// the operator's API or session host, read as the request would read it.
bool is_api_url(std::string_view address);

}  // namespace brevanto::utils::fetchmanifest

// The two services of the server-access modules that the content commands
// call: the session service's address and the signing of a request with
// the installation key. Declared here exactly as those modules declare
// them; this file and its .cpp give way to utils/install_key and
// minecraft/gate when they are joined.
#pragma once
#include <string>
#include <string_view>

#include "core/http.hpp"

namespace brevanto::minecraft::gate {

// The service's base address (the one set at run time, else the
// deployment's) followed by `path`.
std::string gate_url(std::string_view path);

}  // namespace brevanto::minecraft::gate

namespace brevanto::utils::install_key {

// Signs `request` (which carries `method`, `url` and `body`) and appends
// the headers X-BV-Key, X-BV-Ts, X-BV-Nonce and X-BV-Sig. Call it last.
// An address libcurl does not take leaves the request unsigned.
http::Request apply(http::Request request, std::string_view method, std::string_view url,
                    std::string_view body);

}  // namespace brevanto::utils::install_key

// Mirror lists and fetching a document from all mirrors of a list at once:
// the first copy in list order whose detached signature verifies, or the
// first that arrives at all. Builds no client (the caller hands one in),
// starts no thread (all requests of a call run together on one multi handle
// in the caller's task) and keeps no state. Failures are logged per mirror
// and end as nothing.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"
#include "utils/signing.hpp"

namespace brevanto::utils::mirrors {

// Bounds every request of a fetch, body included, whatever the client allows.
inline constexpr std::chrono::milliseconds kFetchDeadline{12000};

// The usable candidates (trimmed, https only, each once) in their order,
// then the defaults not yet present, in theirs.
std::vector<std::string> resolve_mirrors(std::span<const std::string> candidates,
                                         std::span<const std::string> defaults);

// The cap of a content document (news, notice, top list) read from a
// mirror: far above any the operator publishes.
inline constexpr std::size_t kMaxContentBytes = std::size_t{4} << 20;

// Built-in sources: "https://<raw host>/<repo>/main/<file>" on the code
// host's raw files, "https://<download host>/<file>" on the operator's.
std::string codehost_raw_url(std::string_view file);
std::string download_url(std::string_view file);

// The cache-buster value: whole seconds since 1970 UTC, 0 before.
std::uint64_t now_ts();
// `address` with "t=<ts>" appended after "?" or "&".
std::string request_address(std::string_view address, std::uint64_t ts);
// `address` cut before its first "?" or "#", then ".sig".
std::string signature_address(std::string_view address);

// One document as text; nothing when it cannot be had.
std::optional<std::string> fetch_text(const http::Client& client, std::string_view address,
                                      std::uint64_t ts,
                                      std::chrono::milliseconds deadline = kFetchDeadline);

struct Verified {
  std::string mirror;  // as listed
  std::string body;
  std::string signature;  // the signature document's text
  std::string key_id;
};
std::optional<Verified> fetch_first_verified(const http::Client& client,
                                             std::span<const std::string> mirrors,
                                             signing::KeyTable keys, std::uint64_t ts,
                                             std::chrono::milliseconds deadline = kFetchDeadline);

struct Available {
  std::string mirror;  // as listed
  std::string body;
};
// `max_body` caps each body: a larger one fails its source.
std::optional<Available> fetch_first_available(const http::Client& client,
                                               std::span<const std::string> mirrors,
                                               std::uint64_t ts,
                                               std::chrono::milliseconds deadline = kFetchDeadline,
                                               std::size_t max_body = http::kMaxBodyBytes);

}  // namespace brevanto::utils::mirrors

// The game server's addresses behind the watch address the session service
// names in its permit reply: IPv4 only, in the resolver's order.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto::minecraft::session_probe {

// Blocks until the system resolver answers; empty (with a warning) when it
// fails. IPv6 answers are dropped, repeats kept.
std::vector<std::string> resolve(std::string_view host, std::uint16_t port);

}  // namespace brevanto::minecraft::session_probe

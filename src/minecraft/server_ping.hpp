// The game server's state, merged from several HTTPS sources of a small
// JSON document (the session service, the code host's raw files, the
// download host): all asked at once, the first answer in list order taken.
// Read by the page and, for `guard`, by the launch pipeline.
#pragma once
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"

namespace brevanto::minecraft::server_ping {

struct ServerState {
  std::string state = "checking";
  std::uint32_t players = 0;
  std::uint32_t max = 0;
  std::string mode = "on";  // "on", "off" or "tech"
  std::string note;
  bool guard = false;  // the server admits players
  std::string source;  // the source that answered, as listed
};

// Each probe's bound on its whole exchange, body included.
inline constexpr std::chrono::milliseconds kProbeTimeout{5000};

// A status answer larger than this is no status.
inline constexpr std::size_t kMaxStatusBytes = std::size_t{64} << 10;

// The state a source's JSON value gives, each member coerced on its own: a
// missing or mistyped one keeps its default; any value but an object gives
// the defaults. Counts above 32 bits read as the largest 32-bit count.
ServerState state_from(const record::Value& answer, std::string source);
// The same from a body; nothing when the body is not JSON.
std::optional<ServerState> read_state(std::string_view body, std::string source);

// The caller's entries (trimmed, https only, each once), the session
// service's status address in front unless listed, then the built-ins.
std::vector<std::string> status_sources(std::span<const std::string> entries);

// The first answering source's state in list order, as soon as it is known;
// the default state when none answers.
ServerState server_status(std::span<const std::string> sources,
                          std::chrono::milliseconds probe_timeout = kProbeTimeout);

}  // namespace brevanto::minecraft::server_ping

namespace brevanto::record {

template <>
struct Schema<minecraft::server_ping::ServerState> {
  using T = minecraft::server_ping::ServerState;
  static constexpr std::string_view name = "ServerState";
  static constexpr auto fields = std::make_tuple(
      optional("state", &T::state), optional("players", &T::players), optional("max", &T::max),
      optional("mode", &T::mode), optional("note", &T::note), optional("guard", &T::guard),
      optional("source", &T::source));
};

}  // namespace brevanto::record

// Whether the featured channels on the streaming site are live, asked of a
// public stream-uptime text service one channel at a time, with a pause
// after each lookup so the service sees one request at a time.
#pragma once
#include <chrono>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace brevanto::twitch::status {

struct Timing {
  std::chrono::milliseconds lookup{10000};  // one lookup, answer included
  std::chrono::milliseconds pause{300};     // after each lookup
};

// The login as it is looked up: trimmed, lower-cased.
std::string normalize_login(std::string_view login);
// Whether a normalised login may shape a request path: 1 to 25 of a-z, 0-9, "_".
bool is_valid_login(std::string_view login);

// Whether an uptime text says the channel is live.
bool says_live(std::string_view text);

// Normalised login to live; a blank entry is left out, a login that is not
// a channel name is not live and costs no request.
std::map<std::string, bool> check_broadcast(std::span<const std::string> logins,
                                            const Timing& timing = {});

}  // namespace brevanto::twitch::status

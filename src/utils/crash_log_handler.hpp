// What every usage record and session request says about this machine (the
// machine id, the two clock texts, the address of the outbound route), the
// record conventions, and the encrypted sender with its back-off.
//
// A record goes out once, best effort: AES-256-GCM under a fresh key, the
// key wrapped with RSA-OAEP-SHA256 for the operator, posted with a client
// of its own (5 s, https only, TLS 1.2 or newer). From the third failure in
// a row records are dropped for a pause that doubles from 60 s to 900 s.
#pragma once
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/deployment.hpp"
#include "utils/telemetry_state.hpp"

namespace brevanto::utils::crash_log_handler {

namespace detail {
inline constexpr auto kRecordVersionChars = [] {
  std::array<char, 1 + deployment::kVersion.size()> out{'v'};
  for (std::size_t i = 0; i < deployment::kVersion.size(); ++i)
    out[i + 1] = deployment::kVersion[i];
  return out;
}();
}  // namespace detail

// The version field of every usage record: the program's version after a "v".
inline constexpr std::string_view kRecordVersion{detail::kRecordVersionChars.data(),
                                                 detail::kRecordVersionChars.size()};
inline constexpr std::string_view kSchema = "brevanto.telemetry.v1";

// The stable facts the machine id is a digest of, and the figures of the
// start-up record.
struct MachineFacts {
  std::string os_name;             // "linux" when unknown
  std::string os_version;          // empty when unknown
  std::string user;                // $USERNAME, else $USERPROFILE, else empty
  std::string cpu_brand;           // of the first processor; empty when none
  std::uint64_t total_memory = 0;  // bytes
  // Not in the machine id:
  std::size_t logical_cpus = 0;        // processors listed
  std::uint64_t available_memory = 0;  // bytes
};

// Reads the facts afresh from /etc/os-release (or /etc/lsb-release),
// /proc/cpuinfo, /proc/meminfo and the environment.
MachineFacts machine_facts();

// "XXXXXXXX-XXXXXXXX-XXXXXXXX": the first 24 hex digits, upper case, of the
// SHA-256 of name, version, "x86_64", user, CPU brand and the memory size
// (8 bytes, little-endian), concatenated.
std::string hwid_of(const MachineFacts& facts);
std::string generate_hwid();

// ("HH:MM:SS MSK" at a fixed UTC+3, "HH:MM:SS Local" in the local zone).
std::pair<std::string, std::string> format_timestamps();
std::pair<std::string, std::string> format_timestamps_at(std::chrono::system_clock::time_point t);

// The local IPv4 address of the route towards 1.1.1.1:80, else 8.8.8.8:80
// (UDP connect, nothing sent); absent when neither gives an address that
// is neither 0.0.0.0 nor loopback.
std::optional<std::string> resolve_client_ip();
// The same over other targets ("a.b.c.d:port").
std::optional<std::string> resolve_client_ip(std::initializer_list<std::string_view> targets);

// ---------------------------------------------------------------------------
// Records: "e<kind>|field|field…".

// A free-text value made safe for its field: "|" becomes "/" and line ends
// become spaces, so a value can neither add nor split fields.
std::string field(std::string_view value);

// The player field: "Player" for a blank nick or one that is "Игрок" once
// trimmed, else the nick as handed over (made safe by `field`).
std::string player_field(std::string_view nick);

// The fields every record carries, computed afresh.
struct CommonFields {
  std::string hwid;
  std::string ip;  // "0.0.0.0" when no route was found
  std::string msk;
  std::string local;
};
CommonFields common_fields();

// "/proc/cpuinfo"'s distinct (physical id, core id) pairs, or processors
// where a block has no topology.
std::size_t count_physical_cores(std::string_view cpuinfo);

// The e1 record from its facts. `cpuinfo` is the text of /proc/cpuinfo, or
// nothing when it could not be read (half the logical count then).
std::string startup_record(std::string_view nick, const MachineFacts& facts,
                           const std::optional<std::string>& cpuinfo, const CommonFields& common,
                           std::uint32_t allotted_mb);

// ---------------------------------------------------------------------------
// Sending.

struct SenderOptions {
  // The telemetry endpoint; the deployment's "https://<api host>/api/telemetry".
  std::string endpoint;
  // The operator's public key as PEM; the deployment's when empty.
  std::string public_key_pem;
  // Unix seconds; the system clock by default.
  std::function<std::uint64_t()> now;
  // The whole post, from connecting to the answer.
  std::chrono::milliseconds timeout{5000};
};

// The deployment's endpoint and key as PEM (450 characters, no final LF).
std::string default_endpoint();
std::string default_public_key_pem();

// The current Unix time in whole seconds (0 before 1970).
std::uint64_t unix_now();

// The envelope's JSON for `payload` (keys sorted), or nothing when the key
// cannot be read or an encryption fails.
std::optional<std::string> seal(std::string_view payload, std::string_view public_key_pem);

// Encrypts and posts one payload; the outcome moves the failure count and
// the pause. Checks neither pause nor switches: callers do.
void post_encrypted(std::string_view payload);
void post_encrypted(std::string_view payload, const SenderOptions& options);

// Counts one failed post and, from the third in a row, sets the pause.
void record_dispatch_failure(std::uint64_t now);

// The pause after `failures` failed posts in a row: none below 3, then
// 60 s doubling up to 900 s.
std::chrono::seconds pause_after(unsigned failures);

// Sends one text record unless sending is paused or the tuning's `events`
// switch is off. Blocks for the time of the post.
void dispatch_event(std::string record);
void dispatch_event(std::string record, const SenderOptions& options);

}  // namespace brevanto::utils::crash_log_handler

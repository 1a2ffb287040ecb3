// What every usage record and session request says about this machine (the
// machine id, the two clock texts, the address of the outbound route), and
// the sender of usage records.
//
// The encrypted sender itself comes later; until then `dispatch_event`
// drops the record and returns at once.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace brevanto::utils::crash_log_handler {

// The version field of every usage record.
inline constexpr std::string_view kRecordVersion = "v7.0.0";

// The stable facts the machine id is a digest of.
struct MachineFacts {
  std::string os_name;             // "linux" when unknown
  std::string os_version;          // empty when unknown
  std::string user;                // $USERNAME, else $USERPROFILE, else empty
  std::string cpu_brand;           // of the first processor; empty when none
  std::uint64_t total_memory = 0;  // bytes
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

// The local IPv4 address of the route towards 1.1.1.1, else 8.8.8.8 (UDP
// connect, nothing sent); absent when neither gives a usable address.
std::optional<std::string> resolve_client_ip();

// Sends one usage record to the operator (best effort, never fails).
void dispatch_event(std::string record);

}  // namespace brevanto::utils::crash_log_handler

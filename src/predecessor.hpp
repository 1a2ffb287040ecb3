// The wait for a predecessor: after a self-update the new program is started
// with "--updated-from=<id>" and first lets the old process end, polling its
// presence for a bounded time. Start-up goes on in every case.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brevanto::predecessor {

inline constexpr std::string_view kFlag = "--updated-from=";
inline constexpr std::chrono::seconds kDeadline{15};
inline constexpr std::chrono::milliseconds kPoll{200};

// An unsigned 32-bit decimal: digits with at most one leading "+".
std::optional<std::uint32_t> parse_id(std::string_view text);

// The id of the first argument that is the flag followed by a valid id;
// arguments with another remainder, and arguments that are not UTF-8, are
// passed over. `args` excludes the program name.
std::optional<std::uint32_t> id_from_args(const std::vector<std::string>& args);

// Whether a process with this id exists. A zombie has ended (only its
// table entry remains), and a thread id is not a process.
bool is_present(std::uint32_t pid);

// What the wait uses of the system; tests replace the clock and the sleep.
struct Waiting {
  std::chrono::steady_clock::duration deadline = kDeadline;
  std::chrono::steady_clock::duration poll = kPoll;
  std::function<bool(std::uint32_t)> present = is_present;
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<void(std::chrono::steady_clock::duration)> sleep =
      [](std::chrono::steady_clock::duration d) { std::this_thread::sleep_for(d); };
};

// Waits until the process named by the arguments has ended or the deadline
// has passed, logging the start and the outcome. Returns at once, silently,
// when no argument names a predecessor.
void await_predecessor_exit(const std::vector<std::string>& args, const Waiting& how = {});

}  // namespace brevanto::predecessor

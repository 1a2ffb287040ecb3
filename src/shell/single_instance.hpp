// One running launcher per user even without a session bus (GApplication's
// own uniqueness silently gives way when no bus can be reached): a lock file
// held for the life of the process, and a Unix socket beside it on which a
// later start asks the running one to show itself.
#pragma once
#include <chrono>
#include <functional>

namespace brevanto::shell::single_instance {

// How long a second start keeps trying to reach the running one.
inline constexpr std::chrono::milliseconds kReachTimeout{2000};

// True: this process is the one instance; `on_activate` runs on the default
// GLib main context each time a later start asks (install before the main
// loop runs). False: another instance runs and has been asked to show itself
// (or could not be reached, which is logged); the caller exits with 0.
// Without a usable private folder the answer is true, with a warning: a
// second window beats no window.
bool try_become_primary(std::function<void()> on_activate);

}  // namespace brevanto::shell::single_instance

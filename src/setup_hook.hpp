// The setup hook: what runs once on the main thread after the window "main"
// exists and before the first page command. It clears the leftovers of a
// self-update, puts the cached tuning in force, records the shortcut mark
// (never over a settings file that could not be read), applies the window's
// start state, latches the crash-report consent and
// starts the start-up report, installs the tray icon and attaches the close
// handler, in that order. No step can stop the program: failures are
// logged and the next step runs.
#pragma once
#include <functional>
#include <string>

#include "core/app_handle.hpp"

namespace brevanto::setup_hook {

// What the hook needs of the shell and of its neighbours. The shell fills
// in the first two; the others default to the real ones.
struct SetupServices {
  // Builds the tray icon; the tray module itself makes it once per process.
  std::function<void()> install_tray;
  // Makes a close request of the window "main" run the shutdown sequence.
  std::function<void()> attach_close_handler;
  // Removes what an earlier self-update left beside the launcher.
  std::function<void()> cleanup_update_leftovers;
  // Starts the start-up report for the user as a detached runtime task.
  std::function<void(std::string username)> start_reporter;
};

// Runs the hook; it always succeeds.
void run(AppHandle& app, SetupServices services);

}  // namespace brevanto::setup_hook

// The main window's operations as the rest of the launcher asks for them:
// bring it forward (also after the tray put it away), minimize it, put it
// off the screen and the task bar for the tray, maximize it. Each only posts
// requests to the shell's main loop, so any thread may call them; each does
// nothing when the window "main" is gone.
#pragma once
#include "core/app_handle.hpp"

namespace brevanto {

// Unminimizes, shows and focuses the window, then tells the page to lay
// itself out again (one "resize" event).
void show_main_window(AppHandle& app);

// Minimizes the window (it stays in the task bar).
void hide_main_window(AppHandle& app);

// Takes the window off the screen and the task bar; `show_main_window`
// brings it back.
void hide_main_window_to_tray(AppHandle& app);

void maximize_main_window(AppHandle& app);

}  // namespace brevanto

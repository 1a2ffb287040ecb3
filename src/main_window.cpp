/*
 * Turns window requests into operations on the app handle, each preceded by a check that the main
 * window still exists.
 */
#include "main_window.hpp"

namespace brevanto {

namespace {
constexpr const char* kRelayout = "window.dispatchEvent(new Event('resize'));";
}  // namespace

void show_main_window(AppHandle& app) {
  if (!app.has_main_window()) return;
  // Focus follows Unminimize and Show because a minimized or hidden window cannot hold it.
  app.window(WindowOp::Unminimize);
  app.window(WindowOp::Show);
  app.window(WindowOp::Focus);
  app.eval_script(kRelayout);
}

void hide_main_window(AppHandle& app) {
  if (!app.has_main_window()) return;
  app.window(WindowOp::Minimize);
}

void hide_main_window_to_tray(AppHandle& app) {
  if (!app.has_main_window()) return;
  app.window(WindowOp::Hide);
}

void maximize_main_window(AppHandle& app) {
  if (!app.has_main_window()) return;
  app.window(WindowOp::Maximize);
}

}  // namespace brevanto

// The application handle: the one way the core reaches the window.
// The shell implements it over GTK and WebKitGTK; tests use the recording
// fake of tests/support. Every method is safe to call from any thread: the
// shell posts requests to its main loop, which carries them out in order.
#pragma once
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace brevanto {

enum class WindowOp {
  Unminimize,
  Show,
  Focus,
  Minimize,
  Maximize,
  Hide,
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends a named event with a JSON payload to every listener of the page.
  virtual Status emit(std::string_view event, std::string payload_json) = 0;

  // Requests a window operation on the main window "main".
  virtual void window(WindowOp op) = 0;

  // Runs one line of script in the page.
  virtual void eval_script(std::string script) = 0;

  // Ends the event loop; the process exits with `status`.
  virtual void exit(int status) = 0;

  // Whether the main window exists.
  virtual bool has_main_window() const = 0;

  // Whether the application carries a default window icon (the tray image).
  virtual bool has_default_icon() const = 0;
};

}  // namespace brevanto

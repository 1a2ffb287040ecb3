// The shell: our layer over GTK 3 and WebKitGTK 4.1. It owns the
// GtkApplication, the window "main" with its web view, the custom scheme
// that serves the packed page under its content security policy, the script
// bridge the page calls commands and facilities through, and the
// application handle the core reaches the window by.
//
// Calls are admitted only from the top-level document of the packed page's
// own origin: the bridge object exists only there and every message carries
// a per-run secret that framed pages never see. The main frame never leaves
// that origin (http and https go to the system opener), new windows open in
// the system opener, and dropped files are not handed to the page.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_context.hpp"
#include "commands.hpp"
#include "core/app_handle.hpp"
#include "core/result.hpp"

typedef struct _GdkPixbuf GdkPixbuf;

namespace brevanto::shell {

// The program's own start flags, taken out before GTK sees the command line.
struct Flags {
  bool automation = false;  // WebDriver may drive the window; no single instance
};
Flags parse_flags(int argc, char** argv);

// Takes the call when it is one of the application's own commands.
using Dispatcher = std::function<bool(commands::Call&, AppHandle&)>;
using Hook = std::function<void(AppHandle&)>;

// What the entry function registers, in the order it registers them.
class Registrations {
 public:
  // Native message, ask, confirm, open and save dialogs; also turns the
  // page's alert and confirm into native dialogs.
  Registrations& dialog();
  // Exit and restart, callable by the page.
  Registrations& process();
  // A second start of the program hands over to this one and calls `on_second_start`.
  Registrations& single_instance(Hook on_second_start);
  // The system URL opener, and the page's link handler that uses it.
  Registrations& opener();
  Registrations& commands(Dispatcher dispatcher);
  // Runs once on the main thread after the window "main" exists.
  Registrations& setup(Hook hook);

  // What was registered; read by the shell.
  bool dialog_ = false, process_ = false, single_instance_ = false, opener_ = false;
  Hook on_second_start_, setup_;
  Dispatcher dispatcher_;
};

// Builds the application context on a thread of its own with an 8 MiB
// stack and waits for it.
Result<app::Context> build_context(const page::Table& page);

class Shell {
 public:
  // Builds the shell; for a second start with a reachable session bus this
  // hands over to the running instance and ends the process with status 0.
  static Result<std::unique_ptr<Shell>> build(Registrations registrations, app::Context context,
                                              Flags flags, int argc, char** argv);
  ~Shell();

  // Runs the event loop on the main thread until the program exits; gives
  // the exit status.
  int run();

  AppHandle& handle();

  // Replaces what a close request of the window "main" does (the default
  // ends the loop with status 0). The close request is never cancelled.
  void on_close_requested(std::function<void()> handler);

  // Brings this instance forward as for a second start of the program (for
  // a single-instance fallback that has no session bus).
  void second_start();

  // The application's default window icon (the tray image), owned by the shell.
  GdkPixbuf* default_icon() const;

  struct Impl;

 private:
  explicit Shell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace brevanto::shell

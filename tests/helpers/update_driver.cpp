// Stands in the launcher's place for the self-update tests: copied into a
// folder as "Brevanto", it runs the real update command of the core library,
// so the swap, the restart and the exit happen exactly as in the launcher,
// only without a window.
//
//   update_driver                 prints "driver" (a runnable old launcher)
//   update_driver --update [--pause-at=<step>]
//
// Prints "event <payload>" for every event, "step <name>" for every step,
// "error <text>" on failure; at the pause step it waits for a line on
// standard input. Ends with the status the update asked the shell for.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/log.hpp"
#include "self_update.hpp"

namespace {

std::mutex out_mu;

void say(std::string_view kind, std::string_view text) {
  std::lock_guard lock(out_mu);
  std::cout << kind << ' ' << text << std::endl;
}

class DriverApp : public brevanto::AppHandle {
 public:
  brevanto::Status emit(std::string_view event, std::string payload_json) override {
    say("event", std::string(event) + " " + payload_json);
    return {};
  }
  void window(brevanto::WindowOp) override {}
  void eval_script(std::string) override {}
  void exit(int status) override { status_ = status; }
  bool has_main_window() const override { return false; }
  bool has_default_icon() const override { return false; }
  int status_ = 1;
};

}  // namespace

int main(int argc, char** argv) {
  std::string pause_at;
  bool update = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--update") update = true;
    if (a.starts_with("--pause-at=")) pause_at = a.substr(11);
  }
  if (!update) {
    std::cout << "driver" << std::endl;
    return 0;
  }
  if (const char* file = std::getenv("BREVANTO_DRIVER_LOG")) (void)brevanto::log::open(file);

  DriverApp app;
  brevanto::self_update::Options options;
  options.on_step = [&](std::string_view step) {
    say("step", step);
    if (step == pause_at) {
      std::string line;
      std::getline(std::cin, line);
    }
  };
  auto done = brevanto::self_update::do_launcher_update(app, options);
  brevanto::log::flush();
  if (!done) {
    say("error", done.error());
    return 1;
  }
  return app.status_;
}

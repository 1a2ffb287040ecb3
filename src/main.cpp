// Entry: start-up (environment, log, predecessor wait), then the shell.
#include <cstdio>
#include <cstdlib>

#include "commands.hpp"
#include "packed_page.hpp"
#include "shell/shell.hpp"
#include "startup.hpp"

namespace {

// Registers the shell's facilities, the dispatcher and the setup hook, builds
// the application context and the shell, and runs the event loop.
int run_shell(int argc, char** argv) {
  using namespace brevanto;
  const shell::Flags flags = shell::parse_flags(argc, argv);
  shell::Registrations reg;
  reg.dialog()
      .process()
      .single_instance([](AppHandle& app) {
        app.window(WindowOp::Unminimize);
        app.window(WindowOp::Show);
        app.window(WindowOp::Focus);
        app.eval_script("window.dispatchEvent(new Event('resize'));");
      })
      .opener()
      .commands([](commands::Call& call, AppHandle& app) { return commands::dispatch(call, app); })
      .setup([](AppHandle&) {});

  auto context = shell::build_context(page::packed());
  if (!context) {
    std::fprintf(stderr, "The generated application context failed during creation: %s\n",
                 context.error().c_str());
    return startup::kFatalExit;
  }
  auto built = shell::Shell::build(std::move(reg), std::move(*context), flags, argc, argv);
  if (!built) {
    std::fprintf(stderr, "The shell cannot be built: %s\n", built.error().c_str());
    return startup::kFatalExit;
  }
  // The shell lives as long as the process: tasks of the runtime may still
  // answer through it while the process ends.
  shell::Shell* running = built->release();
  return running->run();
}

}  // namespace

int main(int argc, char** argv) {
  if (auto started = brevanto::startup::begin(argc, argv); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return brevanto::startup::kFatalExit;
  }
#if defined(BREVANTO_TEST_HOOKS)
  // Start-up tests end here: everything before the shell, without a display.
  if (const char* stop = std::getenv("BREVANTO_TEST_STOP_BEFORE_SHELL"); stop && *stop == '1') {
    return 0;
  }
#endif
  return run_shell(argc, argv);
}

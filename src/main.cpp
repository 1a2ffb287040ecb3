// Entry: start-up (environment, log, predecessor wait), then the shell.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "commands.hpp"
#include "main_window.hpp"
#include "minecraft/launch_state.hpp"
#include "packed_page.hpp"
#include "setup_hook.hpp"
#include "shell/library_log.hpp"
#include "shell/shell.hpp"
#include "shutdown.hpp"
#include "startup.hpp"
#include "utils/tray.hpp"

namespace {

using brevanto::AppHandle;

// The setup hook with the shell's parts: the tray icon and the close handler.
void run_setup_hook(brevanto::shell::Shell& shell, AppHandle& app) {
  using namespace brevanto;
  setup_hook::SetupServices services;
  services.install_tray = [&] {
    utils::tray::install(shell.default_icon(),
                         {.show_window = [&app] { show_main_window(app); },
                          .hide_window = [&app] { hide_main_window_to_tray(app); },
                          .quit = [&app] { shutdown::shutdown_launcher(app); }});
  };
  services.attach_close_handler = [&] {
    shell.on_close_requested([&app] { shutdown::shutdown_launcher(app); });
  };
  setup_hook::run(app, std::move(services));
}

// Registers the shell's facilities, the dispatcher and the setup hook, builds
// the application context and the shell, and runs the event loop.
int run_shell(int argc, char** argv) {
  using namespace brevanto;
  const shell::Flags flags = shell::parse_flags(argc, argv);
  // Set before the loop runs, which is when the setup hook is called.
  shell::Shell* running = nullptr;
  shell::Registrations reg;
  reg.dialog()
      .process()
      .single_instance(show_main_window)
      .opener()
      .commands([](commands::Call& call, AppHandle& app) { return commands::dispatch(call, app); })
      .setup([&running](AppHandle& app) { run_setup_hook(*running, app); });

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
  running = built->release();
  return running->run();
}

}  // namespace

int main(int argc, char** argv) {
  if (auto started = brevanto::startup::begin(argc, argv); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return brevanto::startup::kFatalExit;
  }
  // Before GTK or WebKit can write a record of their own.
  brevanto::shell::forward_library_logs();
#if defined(BREVANTO_TEST_HOOKS)
  // Start-up tests end here: everything before the shell, without a display.
  if (const char* stop = std::getenv("BREVANTO_TEST_STOP_BEFORE_SHELL"); stop && *stop == '1') {
    return 0;
  }
  // Window tests record a fake game, as a launch would, for the shutdown to end.
  if (const char* game = std::getenv("BREVANTO_TEST_GAME_PID"); game && *game) {
    brevanto::minecraft::launch_state::ACTIVE_MINECRAFT_PID.store(
        static_cast<std::uint32_t>(std::strtoul(game, nullptr, 10)));
  }
#endif
  return run_shell(argc, argv);
}

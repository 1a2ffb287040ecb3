/*
 * Starts a shell script as a process that looks like the game, then polls /proc until its name and
 * command line both show, so a test begins only when a process scan can find it.
 */
#include "support/foreign_game.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

#include "support/eventually.hpp"
#include "support/temp_home.hpp"

namespace brevanto::test {

namespace fs = std::filesystem;

ForeignGame::ForeignGame(const fs::path& bin, const fs::path& game_dir) {
  const fs::path program = bin / "java";
  fs::create_directories(bin);
  // The sleep runs as a child of the shell; with `exec` the process would take the name "sleep".
  write_file(program, "#!/bin/sh\nwhile :; do sleep 1; done\n");
  fs::permissions(program, fs::perms(0755));
  const std::string game = game_dir.string();
  child_ = std::make_unique<Child>(
      ChildSpec{.program = program,
                .args = {"-Djava.library.path=" + game + "/versions/1.21.1/natives", "-cp",
                         game + "/libraries/client.jar", "net.minecraft.client.main.Main",
                         "--gameDir", game}});
  const fs::path proc = fs::path("/proc") / std::to_string(child_->pid());
  const bool up = eventually(
      [&] {
        std::string line = read_file(proc / "cmdline");
        // The kernel separates the arguments with NUL bytes; as spaces they let the flag and its
        // folder be found as one text.
        std::replace(line.begin(), line.end(), '\0', ' ');
        return read_file(proc / "comm") == "java\n" &&
               line.find("--gameDir " + game) != std::string::npos;
      },
      std::chrono::seconds(30));
  if (!up) throw std::runtime_error("the foreign game did not start");
}

}  // namespace brevanto::test

// A game left running by an earlier run of the launcher, for the tests of
// everything that must not touch a folder in use: a program named "java"
// (a shell loop) whose command line names the game folder the way the
// game's own does, started as a child of the test and killed at the end.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <memory>

#include "support/child_process.hpp"

namespace brevanto::test {

class ForeignGame {
 public:
  // Writes the program into `bin` and starts it for `game_dir`; returns once
  // the process table shows it as "java" with the folder in its command
  // line (throws when it does not within a wide limit).
  ForeignGame(const std::filesystem::path& bin, const std::filesystem::path& game_dir);

  pid_t pid() const { return child_->pid(); }
  void kill() { child_->kill(); }

 private:
  std::unique_ptr<Child> child_;
};

}  // namespace brevanto::test

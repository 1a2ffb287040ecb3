// Child processes for tests: run a program (the built launcher or any other)
// with arguments, environment changes and a working folder, under a deadline
// after which its whole process group is killed, and collect its exit status,
// standard output and standard error. Child keeps one running in the
// background (a stand-in predecessor, a never-ending process) and kills and
// reaps it at the end of its scope.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brevanto::test {

// Each entry sets a variable, or unsets it when the value is nullopt; a
// later entry for the same name wins.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct ChildSpec {
  std::filesystem::path program;    // looked up in PATH when it has no "/"
  std::vector<std::string> args{};  // after the program name
  EnvChanges env{};                 // applied over this process's environment
  std::filesystem::path cwd{};      // empty: this process's working folder
  std::chrono::milliseconds deadline{60000};
};

struct ChildResult {
  std::optional<int> exit_code;  // set when the child exited by itself
  int signal = 0;                // the signal that ended it, if one did
  bool timed_out = false;        // killed because the deadline passed
  std::string out;
  std::string err;
  std::chrono::steady_clock::duration elapsed{};

  bool exited_with(int code) const { return exit_code && *exit_code == code; }
  // For test failure messages.
  std::string describe() const;
};

// Runs the program to its end (or its deadline). A program that cannot be
// started gives exit code 127 with the reason in `err`.
ChildResult run(const ChildSpec& spec);

// The built launcher with these arguments and environment changes, ending
// after start-up, before the shell (the test build's hook).
ChildResult run_launcher(std::vector<std::string> args, EnvChanges env = {},
                         std::chrono::milliseconds deadline = std::chrono::seconds(60));

// What a shell command line writes to standard output (through popen);
// empty when the shell cannot be started.
std::string shell_output(const std::string& command);

class Child {
 public:
  // Starts the program with standard input, output and error on /dev/null.
  explicit Child(const ChildSpec& spec);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // True while the process runs; reaps it once it has ended.
  bool running();
  // Waits for the end; the exit code, or 128 + signal.
  int wait();
  // SIGKILL to its process group, then reap.
  void kill();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace brevanto::test

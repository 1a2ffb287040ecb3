// Helpers for the self-update and release tests: small runnable scripts,
// captured log lines, a child on pipes and signed release signature
// documents.
#pragma once
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_home.hpp"
#include "support/test_keys.hpp"

namespace brevanto::test::update {

// Collects "<level> <message>" for every record while it lives, the level
// written five wide as in the log file (" INFO", " WARN", "ERROR").
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
  // Lines that start with `prefix`.
  std::vector<std::string> starting(std::string_view prefix) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// A shell script that prints `word`, mode 0755; its exact bytes.
std::string script_text(std::string_view word);
void write_script(const std::filesystem::path& file, std::string_view word);
// Runs a file and gives what it printed (trimmed), or "<not runnable>".
std::string run_script(const std::filesystem::path& file);

// The release signature document of an asset: {"alg","kid","file","sig"};
// an empty kid or alg leaves that member out.
std::string release_signature(TestKey key, std::string_view file, std::string_view content);
std::string release_signature(TestKey key, std::string_view file, std::string_view content,
                              std::string_view kid, std::string_view alg = "ed25519");

// A child process with its standard input and output on pipes.
class PipedChild {
 public:
  PipedChild(const std::vector<std::string>& argv, const std::filesystem::path& cwd);
  ~PipedChild();  // kills and reaps it when still running
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;

  int pid() const { return pid_; }
  // The next line of its output; nothing at its end or after `timeout_ms`.
  std::optional<std::string> read_line(int timeout_ms = 30000);
  // Reads lines until one equals `line`; false when it never comes.
  bool wait_for_line(std::string_view line, int timeout_ms = 30000);
  const std::vector<std::string>& seen() const { return seen_; }
  void write_line(std::string_view line);
  void kill(int signal);
  // Waits for the end; the raw wait status.
  int wait();

 private:
  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  std::string buffer_;
  std::vector<std::string> seen_;
};

// The bytes of a file.
using test::read_file;

// Makes a folder refuse new entries (mode 0555, and for root the immutable
// flag); false when neither works here.
bool make_unwritable(const std::filesystem::path& dir);
void make_writable(const std::filesystem::path& dir);

}  // namespace brevanto::test::update

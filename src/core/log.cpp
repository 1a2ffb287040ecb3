/*
 * Filters records by level and target, turns those that pass into finished lines on the calling
 * thread and appends them to a file from one background thread. `submit` asks `enabled` and then
 * calls `write`, which does not check the filter itself, shows the record to a capture if one is
 * set and pushes the line into the `Writer` queue. Until `open` has given the writer a descriptor
 * and started its thread, pushed lines are discarded. The filter, the capture and the queue each
 * have their own mutex.
 */
#include "core/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>

#include "core/files.hpp"
#include "core/strings.hpp"

namespace brevanto::log {
namespace {

// Indexed by the numeric value of `Level`. `Off` has no entry, so `format_line` checks the range
// first.
constexpr std::string_view kLevelNames[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};

struct Filter {
  std::shared_mutex mu;
  std::vector<Directive> directives;  // empty: INFO for everyone
};

Filter& filter() {
  static Filter f;
  return f;
}

std::mutex capture_mu;
Capture capture_fn;
// Lets `write` skip the mutex while no capture is set.
std::atomic<bool> capture_set{false};

// The queue between logging threads and the writer thread. A line counts as
// pending from the moment it is queued until the writer has handed it to the
// file, so the bound holds for lines the writer has taken but not written.
class Writer {
 public:
  Status start(int fd) {
    std::unique_lock lock(mu_);
    // The writer may still be writing a batch to the old file.
    idle_.wait(lock, [this] { return in_flight_ == 0; });
    // The lock is held from the end of the wait, so the writer cannot take another batch for the
    // old descriptor before it is replaced. Lines still queued go to the new file.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    if (!started_) {
      try {
        std::thread([this] { run(); }).detach();
      } catch (const std::system_error& e) {
        return fail(fmt::format("Unable to start the log writer: {}", e.what()));
      }
      // Set only once the thread exists: otherwise `push` would queue lines that nobody takes, and
      // an unlimited flush would never return. After a failure the next `start` tries again.
      started_ = true;
    }
    return {};
  }

  void push(std::string line) {
    std::unique_lock lock(mu_);
    if (!started_) return;
    // With 512 lines in flight, the queue holds at most 127488 more before new ones are dropped.
    if (queue_.size() + in_flight_ >= kQueueCapacity) {
      ++dropped_;
      return;
    }
    queue_.push_back(std::move(line));
    lock.unlock();
    cv_.notify_one();
  }

  // Waits for an empty queue, not just for the lines present at the call, so steady logging on
  // other threads can prolong it. Before the writer has started it returns true at once.
  bool flush_for(std::optional<std::chrono::milliseconds> limit) {
    std::unique_lock lock(mu_);
    // A paused writer holds its lines as a hung file system would.
    auto done = [this] { return !started_ || (queue_.empty() && in_flight_ == 0); };
    if (!limit) {
      idle_.wait(lock, done);
      return true;
    }
    return idle_.wait_for(lock, *limit, done);
  }

  void pause(bool paused) {
    {
      std::lock_guard lock(mu_);
      paused_ = paused;
    }
    cv_.notify_all();
    idle_.notify_all();
  }

  std::size_t dropped() {
    std::lock_guard lock(mu_);
    return dropped_;
  }

 private:
  // Lines taken per write: one system call for many short lines, while the
  // count of taken-but-unwritten lines stays small.
  static constexpr std::size_t kBatch = 512;

  void run() {
    std::string buffer;
    for (;;) {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return !queue_.empty() && !paused_; });
      buffer.clear();
      // 1200 queued lines go out as batches of 512, 512 and 176.
      std::size_t n = std::min(queue_.size(), kBatch);
      for (std::size_t i = 0; i < n; ++i) {
        buffer += queue_.front();
        queue_.pop_front();
      }
      // Set under the same lock that shrank the queue, so a flush never finds both counts at zero
      // while these lines are unwritten. It also keeps `start` from closing `fd` during the
      // unlocked write.
      in_flight_ = n;
      int fd = fd_;
      lock.unlock();
      // A failed write loses those lines; there is nowhere else to report it.
      (void)files::write_all(fd, buffer);
      lock.lock();
      in_flight_ = 0;
      lock.unlock();
      idle_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_;
  std::deque<std::string> queue_;
  std::size_t in_flight_ = 0;
  int fd_ = -1;
  bool started_ = false;
  bool paused_ = false;
  std::size_t dropped_ = 0;
};

Writer& writer() {
  // Never destroyed: threads may log while the process exits.
  static Writer* w = new Writer;
  return *w;
}

// Accepts names joined by "::", each beginning with a letter or underscore: "net::dns_2" passes;
// "net::", "net:dns" and "2net" do not.
bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  std::size_t i = 0;
  while (i < t.size()) {
    std::size_t start = i;
    // A hyphen may follow the first character: library log domains such
    // as "GLib-GIO" stand in targets as they are.
    while (i < t.size() && (std::isalnum(static_cast<unsigned char>(t[i])) || t[i] == '_' ||
                            (t[i] == '-' && i > start))) {
      ++i;
    }
    if (i == start || std::isdigit(static_cast<unsigned char>(t[start]))) return false;
    if (i == t.size()) return true;
    if (t.substr(i, 2) != "::") return false;
    i += 2;
    if (i == t.size()) return false;
  }
  return true;
}

bool parse_level(std::string_view s, Level& out) {
  const std::string l = strings::ascii_lower(s);
  static constexpr std::pair<std::string_view, Level> names[] = {
      {"trace", Level::Trace}, {"debug", Level::Debug}, {"info", Level::Info},
      {"warn", Level::Warn},   {"error", Level::Error}, {"off", Level::Off}};
  for (auto [n, v] : names) {
    if (l == n) {
      out = v;
      return true;
    }
  }
  return false;
}

// A target matches a directive when it equals it or lies below it.
bool covers(std::string_view directive, std::string_view target) {
  if (directive.empty()) return true;
  if (target.substr(0, directive.size()) != directive) return false;
  // What follows the prefix must begin a new module: "net" covers "net::dns" but not "network".
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

}  // namespace

std::vector<Directive> parse_filter(
    std::string_view text, const std::function<void(std::string_view, std::string_view)>& bad) {
  std::vector<Directive> out;
  while (true) {
    std::size_t comma = text.find(',');
    std::string_view raw = text.substr(0, comma);
    std::string_view piece = strings::trim_ascii_space(raw);
    if (!piece.empty()) {
      Level level{};
      // Only the first "=" splits: "net=debug=x" fails as an invalid level, "=debug" as an invalid
      // target.
      std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        // Levels are tried first, so a lone "debug" sets the level for every target and cannot
        // name a module.
        if (parse_level(piece, level)) {
          out.push_back({"", level});
        } else if (valid_target(piece)) {
          out.push_back({std::string(piece), Level::Trace});
        } else {
          bad(raw, "invalid filter directive");
        }
      } else {
        std::string_view target = strings::trim_ascii_space(piece.substr(0, eq));
        std::string_view lvl = strings::trim_ascii_space(piece.substr(eq + 1));
        if (!valid_target(target)) {
          bad(raw, "invalid target");
        } else if (!parse_level(lvl, level)) {
          bad(raw, "invalid level");
        } else {
          out.push_back({std::string(target), level});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

void set_filter(std::vector<Directive> directives) {
  std::unique_lock lock(filter().mu);
  filter().directives = std::move(directives);
}

Status install(std::vector<Directive> directives) {
  static std::atomic<bool> installed{false};
  // The exchange lets one of several concurrent callers win; the others leave the filter as it is.
  if (installed.exchange(true)) return fail("a global logger has already been installed");
  set_filter(std::move(directives));
  return {};
}

bool enabled(Level level, std::string_view target) {
  std::shared_lock lock(filter().mu);
  const auto& ds = filter().directives;
  if (ds.empty()) return level >= Level::Info && level < Level::Off;
  // The most specific directive that covers the target decides.
  const Directive* best = nullptr;
  for (const auto& d : ds) {
    // Covering targets are all prefixes of the same name, so the longest is the most specific. On
    // equal length the later one wins: "net=info,net=debug" gives DEBUG.
    if (covers(d.target, target) && (!best || d.target.size() >= best->target.size())) best = &d;
  }
  return best && level >= best->level && level < Level::Off;
}

std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message) {
  using namespace std::chrono;
  auto us = duration_cast<microseconds>(when.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(us / 1000000);
  long frac = static_cast<long>(us % 1000000);
  // Division rounds towards zero, so a time before 1970 leaves a negative fraction: -1 microsecond
  // becomes second -1 with fraction 999999.
  if (frac < 0) {
    frac += 1000000;
    --secs;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  int li = static_cast<int>(level);
  std::string_view name = li >= 0 && li < 5 ? kLevelNames[li] : "ERROR";
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z {} {}: {}\n", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac, name,
                     target, message);
}

Status open(const std::filesystem::path& file) {
  // `O_APPEND` puts each write at the current end of the file; `O_CLOEXEC` keeps the descriptor
  // out of programs this process executes.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    return fail(
        fmt::format("Unable to open the log file {}: {}", file.string(), std::strerror(errno)));
  }
  return writer().start(fd);
}

void write(Level level, std::string_view target, std::string_view message) {
  if (capture_set.load(std::memory_order_acquire)) {
    std::lock_guard lock(capture_mu);
    // Checked again because the capture may have been cleared since the flag was read. The mutex
    // is held during the call, so a capture must not call `write` or `set_capture`.
    if (capture_fn) capture_fn(level, target, message);
  }
  writer().push(format_line(std::chrono::system_clock::now(), level, target, message));
}

void submit(Level level, std::string_view target, std::string_view message) {
  if (enabled(level, target)) write(level, target, message);
}

void flush() {
  writer().flush_for(std::nullopt);
}

bool flush_for(std::chrono::milliseconds limit) {
  return writer().flush_for(limit);
}

void set_capture(Capture capture) {
  // Waits for a capture call in progress, so the old capture no longer runs once this returns.
  std::lock_guard lock(capture_mu);
  capture_fn = std::move(capture);
  capture_set.store(static_cast<bool>(capture_fn), std::memory_order_release);
}

void pause_writer(bool paused) {
  writer().pause(paused);
}

std::size_t dropped_lines() {
  return writer().dropped();
}

}  // namespace brevanto::log

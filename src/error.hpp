// The last user-facing error of the process: every message is echoed to
// standard error and the most recent one is kept, so a failure inside a
// long operation can still be read afterwards (the page's `get_last_error`,
// the launch pipeline).
#pragma once
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

namespace brevanto::error {

// An optional text behind a reader-writer lock. A writer that throws while
// holding the lock leaves it poisoned: the stored value stays readable and
// every later replacement is a no-op, since the slot can no longer be
// trusted to hold a whole message written after it.
class ErrorSlot {
 public:
  // Replaces the value unless the slot is poisoned.
  void store(std::string message);
  // A copy of the value, or the empty text when none has been stored.
  std::string load() const;
  bool poisoned() const;

  // Runs `f` on the value under the write lock; an exception from `f`
  // poisons the slot and propagates to the caller.
  template <class F>
  void update(F&& f) {
    std::unique_lock lock(mu_);
    if (poisoned_) return;
    try {
      std::forward<F>(f)(value_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

 private:
  mutable std::shared_mutex mu_;
  std::optional<std::string> value_;
  bool poisoned_ = false;
};

// The process-wide slot, empty at start and never cleared.
extern ErrorSlot GLOBAL_ERROR;

// Writes "[ERROR] <message>" to standard error (not to the log file), then
// stores the message in `slot`. Never fails.
void set_error(ErrorSlot& slot, std::string message);

// `set_error` on GLOBAL_ERROR.
void set_global_error(std::string message);

// The last message given to `set_global_error`, or "" when none was.
std::string get_last_error_value();

}  // namespace brevanto::error

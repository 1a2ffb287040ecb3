/*
 * Echoes a message to standard error and then keeps it in a slot behind a reader-writer lock, from
 * which later readers take a copy.
 */
#include "error.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>

namespace brevanto::error {

ErrorSlot GLOBAL_ERROR;

void ErrorSlot::store(std::string message) {
  update([&](std::optional<std::string>& value) { value = std::move(message); });
}

std::string ErrorSlot::load() const {
  std::shared_lock lock(mu_);
  // Copied while the shared lock is held, so a concurrent `store` cannot change the text halfway
  // through.
  return value_.value_or(std::string());
}

bool ErrorSlot::poisoned() const {
  std::shared_lock lock(mu_);
  return poisoned_;
}

void set_error(ErrorSlot& slot, std::string message) {
  // One call per line keeps lines of concurrent writers whole.
  std::string line = fmt::format("[ERROR] {}\n", message);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  // Moved only now, after the line above was built from it.
  slot.store(std::move(message));
}

void set_global_error(std::string message) {
  set_error(GLOBAL_ERROR, std::move(message));
}

std::string get_last_error_value() {
  return GLOBAL_ERROR.load();
}

}  // namespace brevanto::error

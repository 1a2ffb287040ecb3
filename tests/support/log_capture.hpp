// Records what the code under test logs, for the scope of one test.
#pragma once
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log.hpp"

namespace brevanto::test {

// The log's callback holds this object's address, so the object is not copied and the destructor
// unhooks it. Unhooking clears the capture and does not bring back an earlier one, so captures do
// not nest.
class LogCapture {
 public:
  LogCapture() {
    // The message is only a view, so it is copied to outlast the call.
    log::set_capture([this](log::Level level, std::string_view, std::string_view message) {
      std::lock_guard lock(mu_);
      records_.emplace_back(level, std::string(message));
    });
  }
  ~LogCapture() { log::set_capture(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::pair<log::Level, std::string>> records() const {
    std::lock_guard lock(mu_);
    return records_;
  }
  // The messages of one level, in order.
  std::vector<std::string> at(log::Level level) const {
    std::vector<std::string> out;
    // Walks a copy, so the mutex is free during the loop and logging can go on.
    for (auto& [l, m] : records()) {
      if (l == level) out.push_back(m);
    }
    return out;
  }
  // Matches this exact level only, and the part is case-sensitive.
  bool contains(log::Level level, std::string_view part) const {
    for (auto& m : at(level)) {
      if (m.find(part) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<log::Level, std::string>> records_;
};

}  // namespace brevanto::test

// A recording application handle: what the core asked of the window.
#pragma once
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/app_handle.hpp"

namespace brevanto::test {

// Each override appends its call to a list under one mutex, so calls may come from several
// threads. The readers return copies, which later calls cannot change.
class FakeApp : public AppHandle {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };

  Status emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mu_);
    // Recorded before the error check, so a test that makes emit fail still finds the attempt in
    // events().
    events_.push_back({std::string(event), std::move(payload_json)});
    if (!emit_error_.empty()) return fail(emit_error_);
    return {};
  }
  void window(WindowOp op) override {
    std::lock_guard lock(mu_);
    window_ops_.push_back(op);
  }
  void eval_script(std::string script) override {
    std::lock_guard lock(mu_);
    scripts_.push_back(std::move(script));
  }
  void exit(int status) override {
    std::lock_guard lock(mu_);
    exits_.push_back(status);
  }
  bool has_main_window() const override { return has_window_; }
  bool has_default_icon() const override { return has_icon_; }

  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<WindowOp> window_ops() const {
    std::lock_guard lock(mu_);
    return window_ops_;
  }
  std::vector<std::string> scripts() const {
    std::lock_guard lock(mu_);
    return scripts_;
  }
  std::vector<int> exits() const {
    std::lock_guard lock(mu_);
    return exits_;
  }

  // The tests set these three fields directly, without the mutex, so set them before another
  // thread uses the handle.
  bool has_window_ = true;
  bool has_icon_ = true;
  // While empty, emit succeeds; with a text, emit fails with that text.
  std::string emit_error_;

 private:
  // Mutable so that the const readers can lock it too.
  mutable std::mutex mu_;
  std::vector<Event> events_;
  std::vector<WindowOp> window_ops_;
  std::vector<std::string> scripts_;
  std::vector<int> exits_;
};

}  // namespace brevanto::test

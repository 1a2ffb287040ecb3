#include "core/runtime.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace brevanto::rt {

// A pool that starts a thread when a task finds no idle one (up to `max`)
// and lets a thread go after it has been idle for a while.
class Pool {
 public:
  explicit Pool(std::size_t max) : max_(max) {}

  void push(std::function<void()> task) {
    std::unique_lock lock(mu_);
    queue_.push_back(std::move(task));
    // An idle thread counts as idle until it has woken and taken its task:
    // tasks queued back to back need one idle thread each, or a new thread,
    // else the later ones wait for the earlier ones to end.
    if (queue_.size() <= idle_ || threads_ >= max_) {
      lock.unlock();
      cv_.notify_one();
      return;
    }
    ++threads_;
    lock.unlock();
    std::thread([this] { run(); }).detach();
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        ++idle_;
        bool woke =
            cv_.wait_for(lock, std::chrono::seconds(30), [this] { return !queue_.empty(); });
        --idle_;
        if (!woke) {
          --threads_;
          return;
        }
      }
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t max_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
};

Runtime::Runtime() : workers_(new Pool(256)), blocking_(new Pool(64)) {}

Runtime& Runtime::get() {
  // Never destroyed: detached tasks may still run while the process exits.
  static Runtime* rt = new Runtime;
  return *rt;
}

void Runtime::spawn(std::function<void()> task) {
  workers_->push(std::move(task));
}
void Runtime::spawn_blocking(std::function<void()> task) {
  blocking_->push(std::move(task));
}

bool sleep_for(std::chrono::nanoseconds d, std::stop_token st) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  return !cv.wait_for(lock, st, d, [] { return false; }) && !st.stop_requested();
}

bool sleep_for(std::chrono::nanoseconds d) {
  return sleep_for(d, Runtime::get().stop_token());
}

}  // namespace brevanto::rt

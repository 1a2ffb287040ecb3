#include "core/runtime.hpp"

#include <malloc.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace brevanto::rt {
namespace {

// The C library gives a thread that finds the arenas busy an arena of its
// own, up to eight a core, and each keeps what its threads freed: a burst
// of polls on fresh workers left megabytes behind after every live refresh.
// Tasks that mostly wait on the network need few.
constexpr int kMaxArenas = 2;

// Before main: a thread gets its own arena on its first allocation while
// there are fewer than the cap, and the toolkit starts threads early.
[[maybe_unused]] const bool arenas_capped = mallopt(M_ARENA_MAX, kMaxArenas) == 1;

// Hands the memory that a burst of tasks freed back to the system.
void give_back_freed() {
  malloc_trim(0);
}

}  // namespace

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
    const auto ready = [this] { return !queue_.empty(); };
    for (;;) {
      if (queue_.empty()) {
        ++idle_;
        bool woke = false;
        if (freed_) {
          // Tasks ended since memory was last handed back: once the pool
          // has been quiet for a moment, the burst is over (whatever
          // long-lived tasks still run beside it) and its memory goes back.
          woke = cv_.wait_for(lock, kQuiet, ready);
          if (!woke && freed_) {
            freed_ = false;
            lock.unlock();
            give_back_freed();
            lock.lock();
          }
        }
        if (!woke) woke = cv_.wait_for(lock, kLinger, ready);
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
      freed_ = true;
    }
  }

  static constexpr auto kQuiet = std::chrono::seconds(1);
  static constexpr auto kLinger = std::chrono::seconds(30);
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t max_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool freed_ = false;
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

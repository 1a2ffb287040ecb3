// The shared task runtime: a worker pool for commands and background tasks
// and a blocking pool for heavy file work that a worker hands over and waits
// for (extraction, copies, recursive deletes, hashing every file of a pack).
// A worker may still read or hash a few files itself, as the sync plan does
// with the files that changed. Created on first use, process-wide.
//
// Tasks are plain callables that may block on the network; both pools grow
// on demand up to a cap and let idle threads go. Sleeps and waits take a
// stop token, and the runtime's own stop token ends every default sleep, so
// shutdown and tests never wait out a long pause.
#pragma once
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/result.hpp"

namespace brevanto::rt {

class Pool;

class Runtime {
 public:
  static Runtime& get();

  // Runs a detached task on the worker pool.
  void spawn(std::function<void()> task);
  // Runs a detached task on the blocking pool.
  void spawn_blocking(std::function<void()> task);

  // Runs `f` on the worker pool (or the blocking pool) and hands back its future.
  template <class F>
  auto submit(F f) -> std::future<std::invoke_result_t<F>> {
    return enqueue(std::move(f), false);
  }
  template <class F>
  auto submit_blocking(F f) -> std::future<std::invoke_result_t<F>> {
    return enqueue(std::move(f), true);
  }

  // Ends every sleep that uses the runtime's token (shutdown).
  void request_stop() { stop_.request_stop(); }
  std::stop_token stop_token() const { return stop_.get_token(); }

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

 private:
  Runtime();
  template <class F>
  auto enqueue(F f, bool blocking) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto fut = task->get_future();
    auto run = [task] { (*task)(); };
    if (blocking) {
      spawn_blocking(std::move(run));
    } else {
      spawn(std::move(run));
    }
    return fut;
  }

  std::stop_source stop_;
  Pool* workers_;
  Pool* blocking_;
};

// Runs `f` on the blocking pool and waits for it. A task that throws ends
// as the failure "<context>: <what it threw>": the caller names the work.
// What `f` returns comes back as the value, a Result or Status included
// (the caller tells the task's own failure from the pool's).
template <class F>
auto run_blocking(std::string_view context, F f) -> Result<std::invoke_result_t<F>> {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      Runtime::get().submit_blocking(std::move(f)).get();
      return {};
    } else {
      return Runtime::get().submit_blocking(std::move(f)).get();
    }
  } catch (const std::exception& e) {
    return fail(std::string(context) + ": " + e.what());
  }
}

// Sleeps for `d`; returns false when the token asked to stop first.
bool sleep_for(std::chrono::nanoseconds d, std::stop_token st);
// The same with the runtime's own token.
bool sleep_for(std::chrono::nanoseconds d);

}  // namespace brevanto::rt

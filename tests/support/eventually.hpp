// Waiting for a condition with a limit, for tests that watch another
// thread or process.
#pragma once
#include <chrono>
#include <thread>

namespace brevanto::test {

// Polls `f` until it holds or `limit` has passed.
template <class F>
bool eventually(F&& f, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (f()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

}  // namespace brevanto::test

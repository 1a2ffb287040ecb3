#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(Runtime, RunsTasksOnBothPoolsConcurrently) {
  auto& rt = brevanto::rt::Runtime::get();
  // Ten tasks that each wait 200 ms finish together, not one after another.
  auto start = std::chrono::steady_clock::now();
  std::vector<std::future<int>> futs;
  for (int i = 0; i < 10; ++i) {
    futs.push_back(rt.submit([i] {
      std::this_thread::sleep_for(200ms);
      return i;
    }));
  }
  auto blocking = rt.submit_blocking([] { return 42; });
  int sum = 0;
  for (auto& f : futs) sum += f.get();
  EXPECT_EQ(sum, 45);
  EXPECT_EQ(blocking.get(), 42);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(Runtime, SleepEndsWhenStopIsRequested) {
  std::stop_source stop;
  auto start = std::chrono::steady_clock::now();
  std::thread t([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  EXPECT_FALSE(brevanto::rt::sleep_for(60s, stop.get_token()));
  t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(brevanto::rt::sleep_for(1ms, std::stop_source().get_token()));
}

TEST(Runtime, TasksQueuedBackToBackBesideAnIdleThreadRunTogether) {
  auto& rt = brevanto::rt::Runtime::get();
  // Leaves at least one worker idle, waiting for work.
  rt.submit([] { return 0; }).get();
  std::this_thread::sleep_for(50ms);

  // Eight tasks that each wait for all eight to have started: they end only
  // when every one of them got a thread of its own.
  constexpr int kTasks = 8;
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  std::vector<std::future<bool>> futs;
  for (int i = 0; i < kTasks; ++i) {
    futs.push_back(rt.submit([&] {
      std::unique_lock lock(mu);
      ++started;
      cv.notify_all();
      return cv.wait_for(lock, 30s, [&] { return started == kTasks; });
    }));
  }
  for (auto& f : futs) EXPECT_TRUE(f.get());
}

TEST(Runtime, TasksArriveWhileThePoolHandsBackMemoryAfterABurst) {
  auto& rt = brevanto::rt::Runtime::get();
  // A burst that allocates and frees on several threads, then quiet long
  // enough for the pool to hand the memory back; tasks queued at that very
  // moment and after it still run, on both pools.
  for (int round = 0; round < 3; ++round) {
    std::vector<std::future<std::size_t>> burst;
    for (int i = 0; i < 8; ++i) {
      burst.push_back(rt.submit([] {
        std::vector<std::string> junk(2000, std::string(600, 'x'));
        return junk.size();
      }));
    }
    for (auto& f : burst) EXPECT_EQ(f.get(), 2000u);
    std::this_thread::sleep_for(std::chrono::milliseconds(900 + 100 * round));
    auto worker = rt.submit([] { return 1; });
    auto blocking = rt.submit_blocking([] { return 2; });
    ASSERT_EQ(worker.wait_for(30s), std::future_status::ready);
    ASSERT_EQ(blocking.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(worker.get() + blocking.get(), 3);
  }
}

// The worker pool: threads are reused, every started work runs at
// once on a thread of its own, idle threads end and are joined (also those a
// burst added, under a steady trickle of work), JoinAll waits for a straggler,
// a thread called as its idle limit passes still runs the work, the pool's stop
// wakes idle threads, and a reused thread starts with an empty OpenSSL error
// queue.
#include "core/worker_threads.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace kvt {
namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(WorkerThreadsTest, ReusedThreadsRunEveryWorkAtOnceWithAFreshErrorQueue) {
  CWorkerThreads pool;
  std::thread::id first_thread;
  ASSERT_TRUE(pool.Start([&] {
    first_thread = std::this_thread::get_id();
    ERR_raise(ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);  // left behind on purpose
  }));
  ASSERT_TRUE(WaitFor([&] { return pool.Running() == 0; }));
  std::thread::id second_thread;
  unsigned long left = 1;
  ASSERT_TRUE(pool.Start([&] {
    second_thread = std::this_thread::get_id();
    left = ERR_peek_error();
  }));
  ASSERT_TRUE(WaitFor([&] { return pool.Running() == 0; }));
  EXPECT_EQ(second_thread, first_thread) << "the idle thread took the work";
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(pool.Threads(), 1);

  // More works than idle threads: each still runs at once, on its own thread.
  std::atomic<int> inside{0};
  std::atomic<bool> release{false};
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(pool.Start([&] {
      inside++;
      while (!release) std::this_thread::sleep_for(1ms);
    }));
  }
  EXPECT_TRUE(WaitFor([&] { return inside == 5; }));
  EXPECT_EQ(pool.Running(), 5);
  EXPECT_EQ(pool.Threads(), 5);
  release = true;
  EXPECT_TRUE(WaitFor([&] { return pool.Running() == 0; }));
}

TEST(WorkerThreadsTest, IdleThreadsEndAndAreReaped) {
  CWorkerThreads pool(30ms);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.Start([] { std::this_thread::sleep_for(5ms); }));
  ASSERT_TRUE(WaitFor([&] {
    pool.ReapFinished();
    return pool.Threads() == 0;
  }));
  std::atomic<bool> ran{false};
  ASSERT_TRUE(pool.Start([&] { ran = true; }));
  EXPECT_TRUE(WaitFor([&] { return ran.load(); }));
}

// Threads a burst added end under a steady trickle of work: the trickle keeps
// taking the thread that went idle last.
TEST(WorkerThreadsTest, ThreadsABurstAddedEndUnderASteadyTrickle) {
  CWorkerThreads pool(150ms);
  std::atomic<bool> release{false};
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(pool.Start([&] {
      while (!release) std::this_thread::sleep_for(1ms);
    }));
  }
  ASSERT_TRUE(WaitFor([&] { return pool.Running() == 4; }));
  release = true;
  ASSERT_TRUE(WaitFor([&] { return pool.Running() == 0; }));
  // One work at a time, more often than the idle limit, for several limits.
  const auto end = std::chrono::steady_clock::now() + 900ms;
  while (std::chrono::steady_clock::now() < end) {
    ASSERT_TRUE(pool.Start([] {}));
    ASSERT_TRUE(WaitFor([&] { return pool.Running() == 0; }));
    std::this_thread::sleep_for(10ms);
    pool.ReapFinished();
  }
  EXPECT_EQ(pool.Threads(), 1);
}

// Each idle wait ends at the moment the thread is called: the call and the
// idle limit meet.
class LimitPassesAtTheCall : public CWorkerThreads {
 public:
  ~LimitPassesAtTheCall() override { JoinAll(); }

 protected:
  bool WaitIdle(platform::CondVar* wake, std::chrono::steady_clock::time_point) override {
    wake->Wait();
    return false;
  }
};

TEST(WorkerThreadsTest, AThreadCalledAsItsIdleLimitPassesRunsTheWork) {
  LimitPassesAtTheCall pool;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    std::atomic<bool> ran{false};
    ASSERT_TRUE(pool.Start([&] { ran = true; }));
    ASSERT_TRUE(WaitFor([&] { return ran && pool.Running() == 0; }));
    EXPECT_EQ(pool.Threads(), 1) << "the idle thread took the work";
  }
}

TEST(WorkerThreadsTest, JoinAllWakesIdleThreadsAtOnce) {
  const auto idle_limit = 30s;
  CWorkerThreads pool(idle_limit);
  std::atomic<bool> release{false};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pool.Start([&] {
      while (!release) std::this_thread::sleep_for(1ms);
    }));
  }
  ASSERT_TRUE(WaitFor([&] { return pool.Running() == 3; }));
  release = true;
  ASSERT_TRUE(WaitFor([&] { return pool.Running() == 0; }));
  const auto start = std::chrono::steady_clock::now();
  pool.JoinAll();
  EXPECT_LT(std::chrono::steady_clock::now() - start, idle_limit / 3);
  EXPECT_EQ(pool.Threads(), 0);
}

TEST(WorkerThreadsTest, JoinAllWaitsForAStraggler) {
  std::atomic<bool> finished{false};
  {
    CWorkerThreads pool;
    ASSERT_TRUE(pool.Start([&] {
      std::this_thread::sleep_for(200ms);
      finished = true;
    }));
    pool.JoinAll();
    EXPECT_TRUE(finished);
    EXPECT_EQ(pool.Threads(), 0);
    // Usable again after JoinAll.
    std::atomic<bool> ran{false};
    ASSERT_TRUE(pool.Start([&] { ran = true; }));
    EXPECT_TRUE(WaitFor([&] { return ran.load(); }));
  }
}

}  // namespace
}  // namespace kvt

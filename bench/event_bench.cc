// What one Log call costs while other threads sleep on events of their own
// (the lane and gateway threads of a busy host): 0, 20 and 200 idle waiters.
// The figures should stay close to each other; a Set that woke every waiter in
// the process made them grow with the number of idle threads.
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "core/log.h"
#include "platform/event.h"

namespace {

bench_support::ScratchDir scratch("kvt-event-bench");
kvt::CLogFile logger(bench_support::LogOptionsIn(scratch));

// Threads asleep on events nobody sets until the benchmark ends.
class IdleWaiters {
 public:
  explicit IdleWaiters(int count) {
    for (int i = 0; i < count; ++i) {
      events_.push_back(std::make_unique<platform::Event>(platform::Event::Mode::kAuto));
    }
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, i] { platform::Event::WaitAny({events_[i].get(), &stop_}); });
    }
    // Let them fall asleep before timing starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~IdleWaiters() {
    stop_.Set();
    for (auto& t : threads_) t.join();
  }

 private:
  platform::Event stop_{platform::Event::Mode::kManual};
  std::vector<std::unique_ptr<platform::Event>> events_;
  std::vector<std::thread> threads_;
};

void BM_LogWithIdleWaiters(benchmark::State& state) {
  IdleWaiters idle(static_cast<int>(state.range(0)));
  int n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kvt::Log(&logger, "Socket Connect from %s:%04d", "10.0.0.5", ++n));
  }
  logger.FlushForTesting();
}
BENCHMARK(BM_LogWithIdleWaiters)->Arg(0)->Arg(20)->Arg(200)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

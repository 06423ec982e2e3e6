// What a Log call costs the caller: formatting and a short locked append, never
// the disk. The writer runs into a scratch folder that is removed at exit.

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "core/log.h"

namespace {

// Destroyed in reverse order: the logger writes its last batch, then the
// folder goes.
bench_support::ScratchDir scratch("kvt-log-bench");
kvt::CLogFile logger(bench_support::LogOptionsIn(scratch));

void BM_Log(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kvt::Log(&logger, "Socket Connect from %s:%04d", "10.0.0.5", ++n));
  }
  if (state.thread_index() == 0) logger.FlushForTesting();
}
BENCHMARK(BM_Log)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

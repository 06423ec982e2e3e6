// What a Log call costs the caller: formatting and a short locked append, never
// the disk. The writer runs into a scratch folder that is removed at exit.
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "core/log.h"

namespace {

class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/kvt-log-bench-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
    std::error_code ec;
    if (!path_.empty()) std::filesystem::create_directory(path_ + "/CORVANE_LOGS", ec);
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

kvt::CLogFile::Options BenchOptions(const ScratchDir& dir) {
  kvt::CLogFile::Options options;
  options.base_dir = dir.path().empty() ? "/nonexistent" : dir.path();
  return options;
}

// Destroyed in reverse order: the logger writes its last batch, then the
// folder goes.
ScratchDir scratch;
kvt::CLogFile logger(BenchOptions(scratch));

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

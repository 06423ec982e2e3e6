// Many producers against one writer: every accepted line is written once, in
// each producer's order, and nothing accepted is lost at the stop.
#include "core/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_util.h"
#include "tests/support/temp_dir.h"

namespace kvt {
namespace {

constexpr int kProducers = 16;

class LogThreadedTest : public testing::Test {
 protected:
  LogThreadedTest() {
    ::mkdir(dir_.File("CORVANE_LOGS").c_str(), 0700);
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = 17;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    fixed_ = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    CLogFile::Options options;
    options.base_dir = dir_.path();
    options.clock = [fixed = fixed_] { return fixed; };
    logger_ = std::make_unique<CLogFile>(std::move(options));
  }

  // The lines of the day's file, checked for their separators and prefix.
  std::vector<std::string> WrittenLines() {
    std::string contents;
    EXPECT_TRUE(platform::ReadWholeFile(dir_.File("CORVANE_LOGS/KVT12172026.log"), &contents).ok);
    const std::string end = "\r\n----------\r\n";
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < contents.size()) {
      const size_t next = contents.find(end, pos);
      if (next == std::string::npos) {
        ADD_FAILURE() << "entry without separator at " << pos;
        break;
      }
      const std::string line = contents.substr(pos, next - pos);
      EXPECT_EQ(line.rfind("[12:00:00]", 0), 0u) << line;
      lines.push_back(line.substr(10));
      pos = next + end.size();
    }
    return lines;
  }

  // Checks that producer p's lines are exactly 0..counts[p]-1, in order.
  void ExpectEveryLineOnceInOrder(const std::vector<std::string>& lines,
                                  const std::vector<int>& counts) {
    std::vector<int> next(kProducers, 0);
    for (const std::string& line : lines) {
      int p = -1, n = -1;
      ASSERT_EQ(std::sscanf(line.c_str(), "P%d L%d", &p, &n), 2) << line;
      ASSERT_TRUE(p >= 0 && p < kProducers) << line;
      ASSERT_EQ(n, next[p]) << "producer " << p << " out of order or duplicated";
      ++next[p];
    }
    EXPECT_EQ(next, counts);
  }

  testing_support::TempDir dir_;
  std::chrono::system_clock::time_point fixed_;
  std::unique_ptr<CLogFile> logger_;
};

TEST_F(LogThreadedTest, SixteenProducersEveryLineOnceInOrder) {
  constexpr int kLines = 2000;
  std::atomic<bool> go{false};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([this, p, &go] {
      while (!go.load()) std::this_thread::yield();
      for (int n = 0; n < kLines; ++n) ASSERT_TRUE(Log(logger_.get(), "P%02d L%06d", p, n));
    });
  }
  go.store(true);
  for (std::thread& t : producers) t.join();
  // Everything still queued goes out with the stop.
  logger_->Stop();
  ExpectEveryLineOnceInOrder(WrittenLines(), std::vector<int>(kProducers, kLines));
}

TEST_F(LogThreadedTest, StopDuringLoggingLosesNothingAccepted) {
  constexpr int kMaxLines = 20000;  // bounds the file should the stop come late
  std::vector<int> accepted(kProducers, 0);
  std::atomic<int> started{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([this, p, &accepted, &started] {
      started.fetch_add(1);
      int n = 0;
      // Once refused, always refused: the count is this producer's last line.
      while (n < kMaxLines && Log(logger_.get(), "P%02d L%06d", p, n)) ++n;
      accepted[p] = n;
      if (n < kMaxLines) {
        EXPECT_FALSE(Log(logger_.get(), "P%02d after", p));
      }
    });
  }
  while (started.load() < kProducers) std::this_thread::yield();
  logger_->FlushForTesting();  // at least a batch or two in flight
  logger_->Stop();
  for (std::thread& t : producers) t.join();
  ExpectEveryLineOnceInOrder(WrittenLines(), accepted);
}

TEST_F(LogThreadedTest, TapRunsOnEveryLoggingThread) {
  std::atomic<int> tapped{0};
  SetLogTapForTesting([&tapped](const std::string&) { tapped.fetch_add(1); });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([this, p] {
      for (int n = 0; n < 100; ++n) Log(logger_.get(), "P%02d L%06d", p, n);
    });
  }
  for (std::thread& t : producers) t.join();
  SetLogTapForTesting(nullptr);
  logger_->Stop();
  EXPECT_EQ(tapped.load(), kProducers * 100);
  ExpectEveryLineOnceInOrder(WrittenLines(), std::vector<int>(kProducers, 100));
}

// A writer held up inside a batch (here by its clock; in the field by the
// file system) neither holds the stop beyond its wait nor touches the logger
// once that is gone: it ends by itself, and what it had still goes out.
TEST_F(LogThreadedTest, StopWaitsBoundedForAHeldWriterThatThenEndsAlone) {
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool writer_in = false;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  const auto release = [gate] {
    std::lock_guard<std::mutex> lock(gate->mu);
    gate->open = true;
    gate->cv.notify_all();
  };
  const std::thread::id test_thread = std::this_thread::get_id();
  CLogFile::Options options;
  options.base_dir = dir_.path();
  options.stop_wait = std::chrono::milliseconds(50);
  options.clock = [gate, test_thread, fixed = fixed_] {
    if (std::this_thread::get_id() != test_thread) {
      std::unique_lock<std::mutex> lock(gate->mu);
      gate->writer_in = true;
      gate->cv.notify_all();
      gate->cv.wait(lock, [&] { return gate->open; });
    }
    return fixed;
  };
  logger_.reset();
  logger_ = std::make_unique<CLogFile>(std::move(options));
  ASSERT_TRUE(Log(logger_.get(), "P00 L000000"));
  {
    std::unique_lock<std::mutex> lock(gate->mu);
    gate->cv.wait(lock, [&] { return gate->writer_in; });
  }
  ASSERT_TRUE(Log(logger_.get(), "P00 L000001"));

  auto stopped = std::async(std::launch::async, [this] { logger_->Stop(); });
  // Ready after the stop's wait; the bound only ends a failing run.
  const bool bounded = stopped.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(bounded) << "the stop waits for the held writer";
  if (!bounded) release();
  stopped.get();
  EXPECT_FALSE(Log(logger_.get(), "P00 after"));
  logger_.reset();

  release();
  const std::string file = dir_.File("CORVANE_LOGS/KVT12172026.log");
  std::string contents;
  while (contents.find("L000001") == std::string::npos) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    platform::ReadWholeFile(file, &contents);
  }
  ExpectEveryLineOnceInOrder(WrittenLines(), {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
}

}  // namespace
}  // namespace kvt

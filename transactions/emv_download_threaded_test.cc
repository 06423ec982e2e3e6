// Downloads for one merchant answered on several connection threads at once
// must leave one whole report, never a mix or a stray temporary file.
#include "transactions/emv_download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/memory_slot_medium.h"
#include "core/settings_store.h"
#include "platform/file_util.h"
#include "tests/support/temp_dir.h"

namespace kvt {
namespace {

// Which writer the calling thread is: each writer's report carries its own
// time, so a mix of two writers' texts cannot pass for a whole report.
thread_local int t_writer = 0;

TEST(EmvDownloadThreadedTest, ConcurrentReportsForOneMerchantLeaveOneWholeFile) {
  g_SettingsStore.SetMedium(std::make_unique<CMemorySlotMedium>());
  ASSERT_TRUE(g_SettingsStore.LoadParams());
  testing_support::TempDir dir;
  SetEmvReportBaseDirForTesting(dir.path());
  SetEmvReportClockForTesting([] {
    std::tm t{};
    t.tm_year = 126;
    t.tm_mday = 1;
    t.tm_hour = t_writer;
    t.tm_min = t_writer * 7 % 60;
    return t;
  });
  std::atomic<int> failure_lines{0};
  SetLogTapForTesting([&](const std::string&) { failure_lines.fetch_add(1); });
  const std::string report = dir.File("PARAM_LOADS/EMVParam_100200300400.log");

  constexpr int kWriters = 6;
  CTransaction tran;
  tran.MerchantID = "100200300400";
  std::set<std::string> whole;  // each writer's own text
  for (int i = 0; i < kWriters; ++i) {
    t_writer = i;
    CTransaction probe = tran;
    BuildEmvParamDownload(probe);
    std::string text;
    ASSERT_TRUE(platform::ReadWholeFile(report, &text).ok);
    whole.insert(text);
  }
  t_writer = 0;
  ASSERT_EQ(whole.size(), static_cast<size_t>(kWriters));

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      std::string text;
      if (platform::ReadWholeFile(report, &text).ok && whole.count(text) == 0) torn.fetch_add(1);
    }
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([tran, i]() mutable {
      t_writer = i;
      for (int round = 0; round < 20; ++round) BuildEmvParamDownload(tran);
    });
  }
  for (auto& t : threads) t.join();
  done.store(true);
  reader.join();

  std::string text;
  ASSERT_TRUE(platform::ReadWholeFile(report, &text).ok);
  EXPECT_EQ(whole.count(text), 1u);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(failure_lines.load(), 0);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("PARAM_LOADS")),
                          std::filesystem::directory_iterator()),
            1);
  SetLogTapForTesting(nullptr);
  SetEmvReportBaseDirForTesting("");
  SetEmvReportClockForTesting(nullptr);
}

}  // namespace
}  // namespace kvt

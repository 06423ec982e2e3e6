// Downloads for one merchant answered on several connection threads at once
// must leave one whole report, never a mix or a stray temporary file.
#include "transactions/emv_download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "core/memory_slot_medium.h"
#include "core/settings_store.h"
#include "platform/file_util.h"
#include "tests/support/temp_dir.h"

namespace kvt {
namespace {

TEST(EmvDownloadThreadedTest, ConcurrentReportsForOneMerchantLeaveOneWholeFile) {
  g_SettingsStore.SetMedium(std::make_unique<CMemorySlotMedium>());
  ASSERT_TRUE(g_SettingsStore.LoadParams());
  testing_support::TempDir dir;
  SetEmvReportBaseDirForTesting(dir.path());
  SetEmvReportClockForTesting([] {
    std::tm t{};
    t.tm_year = 126;
    t.tm_mday = 1;
    return t;
  });

  CTransaction tran;
  tran.MerchantID = "100200300400";
  const std::string expected = [&] {
    CTransaction probe = tran;
    BuildEmvParamDownload(probe);
    std::string text;
    platform::ReadWholeFile(dir.File("PARAM_LOADS/EMVParam_100200300400.log"), &text);
    return text;
  }();
  ASSERT_FALSE(expected.empty());

  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([tran]() mutable {
      for (int round = 0; round < 5; ++round) BuildEmvParamDownload(tran);
    });
  }
  for (auto& t : threads) t.join();

  std::string text;
  ASSERT_TRUE(platform::ReadWholeFile(dir.File("PARAM_LOADS/EMVParam_100200300400.log"), &text).ok);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("PARAM_LOADS")),
                          std::filesystem::directory_iterator()),
            1);
  SetEmvReportBaseDirForTesting("");
  SetEmvReportClockForTesting(nullptr);
}

}  // namespace
}  // namespace kvt

/*
 * Eight threads each copy one source record fifty times, change the copy and store it, while the
 * main thread reads the source. The source is complete before the first thread starts and is not
 * written afterwards, so these concurrent reads need no lock.
 */
#include "transactions/transaction.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kvt {
namespace {

// Workers change their own copies while the source is read: under
// ThreadSanitizer any storage shared between copies shows up as a race.
TEST(TransactionThreadedTest, CopiesShareNothingAcrossThreads) {
  CTransaction source;
  source.AcctNo = "4111111111111111";
  source.HostReply.EmvParamLists.CaKeys.resize(12);
  source.HostReply.EmvParamLists.ParamSets.resize(4);
  for (CEmvCaKey& key : source.HostReply.EmvParamLists.CaKeys) key.Modulus = std::string(496, 'A');

  // Sized before the threads start and not resized later, so each worker can assign its own
  // element without a lock.
  std::vector<CTransaction> results(8);
  std::vector<std::thread> workers;
  for (size_t i = 0; i < results.size(); ++i) {
    // i is captured by value because the loop changes it while workers run.
    workers.emplace_back([&source, &results, i] {
      for (int round = 0; round < 50; ++round) {
        CTransaction copy = source;
        copy.AcctNo[0] = 'X';
        copy.HostReply.EmvParamLists.CaKeys[0].Modulus[0] = 'B';
        copy.HostReply.EmvParamLists.ParamSets.clear();
        copy.SequenceNumber = static_cast<int32_t>(i);
        results[i] = copy;
      }
    });
  }
  for (int round = 0; round < 50; ++round) {
    EXPECT_EQ(source.AcctNo[0], '4');
    EXPECT_EQ(source.HostReply.EmvParamLists.CaKeys[0].Modulus[0], 'A');
  }
  // Joining first makes the workers' writes visible to the checks below.
  for (std::thread& t : workers) t.join();
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].SequenceNumber, static_cast<int32_t>(i));
    EXPECT_EQ(results[i].AcctNo, "X111111111111111");
    EXPECT_TRUE(results[i].HostReply.EmvParamLists.ParamSets.empty());
  }
  EXPECT_EQ(source.HostReply.EmvParamLists.ParamSets.size(), 4u);
}

}  // namespace
}  // namespace kvt

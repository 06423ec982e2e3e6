/*
 * Runs writers and readers on one store at once to show that a read returns one complete set and
 * that memory and medium agree at the end. The two sets differ in merchant id, partner name and
 * lane ids, so a mix of these values matches none of the expected texts.
 */
#include "core/settings_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/memory_slot_medium.h"

namespace kvt {
namespace {

CParamSettings Variant(const std::string& merchant_id, char fill) {
  CParamSettings set;
  set.SetDefaults();
  EXPECT_TRUE(set.SetParamValue(kParamMerchantId, merchant_id));
  // With the 40 characters below, the text grows to 386 characters and spans eight slots.
  EXPECT_TRUE(set.SetParamValue(kParamLaneIds, std::string(300, fill)));
  EXPECT_TRUE(set.SetParamValue(kParamPartnerName, std::string(40, fill)));
  return set;
}

// Readers on other threads always see one whole set, never a mix of two writes.
TEST(SettingsStoreThreadedTest, ReadersSeeWholeSetsWhileWritersReplaceThem) {
  auto storage = std::make_shared<CMemorySlotMedium::Storage>();
  CSettingsStore store;
  store.SetMedium(std::make_unique<CMemorySlotMedium>(storage));
  ASSERT_TRUE(store.LoadParams());

  const CParamSettings sets[2] = {Variant("AAAAAAAAAAAA", 'a'), Variant("BBBBBBBBBBBB", 'b')};
  // The defaults count as a valid sight too, since a reader may run before the first write.
  const std::string texts[3] = {sets[0].ToStorageText(), sets[1].ToStorageText(),
                                store.GetParams().ToStorageText()};
  std::vector<std::thread> threads;
  for (int w = 0; w < 4; ++w) {
    // `w` is copied because the loop goes on changing it; the objects taken by reference outlive
    // the threads, which are joined below.
    threads.emplace_back([&, w] {
      for (int i = 0; i < 100; ++i) EXPECT_TRUE(store.StoreParams(sets[(w + i) % 2]));
    });
  }
  for (int r = 0; r < 4; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        const std::string seen = store.GetParams().ToStorageText();
        EXPECT_TRUE(seen == texts[0] || seen == texts[1] || seen == texts[2]);
        const std::string id = store.GetParamValue(kParamMerchantId);
        EXPECT_TRUE(id == "AAAAAAAAAAAA" || id == "BBBBBBBBBBBB" || id == "000000000000");
      }
    });
  }
  for (std::thread& t : threads) t.join();

  CSettingsStore restarted;
  restarted.SetMedium(std::make_unique<CMemorySlotMedium>(storage));
  ASSERT_TRUE(restarted.LoadParams());
  // Which write came last is unknown, so the two stores are compared with each other. They agree
  // because the commit and the change of the current set happen under one lock.
  EXPECT_EQ(restarted.GetParams().ToStorageText(), store.GetParams().ToStorageText());
}

}  // namespace
}  // namespace kvt

/*
 * Rebuilds the global settings store in memory, so values from an earlier test do not carry over.
 */
#include "tests/support/settings_fixture.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/memory_slot_medium.h"
#include "core/params.h"
#include "core/settings_store.h"

namespace testing_support {

void UseTestParams(std::initializer_list<std::pair<uint32_t, std::string>> values) {
  kvt::g_SettingsStore.SetMedium(std::make_unique<kvt::CMemorySlotMedium>());
  ASSERT_TRUE(kvt::g_SettingsStore.LoadParams());
  kvt::CParamSettings set;
  set.SetDefaults();
  for (const auto& [number, value] : values) {
    // A failed assertion returns from this function only; the calling test runs on unless it
    // checks for it.
    ASSERT_TRUE(set.SetParamValue(number, value)) << "parameter " << number;
  }
  ASSERT_TRUE(kvt::g_SettingsStore.StoreParams(set));
}

}  // namespace testing_support

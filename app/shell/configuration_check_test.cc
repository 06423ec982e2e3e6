// The configuration check and the parameter table comparison.
#include "app/shell/configuration_check.h"

#include <gtest/gtest.h>

#include "app/shell/app_test_support.h"
#include "app/shell/message_box.h"
#include "core/params.h"
#include "tests/support/settings_fixture.h"

namespace kvt {
namespace {

// Returns a table by value, so a test can change its copy without affecting later calls.
CParamTable Defaults() {
  CParamSettings set;
  set.SetDefaults();
  return set.GetParamTable();
}

// Each case departs from the default table in one respect, so a comparison that ignored that
// respect would fail under the case's name.
TEST(ParamMapsEqualTest, EachFieldOfAnEntryCounts) {
  const CParamTable base = Defaults();
  EXPECT_TRUE(ParamMapsEqual(base, base));

  struct Case {
    const char* what;
    CParamTable table;
  };
  std::vector<Case> cases;
  // Starts from a new copy of base each time, so changes do not add up from case to case. The
  // change runs at once, while the locals it captures by reference are still alive.
  auto changed = [&](const char* what, auto change) {
    CParamTable t = base;
    change(t);
    cases.push_back({what, t});
  };
  auto replace = [](CParamTable& t, uint32_t n, const CParamType& type, std::string name,
                    std::string value) { t.SetEntry(n, CParamEntry(type, name, value)); };
  CParamEntry e;
  base.Lookup(kParamMerchantCategory, &e);
  const CParamType& ty = e.GetType();
  changed("value", [&](CParamTable& t) { t.SetParamValue(kParamMerchantCategory, "7"); });
  changed("name", [&](CParamTable& t) {
    replace(t, kParamMerchantCategory, ty, "OTHER NAME", e.GetValue());
  });
  // The range, name and value are carried over, so only the type code can make the tables differ.
  changed("type code", [&](CParamTable& t) {
    replace(t, kParamMerchantCategory, CParamType("AN1", ty.GetMinimum(), ty.GetMaximum()),
            e.GetName(), e.GetValue());
  });
  changed("minimum", [&](CParamTable& t) {
    replace(t, kParamMerchantCategory,
            CParamType(ty.GetTypeCode(), ty.GetMinimum() + 1, ty.GetMaximum()), e.GetName(),
            e.GetValue());
  });
  changed("maximum", [&](CParamTable& t) {
    replace(t, kParamMerchantCategory,
            CParamType(ty.GetTypeCode(), ty.GetMinimum(), ty.GetMaximum() + 1), e.GetName(),
            e.GetValue());
  });
  // Rebuilt without one number, so the size comparison is what has to catch it.
  changed("missing entry", [&](CParamTable& t) {
    CParamTable smaller;
    for (const auto& [n, entry] : t.GetEntries()) {
      if (n != kParamLaneIds) smaller.SetEntry(n, entry);
    }
    t = smaller;
  });
  // Entry 16 moves to 17 and the count stays the same, so the sizes match and only the lookup of
  // the number can tell. This needs 16 to be in the defaults and 17 not to be.
  changed("other number, same count", [&](CParamTable& t) {
    CParamTable moved;
    for (const auto& [n, entry] : t.GetEntries()) moved.SetEntry(n == 16 ? 17 : n, entry);
    t = moved;
  });
  // Compared both ways because ParamMapsEqual walks only its first table.
  for (const Case& c : cases) {
    EXPECT_FALSE(ParamMapsEqual(base, c.table)) << c.what;
    EXPECT_FALSE(ParamMapsEqual(c.table, base)) << c.what;
  }
}

// "2" is the version SetDefaults gives. The third line shows that a wrong version wins over an
// untouched table: defaults with "1" are kOtherVersion, not kNotSet.
TEST(ConfigurationVerdictTest, Table) {
  const CParamTable defaults = Defaults();
  CParamTable one_changed = defaults;
  ASSERT_TRUE(one_changed.SetParamValue(kParamLocalDuplicateCheck, "Y"));
  EXPECT_EQ(JudgeConfiguration(defaults, "2"), ConfigurationVerdict::kNotSet);
  EXPECT_EQ(JudgeConfiguration(one_changed, "2"), ConfigurationVerdict::kUsable);
  EXPECT_EQ(JudgeConfiguration(defaults, "1"), ConfigurationVerdict::kOtherVersion);
  EXPECT_EQ(JudgeConfiguration(one_changed, "3"), ConfigurationVerdict::kOtherVersion);
}

TEST(CheckConfigurationTest, MessagesFromTheStore) {
  testing_support::ScriptedOperator op;
  testing_support::UseTestParams({});
  // Only one answer is scripted. The first check uses it up with the not-set message; the second
  // set differs from the defaults in one value, so it must pass without a box, and the count stays
  // at 1.
  op.Expect(kIdOk);
  EXPECT_FALSE(CheckConfiguration());
  testing_support::UseTestParams({{kParamEmvSupport, "1"}});
  EXPECT_TRUE(CheckConfiguration());
  ASSERT_EQ(op.boxes().size(), 1u);
  EXPECT_EQ(op.boxes()[0].text, kConfigurationNotSet);
  EXPECT_EQ(op.boxes()[0].type, kMbOk);
}

}  // namespace
}  // namespace kvt

/*
 * Checks the settings loader against in-memory configurations with absent, accepted and refused
 * values.
 */
#include "clients/lane_settings.h"

#include <gtest/gtest.h>

namespace kvt {
namespace {

TEST(LaneSettingsTest, DefaultsAndRefusals) {
  LaneSettings s;
  std::string error;
  ASSERT_TRUE(LoadLaneSettings(platform::HostConfig::FromValues({}), &s, &error));
  EXPECT_EQ(s.client_port, 9000);
  EXPECT_EQ(s.session_ceiling, 250);
  ASSERT_TRUE(LoadLaneSettings(
      platform::HostConfig::FromValues({{"client_port", "19000"}, {"session_ceiling", "300"}}), &s,
      &error));
  EXPECT_EQ(s.client_port, 19000);
  EXPECT_EQ(s.session_ceiling, 300);
  // 0 and 65536 sit just outside the port range; the rest are empty, partly numeric, negative,
  // space-led or too large for 32 bits.
  for (const char* bad : {"", "0", "65536", "90a", "-1", " 9000", "99999999999"}) {
    // Fresh each round, so the last check sees the default and not 19000 left from above.
    LaneSettings kept;
    EXPECT_FALSE(
        LoadLaneSettings(platform::HostConfig::FromValues({{"client_port", bad}}), &kept, &error))
        << bad;
    EXPECT_NE(error.find("client_port"), std::string::npos);
    EXPECT_EQ(kept.client_port, 9000);
  }
}

}  // namespace
}  // namespace kvt

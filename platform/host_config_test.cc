/*
 * Writes small settings files into a temporary folder and loads them through HostConfig, checking
 * that values come back as written and that a refused file is named in the error text. Each load
 * uses a fresh HostConfig, so no case can pass on values left by an earlier one.
 */
#include "platform/host_config.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace platform {
namespace {

using testing_support::TempDir;
using testing_support::WriteTestFile;

TEST(HostConfigTest, ReadsValuesVerbatim) {
  TempDir dir;
  WriteTestFile(dir.File("host.conf"),
                "# comment\n\nlogin_phrase= a=b #c \r\ngateway_host=gw.example\n");
  HostConfig cfg;
  std::string error;
  ASSERT_TRUE(cfg.Load(dir.File("host.conf"), &error)) << error;
  // The blanks at both ends, the second '=' and the '#' all belong to the value; just the \r
  // before the line feed is dropped.
  EXPECT_EQ(cfg.Get(kCfgLoginPhrase).value(), " a=b #c ");
  EXPECT_EQ(cfg.Get(kCfgGatewayHost).value(), "gw.example");
  EXPECT_FALSE(cfg.Get(kCfgCaFile).has_value());
}

TEST(HostConfigTest, RefusesUnsafeOrMalformedFiles) {
  TempDir dir;
  struct Case {
    const char* contents;
    unsigned mode;
    // A part of the error text that shows which check refused the file.
    const char* expect;
  } cases[] = {{"login_phrase=x\n", 0644, "mode 0600"},
               {"login_phrase=x\n", 0640, "mode 0600"},
               {"no equals sign\n", 0600, "line 1"}};
  for (const Case& c : cases) {
    WriteTestFile(dir.File("host.conf"), c.contents, c.mode);
    HostConfig cfg;
    std::string error;
    EXPECT_FALSE(cfg.Load(dir.File("host.conf"), &error));
    EXPECT_NE(error.find(dir.File("host.conf")), std::string::npos) << error;
    EXPECT_NE(error.find(c.expect), std::string::npos) << error;
  }
  // A missing file has to fail too, with its name in the error, not load as an empty
  // configuration.
  HostConfig cfg;
  std::string error;
  EXPECT_FALSE(cfg.Load(dir.File("missing.conf"), &error));
  EXPECT_NE(error.find("missing.conf"), std::string::npos);
}

}  // namespace
}  // namespace platform

/*
 * Checks the lane id rules on plain strings and the description file on real files in a temporary
 * folder. The file tests share a fixture that holds the folder and a file object pointing into it;
 * they either lay down raw bytes and Load them, or Save and look at the raw bytes. The last tests
 * put a folder where the file belongs to force failures, and collect the log lines through a tap.
 */
#include "provisioning/lane_descriptions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "platform/file_util.h"
#include "tests/support/temp_dir.h"

namespace kvt {
namespace {

using testing_support::TempDir;
using testing_support::WriteTestFile;

TEST(SplitLaneIdsTest, Table) {
  struct Case {
    const char* value;
    std::vector<std::string> ids;
    const char* text;
  };
  // A final '$' is harmless, but an empty piece at the start or in the middle is a bad id.
  const Case cases[] = {{"101$202", {"101", "202"}, ""},       {"101$202$", {"101", "202"}, ""},
                        {"12345678", {"12345678"}, ""},        {"", {}, kNoLaneIdsText},
                        {"101$$202", {}, kBadLaneIdsText},     {"$101", {}, kBadLaneIdsText},
                        {"101$123456789", {}, kBadLaneIdsText}};
  for (const Case& c : cases) {
    // Starts filled, so the refused values also prove that the list is emptied.
    std::vector<std::string> ids{"stale"};
    EXPECT_EQ(SplitLaneIds(c.value, &ids), c.text) << c.value;
    EXPECT_EQ(ids, c.ids) << c.value;
  }
}

TEST(CheckLaneEditTest, DescriptionFirstThenId) {
  // The limits are tested from both sides: 50 characters pass and 51 fail, and likewise 8 and 9
  // for the id.
  EXPECT_EQ(CheckLaneEdit("101", std::string(50, 'd')), "");
  EXPECT_EQ(CheckLaneEdit("101", std::string(51, 'd')), kDescriptionTooLongText);
  EXPECT_EQ(CheckLaneEdit("", std::string(51, 'd')), kDescriptionTooLongText);
  EXPECT_EQ(CheckLaneEdit("", "desc"), kBadLaneIdText);
  EXPECT_EQ(CheckLaneEdit("123456789", "desc"), kBadLaneIdText);
  EXPECT_EQ(CheckLaneEdit("12345678", ""), "");
}

class LaneFileTest : public ::testing::Test {
 protected:
  // Returns the raw bytes, past Load, so that line ends and separators can be compared exactly.
  std::string Contents() {
    std::string text;
    EXPECT_TRUE(platform::ReadWholeFile(file_.path(), &text).ok);
    return text;
  }

  // Must stay declared before file_, whose initializer calls it; members are built in the order of
  // declaration.
  TempDir dir_;
  CLaneDescriptionFile file_{dir_.File(kLaneDescriptionFileName)};
};

// The literals are broken after \x1C because a hex escape takes in every hex digit that follows:
// joined to "Front", it would swallow the F.
TEST_F(LaneFileTest, ReadingRules) {
  // A line without FS is skipped, FS inside a description belongs to it, a
  // later line of an id wins, an empty line ends the reading.
  WriteTestFile(file_.path(),
                "101\x1C"
                "Front till\r\n"
                "no separator here\r\n"
                "202\x1C"
                "Back\x1C"
                "door\r\n"
                "101\x1C"
                "Front till 2\r\n"
                "\r\n"
                "303\x1C"
                "after the empty line\r\n",
                0644);
  LaneDescriptionMap map{{"stale", "x"}};
  ASSERT_TRUE(file_.Load(&map));
  EXPECT_EQ(map, (LaneDescriptionMap{{"101", "Front till 2"},
                                     {"202",
                                      "Back\x1C"
                                      "door"}}));
}

TEST_F(LaneFileTest, MissingFileReadsEmpty) {
  LaneDescriptionMap map{{"stale", "x"}};
  EXPECT_TRUE(file_.Load(&map));
  EXPECT_TRUE(map.empty());
}

TEST_F(LaneFileTest, WritesOneCrLfLinePerEntryWithoutLineBreaksInDescriptions) {
  // Lane 999 stands for an id that is no longer configured; Save does not compare ids with the
  // lane list and writes it too.
  ASSERT_TRUE(file_.Save({{"101", "Front\r\ntill"}, {"999", "no longer configured"}}));
  EXPECT_EQ(Contents(),
            "101\x1C"
            "Fronttill\r\n999\x1C"
            "no longer configured\r\n");
  LaneDescriptionMap map;
  ASSERT_TRUE(file_.Load(&map));
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map["101"], "Fronttill");
}

TEST_F(LaneFileTest, ClearLeavesAnEmptyFile) {
  ASSERT_TRUE(file_.Save({{"101", "Front"}}));
  ASSERT_TRUE(file_.Clear());
  // Contents also expects the read to succeed, so a file that was deleted instead of emptied would
  // fail here.
  EXPECT_EQ(Contents(), "");
}

TEST_F(LaneFileTest, WrittenOwnerOnlyWhetherNewOrReplacingAnother) {
  struct Case {
    const char* what;
    mode_t before;  // 0: no file yet
  } cases[] = {{"new file", 0}, {"over 0644", 0644}, {"over 0600", 0600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(file_.path().c_str());
    // The unlink above gives each case a clean start; its result is ignored because in the first
    // case there may be nothing to remove.
    if (c.before != 0)
      WriteTestFile(file_.path(),
                    "101\x1C"
                    "old\r\n",
                    c.before);
    // Save runs first, so it is the one that meets the earlier mode; Clear then replaces the file
    // Save has just written.
    for (bool clear : {false, true}) {
      ASSERT_TRUE(clear ? file_.Clear() : file_.Save({{"101", "Front"}}));
      struct stat st;
      ASSERT_EQ(::stat(file_.path().c_str(), &st), 0);
      // The mask drops the file type bits that st_mode also carries.
      EXPECT_EQ(st.st_mode & 0777, 0600u) << (clear ? "cleared" : "saved");
    }
  }
}

TEST_F(LaneFileTest, AFileThatCannotBeCreatedCostsTheDescriptionsSilently) {
  // The folder "missing" is not made, so neither creating nor opening the file can work, and both
  // count as success.
  CLaneDescriptionFile nowhere(dir_.File("missing/") + kLaneDescriptionFileName);
  EXPECT_TRUE(nowhere.Save({{"101", "Front"}}));
  LaneDescriptionMap map;
  EXPECT_TRUE(nowhere.Load(&map));
  EXPECT_TRUE(map.empty());
}

TEST_F(LaneFileTest, AFailedReplaceIsLoggedAndLeavesTheOldFile) {
  // A folder in the file's place: the new file is written but cannot replace it.
  ASSERT_EQ(::mkdir(file_.path().c_str(), 0700), 0);
  WriteTestFile(file_.path() + "/keep", "x", 0600);
  std::vector<std::string> lines;
  SetLogTapForTesting([&](const std::string& line) { lines.push_back(line); });
  EXPECT_FALSE(file_.Save({{"101", "Front"}}));
  // The tap refers to the local list, so it is removed before the assertions, which can leave the
  // test early.
  SetLogTapForTesting(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Exception Writing Lanes File 5"), std::string::npos) << lines[0];
  struct stat st;
  // Still a folder afterwards, so the failed replace has not removed what stood there.
  ASSERT_EQ(::stat(file_.path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(LaneFileTest, UnreadableFileIsAFailureWithWhatWasRead) {
  // A folder under the file's name opens but does not read.
  ASSERT_EQ(::mkdir(file_.path().c_str(), 0700), 0);
  LaneDescriptionMap map{{"stale", "x"}};
  std::vector<std::string> lines;
  SetLogTapForTesting([&](const std::string& line) { lines.push_back(line); });
  EXPECT_FALSE(file_.Load(&map));
  SetLogTapForTesting(nullptr);
  // The stale entry is gone although Load failed, since the map is emptied before the file is
  // read.
  EXPECT_TRUE(map.empty());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Exception Reading Lanes File 5"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace kvt

/*
 * Tests the file medium directly, then under CSettingsStore. The fixture gives each of its tests a
 * temporary folder and a medium on a path inside it. The tests either write through the medium and
 * look at the raw file, or plant a file by hand and see what Open and ReadSlot make of it.
 */
#include "core/file_slot_medium.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "core/settings_store.h"
#include "platform/file_util.h"
#include "tests/support/temp_dir.h"

namespace kvt {
namespace {

using testing_support::TempDir;
using testing_support::WriteTestFile;

std::string ReadFile(const std::string& path) {
  std::string contents;
  platform::ReadWholeFile(path, &contents);
  return contents;
}

class FileSlotMediumTest : public ::testing::Test {
 protected:
  FileSlotMediumTest() : path_(dir_.File("params.dat")), medium_(path_) {}

  // Uses EXPECT because ASSERT returns without a value and cannot stand in a function that returns
  // a string.
  std::string Read(int slot) {
    std::string text;
    CStoreError error;
    EXPECT_TRUE(medium_.ReadSlot(slot, &text, &error)) << slot << ": " << error.GetErrorText();
    return text;
  }
  // Fills slots 10 to 19 from chunks 0 to 9. A refused chunk returns at once and leaves the update
  // open, so a later call starts over with BeginUpdate.
  bool WriteAll(const std::string (&chunks)[10]) {
    CStoreError error;
    if (!medium_.BeginUpdate(&error)) return false;
    for (int k = 0; k < 10; ++k) {
      if (!medium_.WriteSlot(10 + k, chunks[k], &error)) return false;
    }
    return medium_.CommitUpdate(&error);
  }

  // Members are built in this order: path_ needs dir_, and medium_ needs path_.
  TempDir dir_;
  std::string path_;
  CFileSlotMedium medium_;
};

TEST_F(FileSlotMediumTest, AMissingFileIsAnEmptyMedium) {
  CStoreError error;
  ASSERT_TRUE(medium_.Open(&error));
  for (int slot = 10; slot <= 19; ++slot) EXPECT_EQ(Read(slot), "");
  std::string text;
  EXPECT_FALSE(medium_.ReadSlot(9, &text, &error));
  EXPECT_FALSE(medium_.ReadSlot(20, &text, &error));
}

TEST_F(FileSlotMediumTest, CommitWritesOneLinePerSlotPrivately) {
  CStoreError error;
  ASSERT_TRUE(medium_.Open(&error));
  const std::string chunks[10] = {" lead=#;", "", "trail  ", "", "", "", "", "", "", "=="};
  ASSERT_TRUE(WriteAll(chunks));
  EXPECT_EQ(ReadFile(path_), "10= lead=#;\n11=\n12=trail  \n13=\n14=\n15=\n16=\n17=\n18=\n19===\n");
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second medium has to parse the file, so the text cannot come from the first one's memory.
  CFileSlotMedium again(path_);
  ASSERT_TRUE(again.Open(&error));
  std::string text;
  ASSERT_TRUE(again.ReadSlot(10, &text, &error));
  EXPECT_EQ(text, " lead=#;");
  ASSERT_TRUE(again.ReadSlot(12, &text, &error));
  EXPECT_EQ(text, "trail  ");
}

TEST_F(FileSlotMediumTest, ReadsAHandWrittenFile) {
  // 50 characters is the longest chunk accepted. 20 lies outside the slots, and 1=short lacks the
  // second digit, so both lines are skipped without harm to the others.
  WriteTestFile(path_,
                "# not a slot\n"
                "12=  two blanks at both ends  \n"
                "10=" +
                    std::string(50, 'x') +
                    "\n"
                    "11=" +
                    std::string(51, 'y') +
                    "\n"                     // too long: damaged
                    "13=first\n13=second\n"  // twice: damaged
                    "20=not ours\n"
                    "1=short\n"
                    "19=no line end");
  CStoreError error;
  // Open succeeds in spite of the damaged lines; the failure shows when slot 11 or 13 is read.
  ASSERT_TRUE(medium_.Open(&error));
  EXPECT_EQ(Read(10), std::string(50, 'x'));
  EXPECT_EQ(Read(12), "  two blanks at both ends  ");
  EXPECT_EQ(Read(19), "no line end");
  EXPECT_EQ(Read(14), "");
  for (int damaged : {11, 13}) {
    // Starts non-empty to prove that a failed read clears the caller's string.
    std::string text = "stale";
    EXPECT_FALSE(medium_.ReadSlot(damaged, &text, &error)) << damaged;
    EXPECT_EQ(text, "");
    EXPECT_NE(error.GetErrorText().find(path_), std::string::npos);
  }
}

TEST_F(FileSlotMediumTest, RefusesAFileOthersCanRead) {
  WriteTestFile(path_, "10=2;16;\n", 0644);
  CStoreError error;
  EXPECT_FALSE(medium_.Open(&error));
  EXPECT_EQ(error.GetCode(), EPERM);
  EXPECT_NE(error.GetErrorText().find(path_), std::string::npos);
}

TEST_F(FileSlotMediumTest, RefusesChunksThatWouldBreakTheFile) {
  CStoreError error;
  ASSERT_TRUE(medium_.Open(&error));
  ASSERT_TRUE(medium_.BeginUpdate(&error));
  EXPECT_FALSE(medium_.WriteSlot(10, "a\nb", &error));
  EXPECT_FALSE(medium_.WriteSlot(10, std::string(51, 'a'), &error));
  EXPECT_FALSE(medium_.WriteSlot(20, "a", &error));
  EXPECT_TRUE(medium_.WriteSlot(10, std::string(50, 'a'), &error));
  // The accepted chunk for slot 10 was held in memory, so after this the commit has no update to
  // write.
  medium_.AbandonUpdate();
  EXPECT_FALSE(medium_.CommitUpdate(&error));
  EXPECT_FALSE(::access(path_.c_str(), F_OK) == 0) << "an abandoned update writes nothing";
}

TEST_F(FileSlotMediumTest, AFailedReplaceLeavesTheOldFile) {
  CStoreError error;
  ASSERT_TRUE(medium_.Open(&error));
  const std::string first[10] = {"old", "", "", "", "", "", "", "", "", ""};
  ASSERT_TRUE(WriteAll(first));
  const std::string before = ReadFile(path_);
  // A folder at the only temporary name the writer may use makes it fail.
  platform::SetTempSuffixSourceForTesting([] { return uint64_t{1}; });
  const std::string blocker = path_ + ".tmp" + std::to_string(::getpid()) + ".0000000000000001";
  ASSERT_EQ(::mkdir(blocker.c_str(), 0700), 0);
  const std::string second[10] = {"new", "new", "", "", "", "", "", "", "", ""};
  EXPECT_FALSE(WriteAll(second));
  // Reset before the checks below, so that later tests do not inherit the fixed suffix.
  platform::SetTempSuffixSourceForTesting(nullptr);
  ::rmdir(blocker.c_str());
  EXPECT_EQ(ReadFile(path_), before);
  EXPECT_EQ(Read(10), "old");
  EXPECT_EQ(Read(11), "");
}

// The store on its real medium: what one run stores, the next run loads.
TEST(FileSettingsStoreTest, StoredSetSurvivesARestart) {
  TempDir dir;
  const std::string path = dir.File("params.dat");
  CParamSettings set;
  set.SetDefaults();
  // PARTNER NAME starts at character 39: blanks land on both sides of the
  // first chunk edge.
  ASSERT_TRUE(set.SetParamValue(kParamPartnerName, "xxxxxxxxxx  =# yy "));
  ASSERT_TRUE(set.SetParamValue(kParamSecretKey, "#"));
  {
    // The block ends this store before the second one loads, so the set passes between them
    // through the file.
    CSettingsStore store;
    store.SetMedium(std::make_unique<CFileSlotMedium>(path));
    ASSERT_TRUE(store.LoadParams());
    ASSERT_TRUE(store.StoreParams(set));
  }
  const std::string file = ReadFile(path);
  // 39 characters come before the name; its ten x and one blank fill slot 10 to 50, and the second
  // blank opens slot 11.
  EXPECT_EQ(file,
            "10=2;16;000000000000;#;N;N;;0;N;Y;N;3;0;0;xxxxxxxxxx \n"
            "11= =# yy ;1;00;0;\n12=\n13=\n14=\n15=\n16=\n17=\n18=\n19=\n");
  CSettingsStore store;
  store.SetMedium(std::make_unique<CFileSlotMedium>(path));
  ASSERT_TRUE(store.LoadParams());
  EXPECT_EQ(store.GetParams().ToStorageText(), set.ToStorageText());
  EXPECT_EQ(store.GetParamValue(kParamPartnerName), "xxxxxxxxxx  =# yy ");
}

TEST(FileSettingsStoreTest, AnUnreadableFileFailsTheLoadWithItsName) {
  TempDir dir;
  const std::string path = dir.File("params.dat");
  // Group read permission is enough for a refusal.
  WriteTestFile(path, "10=2;17;\n", 0640);
  CSettingsStore store;
  store.SetMedium(std::make_unique<CFileSlotMedium>(path));
  EXPECT_FALSE(store.LoadParams());
  EXPECT_NE(store.GetLastStoreError().GetErrorText().find(path), std::string::npos);
  EXPECT_EQ(ReadFile(path), "10=2;17;\n") << "the file is left for the operator";
}

}  // namespace
}  // namespace kvt

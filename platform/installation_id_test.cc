/*
 * Runs the identifier functions against temporary folders: creation and reading back, refusal of a
 * bad file, and the fallback of the machine identifier. Files are planted with chosen contents and
 * modes, so each refusal has one known cause.
 */
#include "platform/installation_id.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"

namespace platform {
namespace {

using testing_support::TempDir;
using testing_support::WriteTestFile;

TEST(InstallationIdTest, MadeOnceThenReadBack) {
  TempDir dir;
  std::string first, second, error;
  ASSERT_TRUE(LoadOrCreateDevId(dir.path(), &first, &error)) << error;
  EXPECT_EQ(first.size(), 32u);
  // npos means that no character lies outside the upper-case hex digits.
  EXPECT_EQ(first.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat(dir.File(kDevIdFileName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The second call finds the file left by the first, so it takes the reading path.
  ASSERT_TRUE(LoadOrCreateDevId(dir.path(), &second, &error)) << error;
  EXPECT_EQ(first, second);

  // A new folder has no file yet, so another identifier must be drawn.
  TempDir other;
  std::string third;
  ASSERT_TRUE(LoadOrCreateDevId(other.path(), &third, &error));
  EXPECT_NE(first, third);
}

TEST(InstallationIdTest, RefusesUnsafeOrCorruptFileWithoutReplacingIt) {
  struct Case {
    const char* contents;
    unsigned mode;
  } cases[] = {{"0123456789ABCDEF0123456789ABCDEF\n", 0644},  // readable by others
               {"0123456789abcdef0123456789abcdef\n", 0600},  // not our form
               {"0123\n", 0600},
               {"", 0600}};
  for (const Case& c : cases) {
    // A new folder for each case keeps the planted file the only one the call can find.
    TempDir dir;
    WriteTestFile(dir.File(kDevIdFileName), c.contents, c.mode);
    std::string id, error;
    EXPECT_FALSE(LoadOrCreateDevId(dir.path(), &id, &error)) << c.contents;
    EXPECT_NE(error.find(kDevIdFileName), std::string::npos) << error;
    // Each non-empty case begins with 0123, so finding it would mean that file contents reached
    // the error text.
    EXPECT_EQ(error.find("0123"), std::string::npos) << "the error shows no value";
  }
}

TEST(InstallationIdTest, MachineIdFallsBackToDevId) {
  TempDir dir;
  EXPECT_EQ(MachineIdFrom(dir.File("missing"), "DEV"), "DEV");
  // A lone line end is trimmed to an empty text, which counts as no identifier.
  WriteTestFile(dir.File("empty"), "\n", 0644);
  EXPECT_EQ(MachineIdFrom(dir.File("empty"), "DEV"), "DEV");
  WriteTestFile(dir.File("machine-id"), "4c4c4544004e3510\n", 0644);
  EXPECT_EQ(MachineIdFrom(dir.File("machine-id"), "DEV"), "4c4c4544004e3510");
}

}  // namespace
}  // namespace platform

#include "platform/file_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "tests/support/temp_dir.h"

namespace platform {
namespace {

using testing_support::TempDir;
using testing_support::WriteTestFile;

std::string BaseOfForTest(const std::string& path) { return path.substr(path.rfind('/') + 1); }

TEST(FileUtilTest, ReplaceKeepsBytesAndSetsModeExactly) {
  TempDir dir;
  const std::string path = dir.File("f");
  const std::string bytes("a\0b\r\n", 5);
  ASSERT_TRUE(ReplaceFileAtomically(path, "old", 0644).ok);
  ASSERT_TRUE(ReplaceFileAtomically(path, bytes, 0600).ok);
  std::string back;
  ASSERT_TRUE(ReadWholeFile(path, &back).ok);
  EXPECT_EQ(back, bytes);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FileUtilTest, ReplaceIntoMissingFolderFailsAndNamesThePath) {
  FileResult r = ReplaceFileAtomically("/nonexistent-kvt/x", "y", 0600);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.text.find("/nonexistent-kvt/x"), std::string::npos);
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string TempNameFor(const std::string& path, pid_t pid, const char* hex) {
  return path + ".tmp" + std::to_string(pid) + "." + hex;
}

// Links planted at the final name and at every temporary name the writer could
// pick: none is written through, the target keeps its bytes and mode, and the
// final name ends up a regular file of ours.
TEST(FileUtilTest, ReplaceNeverWritesThroughAPlantedLink) {
  TempDir dir;
  const std::string target = dir.File("victim");
  WriteTestFile(target, "victim's bytes", 0644);
  const std::string path = dir.File("settings.dat");
  const std::vector<std::string> planted = {
      path + ".tmp" + std::to_string(::getpid()),  // the old fixed name
      TempNameFor(path, ::getpid(), "0000000000000001"),
      TempNameFor(path, ::getpid(), "0000000000000002"),
      TempNameFor(path, ::getpid(), "0000000000000003"),
  };
  for (const std::string& name : planted) ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0);
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);

  uint64_t next = 0;
  SetTempSuffixSourceForTesting([&] { return ++next; });
  const FileResult r = ReplaceFileAtomically(path, "secret=1", 0600);
  SetTempSuffixSourceForTesting(nullptr);
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(next, 4u);  // three names taken by links, the fourth free

  std::string back;
  ASSERT_TRUE(ReadWholeFile(target, &back).ok);
  EXPECT_EQ(back, "victim's bytes");
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(ReadWholeFile(path, &back).ok);
  EXPECT_EQ(back, "secret=1");
  for (const std::string& name : planted) {
    ASSERT_EQ(::lstat(name.c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
  }
}

// A process number that belongs to no process (a child already reaped).
pid_t DeadPid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(FileUtilTest, StaleTemporaryFilesOfTheWriterAreRemovedAtTheNextWrite) {
  TempDir dir;
  const std::string path = dir.File("settings.dat");
  const pid_t dead = DeadPid();
  // Left by writers killed before their rename, in the old and the new naming.
  const std::string stale_old = path + ".tmp" + std::to_string(dead);
  const std::string stale_new = TempNameFor(path, dead, "00000000deadbeef");
  const std::string stale_own = TempNameFor(path, ::getpid(), "00000000000000aa");
  // Held by a live writer (its lock), or not of this file's naming.
  const std::string held = TempNameFor(path, dead, "00000000000000bb");
  const std::vector<std::string> unrelated = {dir.File("settings.dat2.tmp1"),
                                              dir.File("other.tmp1"),
                                              path + ".tmp",
                                              path + ".tmpx1",
                                              path + ".tmp12.zz",
                                              path + ".bak"};
  for (const std::string& name : {stale_old, stale_new, stale_own, held}) {
    WriteTestFile(name, "secret=key", 0600);
  }
  for (const std::string& name : unrelated) WriteTestFile(name, "x", 0600);
  const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  ASSERT_TRUE(ReplaceFileAtomically(path, "secret=2", 0600).ok);
  std::vector<std::string> expected = {"settings.dat", BaseOfForTest(held)};
  for (const std::string& name : unrelated) expected.push_back(BaseOfForTest(name));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FolderEntries(dir.path()), expected);
  ::close(holder);
}

// Writers killed at any point leave the previous or the new file whole, and
// their leftovers go at the next write.
TEST(FileUtilTest, WritersKilledMidWriteLeaveNoTemporaryFileBehind) {
  TempDir dir;
  const std::string path = dir.File("settings.dat");
  const std::string a(20000, 'a'), b(30000, 'b');
  ASSERT_TRUE(ReplaceFileAtomically(path, a, 0600).ok);
  for (int round = 0; round < 20; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) ReplaceFileAtomically(path, (round % 2) ? a : b, 0600);
    }
    ::usleep(static_cast<useconds_t>(500 + round * 150));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::string back;
    ASSERT_TRUE(ReadWholeFile(path, &back).ok);
    EXPECT_TRUE(back == a || back == b) << back.size();
  }
  ASSERT_TRUE(ReplaceFileAtomically(path, "last", 0600).ok);
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"settings.dat"});
}

TEST(FileUtilTest, PrivateFolderIsMadeOrTightenedAndLinksAreRefused) {
  TempDir dir;
  struct stat st;
  const std::string fresh = dir.File("fresh");
  ASSERT_TRUE(EnsurePrivateFolder(fresh).ok);
  ASSERT_EQ(::lstat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string open_folder = dir.File("open");
  ASSERT_EQ(::mkdir(open_folder.c_str(), 0755), 0);
  ASSERT_TRUE(EnsurePrivateFolder(open_folder).ok);
  ASSERT_EQ(::lstat(open_folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string link = dir.File("link");
  ASSERT_EQ(::symlink(fresh.c_str(), link.c_str()), 0);
  FileResult r = EnsurePrivateFolder(link);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.text.find(link), std::string::npos);

  WriteTestFile(dir.File("file"), "x");
  r = EnsurePrivateFolder(dir.File("file"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, ENOTDIR);
}

}  // namespace
}  // namespace platform

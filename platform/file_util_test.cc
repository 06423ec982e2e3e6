/*
 * Runs the file helpers against a real file system, working in a TempDir and judging the outcome
 * by lstat, folder listings and the bytes read back. Tests first arrange what a helper must cope
 * with, such as links, FIFOs, leftovers or another user's folder, then call it and check both its
 * result and what it left alone. Forked children supply dead process numbers and writers that can
 * be killed. The temporary-name source and the umask belong to the whole process, so a test that
 * changes one restores it before its first assertion on the result.
 */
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
#include <functional>
#include <future>
#include <vector>

#include "tests/support/temp_dir.h"

namespace platform {
namespace {

using testing_support::TempDir;
using testing_support::WriteTestFile;

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string comes back.
std::string BaseOfForTest(const std::string& path) { return path.substr(path.rfind('/') + 1); }

TEST(FileUtilTest, ReplaceKeepsBytesAndSetsModeExactly) {
  TempDir dir;
  const std::string path = dir.File("f");
  // The length is passed because the text holds a NUL: without it the string would end after "a".
  // The five bytes also include CR and LF, which must come back untranslated.
  const std::string bytes("a\0b\r\n", 5);
  // The first write leaves mode 0644, so the 0600 found later must come from the second call's
  // argument and not from the file it replaced.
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

// Lists the bare names in a folder, sorted because directory_iterator promises no order; callers
// can then compare whole vectors.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The hex text is used as given, so a caller that wants the writer's own naming must pass all 16
// digits.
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

  // The source counts up from 1, so the first three names tried are the planted ones. It refers to
  // the local counter, hence the reset straight after the call, before an assertion can leave the
  // test.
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
  // lstat looks at the name itself; stat would follow a surviving link and report the victim's
  // type and mode.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(ReadWholeFile(path, &back).ok);
  EXPECT_EQ(back, "secret=1");
  // The planted names must still be links: the writer skips them, and its removal of leftovers
  // does not take them either.
  for (const std::string& name : planted) {
    ASSERT_EQ(::lstat(name.c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
  }
}

// A process number that belongs to no process (a child already reaped).
pid_t DeadPid() {
  const pid_t child = ::fork();
  // _exit ends the child without running exit handlers or flushing stdio buffers copied from the
  // test process.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  // The wait matters: an exited child that is not yet reaped still occupies its process number.
  return child;
}

TEST(FileUtilTest, StaleTemporaryFilesOfTheWriterAreRemovedAtTheNextWrite) {
  TempDir dir;
  const std::string path = dir.File("settings.dat");
  const pid_t dead = DeadPid();
  // Left by writers killed before their rename, in the old and the new naming.
  const std::string stale_old = path + ".tmp" + std::to_string(dead);
  const std::string stale_new = TempNameFor(path, dead, "00000000deadbeef");
  // This name carries the number of the running process, but nothing holds a lock on the file. It
  // must go too, so a live number alone does not protect a leftover.
  const std::string stale_own = TempNameFor(path, ::getpid(), "00000000000000aa");
  // Held by a live writer (its lock), or not of this file's naming.
  const std::string held = TempNameFor(path, dead, "00000000000000bb");
  // Near misses of the naming: another file's name that merely starts with settings.dat, no
  // process number, a letter where the number belongs, and a suffix that is not hex. Removal must
  // match the full pattern, or it would delete files that are not the writer's.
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
  // The name holds a dead process number, so only the lock can save this file. A flock lock
  // belongs to the open file description, so it also conflicts with another open of the same file
  // within this process.
  const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  // The holder stays open until the folder has been listed, since closing it would release the
  // lock.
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
  // The texts differ in letter and length, so a truncated or mixed file equals neither of them.
  const std::string a(20000, 'a'), b(30000, 'b');
  // Puts a whole file in place first, so there is something to read even when a child dies before
  // its first rename.
  ASSERT_TRUE(ReplaceFileAtomically(path, a, 0600).ok);
  // The delay before the kill grows from 500 to 3350 microseconds over the rounds, so that the
  // signal lands at different points of a write.
  for (int round = 0; round < 20; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child never returns into the test framework; only SIGKILL ends it, and that signal
      // cannot be caught, so no cleanup of its own runs. Even rounds write b and odd rounds a.
      for (;;) ReplaceFileAtomically(path, (round % 2) ? a : b, 0600);
    }
    ::usleep(static_cast<useconds_t>(500 + round * 150));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::string back;
    ASSERT_TRUE(ReadWholeFile(path, &back).ok);
    EXPECT_TRUE(back == a || back == b) << back.size();
  }
  // One write that completes is enough to clear whatever the killed children left.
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
  // The link leads to a folder that was itself just accepted, so the link alone is the reason for
  // the refusal.
  ASSERT_EQ(::symlink(fresh.c_str(), link.c_str()), 0);
  FileResult r = EnsurePrivateFolder(link);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.text.find(link), std::string::npos);

  WriteTestFile(dir.File("file"), "x");
  r = EnsurePrivateFolder(dir.File("file"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, ENOTDIR);
}

TEST(FileUtilTest, OwnFileIsMadeOwnerOnlyAndAppendedTo) {
  TempDir dir;
  const std::string path = dir.File("day.log");
  // With an empty umask the mode seen below is the one the helper asked for, not one narrowed by
  // the environment.
  const mode_t old_mask = ::umask(0);
  int fd = -1;
  const FileResult made = OpenOwnFile(path, /*append=*/true, &fd);
  ::umask(old_mask);
  ASSERT_TRUE(made.ok) << made.text;
  ASSERT_TRUE(WriteAll(fd, "one", 3));
  ::close(fd);
  struct stat st;
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The file now exists, so this open takes the other path. Writing at offset 0 instead of the end
  // would leave "two" rather than "onetwo".
  ASSERT_TRUE(OpenOwnFile(path, /*append=*/true, &fd).ok);
  ASSERT_TRUE(WriteAll(fd, "two", 3));
  ::close(fd);
  std::string back;
  ASSERT_TRUE(ReadWholeFile(path, &back).ok);
  EXPECT_EQ(back, "onetwo");
}

// Whatever stands at the name or in the folder's place, the open comes back at
// once, refused, with the path in its text, and nothing is written anywhere.
TEST(FileUtilTest, OwnFileRefusesWhatIsNoRegularFileInAFolderWithoutBlocking) {
  TempDir dir;
  const std::string victim = dir.File("victim");
  const std::string elsewhere = dir.File("elsewhere");
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
  int reader = -1;
  struct Case {
    const char* what;
    std::string path;
    // Runs just before its own case is tried, with the case's path as argument.
    std::function<void(const std::string&)> arrange;
  } cases[] = {
      {"link to a file", dir.File("link.log"),
       [&](const std::string& p) { ASSERT_EQ(::symlink(victim.c_str(), p.c_str()), 0); }},
      {"FIFO without a reader", dir.File("fifo.log"),
       [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"FIFO with a reader", dir.File("read-fifo.log"),
       [&](const std::string& p) {
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
         // O_NONBLOCK lets the read end open with no writer present. It stays open through the
         // case, so a write-only open of the FIFO would succeed and the refusal has to come from
         // the file's type.
         reader = ::open(p.c_str(), O_RDONLY | O_NONBLOCK);
         ASSERT_GE(reader, 0);
       }},
      {"folder", dir.File("folder.log"),
       [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }},
      {"folder that is a link", dir.File("linked/x.log"),
       [&](const std::string&) {
         // Here the link stands in the folder's place, not at the file's name, and leads to a
         // folder of this user.
         ASSERT_EQ(::symlink(elsewhere.c_str(), dir.File("linked").c_str()), 0);
       }},
      {"folder that is a file", dir.File("plain/x.log"),
       [&](const std::string&) { WriteTestFile(dir.File("plain"), ""); }},
  };
  WriteTestFile(victim, "untouched", 0644);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange(c.path);
    for (bool append : {true, false}) {
      int fd = -1;
      // The open runs on its own thread so that the test can notice it waiting instead of hanging
      // with it.
      auto opened =
          std::async(std::launch::async, [&] { return OpenOwnFile(c.path, append, &fd); });
      // Ready at once when the open does not wait; the bound only ends a failing run.
      if (opened.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Opening the read end lets a blocked write-only open of a FIFO proceed; otherwise get()
        // below would wait forever.
        ADD_FAILURE() << "the open waits";
        ::close(::open(c.path.c_str(), O_RDONLY | O_NONBLOCK));
      }
      // get() also orders the other thread's write to fd before the reads that follow.
      const FileResult r = opened.get();
      if (fd >= 0) ::close(fd);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(fd, -1);
      // Only the folder part is looked for, because the refusal may name the folder rather than
      // the file: for linked/x.log it is the path ending in "linked".
      EXPECT_NE(r.text.find(c.path.substr(0, c.path.rfind('/'))), std::string::npos) << r.text;
    }
  }
  if (reader >= 0) ::close(reader);
  std::string contents;
  ASSERT_TRUE(ReadWholeFile(victim, &contents).ok);
  EXPECT_EQ(contents, "untouched");
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST(FileUtilTest, FilesAndFoldersOfAnotherUserAreRefused) {
  TempDir dir;
  const std::string theirs = dir.File("theirs");
  ASSERT_EQ(::mkdir(theirs.c_str(), 0777), 0);
  // mkdir's mode is narrowed by the umask; chmod sets all the bits.
  ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
  WriteTestFile(dir.File("their.log"), "", 0666);
  if (!testing_support::GiveToAnotherUser(theirs) ||
      !testing_support::GiveToAnotherUser(dir.File("their.log"))) {
    GTEST_SKIP() << "making files of another user needs root";
  }
  for (const FileResult& r : {CheckOwnFolder(theirs), EnsurePrivateFolder(theirs)}) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, EPERM);
    EXPECT_EQ(r.text, theirs + " is not owned by the user running the host");
  }
  // EnsurePrivateFolder must refuse before it tightens anything, so the mode is still 0777.
  struct stat st;
  ASSERT_EQ(::lstat(theirs.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777u);

  int fd = -1;
  // The folder's mode lets everyone write, so ownership is what stops the file from being created.
  FileResult r = OpenOwnFile(theirs + "/x.log", /*append=*/true, &fd);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(std::filesystem::is_empty(theirs));
  r = OpenOwnFile(dir.File("their.log"), /*append=*/true, &fd);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, dir.File("their.log") + " is not owned by the user running the host");
  ASSERT_EQ(::lstat(dir.File("their.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

}  // namespace
}  // namespace platform

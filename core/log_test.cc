/*
 * Checks the log's text helpers directly and runs CLogFile end to end against real files in a
 * temporary folder. The fixture gives each logger a base folder and a clock the test controls, so
 * line prefixes and day file names are known in advance. Log calls queue lines, and a writer
 * thread cuts, masks and appends them in batches, so a test calls FlushForTesting or Stop before
 * it reads a file. An entry is the time prefix, the text, CR LF and a dashed line ending in CR LF.
 * Several tests put a folder, link, FIFO or foreign file at the day's name to see where the batch
 * goes instead.
 */
#include "core/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "platform/file_util.h"
#include "tests/support/temp_dir.h"

namespace kvt {
namespace {

using std::chrono::system_clock;

// Takes calendar values as people write them and turns them into the offsets std::tm wants: 2026
// becomes 126 and December becomes 11. The fields are read as local time, so the expected prefixes
// hold in whatever time zone the tests run.
system_clock::time_point Local(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // Lets mktime find out whether daylight saving applies. The 0 left by tm{} would claim standard
  // time, and in a zone with summer time in December 10:15:02 would come back as 11:15:02.
  tm.tm_isdst = -1;
  return system_clock::from_time_t(std::mktime(&tm));
}

// The control bytes are strings of their own because a hex escape takes every hex digit after it:
// "\x1c200" would be one oversized escape, not FS followed by 200. The split literals in the
// tables below are there for the same reason.
const std::string kFs = "\x1c";
const std::string kStx = "\x02";
const std::string kEtx = "\x03";

// The mask replaces everything from the FS up to the address words with " Encrypted Msg ] ". The
// closing bracket therefore comes from the replacement, while an opening one stays only if it
// stood before the FS, which is why the second row ends up with a lone "]".
TEST(MaskLogLineTest, Table) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      // An encrypted answer keeps its time prefix and the address part.
      {"[10:15:02][" + kFs + "200" + kStx + "ABCDEF" + kEtx + "] sent to 10.0.0.5:0132",
       "[10:15:02][ Encrypted Msg ] sent to 10.0.0.5:0132"},
      {"[10:15:02]" + kFs + "2" + "00" + kStx + "AB" + kEtx + " received from 1.2.3.4:0007",
       "[10:15:02] Encrypted Msg ] received from 1.2.3.4:0007"},
      // FS '1' wins over an earlier FS '2'.
      {"a" + kFs + "2x" + kFs + "1y sent to z", "a" + kFs + "2x Encrypted Msg ] sent to z"},
      // "sent to" is looked for before "received from".
      {"h" + kFs + "1 received from A sent to B", "h Encrypted Msg ] sent to B"},
      // A frame marker without an address: unchanged, key block and challenge too.
      {"x" + kFs +
           "2\x11KEY\x12\x1e"
           "CH\x1f",
       "x" + kFs +
           "2\x11KEY\x12\x1e"
           "CH\x1f"},
      // A plain answer loses its key block and its challenge.
      {"[1]" + kFs + "000" + kStx +
           "<a>\x11"
           "0A0B\x12"
           "</a>\x1e"
           "C0FFEE\x1f"
           "z" +
           kEtx,
       "[1]" + kFs + "000" + kStx + "<a></a>z" + kEtx},
      // DC1 without a later DC2: no cut there, the RS..US cut still applies.
      {"a\x12"
       "b\x11"
       "c\x1e"
       "d\x1f"
       "e",
       "a\x12"
       "b\x11"
       "ce"},
      // Only the first span of each kind.
      {"\x11"
       "k1\x12"
       "-\x11"
       "k2\x12",
       "-\x11"
       "k2\x12"},
      {"\x1e"
       "c1\x1f"
       "\x1e"
       "c2\x1f",
       "\x1e"
       "c2\x1f"},
      // US before RS does not count.
      {"\x1f"
       "a\x1e"
       "b",
       "\x1f"
       "a\x1e"
       "b"},
      {"plain line", "plain line"},
      {"", ""}};
  for (const Case& c : cases) {
    std::string line = c.in;
    MaskLogLine(&line);
    // PrintToString escapes the control bytes, which would otherwise be invisible in the failure
    // message.
    EXPECT_EQ(line, c.out) << testing::PrintToString(c.in);
  }
}

// The marker goes together with one directly following semicolon, if there is one. It is matched
// as bare text, so a preceding "x" does not protect it, and only the first occurrence is cut: the
// doubled row keeps its second marker and semicolon.
TEST(RemoveAdminMarkerTest, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"a;TranType=Administrative;b", "a;b"},
               {"TranType=Administrative", ""},
               {"xTranType=Administrative", "x"},
               {"TranType=Administrative;TranType=Administrative;", "TranType=Administrative;"},
               {"TranType=Credit;", "TranType=Credit;"}};
  for (const Case& c : cases) {
    std::string line = c.in;
    RemoveAdminMarker(&line);
    EXPECT_EQ(line, c.out) << c.in;
  }
}

// tm_mon counts from 0 while the name counts from 1, with month and day padded to two digits:
// month 11, day 17 gives 12172026, and month 0, day 5 gives 01052026. Both names carry the folder
// and are relative to the base folder; the twin differs only by _ALT before the extension.
TEST(LogFileNamesTest, DailyNameAndTwin) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 17;
  const LogFileNames names = MakeLogFileNames("KVT", tm);
  EXPECT_EQ(names.main, "CORVANE_LOGS/KVT12172026.log");
  EXPECT_EQ(names.alt, "CORVANE_LOGS/KVT12172026_ALT.log");
  tm.tm_mon = 0;
  tm.tm_mday = 5;
  EXPECT_EQ(MakeLogFileNames("KVT", tm).main, "CORVANE_LOGS/KVT01052026.log");
}

// The comparison is exact, so another case, a trailing blank or an empty value all leave the
// request logged.
TEST(TStreamTest, OnlyTheExactParsedValueIsUnlogged) {
  EXPECT_TRUE(IsUnloggedTStream("Corvane"));
  EXPECT_FALSE(IsUnloggedTStream("corvane"));
  EXPECT_FALSE(IsUnloggedTStream("Corvane "));
  EXPECT_FALSE(IsUnloggedTStream("Transaction"));
  EXPECT_FALSE(IsUnloggedTStream(""));
}

// A logger over a fresh folder with a clock the test sets.
class LogFileTest : public testing::Test {
 protected:
  // The folder has to exist before the first batch, since the logger does not create it;
  // MissingFolderDropsBatchesQuietly relies on that. The start time fixes both the 10:15:02 prefix
  // and the 12172026 file name used throughout.
  LogFileTest() {
    ::mkdir(LogDir().c_str(), 0700);
    now_.store(Local(2026, 12, 17, 10, 15, 2));
  }

  // The clock reads now_ through this, so a logger must be gone before the fixture is; the tests
  // hold it in a local variable. With start_writer false nothing ever takes lines from the queue.
  std::unique_ptr<CLogFile> MakeLogger(bool start_writer = true) {
    CLogFile::Options options;
    options.base_dir = dir_.path();
    options.clock = [this] { return now_.load(); };
    options.start_writer = start_writer;
    return std::make_unique<CLogFile>(std::move(options));
  }

  std::string LogDir() const { return dir_.File("CORVANE_LOGS"); }

  std::string Read(const std::string& name) const { return ReadPath(LogDir() + "/" + name); }
  // A failed read gives "<missing>" and not an empty string, so that a test can tell a file that
  // was never made from one that exists but holds nothing.
  static std::string ReadPath(const std::string& path) {
    std::string contents;
    if (!platform::ReadWholeFile(path, &contents).ok) return "<missing>";
    return contents;
  }

  testing_support::TempDir dir_;
  // Atomic because the writer thread reads the clock for its batches while the test thread may be
  // setting it.
  std::atomic<system_clock::time_point> now_;
};

// Covers the format of an entry: a bare LF inside the text becomes CR LF, and %04d pads 132 to
// 0132.
TEST_F(LogFileTest, WritesPrefixedLinesWithCrLfAndSeparators) {
  auto logger = MakeLogger();
  EXPECT_TRUE(Log(logger.get(), "Socket Connect from %s:%04d", "10.0.0.5", 132));
  EXPECT_TRUE(Log(logger.get(), "two\nlines"));
  // Text from outside may hold conversions of its own. It must come out literally, because a
  // second formatting pass would look for arguments that were never given.
  std::string outside = "100%s%n";
  EXPECT_TRUE(Log(logger.get(), "%s", outside.c_str()));
  logger->FlushForTesting();
  EXPECT_EQ(Read("KVT12172026.log"),
            "[10:15:02]Socket Connect from 10.0.0.5:0132\r\n----------\r\n"
            "[10:15:02]two\r\nlines\r\n----------\r\n"
            "[10:15:02]100%s%n\r\n----------\r\n");
  // Later batches append to the same file.
  now_.store(Local(2026, 12, 17, 10, 15, 3));
  EXPECT_TRUE(Log(logger.get(), "more"));
  logger->FlushForTesting();
  // Searches for the old last entry directly followed by the new one, which proves both that the
  // file was appended to and that the prefix follows the clock.
  EXPECT_NE(Read("KVT12172026.log")
                .find("[10:15:02]100%s%n\r\n----------\r\n"
                      "[10:15:03]more\r\n----------\r\n"),
            std::string::npos);
}

// The cuts run on the whole line, prefix included, so this checks that the prefix survives each of
// them.
TEST_F(LogFileTest, WriterCutsAndMasksLinesButKeepsTheTimePrefix) {
  auto logger = MakeLogger();
  const std::string answer =
      "\x1c"
      "200\x02"
      "DEADBEEF\x03";
  Log(logger.get(), "[%s] sent to %s", answer.c_str(), "10.0.0.5:0132");
  // The marker and its semicolon are cut, which joins "Request " directly to "TStream=Admin".
  Log(logger.get(), "Request TranType=Administrative;TStream=Admin");
  // Of the sixteen account digits the first twelve become X and the last four stay readable.
  Log(logger.get(), "Response Built [%s] for %s", "<Memo>AcctNo=4111111111111111</Memo>",
      "10.0.0.5:0001");
  logger->FlushForTesting();
  EXPECT_EQ(Read("KVT12172026.log"),
            "[10:15:02][ Encrypted Msg ] sent to 10.0.0.5:0132\r\n----------\r\n"
            "[10:15:02]Request TStream=Admin\r\n----------\r\n"
            "[10:15:02]Response Built [<Memo>AcctNo=XXXXXXXXXXXX1111</Memo>] for "
            "10.0.0.5:0001\r\n----------\r\n");
}

// LogRequest gets the parsed TStream value separately from the text and decides by that value
// alone.
TEST_F(LogFileTest, UnloggedTStreamIsDecidedByTheCaller) {
  auto logger = MakeLogger();
  // Returns true although the line is left out, so a caller cannot take true as proof that
  // something was written.
  EXPECT_TRUE(LogRequest(logger.get(), "Corvane", "Request %s", "TStream=Corvane;A=1"));
  // A value that merely contains the text is logged; the writer does not guess.
  EXPECT_TRUE(LogRequest(logger.get(), "Transaction", "Request %s", "Memo=TStream=Corvane"));
  // A later ordinary line shows that leaving out a request does not disturb the ones after it.
  Log(logger.get(), "after");
  logger->FlushForTesting();
  EXPECT_EQ(Read("KVT12172026.log"),
            "[10:15:02]Request Memo=TStream=Corvane\r\n----------\r\n"
            "[10:15:02]after\r\n----------\r\n");
}

TEST_F(LogFileTest, DateIsTakenWhenTheBatchIsWritten) {
  // The first clock reading is the Log call, the next the writer's batch.
  std::atomic<int> calls{0};
  // Built by hand because the fixture's clock gives both threads the same time, and this test
  // needs two different readings.
  CLogFile::Options options;
  options.base_dir = dir_.path();
  options.clock = [&calls] {
    // fetch_add returns the old count, so only the very first reading gets 23:59:59. A logger that
    // read the clock in its constructor would use that value up and fail the test.
    return calls.fetch_add(1) == 0 ? Local(2026, 12, 17, 23, 59, 59) : Local(2026, 12, 18, 0, 0, 1);
  };
  CLogFile logger(std::move(options));
  Log(&logger, "late");
  logger.FlushForTesting();
  // The prefix belongs to the moment of the Log call and the file to the moment of writing, so a
  // line from just before midnight may stand in the next day's file.
  EXPECT_EQ(Read("KVT12182026.log"), "[23:59:59]late\r\n----------\r\n");
  EXPECT_EQ(Read("KVT12172026.log"), "<missing>");
}

// Walks through the fallback order: the day's name first, then the twin, then the batch is given
// up.
TEST_F(LogFileTest, FallsBackToTwinThenDropsTheBatch) {
  auto logger = MakeLogger();
  // A folder in the file's place cannot be opened for writing.
  ASSERT_EQ(::mkdir((LogDir() + "/KVT12172026.log").c_str(), 0700), 0);
  Log(logger.get(), "to twin");
  logger->FlushForTesting();
  EXPECT_EQ(Read("KVT12172026_ALT.log"), "[10:15:02]to twin\r\n----------\r\n");

  // The twin now exists as a file from the first batch, and mkdir needs the name free.
  ASSERT_EQ(::unlink((LogDir() + "/KVT12172026_ALT.log").c_str()), 0);
  ASSERT_EQ(::mkdir((LogDir() + "/KVT12172026_ALT.log").c_str(), 0700), 0);
  Log(logger.get(), "lost");
  // Must return although neither name can be opened; a failed batch still counts as dealt with.
  logger->FlushForTesting();

  // The next batch is tried afresh.
  ASSERT_EQ(::rmdir((LogDir() + "/KVT12172026.log").c_str()), 0);
  Log(logger.get(), "next");
  logger->FlushForTesting();
  // Comparing the whole file shows that "lost" was really dropped and not kept for a later try.
  EXPECT_EQ(Read("KVT12172026.log"), "[10:15:02]next\r\n----------\r\n");
  ::rmdir((LogDir() + "/KVT12172026_ALT.log").c_str());
}

TEST_F(LogFileTest, DayFileIsMadeOwnerOnly) {
  auto logger = MakeLogger();
  // With no mask, the mode seen below is exactly the one the writer asked for; a strict mask such
  // as 077 would turn even 0666 into 0600 and hide a wrong one. The mask belongs to the process,
  // so it also covers the writer thread and is put back only after the flush.
  const mode_t old_mask = ::umask(0);
  Log(logger.get(), "one");
  logger->FlushForTesting();
  ::umask(old_mask);
  struct stat st {};
  // lstat looks at the name itself, so a link there would not pass for the file it points to.
  ASSERT_EQ(::lstat((LogDir() + "/KVT12172026.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// One failed open of the day's name sends that batch to the twin; the next
// batch goes back to the day's name once it opens again.
TEST_F(LogFileTest, DayNameIsTakenBackOnceItOpensAgain) {
  const std::string main = LogDir() + "/KVT12172026.log";
  auto logger = MakeLogger();
  ASSERT_EQ(::mkdir(main.c_str(), 0700), 0);
  Log(logger.get(), "one");
  logger->FlushForTesting();
  EXPECT_EQ(Read("KVT12172026_ALT.log"), "[10:15:02]one\r\n----------\r\n");
  ASSERT_EQ(::rmdir(main.c_str()), 0);
  Log(logger.get(), "two");
  logger->FlushForTesting();
  EXPECT_EQ(Read("KVT12172026.log"), "[10:15:02]two\r\n----------\r\n");
  // The twin keeps only its own batch: nothing is moved back to the day's file and the second
  // batch is not written twice.
  EXPECT_EQ(Read("KVT12172026_ALT.log"), "[10:15:02]one\r\n----------\r\n");
}

// A FIFO opened for writing waits for a reader: at both names it would hold
// the writer, and the stop after it, for good.
TEST_F(LogFileTest, FifosAtBothNamesCostTheBatchButHoldNothing) {
  const std::string main = LogDir() + "/KVT12172026.log";
  const std::string alt = LogDir() + "/KVT12172026_ALT.log";
  ASSERT_EQ(::mkfifo(main.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(alt.c_str(), 0600), 0);
  auto logger = MakeLogger();
  Log(logger.get(), "lost");
  // The flush runs on its own thread so that the test can stop waiting for it.
  auto flushed = std::async(std::launch::async, [&] { logger->FlushForTesting(); });
  // Ready at once when the open does not wait; the bound only ends a failing run.
  const bool unheld = flushed.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(unheld) << "the writer is held in the open of a FIFO";
  std::vector<int> readers;
  // Only on a failing run: giving each FIFO a reader lets a blocked open for writing go through,
  // so that flushed.get() returns and the test can end. Both are opened because the writer, once
  // past the first, may be held at the twin.
  if (!unheld) {
    for (const std::string& fifo : {main, alt}) {
      readers.push_back(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
    }
  }
  flushed.get();
  // Only the day's name is cleared. The twin is still a FIFO, so "next" can be found only if a
  // regular file was made at the main name.
  ASSERT_EQ(::unlink(main.c_str()), 0);
  Log(logger.get(), "next");
  logger->Stop();
  // Closed after Stop, because a FIFO that lost its reader could hold the writer again.
  for (int fd : readers) ::close(fd);
  EXPECT_EQ(Read("KVT12172026.log"), "[10:15:02]next\r\n----------\r\n");
}

// The log folder another user made in a shared working folder (or a link to
// one of theirs), or their file at the day's name: nothing is written to them.
TEST_F(LogFileTest, FolderOrFileOfAnotherUserIsNeverWritten) {
  struct Case {
    const char* what;
    // Sets up the scene after both folders exist, and returns false when ownership could not be
    // given away.
    std::function<bool(const std::string& logs, const std::string& theirs)> arrange;
    std::string main, twin;
  } cases[] = {
      {"their folder with their day's file",
       [](const std::string& logs, const std::string&) {
         // File and folder are opened to everyone, so plain permissions would allow the write and
         // only the owner can be the reason it does not happen. The expected "" means their file
         // is still empty, and "<missing>" that no twin was made in their folder either.
         testing_support::WriteTestFile(logs + "/KVT12172026.log", "", 0666);
         return ::chmod(logs.c_str(), 0777) == 0 && testing_support::GiveToAnotherUser(logs) &&
                testing_support::GiveToAnotherUser(logs + "/KVT12172026.log");
       },
       "", "<missing>"},
      {"a link to their folder",
       [](const std::string& logs, const std::string& theirs) {
         // The empty folder has to go first, since symlink does not replace an existing name.
         return ::rmdir(logs.c_str()) == 0 && ::symlink(theirs.c_str(), logs.c_str()) == 0 &&
                testing_support::GiveToAnotherUser(theirs) &&
                testing_support::GiveToAnotherUser(logs);
       },
       "<missing>", "<missing>"},
      {"their day's file in our folder",
       [](const std::string& logs, const std::string&) {
         // Here the folder is still ours, so only the day's name is refused and the twin takes the
         // batch.
         testing_support::WriteTestFile(logs + "/KVT12172026.log", "", 0666);
         return testing_support::GiveToAnotherUser(logs + "/KVT12172026.log");
       },
       "", "[10:15:02]one\r\n----------\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir base;
    const std::string logs = base.File("CORVANE_LOGS");
    const std::string theirs = base.File("theirs");
    // World-writable with the sticky bit, the usual mode of a shared temporary folder.
    ASSERT_EQ(::chmod(base.path().c_str(), 01777), 0);
    ASSERT_EQ(::mkdir(logs.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(theirs.c_str(), 0777), 0);
    // Skipping leaves the whole test, so without the needed rights the remaining cases are not
    // tried either.
    if (!c.arrange(logs, theirs)) GTEST_SKIP() << "making files of another user needs root";
    auto logger = MakeLogger();
    // Must come before the first line, or the batch could go to the fixture's own folder.
    logger->SetBaseDirForTesting(base.path());
    Log(logger.get(), "one");
    logger->Stop();
    EXPECT_EQ(ReadPath(logs + "/KVT12172026.log"), c.main);
    EXPECT_EQ(ReadPath(logs + "/KVT12172026_ALT.log"), c.twin);
    // Matters for the link case, where a write through the link would leave a file here.
    EXPECT_TRUE(std::filesystem::is_empty(theirs));
  }
}

// The target is a writable file of our own, so a plain open would succeed and append to it. The
// link has to be refused as such, and the batch goes to the twin.
TEST_F(LogFileTest, ALinkInTheFilesPlaceIsNotWrittenThrough) {
  const std::string victim = dir_.File("victim");
  testing_support::WriteTestFile(victim, "untouched", 0644);
  ASSERT_EQ(::symlink(victim.c_str(), (LogDir() + "/KVT12172026.log").c_str()), 0);
  auto logger = MakeLogger();
  Log(logger.get(), "to twin");
  logger->FlushForTesting();
  std::string contents;
  ASSERT_TRUE(platform::ReadWholeFile(victim, &contents).ok);
  EXPECT_EQ(contents, "untouched");
  EXPECT_EQ(Read("KVT12172026_ALT.log"), "[10:15:02]to twin\r\n----------\r\n");
}

// The day's file stays open between batches, yet each batch goes where a
// fresh open would put it: a removed or moved file is made again at its name,
// a link put in its place is not written through, a new day has its own file.
TEST_F(LogFileTest, KeptFileGivesWayWhenItsNameNoLongerHoldsIt) {
  const std::string main = LogDir() + "/KVT12172026.log";
  const std::string victim = dir_.File("victim");
  struct Case {
    const char* name;
    // Runs between the two flushes, when "one" is on disk and "two" has not been logged yet.
    std::function<void()> between;
    std::string main, twin, moved, next_day;
  } cases[] = {
      {"unchanged", [] {}, "[10:15:02]one\r\n----------\r\n[10:15:02]two\r\n----------\r\n",
       "<missing>", "<missing>", "<missing>"},
      {"removed", [&] { ::unlink(main.c_str()); }, "[10:15:02]two\r\n----------\r\n", "<missing>",
       "<missing>", "<missing>"},
      {"moved", [&] { ::rename(main.c_str(), (LogDir() + "/moved").c_str()); },
       "[10:15:02]two\r\n----------\r\n", "<missing>", "[10:15:02]one\r\n----------\r\n",
       "<missing>"},
      {"link in its place",
       [&] {
         ::unlink(main.c_str());
         ::symlink(victim.c_str(), main.c_str());
       },
       "<link>", "[10:15:02]two\r\n----------\r\n", "<missing>", "<missing>"},
      {"next day", [&] { now_.store(Local(2026, 12, 18, 0, 0, 1)); },
       "[10:15:02]one\r\n----------\r\n", "<missing>", "<missing>",
       "[00:00:01]two\r\n----------\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The "next day" case moves the clock, so each round sets it back.
    now_.store(Local(2026, 12, 17, 10, 15, 2));
    testing_support::WriteTestFile(victim, "untouched", 0644);
    auto logger = MakeLogger();
    Log(logger.get(), "one");
    // Makes sure the file has been opened and written before its name is tampered with; otherwise
    // both lines could go out in one batch after the change.
    logger->FlushForTesting();
    c.between();
    Log(logger.get(), "two");
    logger->FlushForTesting();
    std::string link_target(256, '\0');
    // readlink fails with -1 on a regular or absent file, so n is positive only for a link.
    // Without this check the read would follow the link and report the victim's text.
    const ssize_t n = ::readlink(main.c_str(), link_target.data(), link_target.size());
    EXPECT_EQ(n > 0 ? "<link>" : Read("KVT12172026.log"), c.main);
    EXPECT_EQ(Read("KVT12172026_ALT.log"), c.twin);
    EXPECT_EQ(Read("moved"), c.moved);
    EXPECT_EQ(Read("KVT12182026.log"), c.next_day);
    std::string contents;
    ASSERT_TRUE(platform::ReadWholeFile(victim, &contents).ok);
    EXPECT_EQ(contents, "untouched");
    // The logger goes first so that no writer is left while the names are cleared for the next
    // case.
    logger.reset();
    for (const char* name :
         {"KVT12172026.log", "KVT12172026_ALT.log", "moved", "KVT12182026.log"}) {
      ::unlink((LogDir() + "/" + name).c_str());
    }
  }
}

TEST_F(LogFileTest, MissingFolderDropsBatchesQuietly) {
  auto logger = MakeLogger();
  ASSERT_EQ(::rmdir(LogDir().c_str()), 0);
  // True means the line was queued, not that it reached a file; the failed write is not reported
  // to the caller.
  EXPECT_TRUE(Log(logger.get(), "nowhere"));
  logger->FlushForTesting();
  ASSERT_EQ(::mkdir(LogDir().c_str(), 0700), 0);
  Log(logger.get(), "somewhere");
  logger->FlushForTesting();
  // Only the second line is there: the batch from the time without a folder is not made up for
  // later.
  EXPECT_EQ(Read("KVT12172026.log"), "[10:15:02]somewhere\r\n----------\r\n");
}

// Stop drains the queue before it returns, so no flush is needed here.
TEST_F(LogFileTest, StopWritesEverythingQueuedThenRefuses) {
  auto logger = MakeLogger();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(Log(logger.get(), "line %d", i));
  logger->Stop();
  std::string want;
  for (int i = 0; i < 100; ++i)
    want += "[10:15:02]line " + std::to_string(i) + "\r\n----------\r\n";
  EXPECT_EQ(Read("KVT12172026.log"), want);
  EXPECT_FALSE(Log(logger.get(), "after stop"));
  // A second Stop, and the destructor after it, must return normally and write nothing again.
  logger->Stop();
  logger.reset();
  EXPECT_EQ(Read("KVT12172026.log"), want);
}

TEST_F(LogFileTest, WriterThatNeverStartedRefusesEveryLine) {
  auto logger = MakeLogger(/*start_writer=*/false);
  EXPECT_FALSE(Log(logger.get(), "x"));
  // Must return at once, since there is no writer that could ever report the queue as empty.
  logger->FlushForTesting();
  logger.reset();
  EXPECT_EQ(Read("KVT12172026.log"), "<missing>");
  // A null logger is accepted and refuses the line like a stopped one.
  EXPECT_FALSE(Log(nullptr, "x"));
}

// The tap gets the line with its prefix but before the writer's cuts, so the administrative marker
// is still in what it sees.
TEST_F(LogFileTest, TapSeesQueuedLinesInOrderBeforeTheCuts) {
  auto logger = MakeLogger();
  std::vector<std::string> seen;
  SetLogTapForTesting([&seen](const std::string& line) { seen.push_back(line); });
  Log(logger.get(), "one");
  Log(logger.get(), "a TranType=Administrative;b");
  // The tap is not tied to one logger and refers to a local vector, so it has to be removed before
  // that vector goes away.
  SetLogTapForTesting(nullptr);
  Log(logger.get(), "untapped");
  logger->Stop();
  EXPECT_FALSE(Log(logger.get(), "refused"));
  EXPECT_EQ(seen,
            (std::vector<std::string>{"[10:15:02]one", "[10:15:02]a TranType=Administrative;b"}));
}

TEST_F(LogFileTest, BaseDirCanBeChanged) {
  auto logger = MakeLogger();
  testing_support::TempDir other;
  ::mkdir(other.File("CORVANE_LOGS").c_str(), 0700);
  // Changed before the first line, so the original folder never gets a day file.
  logger->SetBaseDirForTesting(other.path());
  Log(logger.get(), "elsewhere");
  logger->FlushForTesting();
  std::string contents;
  ASSERT_TRUE(platform::ReadWholeFile(other.File("CORVANE_LOGS/KVT12172026.log"), &contents).ok);
  EXPECT_EQ(contents, "[10:15:02]elsewhere\r\n----------\r\n");
  EXPECT_EQ(Read("KVT12172026.log"), "<missing>");
}

// Repeated calls give the same non-null pointer, so callers share one queue and one writer.
TEST(GetLoggerTest, OneLoggerForTheProcess) {
  EXPECT_EQ(GetLogger(), GetLogger());
  EXPECT_NE(GetLogger(), nullptr);
}

}  // namespace
}  // namespace kvt

// Threads of one process replacing one file at once: each write succeeds on
// its own temporary file and the file read back is always one whole text.
#include "platform/file_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace platform {
namespace {

TEST(FileUtilThreadedTest, ThreadsWritingOnePathEachSucceedAndLeaveOneWholeText) {
  testing_support::TempDir dir;
  const std::string path = dir.File("settings.dat");
  constexpr int kWriters = 4;
  constexpr int kRounds = 100;
  std::vector<std::string> texts;
  // Gives lengths 4096, 5096, 6096 and 7096 filled with 'a' to 'd', so a mixture or a cut-off text
  // matches none of them.
  for (int i = 0; i < kWriters; ++i) texts.push_back(std::string(4096 + i * 1000, 'a' + i));
  // Lets the reader find a file from its first pass on.
  ASSERT_TRUE(ReplaceFileAtomically(path, texts[0], 0600).ok);

  std::atomic<int> failures{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    // The index is copied because the loop changes it; the rest is captured by reference and
    // outlives the threads, which are joined below.
    writers.emplace_back([&, i] {
      for (int round = 0; round < kRounds; ++round) {
        if (!ReplaceFileAtomically(path, texts[i], 0600).ok) failures.fetch_add(1);
      }
    });
  }
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      std::string back;
      if (!ReadWholeFile(path, &back).ok) continue;
      bool whole = false;
      for (const std::string& t : texts) whole = whole || back == t;
      if (!whole) torn.fetch_add(1);
    }
  });
  // Writers are joined before the flag is set, so the reader keeps checking until the last write
  // is over.
  for (auto& t : writers) t.join();
  done.store(true);
  reader.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  // Only settings.dat may remain: every temporary file was renamed or removed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace platform

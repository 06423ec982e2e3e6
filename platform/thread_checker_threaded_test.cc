/*
 * Shows that a ThreadChecker accepts the thread that constructed it and refuses another, using one
 * checker made here and one made on a second thread.
 */
#include "platform/thread_checker.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace platform {
namespace {

TEST(ThreadCheckerTest, OnlyTheMakingThreadIsValid) {
  ThreadChecker here;
  EXPECT_TRUE(here.CalledOnValidThread());
  std::unique_ptr<ThreadChecker> there;
  bool here_valid_there = true;
  bool there_valid_there = false;
  std::thread other([&] {
    here_valid_there = here.CalledOnValidThread();
    there = std::make_unique<ThreadChecker>();
    there_valid_there = there->CalledOnValidThread();
  });
  // Joining first makes the results written on the other thread ready to read here.
  other.join();
  EXPECT_FALSE(here_valid_there);
  EXPECT_TRUE(there_valid_there);
  EXPECT_FALSE(there->CalledOnValidThread());
}

}  // namespace
}  // namespace platform

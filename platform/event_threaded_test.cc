#include "platform/event.h"

#include <thread>

#include <gtest/gtest.h>

namespace platform {
namespace {

using std::chrono::milliseconds;

TEST(EventTest, ManualResetStaysSetUntilReset) {
  Event e(Event::Mode::kManual);
  EXPECT_FALSE(e.Wait(milliseconds(0)));
  e.Set();
  EXPECT_TRUE(e.Wait(milliseconds(0)));
  EXPECT_TRUE(e.Wait(milliseconds(0)));
  e.Reset();
  EXPECT_FALSE(e.IsSet());
}

TEST(EventTest, AutoResetIsConsumedByOneWait) {
  Event e(Event::Mode::kAuto, /*initially_set=*/true);
  EXPECT_TRUE(e.Wait(milliseconds(0)));
  EXPECT_FALSE(e.Wait(milliseconds(10)));
}

TEST(EventTest, WaitAnyPrefersListOrderAndConsumesOnlyTheWinner) {
  Event data(Event::Mode::kAuto), stop(Event::Mode::kManual);
  data.Set();
  stop.Set();
  EXPECT_EQ(Event::WaitAny({&data, &stop}), 0);
  EXPECT_EQ(Event::WaitAny({&data, &stop}), 1);
  EXPECT_TRUE(stop.IsSet());
  stop.Reset();
  EXPECT_EQ(Event::WaitAny({&data, &stop}, milliseconds(5)), Event::kTimedOut);
}

TEST(EventTest, SetFromAnotherThreadWakesAWaiter) {
  Event e(Event::Mode::kAuto);
  std::thread t([&] {
    std::this_thread::sleep_for(milliseconds(20));
    e.Set();
  });
  EXPECT_TRUE(e.Wait(milliseconds(5000)));
  t.join();
}

}  // namespace
}  // namespace platform

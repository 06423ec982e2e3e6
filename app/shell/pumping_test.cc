// The waits that keep the event loop running.
#include "app/shell/pumping.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/shell/app_test_support.h"
#include "platform/event.h"

namespace kvt {
namespace {

class PumpingTest : public testing::Test {
 protected:
  void SetUp() override { SetEventPump(&ui_); }
  void TearDown() override { SetEventPump(nullptr); }
  testing_support::FakeUi ui_;
};

TEST_F(PumpingTest, WaitPumpingWaitsItsTimeAndDispatchesMeanwhile) {
  int ran = 0;
  ui_.Post([&ran] { ++ran; });
  const auto start = std::chrono::steady_clock::now();
  WaitPumping(200);
  // The tick count counts whole milliseconds: up to one may be cut off.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(199));
  EXPECT_EQ(ran, 1);
  // Long enough for a second dispatch even when a 1 ms sleep lasts far longer.
  EXPECT_GT(ui_.pumps, 1);
}

TEST_F(PumpingTest, WaitForHandlesReturnsTheSetEventAndDispatchesUntilThen) {
  platform::Event failed(platform::Event::Mode::kAuto);
  platform::Event running(platform::Event::Mode::kManual);
  platform::Event stop(platform::Event::Mode::kAuto);
  // Set from another thread once the wait has dispatched more than once.
  platform::Event pumped(platform::Event::Mode::kManual);
  ui_.on_pump = [&] {
    if (ui_.pumps > 1) pumped.Set();
  };
  std::thread setter([&] {
    pumped.Wait(std::chrono::seconds(10));
    running.Set();
  });
  EXPECT_EQ(WaitForHandlesPumping({&failed, &running, &stop}), 1);
  setter.join();
  ui_.on_pump = nullptr;
  EXPECT_GT(ui_.pumps, 1);
  // An auto-reset event is consumed by the wait that returns it.
  stop.Set();
  EXPECT_EQ(WaitForHandlesPumping({&failed, &stop}), 1);
  EXPECT_FALSE(stop.IsSet());
  EXPECT_EQ(WaitForHandlesPumping({&failed, &running}), 1);  // manual: still set
}

TEST_F(PumpingTest, WaitForHandlesEndsWhenTheLoopIsToldToEnd) {
  platform::Event never(platform::Event::Mode::kManual);
  int pumps_left = 3;
  ui_.on_pump = [&] {
    if (--pumps_left == 0) ui_.quit = true;
  };
  EXPECT_EQ(WaitForHandlesPumping({&never}), -1);
  EXPECT_EQ(WaitForHandlesPumping(0, nullptr), -1);
}

}  // namespace
}  // namespace kvt

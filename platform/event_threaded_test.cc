#include "platform/event.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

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

// Threads asleep on events of their own must stay asleep while other events
// are set and reset; one shared wake-up for every Set made each Log call pay
// for every idle thread in the process.
TEST(EventTest, SetWakesOnlyTheWaitersOfThatEvent) {
  constexpr int kSleepers = 8;
  std::vector<std::unique_ptr<Event>> own;
  for (int i = 0; i < kSleepers; ++i) own.push_back(std::make_unique<Event>(Event::Mode::kManual));
  std::vector<std::thread> sleepers;
  for (int i = 0; i < kSleepers; ++i) {
    sleepers.emplace_back([&, i] { EXPECT_TRUE(own[i]->Wait()); });
  }
  std::this_thread::sleep_for(milliseconds(50));

  Event busy_manual(Event::Mode::kManual), busy_auto(Event::Mode::kAuto);
  const uint64_t before = Event::WakeupsForTesting();
  for (int i = 0; i < 1000; ++i) {
    busy_manual.Set();
    busy_manual.Reset();
    busy_auto.Set();
    EXPECT_TRUE(busy_auto.Wait(milliseconds(0)));
  }
  // A few spurious wake-ups are allowed; a shared wake-up gives thousands.
  EXPECT_LT(Event::WakeupsForTesting() - before, 20u);

  for (auto& e : own) e->Set();
  for (auto& t : sleepers) t.join();
}

// Several threads wait on one auto-reset event and one manual stop event:
// every Set is consumed exactly once and none is lost.
TEST(EventTest, EachAutoResetSetIsConsumedOnceAmongManyWaiters) {
  constexpr int kConsumers = 6;
  constexpr int kItems = 2000;
  Event item(Event::Mode::kAuto), stop(Event::Mode::kManual);
  std::atomic<int> consumed{0};
  std::vector<std::thread> consumers;
  for (int i = 0; i < kConsumers; ++i) {
    consumers.emplace_back([&, i] {
      for (;;) {
        // Half list the stop event first, so both orders of locking are used.
        const int which =
            (i % 2 == 0) ? Event::WaitAny({&item, &stop}) : 1 - Event::WaitAny({&stop, &item});
        if (which == 1) return;
        consumed.fetch_add(1);
      }
    });
  }
  for (int k = 1; k <= kItems; ++k) {
    item.Set();
    while (consumed.load() < k) std::this_thread::yield();
  }
  stop.Set();
  for (auto& t : consumers) t.join();
  EXPECT_EQ(consumed.load(), kItems);
  EXPECT_FALSE(item.IsSet());
}

TEST(EventTest, TimedWaitAnyTimesOutWhenNothingIsSet) {
  Event a(Event::Mode::kAuto), b(Event::Mode::kManual);
  EXPECT_EQ(Event::WaitAny({&a, &b}, milliseconds(20)), Event::kTimedOut);
  EXPECT_EQ(Event::WaitAny({&a, &a}, milliseconds(0)), Event::kTimedOut);
  a.Set();
  EXPECT_EQ(Event::WaitAny({&b, &a, &a}, milliseconds(0)), 1);
}

bool PollsReadable(int fd, int timeout_ms = 0) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN) != 0;
}

TEST(EventTest, ReadableFdFollowsTheManualEventsState) {
  Event e(Event::Mode::kManual);
  const int fd = e.ReadableFd();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(e.ReadableFd(), fd);
  EXPECT_FALSE(PollsReadable(fd));
  e.Set();
  e.Set();
  EXPECT_TRUE(PollsReadable(fd));
  EXPECT_TRUE(e.Wait(milliseconds(0)));
  EXPECT_TRUE(PollsReadable(fd));  // a wait does not consume a manual event
  e.Reset();
  EXPECT_FALSE(PollsReadable(fd));
  e.Reset();
  EXPECT_FALSE(PollsReadable(fd));
  e.Set();
  EXPECT_TRUE(PollsReadable(fd));

  Event already(Event::Mode::kManual, /*initially_set=*/true);
  EXPECT_TRUE(PollsReadable(already.ReadableFd()));

  Event automatic(Event::Mode::kAuto);
  EXPECT_EQ(automatic.ReadableFd(), -1);
}

TEST(EventTest, ReadableFdWakesAPollOnASocketAndTheEvent) {
  Event stop(Event::Mode::kManual);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::thread setter([&] {
    std::this_thread::sleep_for(milliseconds(20));
    stop.Set();
  });
  pollfd fds[2] = {{pair[0], POLLIN, 0}, {stop.ReadableFd(), POLLIN, 0}};
  ASSERT_EQ(::poll(fds, 2, 5000), 1);
  EXPECT_EQ(fds[0].revents, 0);
  EXPECT_TRUE(fds[1].revents & POLLIN);
  setter.join();
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
}  // namespace platform

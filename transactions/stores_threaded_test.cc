// Many threads through the request queue and the ticket list at once, as the
// connection threads, the dispatcher and the workers use them.
#include "transactions/stores.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kvt {
namespace {

constexpr int kThreads = 8;
constexpr int kRoundsPerThread = 400;

TEST(StoresThreadedTest, QueueUnderManyConnectionsAndADispatcher) {
  CRequestQueue q;
  std::atomic<bool> done{false};
  std::atomic<int> duplicate_numbers{0};

  // The dispatcher: snapshots and writes every entry back as dispatched, and
  // checks that no two queued entries share a number.
  std::thread dispatcher([&] {
    std::list<CTransaction> snap;
    while (!done.load()) {
      q.SnapshotAll(snap);
      std::set<int32_t> seen;
      for (CTransaction& t : snap) {
        if (!seen.insert(t.SequenceNumber).second) duplicate_numbers++;
        t.ProcessingState = kProcReplyIn;
        q.UpdateBySeq(t.SequenceNumber, t);
      }
    }
  });

  std::vector<std::thread> lanes;
  std::atomic<int> mismatches{0};
  for (int lane = 0; lane < kThreads; ++lane) {
    lanes.emplace_back([&, lane] {
      std::list<CTransaction> got;
      for (int i = 0; i < kRoundsPerThread; ++i) {
        CTransaction t;
        t.InvoiceNo = std::to_string(lane) + "/" + std::to_string(i);
        q.Enqueue(t);
        q.GetQueuedCount();
        const int32_t seq[] = {t.SequenceNumber};
        q.CollectBySeq(seq, got);
        // Only this lane's own record ever comes back under its number.
        if (got.size() != 1 || got.front().InvoiceNo != t.InvoiceNo) mismatches++;
        if (!q.RemoveBySeq(t.SequenceNumber)) mismatches++;
      }
    });
  }
  for (auto& th : lanes) th.join();
  done = true;
  dispatcher.join();

  EXPECT_EQ(duplicate_numbers.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(q.GetQueuedCount(), 0);
  CTransaction after;
  q.Enqueue(after);
  EXPECT_EQ(after.SequenceNumber, kThreads * kRoundsPerThread + 1);
}

TEST(StoresThreadedTest, TicketsAcrossWorkersAndAStop) {
  CWorkerTicketList tickets;
  std::atomic<int> handed_out{0};
  std::atomic<int> refused{0};
  std::atomic<int> bad_release{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kThreads; ++w) {
    workers.emplace_back([&] {
      for (int i = 0; i < kRoundsPerThread; ++i) {
        uint32_t t = tickets.AllocTicket();
        if (t == 0) {
          refused++;
          continue;
        }
        handed_out++;
        tickets.GetTicketCount();
        if (!tickets.ReleaseTicket(t)) bad_release++;
      }
    });
  }
  std::thread stopper([&] {
    g_ShutdownEvent.Set();
    g_ShutdownEvent.Reset();
  });
  for (auto& th : workers) th.join();
  stopper.join();
  g_ShutdownEvent.Reset();

  EXPECT_EQ(bad_release.load(), 0);
  EXPECT_EQ(handed_out.load() + refused.load(), kThreads * kRoundsPerThread);
  EXPECT_EQ(tickets.GetTicketCount(), 0);
  EXPECT_EQ(tickets.AllocTicket(), static_cast<uint32_t>(handed_out.load() + 1));
}

}  // namespace
}  // namespace kvt

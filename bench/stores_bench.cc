// The dispatcher copies the whole request queue every 50 ms and every
// connection collects its own records by number, so both costs sit on the hot
// path and grow with the queue's depth.
#include <benchmark/benchmark.h>

#include <atomic>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "transactions/stores.h"

namespace kvt {
namespace {

// A record with the texts a queued credit sale carries.
CTransaction QueuedSale(int i) {
  CTransaction t;
  t.RequestKey = std::string(512, 'A');
  t.TStream = "Transaction";
  t.TraceText = "LANE01-" + std::to_string(i);
  t.RequestBody = std::string(600, 'x');
  t.TranCode = kTranCreditSale;
  t.TranName = "Sale";
  t.InvoiceNo = "INV" + std::to_string(i);
  t.ClientLabel = "192.168.1.20:0042";
  t.AcctNo = "4111111111111111";
  t.ExpDate = "1229";
  t.Track2 = "4111111111111111=29121010000000000000";
  t.MerchantID = "100200300400";
  t.Total = "12345";
  t.Purchase = "12345";
  t.OperatorID = "OP7";
  t.HostReply.GatewayRequestBody = std::string(700, 'y');
  t.ProcessingState = kProcQueued;
  return t;
}

void FillQueue(CRequestQueue& q, int depth) {
  q.ClearQueue();
  for (int i = 0; i < depth; ++i) {
    CTransaction t = QueuedSale(i);
    q.Enqueue(t);
  }
}

void BM_SnapshotAll(benchmark::State& state) {
  CRequestQueue q;
  FillQueue(q, static_cast<int>(state.range(0)));
  std::list<CTransaction> snap;
  for (auto _ : state) {
    q.SnapshotAll(snap);
    benchmark::DoNotOptimize(snap);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SnapshotAll)->Arg(10)->Arg(100)->Arg(500)->Arg(1000)->Arg(2000);

// One connection collecting its three records at the tail of the queue: the
// walk cannot stop early.
void BM_CollectBySeqTail(benchmark::State& state) {
  CRequestQueue q;
  const int depth = static_cast<int>(state.range(0));
  FillQueue(q, depth);
  const std::vector<int32_t> seqs = {depth, depth - 1, depth - 2};
  std::list<CTransaction> got;
  for (auto _ : state) {
    q.CollectBySeq(seqs, got);
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_CollectBySeqTail)->Arg(10)->Arg(100)->Arg(500)->Arg(1000)->Arg(2000);

// The same three records at the head: the walk stops once it has them.
void BM_CollectBySeqHead(benchmark::State& state) {
  CRequestQueue q;
  FillQueue(q, static_cast<int>(state.range(0)));
  const std::vector<int32_t> seqs = {1, 2, 3};
  std::list<CTransaction> got;
  for (auto _ : state) {
    q.CollectBySeq(seqs, got);
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_CollectBySeqHead)->Arg(10)->Arg(100)->Arg(500)->Arg(1000)->Arg(2000);

// A write-back of the record in the middle of the queue, as the dispatcher,
// the workers and the connections make several times for every answer.
void BM_UpdateBySeqMiddle(benchmark::State& state) {
  CRequestQueue q;
  const int depth = static_cast<int>(state.range(0));
  FillQueue(q, depth);
  const CTransaction t = QueuedSale(-1);
  for (auto _ : state) benchmark::DoNotOptimize(q.UpdateBySeq(depth / 2 + 1, t));
}
BENCHMARK(BM_UpdateBySeqMiddle)->Arg(10)->Arg(150)->Arg(500)->Arg(2000);

// A connection's enqueue and removal while the dispatcher snapshots the queue
// without pause: what the lanes wait for behind the snapshot.
void BM_EnqueueDuringSnapshots(benchmark::State& state) {
  CRequestQueue q;
  FillQueue(q, static_cast<int>(state.range(0)));
  std::atomic<bool> stop{false};
  std::thread dispatcher([&] {
    std::list<CTransaction> snap;
    while (!stop.load(std::memory_order_relaxed)) q.SnapshotAll(snap);
  });
  CTransaction t = QueuedSale(-1);
  for (auto _ : state) {
    q.Enqueue(t);
    q.RemoveBySeq(t.SequenceNumber);
  }
  stop = true;
  dispatcher.join();
}
BENCHMARK(BM_EnqueueDuringSnapshots)
    ->Arg(10)
    ->Arg(100)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->UseRealTime();

}  // namespace
}  // namespace kvt

BENCHMARK_MAIN();

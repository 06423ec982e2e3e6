// The dispatcher copies every queued record into its snapshot every 50 ms, and
// every connection thread parses each request: both must stay cheap.
#include <benchmark/benchmark.h>

#include <string>

#include "transactions/parsers.h"
#include "transactions/transaction.h"

namespace kvt {
namespace {

// The 256, 400 and 600 byte texts are far past what a string holds inside itself, so each copy
// pays for heap allocations as well as for moving the bytes.
CTransaction QueuedRecord() {
  CTransaction tran;
  tran.RequestKey = std::string(256, 'A');
  tran.RequestBody = std::string(400, 'b');
  tran.TraceText = "lane 1";
  tran.AcctNo = "4111111111111111";
  tran.Track2 = "4111111111111111=25121010000";
  tran.Total = "12345";
  tran.HostReply.GatewayRequestBody = std::string(600, 'g');
  return tran;
}

// The copy is built and destroyed inside the loop, so the time covers freeing its strings too.
void BM_CopyQueuedRecord(benchmark::State& state) {
  const CTransaction source = QueuedRecord();
  for (auto _ : state) {
    CTransaction copy(source);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyQueuedRecord);

// Each pass parses into a new record, so no field from the pass before can change the path taken.
// The map is built once, outside the timing.
void BM_ParseDebitTran(benchmark::State& state) {
  const CRequestMap map = {{"TranCode", "Sale"},
                           {"Track2", "4111111111111111=2512101"},
                           {"Purchase", "12.34"},
                           {"PINBlock", "0123456789ABCDEF"},
                           {"DervdKey", "FFFF9876543210E00001"}};
  for (auto _ : state) {
    CTransaction tran;
    benchmark::DoNotOptimize(ParseDebitTran(&tran, map));
  }
}
BENCHMARK(BM_ParseDebitTran);

}  // namespace
}  // namespace kvt

BENCHMARK_MAIN();

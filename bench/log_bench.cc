// What a Log call costs the caller: formatting and a short locked append, never
// the disk. The writer runs into a scratch folder that is removed at exit.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/bench_support.h"
#include "core/log.h"

namespace {

// Destroyed in reverse order: the logger writes its last batch, then the
// folder goes.
bench_support::ScratchDir scratch("kvt-log-bench");
kvt::CLogFile logger(bench_support::LogOptionsIn(scratch));

void BM_Log(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kvt::Log(&logger, "Socket Connect from %s:%04d", "10.0.0.5", ++n));
  }
  if (state.thread_index() == 0) logger.FlushForTesting();
}
BENCHMARK(BM_Log)->Threads(1)->Threads(16)->UseRealTime();

// What the writer does to each line before it writes it, for a short line and
// for the line of an approved sale's answer (the longest lines of a busy day).
void BM_PrepareLogLine(benchmark::State& state) {
  const std::string answer =
      "[10:15:02]Response Built [<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<CmdResponse>\r\n"
      "\t\t<ResponseOrigin>Processor</ResponseOrigin>\r\n\t\t<KVTXReturnCode>000000"
      "</KVTXReturnCode>\r\n\t\t<CmdStatus>Approved</CmdStatus>\r\n\t\t<TextResponse>"
      "Approved</TextResponse>\r\n\t\t<UserTraceData>lane 12 seq 000345</UserTraceData>\r\n"
      "\t</CmdResponse>\r\n\t<TranResponse>\r\n\t\t<MerchantID>100200300400</MerchantID>"
      "\r\n\t\t<AcctNo>XXXXXXXXXXXX1111</AcctNo>\r\n\t\t<ExpDate>XXXX</ExpDate>\r\n\t\t"
      "<CardType>VISA</CardType>\r\n\t\t<TranCode>Sale</TranCode>\r\n\t\t<AuthCode>OK1234"
      "</AuthCode>\r\n\t\t<CaptureStatus>Captured</CaptureStatus>\r\n\t\t<RefNo>100123456789"
      "</RefNo>\r\n\t\t<InvoiceNo>20261217-000345</InvoiceNo>\r\n\t\t<AVSResult>Y</AVSResult>"
      "\r\n\t\t<CVVResult>M</CVVResult>\r\n\t\t<Memo>table 7</Memo>\r\n\t\t<Amount>\r\n"
      "\t\t\t<Purchase>12.34</Purchase>\r\n\t\t\t<Authorize>12.34</Authorize>\r\n\t\t"
      "</Amount>\r\n\t\t<RecordNo>100123456789</RecordNo>\r\n\t</TranResponse>\r\n"
      "</RStream>\r\n] for 10.0.0.5:0132";
  const std::string text =
      state.range(0) == 0 ? std::string("[10:15:02]Socket Connect from 10.0.0.5:0132") : answer;
  for (auto _ : state) {
    std::string line = text;
    kvt::PrepareLogLine(&line);
    benchmark::DoNotOptimize(line.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PrepareLogLine)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();

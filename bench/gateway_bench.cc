// The gateway link against loopback TLS gateway peers that run in child
// processes (so the host's own CPU can be measured apart from theirs):
//   BM_BareOpenSslHandshake  the baseline: one plain OpenSSL client handshake
//   BM_TcpConnect            CSocketClient's connect alone
//   BM_TlsConnect            CGatewaySslClient::Connect (TCP + handshake + check)
//   BM_Exchange              Transact on a connected client (post and 302)
//   BM_ConnectAndExchange/0  Connect and Transact with a full handshake each time
//   BM_ConnectAndExchange/1  the same, resuming the session the last one kept
//   BM_EnqueueToReplyIn      a queued sale until its record is in state 8, through
//                            the processing interface; CPU is the host process's
//   BM_TwoHundredInFlight    threads and RSS with 200 requests in flight against
//                            a peer that waits 2 s before it answers
// The dispatch wait is what BM_EnqueueToReplyIn takes beyond BM_TlsConnect and
// BM_Exchange.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/params.h"
#include "gateway/gateway_endpoints.h"
#include "gateway/gateway_interface.h"
#include "gateway/tls_client.h"
#include "net/sspi_provider.h"
#include "tests/peers/tls_gateway_peer.h"
#include "tests/support/settings_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "transactions/gateway_request.h"
#include "transactions/stores.h"

namespace {

using namespace kvt;

// The peers' behaviour, the sale and the host's parameters all take these two values, so a change
// here reaches all three sides together.
constexpr char kMerchant[] = "100200300400";
constexpr char kSecret[] = "SECRETKEY0123456789ABCDEFGHIJKLM";

int g_fast_port = 0;
int g_slow_port = 0;
std::vector<pid_t> g_children;

// Runs a peer in a child process; returns its port.
int ForkPeer(const testing_support::TestCertFiles& files, int delay_ms) {
  // The pipe carries the child's port to the parent. The port is known only once the peer has
  // started.
  int fds[2];
  if (pipe(fds) != 0) return 0;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    gateway_peer::TlsGatewayPeer peer(files.cert, files.key);
    gateway_peer::Behaviour behaviour;
    behaviour.merchant_id = kMerchant;
    behaviour.secret_key = kSecret;
    behaviour.delay_ms = delay_ms;
    peer.SetBehaviour(behaviour);
    // A peer that can't start still sends 0, so main sees the failure and gives up before any
    // benchmark runs.
    int port = peer.Start() ? peer.port() : 0;
    if (write(fds[1], &port, sizeof(port)) != sizeof(port)) _exit(1);
    // The child must never return from here, or it would run the rest of main as a second
    // benchmark and remove the scratch folder on its way out. It sleeps until main kills it.
    for (;;) pause();
  }
  // With the parent's write end closed, a child that dies early makes the read below return end of
  // file, and so port 0, instead of blocking for good.
  close(fds[1]);
  int port = 0;
  if (read(fds[0], &port, sizeof(port)) != sizeof(port)) port = 0;
  close(fds[0]);
  g_children.push_back(pid);
  return port;
}

// The states are preset to parsed and queued, so the sale can be enqueued without passing through
// a lane. SequenceNumber is not set here; callers read it after Enqueue.
CTransaction KeyedSale() {
  CTransaction tran;
  tran.TStream = "Transaction";
  tran.TranCode = kTranCreditSale;
  tran.IntakeState = kIntakeParsed;
  tran.ProcessingState = kProcQueued;
  tran.ClientLabel = "127.0.0.1:0001";
  tran.MerchantID = kMerchant;
  tran.InvoiceNo = "INV1";
  tran.AcctNo = "4111111111111111";
  tran.ExpDate = "1229";
  tran.Total = "1234";
  tran.Purchase = "1234";
  tran.CardType = "VISA";
  return tran;
}

// Needed just by the two benchmarks that go through CBluePayInterface; the others hand the port to
// Connect themselves.
void UseGateway(int port) {
  CGatewayEndpoint endpoint("localhost", std::to_string(port));
  g_GatewayEndpoints.SetEndpoints(endpoint, endpoint);
}

// The key includes its colon and must begin the line. For "VmRSS:     5120 kB" stol skips the
// blanks and stops at the unit, giving 5120. Returns -1 when no line matches.
long StatusValue(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return -1;
}

// Returns -1 when the queue holds no request with this number, which a polling caller sees as not
// yet answered.
int32_t StateOf(int32_t seq) {
  std::list<CTransaction> out;
  int32_t seqs[] = {seq};
  g_RequestQueue.CollectBySeq(seqs, out);
  return out.empty() ? -1 : out.front().ProcessingState;
}

// The caller owns the descriptor and closes it.
int ConnectTcp(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  return fd;
}

void BM_BareOpenSslHandshake(benchmark::State& state) {
  // The context is fetched once and shared by all iterations, and no session is set on the new
  // SSL, so each handshake is a full one. The TCP connect is inside the timed part too.
  TlsCredential ctx = g_SspiProvider.GetCredential();
  for (auto _ : state) {
    int fd = ConnectTcp(g_fast_port);
    SSL* ssl = SSL_new(ctx->ctx);
    SSL_set_fd(ssl, fd);
    SSL_set_tlsext_host_name(ssl, "localhost");
    if (SSL_connect(ssl) != 1) state.SkipWithError("handshake failed");
    SSL_shutdown(ssl);
    SSL_free(ssl);
    close(fd);
  }
}
// Process CPU time covers every thread of this process but not the peers, which are processes of
// their own. Real time decides the iteration count, since much of an iteration is waiting.
BENCHMARK(BM_BareOpenSslHandshake)->MeasureProcessCPUTime()->UseRealTime();

void BM_TcpConnect(benchmark::State& state) {
  in_addr loopback;
  loopback.s_addr = htonl(INADDR_LOOPBACK);
  for (auto _ : state) {
    // The client lives for one iteration, so its construction and destruction are timed with the
    // connect.
    CSocketClient client(g_ShutdownEvent);
    if (!client.ConnectByAddress(loopback, g_fast_port, 3000)) state.SkipWithError("connect");
  }
}
BENCHMARK(BM_TcpConnect)->MeasureProcessCPUTime()->UseRealTime();

void BM_TlsConnect(benchmark::State& state) {
  for (auto _ : state) {
    CGatewaySslClient client(g_SspiProvider.GetCredential(), g_ShutdownEvent);
    if (!client.Connect("localhost", g_fast_port, 3000)) state.SkipWithError("connect");
  }
}
BENCHMARK(BM_TlsConnect)->MeasureProcessCPUTime()->UseRealTime();

void BM_Exchange(benchmark::State& state) {
  CTransaction tran = KeyedSale();
  BuildHostRequest(tran);
  for (auto _ : state) {
    state.PauseTiming();
    CGatewaySslClient client(g_SspiProvider.GetCredential(), g_ShutdownEvent);
    if (!client.Connect("localhost", g_fast_port, 3000)) state.SkipWithError("connect");
    client.BuildPost(tran);
    state.ResumeTiming();
    if (!client.Transact()) state.SkipWithError("exchange");
    state.PauseTiming();
    // Disconnected by hand while the clock is stopped, because the destructor runs after
    // ResumeTiming, inside the timed part.
    client.Disconnect();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Exchange)->MeasureProcessCPUTime()->UseRealTime();

void BM_ConnectAndExchange(benchmark::State& state) {
  const bool resume = state.range(0) != 0;
  CTransaction tran = KeyedSale();
  BuildHostRequest(tran);
  // Drops what earlier benchmarks left, so the resuming run also starts with a full handshake.
  g_SspiProvider.ForgetSessions();
  int resumed = 0;
  for (auto _ : state) {
    // With argument 0 nothing is left to resume at any connect, and the counter should read 0.
    // With argument 1 only the first connect must do without: 999 resumed out of 1000 iterations
    // shows as 0.999.
    if (!resume) g_SspiProvider.ForgetSessions();
    CGatewaySslClient client(g_SspiProvider.GetCredential(), g_ShutdownEvent);
    if (!client.Connect("localhost", g_fast_port, 3000)) state.SkipWithError("connect");
    resumed += client.IsResumed() ? 1 : 0;
    client.BuildPost(tran);
    if (!client.Transact()) state.SkipWithError("exchange");
  }
  state.counters["resumed"] =
      benchmark::Counter(static_cast<double>(resumed), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ConnectAndExchange)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->UseRealTime();

void BM_EnqueueToReplyIn(benchmark::State& state) {
  UseGateway(g_fast_port);
  // Requests left by an earlier run must go before the interface starts, or it could spend its
  // workers on them.
  g_RequestQueue.ClearQueue();
  CBluePayInterface gateway;
  if (!gateway.StartInterface()) state.SkipWithError("start");
  unsigned seed = 1;
  for (auto _ : state) {
    // Requests arrive at any point of the 50 ms cycle.
    state.PauseTiming();
    // A fixed seed repeats the same waits in every run. Unsigned arithmetic wraps, and the upper
    // bits are used because the low ones repeat quickly. From seed 1 the next value is 1103527590;
    // shifted by 16 it is 16838, and modulo 50 that gives a 38 ms wait.
    seed = seed * 1103515245u + 12345u;
    std::this_thread::sleep_for(std::chrono::milliseconds((seed >> 16) % 50));
    state.ResumeTiming();
    CTransaction tran = KeyedSale();
    g_RequestQueue.Enqueue(tran);
    // Polling adds up to about a millisecond to the measured time, and its own CPU counts as the
    // host's.
    while (StateOf(tran.SequenceNumber) != kProcReplyIn) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    g_RequestQueue.RemoveBySeq(tran.SequenceNumber);
  }
  gateway.StopInterface();
}
BENCHMARK(BM_EnqueueToReplyIn)->MeasureProcessCPUTime()->UseRealTime()->MinTime(3.0);

void BM_TwoHundredInFlight(benchmark::State& state) {
  UseGateway(g_slow_port);
  for (auto _ : state) {
    g_RequestQueue.ClearQueue();
    // Read before StartInterface, so the interface's own threads and memory show in the difference
    // to the peak.
    const long threads_before = StatusValue("Threads:");
    const long rss_before = StatusValue("VmRSS:");
    CBluePayInterface gateway;
    if (!gateway.StartInterface()) state.SkipWithError("start");
    std::vector<int32_t> seqs;
    for (int i = 0; i < 200; ++i) {
      CTransaction tran = KeyedSale();
      g_RequestQueue.Enqueue(tran);
      seqs.push_back(tran.SequenceNumber);
    }
    long threads_peak = 0, rss_peak = 0;
    int in_flight_peak = 0;
    for (;;) {
      // Sampled before the check for the end, so there is at least one sample. A peak shorter than
      // the gap between two rounds can be missed.
      threads_peak = std::max(threads_peak, StatusValue("Threads:"));
      rss_peak = std::max(rss_peak, StatusValue("VmRSS:"));
      in_flight_peak = std::max(in_flight_peak, gateway.GetWorkersInFlight());
      bool done = true;
      // Once one request is found unanswered, the short circuit spares the queue lookups for the
      // rest.
      for (int32_t seq : seqs) done = done && StateOf(seq) == kProcReplyIn;
      if (done) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    gateway.StopInterface();
    state.counters["threads_before"] = static_cast<double>(threads_before);
    state.counters["threads_peak"] = static_cast<double>(threads_peak);
    state.counters["rss_before_kib"] = static_cast<double>(rss_before);
    state.counters["rss_peak_kib"] = static_cast<double>(rss_peak);
    state.counters["workers_peak"] = in_flight_peak;
  }
}
BENCHMARK(BM_TwoHundredInFlight)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Declared first and so destroyed last: the certificates and the CA file live in this folder.
  testing_support::TempDir dir;
  testing_support::TestCa ca(dir.path());
  testing_support::TestCertFiles files = ca.IssueLeaf("gateway", {});
  // Both peers are forked before the TLS provider and the interfaces start, since fork carries
  // only the calling thread into the child.
  g_fast_port = ForkPeer(files, 0);
  g_slow_port = ForkPeer(files, 2000);
  if (g_fast_port == 0 || g_slow_port == 0) return 1;
  // A write to a connection the peer has closed then fails with an error instead of ending the
  // process. Set after the forks, it applies to this process alone.
  signal(SIGPIPE, SIG_IGN);
  testing_support::UseTestParams({{kParamMerchantId, kMerchant},
                                  {kParamSecretKey, kSecret},
                                  {kParamDoNotConnectOnStartup, "Y"}});
  // The peers' certificate comes from this run's own CA, so the provider is pointed at it before
  // it starts.
  g_SspiProvider.SetCaFile(ca.ca_file());
  if (!g_SspiProvider.StartSspi()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The peers sleep in pause and never end by themselves; waitpid then reaps each one.
  for (pid_t pid : g_children) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return 0;
}

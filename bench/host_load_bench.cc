// Load driver of the whole program: the real kvt-host on Qt's offscreen
// platform, with the loopback TLS gateway peer and the lanes in two other
// processes, so that the CPU time and the memory read from /proc are the
// host's alone. Every lane runs a request/answer loop of credit sales and
// decrypts each answer under its own request's session key.
//
//   host_load_bench [seconds]      10, 50 and 150 lanes, `seconds` each (default 20)
//   host_load_bench --soak [min] [s]  100 lanes that reconnect about every `s`
//                                  seconds (default 30, 0 never) and sell
//                                  steadily for `min` minutes (default 10);
//                                  prints the host's RSS and its slope after
//                                  the first minute
//   host_load_bench --connect-flood [s]  48 threads that connect, read the
//                                  greeting and close, for `s` seconds
//                                  (default 20); prints the host's CPU per
//                                  connection
// KVT_BENCH_HOST=<path> runs that kvt-host instead of the one built with it;
// KVT_BENCH_LANES=50,150 runs only those lane counts (a shorter A/B round).
//
// The floor, measured in the same run in this process: one RSA-2048 private
// operation (what unwrapping a lane's session key costs) plus one TLS client
// handshake with a POST and its reply against the same gateway peer, each back
// to back on one thread, as the median of short rounds over a few seconds
// before the load and a few after it. A second floor has the handshake resume
// the previous exchange's session, as the host's connects do; the host's CPU
// per answer is given against both, and beside it the share of the host's
// gateway handshakes that resumed. Also beside them, not in the ratio, the
// same TLS exchange paced as the host meets it: one every 100 ms (caches gone
// cold between), and eight threads that begin together every 50 ms (one
// dispatch pass). Answers reach a lane in its session's first quiet second, so
// latency is about a second by design.
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/lane_bench_support.h"
#include "core/file_slot_medium.h"
#include "core/params.h"
#include "core/settings_store.h"
#include "platform/file_util.h"
#include "tests/peers/lane_session.h"
#include "tests/peers/tls_gateway_peer.h"
#include "tests/support/crypto_fixture.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kMerchant[] = "100200300400";
constexpr char kSecret[] = "SECRETKEY0123456789ABCDEFGHIJKLM";

using bench_support::LogIn;

std::string SaleBody(int lane, int n) { return bench_support::SaleBody(kMerchant, lane, n); }

// ---- the lanes (a child process) ----

// One sale: request, acknowledgement, the encrypted answer, decrypted under
// this request's key and approved.
bool Sell(lane_peer::LaneSession* lane, int id, int n) {
  lane_peer::CmdResult ack;
  lane_peer::HostFrame frame;
  std::string plain;
  lane_peer::CmdResult result;
  return lane->SendRaw(lane->BuildRequest("t", SaleBody(id, n))) && lane->ReadCmd(&ack, 30000) &&
         lane->ReadFrame(&frame, 30000) && frame.flag == '2' && lane->Decrypt(frame, &plain) &&
         lane_peer::ParseCmdResponse(plain, &result) && result.status == "Approved";
}

// Prints "answers failures p50 p99". With reconnect_s > 0 every lane leaves
// and logs in again after about that many seconds (staggered).
int RunLanes(int lanes, int port, int seconds, int reconnect_s) {
  std::vector<std::vector<double>> latencies(static_cast<size_t>(lanes));
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  for (int i = 0; i < lanes; ++i) {
    threads.emplace_back([&, i] {
      int n = 0;
      bool first = true;
      while (Clock::now() < end) {
        lane_peer::LaneSession lane;
        if (!LogIn(&lane, port)) {
          failed++;
          std::this_thread::sleep_for(1s);
          continue;
        }
        auto leave = end;
        if (reconnect_s > 0) {
          const int span = first ? 1 + (i * reconnect_s) / lanes : reconnect_s;
          leave = std::min(end, Clock::now() + std::chrono::seconds(span));
        }
        first = false;
        while (Clock::now() < leave) {
          const auto start = Clock::now();
          if (!Sell(&lane, i, n++)) {
            failed++;
            break;
          }
          latencies[static_cast<size_t>(i)].push_back(
              std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        lane.Close();
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  const auto at = [&](double q) {
    return all.empty() ? 0.0 : all[static_cast<size_t>(q * static_cast<double>(all.size() - 1))];
  };
  std::printf("%zu %d %.1f %.1f\n", all.size(), failed.load(), at(0.5), at(0.99));
  return 0;
}

// Prints "connections failures": lanes that connect, read the greeting and
// close at once, on `threads` threads.
int RunConnects(int threads, int port, int seconds) {
  std::atomic<size_t> connections{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> flood;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  for (int i = 0; i < threads; ++i) {
    flood.emplace_back([&] {
      while (Clock::now() < end) {
        lane_peer::LaneSession lane;
        if (lane.Connect(port) && lane.ReadGreeting(30000)) {
          connections++;
        } else {
          failed++;
        }
        lane.Close();
      }
    });
  }
  for (auto& t : flood) t.join();
  std::printf("%zu %d\n", connections.load(), failed.load());
  return 0;
}

// ---- the gateway peer (a child process) ----

int RunGateway(const std::string& cert, const std::string& key) {
  gateway_peer::TlsGatewayPeer gateway(cert, key);
  gateway_peer::Behaviour behaviour;
  behaviour.merchant_id = kMerchant;
  behaviour.secret_key = kSecret;
  behaviour.keep_requests = false;
  gateway.SetBehaviour(behaviour);
  if (!gateway.Start()) return 1;
  std::printf("%d\n", gateway.port());
  std::fflush(stdout);
  // Each byte from the driver asks for the handshakes so far and how many
  // resumed; until the driver closes our stdin.
  char c;
  while (::read(0, &c, 1) > 0) {
    std::printf("%d %d\n", gateway.handshakes(), gateway.resumed());
    std::fflush(stdout);
  }
  gateway.Stop();
  return 0;
}

// ---- child processes ----

struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;  // the child's stdout
  int in = -1;          // the child's stdin
};

Child Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
            const std::string& cwd = "") {
  int out[2], in[2];
  Child child;
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return child;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(in[0], 0);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) _exit(126);
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(out[1]);
  ::close(in[0]);
  child.pid = pid;
  child.out = ::fdopen(out[0], "r");
  child.in = in[1];
  return child;
}

int Wait(Child* child) {
  if (child->in >= 0) ::close(child->in);
  child->in = -1;
  int status = 0;
  ::waitpid(child->pid, &status, 0);
  if (child->out != nullptr) ::fclose(child->out);
  child->out = nullptr;
  return status;
}

// What a lanes process printed when it ended ("answers failures p50 p99").
struct LaneFigures {
  size_t count = 0;
  int failures = 0;
  double p50 = 0, p99 = 0;
};

LaneFigures WaitForLanes(Child* child) {
  LaneFigures f;
  if (child->out == nullptr ||
      std::fscanf(child->out, "%zu %d %lf %lf", &f.count, &f.failures, &f.p50, &f.p99) != 4) {
    std::fprintf(stderr, "lane process failed\n");
  }
  Wait(child);
  return f;
}

// The gateway peer's handshakes so far and how many of them resumed.
std::pair<int, int> GatewayHandshakes(Child* gateway) {
  std::pair<int, int> counts{0, 0};
  if (::write(gateway->in, "c", 1) != 1 ||
      std::fscanf(gateway->out, "%d %d", &counts.first, &counts.second) != 2) {
    std::fprintf(stderr, "gateway peer did not answer\n");
  }
  return counts;
}

// ---- the host's figures, from /proc ----

double HostCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double StatusMiB(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field)) / 1024.0;
  }
  return -1;
}

void ResetPeakRss(pid_t pid) {
  std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
  clear << "5";
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// ---- the floor ----

// One RSA-2048 private operation: what unwrapping a lane's session key costs.
class RsaFloor {
 public:
  RsaFloor() {
    key_ = EVP_RSA_gen(2048);
    ctx_ = key_ == nullptr ? nullptr : EVP_PKEY_CTX_new(key_, nullptr);
    if (ctx_ == nullptr) return;
    EVP_PKEY_encrypt_init(ctx_);
    EVP_PKEY_CTX_set_rsa_padding(ctx_, RSA_PKCS1_PADDING);
    unsigned char session[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    wrapped_len_ = sizeof wrapped_;
    EVP_PKEY_encrypt(ctx_, wrapped_, &wrapped_len_, session, sizeof session);
    EVP_PKEY_decrypt_init(ctx_);
    EVP_PKEY_CTX_set_rsa_padding(ctx_, RSA_PKCS1_PADDING);
  }
  ~RsaFloor() {
    EVP_PKEY_CTX_free(ctx_);
    EVP_PKEY_free(key_);
  }
  RsaFloor(const RsaFloor&) = delete;
  RsaFloor& operator=(const RsaFloor&) = delete;

  // The CPU of one operation, over `ops` back to back.
  double Ms(int ops) {
    if (ctx_ == nullptr) return 0;
    const double cpu0 = ThreadCpuSeconds();
    for (int i = 0; i < ops; ++i) {
      unsigned char out[256];
      size_t out_len = sizeof out;
      EVP_PKEY_decrypt(ctx_, out, &out_len, wrapped_, wrapped_len_);
    }
    return 1000.0 * (ThreadCpuSeconds() - cpu0) / ops;
  }

 private:
  EVP_PKEY* key_ = nullptr;
  EVP_PKEY_CTX* ctx_ = nullptr;
  unsigned char wrapped_[256];
  size_t wrapped_len_ = 0;
};

// How the floor's TLS exchanges are paced: back to back on one thread (the
// floor itself), or the way the host meets them, on cold caches between
// requests and begun several at once by one dispatch pass.
struct ExchangePacing {
  int threads = 1;
  int exchanges = 100;  // per thread
  std::chrono::milliseconds pause{0};
  bool in_step = false;  // the threads begin each exchange together
  // Each exchange resumes the session of the thread's previous one (a first,
  // uncounted exchange makes one).
  bool resume = false;
};

// What a run of exchanges cost: CPU per exchange, and the share that resumed.
struct ExchangeFigures {
  double ms = 0;
  double resumed = 0;
};

// One handshake with certificate check, a POST of a sale's size, the reply
// read to the end; the CPU of the exchanging threads per exchange.
ExchangeFigures TlsExchange(int port, const std::string& ca_file,
                            const ExchangePacing& pacing = {}) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_session_cache_mode(ctx, pacing.resume
                                          ? SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE
                                          : SSL_SESS_CACHE_OFF);
  const std::string body(420, 'a');
  const std::string post =
      "POST /interfaces/bp10emu HTTP/1.0\r\nHost: localhost\r\n"
      "Content-type: application/x-www-form-urlencoded\r\nContent-length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  std::atomic<int> done{0};
  std::atomic<int> resumed{0};
  std::atomic<long long> cpu_ns{0};
  std::barrier step(pacing.threads);
  auto exchange_loop = [&] {
    SSL_SESSION* last = nullptr;
    for (int i = pacing.resume ? -1 : 0; i < pacing.exchanges; ++i) {
      const bool counted = i >= 0;
      if (pacing.pause.count() > 0) std::this_thread::sleep_for(pacing.pause);
      if (pacing.in_step) step.arrive_and_wait();
      const double cpu0 = ThreadCpuSeconds();
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(port));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        continue;
      }
      SSL* ssl = SSL_new(ctx);
      SSL_set_fd(ssl, fd);
      SSL_set_tlsext_host_name(ssl, "localhost");
      SSL_set1_host(ssl, "localhost");
      if (last != nullptr) SSL_set_session(ssl, last);
      bool ok = false;
      if (SSL_connect(ssl) == 1 && SSL_write(ssl, post.data(), static_cast<int>(post.size())) > 0) {
        char buf[4096];
        while (SSL_read(ssl, buf, sizeof buf) > 0) {
        }
        SSL_shutdown(ssl);
        ok = true;
      }
      if (ok && counted) {
        ++done;
        if (SSL_session_reused(ssl) == 1) ++resumed;
      }
      if (pacing.resume) {
        // The newest ticket the server sent, used once.
        SSL_SESSION_free(last);
        last = SSL_get1_session(ssl);
      }
      ERR_clear_error();
      SSL_free(ssl);
      ::close(fd);
      if (counted) cpu_ns += static_cast<long long>(1e9 * (ThreadCpuSeconds() - cpu0));
    }
    SSL_SESSION_free(last);
  };
  std::vector<std::thread> threads;
  for (int t = 1; t < pacing.threads; ++t) threads.emplace_back(exchange_loop);
  exchange_loop();
  for (auto& t : threads) t.join();
  SSL_CTX_free(ctx);
  ExchangeFigures figures;
  if (done.load() > 0) {
    figures.ms = static_cast<double>(cpu_ns.load()) / 1e6 / done.load();
    figures.resumed = static_cast<double>(resumed.load()) / done.load();
  }
  return figures;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The floor's parts, one figure per round: rounds of RSA operations, full
// exchanges and resumed exchanges, taken in turn until a window ends, so that
// both floors see the same machine.
struct FloorSamples {
  std::vector<double> rsa_ms;
  std::vector<double> full_ms;
  std::vector<double> resumed_ms;
  std::vector<double> resumed_share;

  void Sample(RsaFloor* rsa, int port, const std::string& ca_file, std::chrono::seconds window) {
    ExchangePacing full;
    full.exchanges = 10;
    ExchangePacing resumed = full;
    resumed.resume = true;
    const auto end = Clock::now() + window;
    while (Clock::now() < end) {
      rsa_ms.push_back(rsa->Ms(20));
      full_ms.push_back(TlsExchange(port, ca_file, full).ms);
      const ExchangeFigures r = TlsExchange(port, ca_file, resumed);
      resumed_ms.push_back(r.ms);
      resumed_share.push_back(r.resumed);
    }
  }
  void Add(const FloorSamples& other) {
    for (auto [to, from] : {std::pair{&rsa_ms, &other.rsa_ms},
                            {&full_ms, &other.full_ms},
                            {&resumed_ms, &other.resumed_ms},
                            {&resumed_share, &other.resumed_share}}) {
      to->insert(to->end(), from->begin(), from->end());
    }
  }
  double Full() const { return Median(rsa_ms) + Median(full_ms); }
  double Resumed() const { return Median(rsa_ms) + Median(resumed_ms); }
  void Print(const char* when) const {
    std::printf(
        "floor %s (median of %zu rounds): RSA-2048 private op %.3f ms + TLS handshake and POST "
        "%.3f ms = %.3f ms CPU; with a resumed handshake %.3f ms (%.0f %% resumed) = %.3f ms\n",
        when, rsa_ms.size(), Median(rsa_ms), Median(full_ms), Full(), Median(resumed_ms),
        100.0 * Median(resumed_share), Resumed());
  }
};

std::string ReadLogs(const std::string& dir) {
  std::string all;
  const std::string folder = dir + "/CORVANE_LOGS";
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(folder.c_str()), ::closedir);
  if (!d) return all;
  while (dirent* e = ::readdir(d.get())) {
    std::string text;
    if (e->d_name[0] != '.' && platform::ReadWholeFile(folder + "/" + e->d_name, &text).ok) {
      all += text;
    }
  }
  return all;
}

double Slope(const std::vector<std::pair<double, double>>& points) {
  const double n = static_cast<double>(points.size());
  if (n < 2) return 0;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& [x, y] : points) {
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// SIGTERM: the host's orderly stop.
int StopHost(Child* host, Child* gateway) {
  ::kill(host->pid, SIGTERM);
  const int status = Wait(host);
  Wait(gateway);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "kvt-host ended with status %d\n", status);
    return 1;
  }
  return 0;
}

// The host's CPU per bare connection under a flood, then its orderly stop.
int ConnectFlood(Child* host, Child* gateway, int lane_port, int seconds, const std::string& self) {
  constexpr int kThreads = 48;
  const double cpu0 = HostCpuSeconds(host->pid);
  Child child = Spawn({self, "--connects", std::to_string(kThreads), std::to_string(lane_port),
                       std::to_string(seconds)});
  size_t count = 0;
  int failures = 0;
  if (child.out == nullptr || std::fscanf(child.out, "%zu %d", &count, &failures) != 2) {
    std::fprintf(stderr, "connect process failed\n");
  }
  Wait(&child);
  const double cpu = HostCpuSeconds(host->pid) - cpu0;
  std::printf(
      "connect flood: %d threads, %zu connections (%.0f/s), %d failures, host CPU %.3f "
      "ms/connection, peak RSS %.1f MiB\n",
      kThreads, count, static_cast<double>(count) / seconds, failures,
      count ? 1000.0 * cpu / static_cast<double>(count) : 0.0, StatusMiB(host->pid, "VmHWM:"));
  return StopHost(host, gateway);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--lanes") == 0) {
    return RunLanes(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  }
  if (argc == 4 && std::strcmp(argv[1], "--gateway") == 0) return RunGateway(argv[2], argv[3]);
  if (argc == 5 && std::strcmp(argv[1], "--connects") == 0) {
    return RunConnects(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  }
  const bool connect_flood = argc > 1 && std::strcmp(argv[1], "--connect-flood") == 0;
  const int flood_seconds = connect_flood ? (argc > 2 ? std::atoi(argv[2]) : 20) : 0;
  const bool soak = argc > 1 && std::strcmp(argv[1], "--soak") == 0;
  const int seconds = soak ? 0 : (argc > 1 ? std::atoi(argv[1]) : 20);
  const int soak_minutes = soak ? (argc > 2 ? std::atoi(argv[2]) : 10) : 0;
  const int soak_reconnect_s = soak && argc > 3 ? std::atoi(argv[3]) : 30;
  ::signal(SIGPIPE, SIG_IGN);
  char self_path[4096] = {};
  if (::readlink("/proc/self/exe", self_path, sizeof self_path - 1) <= 0) return 1;
  const std::string self = self_path;

  testing_support::TempDir dir;
  testing_support::TestCa ca(dir.path());
  const testing_support::TestCertFiles leaf = ca.IssueLeaf("gateway", {});
  Child gateway = Spawn({self, "--gateway", leaf.cert, leaf.key});
  int gateway_port = 0;
  if (gateway.out == nullptr || std::fscanf(gateway.out, "%d", &gateway_port) != 1) {
    std::fprintf(stderr, "gateway peer did not start\n");
    return 1;
  }

  const int lane_port = testing_support::FreeLoopbackPort();
  std::string config;
  for (const auto& [name, value] : testing_support::TestCryptoSettings(2048)) {
    config += name + "=" + value + "\n";
  }
  config += "gateway_host=localhost\ngateway_port=" + std::to_string(gateway_port) +
            "\nca_file=" + ca.ca_file() + "\nclient_port=" + std::to_string(lane_port) + "\n";
  testing_support::WriteTestFile(dir.File("kvt-host.conf"), config);
  if (::mkdir(dir.File("data").c_str(), 0700) != 0 || ::mkdir(dir.File("run").c_str(), 0700) != 0)
    return 1;
  kvt::g_SettingsStore.SetMedium(
      std::make_unique<kvt::CFileSlotMedium>(dir.File("data/merchant-params")));
  kvt::CParamSettings set;
  set.SetDefaults();
  set.SetParamValue(kvt::kParamMerchantId, kMerchant);
  set.SetParamValue(kvt::kParamSecretKey, kSecret);
  if (!kvt::g_SettingsStore.LoadParams() || !kvt::g_SettingsStore.StoreParams(set)) return 1;

  // KVT_BENCH_HOST runs another build of the host (a baseline kept aside).
  const char* host_binary = std::getenv("KVT_BENCH_HOST");
  Child host =
      Spawn({host_binary != nullptr ? host_binary : KVT_HOST_BINARY},
            {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + dir.File("run"),
             "KVT_DATA_DIR=" + dir.File("data"), "KVT_HOST_CONFIG=" + dir.File("kvt-host.conf")},
            dir.path());
  const std::string started =
      "TCP/IP Server (" + std::to_string(lane_port) + ") initialized successfully.";
  const auto deadline = Clock::now() + 60s;
  while (ReadLogs(dir.path()).find(started) == std::string::npos && Clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  if (ReadLogs(dir.path()).find(started) == std::string::npos) {
    std::fprintf(stderr, "kvt-host did not start\n");
    return 1;
  }
  if (connect_flood) return ConnectFlood(&host, &gateway, lane_port, flood_seconds, self);

  // The floor over a window before the load and one after it; the ratios
  // take the median of both.
  constexpr auto kFloorWindow = 5s;
  RsaFloor rsa;
  FloorSamples floor;
  floor.Sample(&rsa, gateway_port, ca.ca_file(), kFloorWindow);
  floor.Print("before the load");
  std::fflush(stdout);
  // Not part of the ratio: the same exchange on the host's pacing shows how
  // much of the host's cost is the library's on a cold, busy process.
  const double tls_ms = TlsExchange(gateway_port, ca.ca_file()).ms;
  ExchangePacing cold;
  cold.exchanges = 50;
  cold.pause = 100ms;
  ExchangePacing burst;
  burst.threads = 8;
  burst.exchanges = 30;
  burst.pause = 50ms;
  burst.in_step = true;
  const double cold_ms = TlsExchange(gateway_port, ca.ca_file(), cold).ms;
  const double burst_ms = TlsExchange(gateway_port, ca.ca_file(), burst).ms;
  std::printf(
      "the floor's TLS exchange paced as the host meets it: one every 100 ms %.3f ms (x%.2f), "
      "8 begun together every 50 ms %.3f ms (x%.2f)\n",
      cold_ms, cold_ms / tls_ms, burst_ms, burst_ms / tls_ms);

  auto run_lanes = [&](int lanes, int secs, int reconnect_s) {
    return Spawn({self, "--lanes", std::to_string(lanes), std::to_string(lane_port),
                  std::to_string(secs), std::to_string(reconnect_s)});
  };

  if (!soak) {
    struct Row {
      int lanes;
      double per_s, p50, p99, cpu_ms, peak_mib, resumed;
      int failures;
    };
    std::vector<Row> rows;
    std::vector<int> lane_counts = {10, 50, 150};
    if (const char* chosen = std::getenv("KVT_BENCH_LANES")) {
      lane_counts.clear();
      std::istringstream list(chosen);
      for (std::string n; std::getline(list, n, ',');) {
        if (const int count = std::atoi(n.c_str()); count > 0) lane_counts.push_back(count);
      }
    }
    for (int lanes : lane_counts) {
      ResetPeakRss(host.pid);
      const auto [handshakes0, resumed0] = GatewayHandshakes(&gateway);
      const double cpu0 = HostCpuSeconds(host.pid);
      const auto t0 = Clock::now();
      Child child = run_lanes(lanes, seconds, 0);
      const auto [count, failures, p50, p99] = WaitForLanes(&child);
      const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
      const double cpu = HostCpuSeconds(host.pid) - cpu0;
      const auto [handshakes1, resumed1] = GatewayHandshakes(&gateway);
      const int handshakes = handshakes1 - handshakes0;
      rows.push_back({lanes, static_cast<double>(count) / wall, p50, p99,
                      count ? 1000.0 * cpu / static_cast<double>(count) : 0.0,
                      StatusMiB(host.pid, "VmHWM:"),
                      handshakes > 0 ? 100.0 * (resumed1 - resumed0) / handshakes : 0.0, failures});
      std::printf("  %d lanes done\n", lanes);
      std::fflush(stdout);
      std::this_thread::sleep_for(3s);  // the sessions of this round end
    }
    FloorSamples after;
    after.Sample(&rsa, gateway_port, ca.ca_file(), kFloorWindow);
    after.Print("after the load");
    floor.Add(after);
    floor.Print("before and after");
    const double floor_ms = floor.Full();
    const double resumed_floor_ms = floor.Resumed();
    std::printf(
        "lanes  answers/s  p50 ms  p99 ms  host CPU ms/answer  x floor  x resumed floor  "
        "peak RSS MiB  resumed %%  failures\n");
    for (const Row& r : rows) {
      std::printf("%5d  %9.1f  %6.0f  %6.0f  %18.3f  %7.2f  %15.2f  %12.1f  %9.0f  %8d\n", r.lanes,
                  r.per_s, r.p50, r.p99, r.cpu_ms, r.cpu_ms / floor_ms, r.cpu_ms / resumed_floor_ms,
                  r.peak_mib, r.resumed, r.failures);
    }
  } else {
    const int lanes = 100;
    std::printf("soak: %d lanes reconnecting every ~%d s for %d min\n", lanes, soak_reconnect_s,
                soak_minutes);
    const double cpu0 = HostCpuSeconds(host.pid);
    const auto t0 = Clock::now();
    Child child = run_lanes(lanes, soak_minutes * 60, soak_reconnect_s);
    std::vector<std::pair<double, double>> after_warm_up;
    std::vector<std::pair<double, double>> second_half;  // how the slope settles
    const auto end = t0 + std::chrono::minutes(soak_minutes);
    for (auto next = t0 + 10s; next <= end; next += 10s) {
      std::this_thread::sleep_until(next);
      const double minute = std::chrono::duration<double>(Clock::now() - t0).count() / 60.0;
      const double rss = StatusMiB(host.pid, "VmRSS:");
      std::printf("  %5.2f min  RSS %6.1f MiB\n", minute, rss);
      std::fflush(stdout);
      if (minute > 1.0) after_warm_up.emplace_back(minute, rss);
      if (minute > soak_minutes / 2.0) second_half.emplace_back(minute, rss);
    }
    const LaneFigures figures = WaitForLanes(&child);
    const size_t count = figures.count;
    const int failures = figures.failures;
    const double cpu = HostCpuSeconds(host.pid) - cpu0;
    std::printf(
        "soak: %zu answers, %d failures, host CPU %.3f ms/answer (x%.2f floor), "
        "RSS slope after the first minute %.3f MiB/min, over the second half %.3f MiB/min, "
        "peak %.1f MiB\n",
        count, failures, count ? 1000.0 * cpu / static_cast<double>(count) : 0.0,
        count ? 1000.0 * cpu / static_cast<double>(count) / floor.Full() : 0.0,
        Slope(after_warm_up), Slope(second_half), StatusMiB(host.pid, "VmHWM:"));
  }

  return StopHost(&host, &gateway);
}

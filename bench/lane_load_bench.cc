// Load driver of the lane service: N lanes, each in a request/answer loop of
// credit sales, against the real listener on loopback and a fake processor
// that answers every queued request at once. The lanes run in a child process
// so that the host's CPU time and memory are measured alone.
//
//   lane_load_bench [seconds]        runs 1, 50 and 200 lanes, then 200 idle lanes
//
// Answers reach a lane in its session's first quiet second (the protocol's
// delivery rhythm), so latency is about a second by design; the figures show
// what the host spends per request and per lane.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/lane_bench_support.h"
#include "clients/client_listener.h"
#include "core/crypto_service.h"
#include "tests/peers/lane_crypto.h"
#include "tests/peers/lane_session.h"
#include "tests/support/crypto_fixture.h"
#include "tests/support/settings_fixture.h"
#include "tests/support/temp_dir.h"
#include "transactions/intake.h"
#include "transactions/stores.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using bench_support::LogIn;

std::string SaleBody(int lane, int n) { return bench_support::SaleBody("m", lane, n); }

// ---- the lanes (child process) ----

int RunLanes(int lanes, int port, int seconds) {
  std::vector<std::vector<double>> latencies(static_cast<size_t>(lanes));
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  for (int i = 0; i < lanes; ++i) {
    threads.emplace_back([&, i] {
      lane_peer::LaneSession lane;
      if (!LogIn(&lane, port)) {
        failed++;
        return;
      }
      for (int n = 0; Clock::now() < end; ++n) {
        const auto start = Clock::now();
        lane_peer::CmdResult ack;
        lane_peer::HostFrame answer;
        if (!lane.SendRaw(lane.BuildRequest("t", SaleBody(i, n))) || !lane.ReadCmd(&ack, 30000) ||
            !lane.ReadFrame(&answer, 30000) || answer.flag != '2') {
          failed++;
          return;
        }
        latencies[static_cast<size_t>(i)].push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  const auto at = [&](double q) {
    return all.empty() ? 0.0 : all[static_cast<size_t>(q * (all.size() - 1))];
  };
  std::printf("%zu %d %.1f %.1f\n", all.size(), failed.load(), at(0.5), at(0.99));
  return 0;
}

int RunIdle(int lanes, int port, int seconds) {
  std::vector<std::unique_ptr<lane_peer::LaneSession>> sessions;
  for (int i = 0; i < lanes; ++i) {
    sessions.push_back(std::make_unique<lane_peer::LaneSession>());
    if (!LogIn(sessions.back().get(), port)) {
      std::printf("login failed\n");
      return 1;
    }
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  std::printf("done\n");
  return 0;
}

// ---- the host (this process) ----

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

void ResetPeakRss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

FILE* StartChild(const std::string& self, const char* mode, int lanes, int port, int seconds) {
  const std::string command = self + " " + mode + " " + std::to_string(lanes) + " " +
                              std::to_string(port) + " " + std::to_string(seconds);
  return ::popen(command.c_str(), "r");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--lanes") == 0) {
    return RunLanes(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  }
  if (argc == 5 && std::strcmp(argv[1], "--idle") == 0) {
    return RunIdle(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  }
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  char self[4096] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;

  testing_support::TempDir work;
  if (::chdir(work.path().c_str()) != 0) return 1;
  testing_support::ScopedTestCrypto crypto(2048);
  if (!crypto.started()) {
    std::fprintf(stderr, "crypto service did not start\n");
    return 1;
  }
  testing_support::UseTestParams();
  kvt::CClientListener listener;
  if (listener.StartListening(0) != 0) return 1;
  kvt::SetCreditListeningPort(listener.GetPort());

  // The fake processor: every queued request is answered (approved) within
  // 10 ms (a fifth of the real dispatcher's cycle; its snapshots are counted as
  // host CPU).
  std::atomic<bool> stop{false};
  std::thread processor([&] {
    std::list<kvt::CTransaction> all;
    while (!stop) {
      kvt::g_RequestQueue.SnapshotAll(all);
      for (kvt::CTransaction& t : all) {
        if (t.ProcessingState != kvt::kProcQueued) continue;
        t.ProcessingState = kvt::kProcReplyIn;
        t.HostReply.RawReply =
            "https://gw/x?Result=APPROVED&RRNO=R1&AUTH_CODE=OK1234&MESSAGE=Approved";
        kvt::g_RequestQueue.UpdateBySeq(t.SequenceNumber, t);
      }
      std::this_thread::sleep_for(10ms);
    }
  });

  // Baseline in the same run: the CPU of the crypto work every request needs
  // (unwrap and decrypt the request, unwrap and encrypt the answer).
  double pair_ms = 0;
  {
    lane_peer::LaneCrypto lane;
    lane.SetServerPublicKeyText(kvt::g_CryptoService.GetPublicKeyText());
    lane.NewSessionKey();
    const std::string hex = lane.EncryptToHex(SaleBody(0, 0));
    std::string plain, answer;
    constexpr int kPairs = 200;
    const double cpu0 = CpuSeconds();
    for (int i = 0; i < kPairs; ++i) {
      const auto& blob = lane.blob();
      kvt::g_CryptoService.DecryptRequest(blob.data(), static_cast<uint32_t>(blob.size()), hex,
                                          &plain);
      kvt::g_CryptoService.EncryptReply(blob.data(), static_cast<uint32_t>(blob.size()), &answer,
                                        plain);
    }
    pair_ms = 1000.0 * (CpuSeconds() - cpu0) / kPairs;
    std::printf("baseline: one request/answer crypto pair (RSA 2048) costs %.3f ms CPU\n", pair_ms);
  }

  std::printf(
      "lanes  requests/s  p50 ms  p99 ms  host CPU ms/request (x pair)  peak RSS MiB  failures\n");
  for (int lanes : {1, 50, 200}) {
    ResetPeakRss();
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    FILE* child = StartChild(self, "--lanes", lanes, listener.GetPort(), seconds);
    size_t count = 0;
    int failures = 0;
    double p50 = 0, p99 = 0;
    if (child == nullptr ||
        std::fscanf(child, "%zu %d %lf %lf", &count, &failures, &p50, &p99) != 4) {
      std::fprintf(stderr, "lane process failed\n");
    }
    if (child != nullptr) ::pclose(child);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    const double per_request = count ? 1000.0 * cpu / static_cast<double>(count) : 0.0;
    std::printf("%5d  %10.1f  %6.1f  %6.1f  %19.3f (%4.2f)  %12.1f  %8d\n", lanes, count / wall,
                p50, p99, per_request, pair_ms > 0 ? per_request / pair_ms : 0.0,
                StatusKb("VmHWM:") / 1024.0, failures);
    std::fflush(stdout);
    // Let the sessions of this round end before the next.
    while (listener.GetConnectionCount() != 0) std::this_thread::sleep_for(10ms);
  }

  // Idle lanes need no processor; its polling would be counted as the host's.
  stop = true;
  processor.join();
  {
    FILE* child = StartChild(self, "--idle", 200, listener.GetPort(), seconds);
    char line[64] = {};
    if (child == nullptr || std::fgets(line, sizeof line, child) == nullptr ||
        std::strncmp(line, "ready", 5) != 0) {
      std::fprintf(stderr, "idle lanes did not log in\n");
      return 1;
    }
    ResetPeakRss();
    const double cpu0 = CpuSeconds();
    const long rss0 = StatusKb("VmRSS:");
    const auto t0 = Clock::now();
    while (std::fgets(line, sizeof line, child) != nullptr) {
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    ::pclose(child);
    std::printf(
        "idle: 200 lanes logged in for %.1f s: host CPU %.3f s (%.2f%% of one core), RSS %.1f MiB "
        "(peak %.1f MiB)\n",
        wall, CpuSeconds() - cpu0, 100.0 * (CpuSeconds() - cpu0) / wall, rss0 / 1024.0,
        StatusKb("VmHWM:") / 1024.0);
  }
  return 0;
}

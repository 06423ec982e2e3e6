// What a request costs the crypto service: one DecryptRequest and one
// EncryptReply (each unwraps the session key with the RSA private key), at 1,
// 4 and 16 threads, next to the bare OpenSSL private-key operation on the same
// key. The ratio shows what the service's lock and our layers add; the last
// benchmark runs both in turns and gives it as a counter.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/crypto_service.h"
#include "platform/crypto_api.h"
#include "platform/host_config.h"
#include "tests/peers/lane_crypto.h"
#include "tests/support/crypto_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

struct BenchState {
  explicit BenchState(int bits) {
    kvt::g_CryptoService.Configure(
        platform::HostConfig::FromValues(testing_support::TestCryptoSettings(bits)), dir.path());
    started = kvt::g_CryptoService.StartCrypto();
    lane.SetServerPublicKeyText(kvt::g_CryptoService.GetPublicKeyText());
    lane.NewSessionKey();
    request_hex = lane.EncryptToHex(std::string(300, 'R'));
    std::unique_ptr<platform::CryptContext> ctx;
    platform::CryptContext::Acquire(dir.path(), testing_support::kTestKeyContainer,
                                    platform::CryptContext::Mode::kOpen, &ctx);
    if (ctx) ctx->GetUserKey(&key);
  }
  ~BenchState() { kvt::g_CryptoService.StopCrypto(); }

  testing_support::TempDir dir;
  bool started = false;
  lane_peer::LaneCrypto lane;
  std::string request_hex;
  std::unique_ptr<platform::CryptExchangeKey> key;
};

// One service state at a time: the benchmark runs one key length after another.
BenchState* StateFor(int bits) {
  static BenchState* current = nullptr;
  static int current_bits = 0;
  if (current == nullptr || current_bits != bits) {
    delete current;
    current = new BenchState(bits);
    current_bits = bits;
  }
  return current;
}

// The state is built by the first thread before the timed loop of every thread.
BenchState* g_state = nullptr;

void Setup(const benchmark::State& state) { g_state = StateFor(static_cast<int>(state.range(0))); }

// One request and its answer through the service.
class ServicePair {
 public:
  explicit ServicePair(const BenchState& s) : s_(s) {}
  bool Run() {
    const std::vector<uint8_t>& blob = s_.lane.blob();
    return kvt::g_CryptoService.DecryptRequest(blob.data(), static_cast<uint32_t>(blob.size()),
                                               s_.request_hex, &plain_) &&
           kvt::g_CryptoService.EncryptReply(blob.data(), static_cast<uint32_t>(blob.size()), &hex_,
                                             plain_);
  }

 private:
  const BenchState& s_;
  std::string plain_, hex_;
};

// Two raw RSA private-key operations, as one request and its answer take, on
// a context and a copy of the key of this thread's own (threads that share an
// RSA object wait on its locks).
class BarePair {
 public:
  explicit BarePair(const BenchState& s) {
    EVP_PKEY* pkey = s.key->pkey_for_testing();
    k_ = static_cast<size_t>(EVP_PKEY_get_size(pkey));
    cipher_.assign(s.lane.blob().rbegin(), s.lane.blob().rbegin() + static_cast<long>(k_));
    out_.resize(k_);
    key_ = EVP_PKEY_dup(pkey);
    ctx_ = EVP_PKEY_CTX_new(key_, nullptr);
    EVP_PKEY_decrypt_init(ctx_);
    EVP_PKEY_CTX_set_rsa_padding(ctx_, RSA_NO_PADDING);
  }
  ~BarePair() {
    EVP_PKEY_CTX_free(ctx_);
    EVP_PKEY_free(key_);
  }
  BarePair(const BarePair&) = delete;
  BarePair& operator=(const BarePair&) = delete;

  bool Run() {
    bool ok = true;
    for (int i = 0; i < 2; ++i) {
      size_t out_len = k_;
      ok &= EVP_PKEY_decrypt(ctx_, out_.data(), &out_len, cipher_.data(), cipher_.size()) == 1;
    }
    return ok;
  }

 private:
  size_t k_ = 0;
  std::vector<uint8_t> cipher_, out_;
  EVP_PKEY* key_ = nullptr;
  EVP_PKEY_CTX* ctx_ = nullptr;
};

bool Ready(benchmark::State& state) {
  if (g_state == nullptr || !g_state->started || g_state->key == nullptr) {
    state.SkipWithError("crypto service did not start");
    return false;
  }
  return true;
}

void BM_DecryptRequestAndEncryptReply(benchmark::State& state) {
  if (!Ready(state)) return;
  ServicePair pair(*g_state);
  for (auto _ : state) benchmark::DoNotOptimize(pair.Run());
  state.SetItemsProcessed(state.iterations());
}

void BM_RawRsaPrivatePair(benchmark::State& state) {
  if (!Ready(state)) return;
  BarePair pair(*g_state);
  for (auto _ : state) benchmark::DoNotOptimize(pair.Run());
  state.SetItemsProcessed(state.iterations());
}

// Both pairs in every iteration, in turns, so that a busy machine weighs on
// them alike: service_x_bare is the service's pair rate over the bare one's.
void BM_ServiceAgainstBarePair(benchmark::State& state) {
  if (!Ready(state)) return;
  using Clock = std::chrono::steady_clock;
  ServicePair service(*g_state);
  BarePair bare(*g_state);
  Clock::duration service_time{}, bare_time{};
  bool service_first = true;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(service_first ? service.Run() : bare.Run());
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(service_first ? bare.Run() : service.Run());
    const auto t2 = Clock::now();
    service_time += service_first ? t1 - t0 : t2 - t1;
    bare_time += service_first ? t2 - t1 : t1 - t0;
    service_first = !service_first;
  }
  state.counters["service_x_bare"] =
      benchmark::Counter(std::chrono::duration<double>(bare_time).count() /
                             std::chrono::duration<double>(service_time).count(),
                         benchmark::Counter::kAvgThreads);
}

}  // namespace

BENCHMARK(BM_DecryptRequestAndEncryptReply)
    ->Arg(1024)
    ->Arg(2048)
    ->Setup(Setup)
    ->Threads(1)
    ->Threads(4)
    ->Threads(16)
    ->UseRealTime();
BENCHMARK(BM_RawRsaPrivatePair)
    ->Arg(1024)
    ->Arg(2048)
    ->Setup(Setup)
    ->Threads(1)
    ->Threads(4)
    ->Threads(16)
    ->UseRealTime();
BENCHMARK(BM_ServiceAgainstBarePair)
    ->Arg(1024)
    ->Arg(2048)
    ->Setup(Setup)
    ->Threads(1)
    ->Threads(16)
    ->UseRealTime();

BENCHMARK_MAIN();

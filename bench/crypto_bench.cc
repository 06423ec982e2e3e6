// What a request costs the crypto service: one DecryptRequest and one
// EncryptReply (each unwraps the session key with the RSA private key), at 1,
// 4 and 16 threads, next to the bare OpenSSL private-key operation on the same
// key. The ratio shows what the service's lock and our layers add.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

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

void BM_DecryptRequestAndEncryptReply(benchmark::State& state) {
  BenchState* s = g_state;
  if (s == nullptr || !s->started) {
    state.SkipWithError("crypto service did not start");
    return;
  }
  const std::vector<uint8_t>& blob = s->lane.blob();
  std::string plain, hex;
  for (auto _ : state) {
    bool ok = kvt::g_CryptoService.DecryptRequest(blob.data(), static_cast<uint32_t>(blob.size()),
                                                  s->request_hex, &plain) &&
              kvt::g_CryptoService.EncryptReply(blob.data(), static_cast<uint32_t>(blob.size()),
                                                &hex, plain);
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations());
}

// Two raw RSA private-key operations, as one request and its answer take.
void BM_RawRsaPrivatePair(benchmark::State& state) {
  BenchState* s = g_state;
  if (s == nullptr || s->key == nullptr) {
    state.SkipWithError("no key");
    return;
  }
  EVP_PKEY* pkey = s->key->pkey_for_testing();
  const size_t k = static_cast<size_t>(EVP_PKEY_get_size(pkey));
  std::vector<uint8_t> cipher(s->lane.blob().rbegin(),
                              s->lane.blob().rbegin() + static_cast<long>(k));
  std::vector<uint8_t> out(k);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  EVP_PKEY_decrypt_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      size_t out_len = k;
      benchmark::DoNotOptimize(
          EVP_PKEY_decrypt(ctx, out.data(), &out_len, cipher.data(), cipher.size()));
    }
  }
  EVP_PKEY_CTX_free(ctx);
  state.SetItemsProcessed(state.iterations());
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

BENCHMARK_MAIN();

// SIMPLEBLOB import on a test exchange pair. The first input byte chooses:
//   even: the rest is the blob as it arrives;
//   odd:  the rest gives a 16-byte key that the lane peer wraps properly, so
//         the unwrap must give back that very key.
// Property: a blob is accepted only with the exact header and length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/crypto_api.h"
#include "platform/rc4.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/peers/lane_crypto.h"
#include "tests/support/temp_dir.h"

namespace {

uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

struct Setup {
  Setup() {
    std::unique_ptr<platform::CryptContext> context;
    if (platform::CryptContext::Acquire(dir.path(), "FuzzContainer",
                                        platform::CryptContext::Mode::kNewKeyset, &context) != 0 ||
        context->GenKey(1024, &key) != 0) {
      std::abort();
    }
    std::vector<uint8_t> public_blob;
    if (key->ExportPublicKeyBlob(&public_blob) != 0 ||
        !lane.SetServerPublicKeyText(
            lane_peer::LaneCrypto::ToHex(public_blob.data(), public_blob.size()))) {
      std::abort();
    }
  }
  testing_support::TempDir dir;
  std::unique_ptr<platform::CryptExchangeKey> key;
  lane_peer::LaneCrypto lane;
};

Setup& Ready() { return fuzz_support::KeptUntilExit<Setup>(); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Ready();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Setup& setup = Ready();
  std::unique_ptr<platform::Rc4Key> out;
  if (data[0] & 1) {
    std::vector<uint8_t> key(data + 1, data + size);
    key.resize(platform::kSessionKeyBytes, 0);
    FUZZ_CHECK(setup.lane.SetSessionKey(key));
    const std::vector<uint8_t>& blob = setup.lane.blob();
    FUZZ_CHECK(setup.key->ImportSimpleBlob(blob.data(), blob.size(), &out) == 0 && out);
    std::string probe(32, '\0');
    out->Crypt(reinterpret_cast<uint8_t*>(probe.data()), probe.size());
    FUZZ_CHECK(probe == lane_peer::LaneCrypto::Rc4(key, std::string(32, '\0')));
    return 0;
  }
  const uint8_t* blob = data + 1;
  const size_t len = size - 1;
  const uint32_t result = setup.key->ImportSimpleBlob(blob, len, &out);
  if (result == 0) {
    FUZZ_CHECK(out != nullptr);
    FUZZ_CHECK(len == 12 + static_cast<size_t>(setup.key->bits()) / 8);
    FUZZ_CHECK(blob[0] == platform::kSimpleBlob && blob[1] == platform::kCurBlobVersion &&
               blob[2] == 0 && blob[3] == 0);
    FUZZ_CHECK(Le32(blob + 4) == platform::kCalgRc4 && Le32(blob + 8) == platform::kCalgRsaKeyx);
  } else {
    FUZZ_CHECK(out == nullptr);
  }
  return 0;
}

// A lane message through the whole intake: framing, key block, decryption,
// pairs, common checks and the parsers. The crypto service runs on a test key;
// the first input byte chooses how the rest is used:
//   even: the rest is the message as it arrives (random ciphertext still goes
//         through the key unwrap and the decryption);
//   odd:  the rest is a request body, sent the way a lane sends it (a session
//         key wrapped for the service, the body RC4-encrypted in hex), so the
//         fuzzer drives the pairs and the parsers directly.
// Bits 1-2 of that byte pick the mode character and the listening port.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/constants.h"
#include "core/crypto_service.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/peers/lane_crypto.h"
#include "tests/support/crypto_fixture.h"
#include "transactions/answers.h"
#include "transactions/intake.h"

namespace {

struct Setup {
  Setup() {
    fuzz_support::QuietLogger();
    // A fixed session key: only the RSA pair is fresh per run.
    fuzz_support::RequireSetUp(
        crypto.started() && lane.SetServerPublicKeyText(kvt::g_CryptoService.GetPublicKeyText()) &&
            lane.SetSessionKey(std::vector<uint8_t>(16, 0x5A)),
        "crypto set-up failed");
  }
  testing_support::ScopedTestCrypto crypto;
  lane_peer::LaneCrypto lane;
};

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

Setup& Ready() { return fuzz_support::KeptUntilExit<Setup>(); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Ready();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Setup& setup = Ready();
  const uint8_t how = data[0];
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string text;
  if (how & 1) {
    const char mode = (how & 2) ? 'M' : '2';
    text = std::string("lane 1") + kvt::kFs + mode + "00" + kvt::kStx + kvt::kDc1 +
           setup.lane.BlobHex() + kvt::kDc2 + setup.lane.EncryptToHex(rest);
  } else {
    text = rest;
  }
  kvt::CTransaction tran;
  tran.ListeningPort = (how & 4) ? kvt::kCreditListeningPort : 9001;
  kvt::ParseRequest(&tran, text);

  FUZZ_CHECK(tran.IntakeState == kvt::kIntakeParsed || tran.IntakeState == kvt::kIntakeAbort ||
             tran.IntakeState == kvt::kIntakeError);
  // A request that goes on to the queue is accepted and knows what it is.
  if (tran.IntakeState == kvt::kIntakeParsed) {
    FUZZ_CHECK(tran.ReturnCode == kvt::kRcAccepted);
    FUZZ_CHECK(tran.TranCode != 0);
  }
  // The lane's own encryption always decrypts to the body it sent.
  if ((how & 1) && rest.find('\0') == std::string::npos && tran.ReturnCode != kvt::kRcBadFraming &&
      tran.ReturnCode != kvt::kRcBadRequestKey && tran.IntakeState == kvt::kIntakeParsed) {
    FUZZ_CHECK(tran.RequestBody == rest);
  }
  // The answer the lane would get: an error answer, or the answer to a parsed
  // request. It never shows a card number the request carried once.
  std::string answer;
  if (tran.IntakeState == kvt::kIntakeError) {
    answer = kvt::BuildErrorResponse(tran);
  } else if (tran.IntakeState == kvt::kIntakeParsed) {
    answer = kvt::BuildRStreamResponse(tran);
  }
  const std::string& pan = tran.AcctNo;
  if (pan.size() >= 12 && pan.find_first_not_of("0123456789") == std::string::npos &&
      Occurrences(tran.RequestBody, pan) <= 1) {
    FUZZ_CHECK(answer.find(pan) == std::string::npos);
  }
  return 0;
}

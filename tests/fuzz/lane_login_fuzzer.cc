// A lane's login message through the host's login check, with the crypto
// service started on the test keys. The first input byte chooses how the rest
// is used:
//   bit 0: the lane's right answer to the challenge is put in at the first RS
//          (under the key the text's marker selects), so the fuzzer gets past
//          the challenge to the version block and the password;
//   bits 1-2: parameter 4 N, or Y with the password "pw77", or Y with an
//          empty password.
// Properties, from the protocol (the lane side is the test peer's, not the
// host's): the answer decides only when it is the right one; an accepted login
// carries a version block and, when asked for, ends with the password; the
// version answer is the version block encrypted under the selected key.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "clients/client_connection.h"
#include "core/constants.h"
#include "core/memory_slot_medium.h"
#include "core/params.h"
#include "core/settings_store.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/peers/lane_crypto.h"
#include "tests/support/crypto_fixture.h"

namespace {

using kvt::kDc1;
using kvt::kDc2;
using kvt::kFs;
using kvt::kRs;
using kvt::kUs;

constexpr uint8_t kChallenge[kvt::kChallengeBytes] = {
    0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

struct Setup {
  Setup() {
    fuzz_support::QuietLogger();
    fuzz_support::RequireSetUp(crypto.started(), "crypto set-up failed");
    fuzz_support::ParamsInMemory();
  }
  testing_support::ScopedTestCrypto crypto;
  int password_mode = -1;
};

Setup& Ready() { return fuzz_support::KeptToTheEnd<Setup>(); }

// 0: no password asked; 1: "pw77"; 2: an empty password.
const char* UsePasswordMode(Setup& setup, int mode) {
  static constexpr const char* kPasswords[] = {"", "pw77", ""};
  if (setup.password_mode != mode) {
    kvt::CParamSettings set;
    set.SetDefaults();
    if (!set.SetParamValue(kvt::kParamUseClientServerPassword, mode == 0 ? "N" : "Y") ||
        !set.SetParamValue(kvt::kParamClientServerPassword, kPasswords[mode]) ||
        !kvt::g_SettingsStore.StoreParams(set)) {
      std::abort();
    }
    setup.password_mode = mode;
  }
  return kPasswords[mode];
}

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;  // the lane protocol's lenient reading
}

std::string Decode(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(Nibble(hex[i]) * 16 + Nibble(hex[i + 1]));
  }
  return out;
}

std::string Upper(const std::string& bytes) {
  return lane_peer::LaneCrypto::ToHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Ready();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Setup& setup = Ready();
  const uint8_t how = data[0];
  const std::string password = UsePasswordMode(setup, ((how >> 1) & 3) % 3);
  const bool asks_password = ((how >> 1) & 3) % 3 != 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  // The marker as a lane writes it, and the key it selects.
  const auto marker_key = [](const std::string& t) {
    const size_t rs = t.find(kRs);
    const size_t fs = t.find(kFs);
    const bool alternate = fs != std::string::npos && rs != std::string::npos && fs < rs &&
                           t.compare(fs + 1, rs - fs - 1, "M") == 0;
    return std::string(alternate ? testing_support::kTestAltLoginPhrase
                                 : testing_support::kTestLoginPhrase);
  };
  const std::string plain(reinterpret_cast<const char*>(kChallenge), sizeof kChallenge);
  if (how & 1) {
    const size_t rs = text.find(kRs);
    const std::string head = rs == std::string::npos ? text : text.substr(0, rs);
    const std::string tail = rs == std::string::npos ? "" : text.substr(rs + 1);
    const std::string answer =
        Upper(lane_peer::LaneCrypto::EncryptWithPhrase(marker_key(head + kRs), plain));
    text = head + kRs + answer + kUs + tail;
  }

  uint8_t challenge[kvt::kChallengeBytes];
  std::memcpy(challenge, kChallenge, sizeof challenge);
  std::string version_answer = "stale";
  const int result = kvt::CheckLoginMessage(text, challenge, sizeof challenge, &version_answer);
  FUZZ_CHECK(result == kvt::kLoginAccepted || result == kvt::kLoginBadChallenge ||
             result == kvt::kLoginBadPassword || result == kvt::kLoginNoVersion);

  const std::string phrase = marker_key(text);
  const std::string expected = lane_peer::LaneCrypto::EncryptWithPhrase(phrase, plain);
  const size_t rs = text.find(kRs);
  const size_t us = rs == std::string::npos ? std::string::npos : text.find(kUs, rs + 1);
  const bool framed = us != std::string::npos;
  const std::string answer = framed ? text.substr(rs + 1, us - rs - 1) : "";
  const bool right = framed && answer.size() == 2 * sizeof kChallenge && Decode(answer) == expected;
  FUZZ_CHECK(right == (result != kvt::kLoginBadChallenge));
  if (!right) {
    FUZZ_CHECK(version_answer.empty());
    return 0;
  }

  const bool ends_with_password =
      text.size() > password.size() &&
      text.compare(text.size() - password.size(), password.size(), password) == 0;
  if (asks_password && !ends_with_password) FUZZ_CHECK(result == kvt::kLoginBadPassword);
  if (result == kvt::kLoginBadPassword) FUZZ_CHECK(asks_password && !ends_with_password);

  const size_t dc1 = text.find(kDc1);
  const size_t dc2 = dc1 == std::string::npos ? std::string::npos : text.find(kDc2, dc1 + 1);
  const bool has_version = dc2 != std::string::npos;
  if (result == kvt::kLoginAccepted) FUZZ_CHECK(has_version);
  if (result == kvt::kLoginNoVersion) FUZZ_CHECK(!has_version);
  const std::string block = has_version ? text.substr(dc1 + 1, dc2 - dc1 - 1) : "";
  if (has_version && block.size() % 2 == 0 && block.size() < 512) {
    FUZZ_CHECK(version_answer ==
               Upper(lane_peer::LaneCrypto::EncryptWithPhrase(phrase, Decode(block))));
  } else {
    FUZZ_CHECK(version_answer.empty());
  }
  return 0;
}

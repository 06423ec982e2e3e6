/*
 * Stress-tests the shared g_CryptoService from sixteen threads, each acting as a lane with its own
 * LaneCrypto peer and buffers. In each round a lane makes a new session key and passes the
 * resulting blob along with its request. The threads report through one atomic counter, which the
 * main thread checks after joining them.
 */
#include "core/crypto_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/lane_crypto.h"
#include "tests/support/crypto_fixture.h"

namespace kvt {
namespace {

// Sixteen lanes at once: each decrypts its own requests, encrypts its answers,
// draws challenges and decrypts card data through the one service.
TEST(CryptoServiceThreadedTest, SixteenLanesAtOnce) {
  testing_support::ScopedTestCrypto crypto;
  ASSERT_TRUE(crypto.started());
  const std::string public_key = g_CryptoService.GetPublicKeyText();
  constexpr int kThreads = 16;
  constexpr int kRounds = 20;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads still run; the rest
    // is shared by reference.
    threads.emplace_back([&, t] {
      lane_peer::LaneCrypto lane;
      if (!lane.SetServerPublicKeyText(g_CryptoService.GetPublicKeyText()) ||
          g_CryptoService.GetPublicKeyText() != public_key) {
        ++failures;
        return;
      }
      for (int round = 0; round < kRounds; ++round) {
        if (!lane.NewSessionKey()) {
          ++failures;
          continue;
        }
        // The text differs for each lane and round, such as Lane=3, the byte 0x1C, Round=7, so a
        // reply mixed up between lanes fails the comparison.
        const std::string request =
            "Lane=" + std::to_string(t) + "\x1cRound=" + std::to_string(round);
        const auto* blob = lane.blob().data();
        const auto blob_len = static_cast<uint32_t>(lane.blob().size());
        std::string plain, hex, back;
        if (!g_CryptoService.DecryptRequest(blob, blob_len, lane.EncryptToHex(request), &plain) ||
            plain != request ||
            !g_CryptoService.EncryptReply(blob, blob_len, &hex, "Answer " + request) ||
            !lane.DecryptHex(hex, &back) || back != "Answer " + request)
          ++failures;

        uint8_t challenge[16];
        uint32_t len = sizeof challenge;
        if (!g_CryptoService.GenRandom(len, challenge) ||
            !g_CryptoService.EncryptWithLoginKey(challenge, &len, sizeof challenge))
          ++failures;

        std::string card;
        int code = 0;
        if (!g_CryptoService.DecryptCardData("InfiniteKvt", std::string(32, 'A'),
                                             "FFFF9876543210E00001", &card, &code) ||
            card.size() != 16)
          ++failures;
      }
    });
  }
  // Joining comes first because the threads use failures and public_key on this stack frame.
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace kvt

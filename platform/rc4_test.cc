/*
 * Checks the cipher against published key streams at several depths, then checks that each call
 * starts the stream afresh. Both tests encrypt zero bytes, because XOR with zero leaves the key
 * stream itself in the buffer.
 */
#include "platform/rc4.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {
namespace {

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  // Takes two digits at a time; an odd last digit is ignored.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// RFC 6229 key stream excerpts: key, offset, 16 bytes of stream there.
TEST(Rc4Test, Rfc6229KeyStreams) {
  struct Case {
    std::string key;
    // Where in the stream the 16 expected bytes begin, counted from 0.
    size_t offset;
    std::string stream;
  } cases[] = {{"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
               {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
               {"0102030405", 4096, "ff25b58995996707e51fbdf08b34d875"},
               {"0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"},
               {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
               {"0102030405060708090a0b0c0d0e0f10", 4096, "a36a4c301ae8ac13610ccbc12256cacc"},
               {"0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c"},
               {"0102030405060708090a0b0c0d0e0f10", 1536, "ffa0b514647ec04f6306b892ae661181"}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> key = FromHex(c.key);
    Rc4Key rc4(key.data(), key.size());
    // Crypt cannot start in the middle, so the buffer covers everything up to the excerpt: offset
    // 4096 needs 4112 bytes, of which the last 16 are compared.
    std::vector<uint8_t> data(c.offset + 16, 0);
    rc4.Crypt(data.data(), data.size());
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + static_cast<long>(c.offset), data.end()),
              FromHex(c.stream))
        << c.key << " @" << c.offset;
  }
}

TEST(Rc4Test, EveryCallRestartsTheKeyStream) {
  // The 13 bytes not listed are zero and still count as key, since sizeof passes all 16.
  const uint8_t key[16] = {1, 2, 3};
  Rc4Key rc4(key, sizeof key);
  uint8_t a[8] = {}, b[8] = {};
  rc4.Crypt(a, sizeof a);
  rc4.Crypt(b, sizeof b);
  EXPECT_EQ(std::vector<uint8_t>(a, a + 8), std::vector<uint8_t>(b, b + 8));
  // The buffer holds the key stream by now, so applying the same stream again must cancel it to
  // zeros. A stream that continued from the earlier calls would not.
  rc4.Crypt(a, sizeof a);
  EXPECT_EQ(std::vector<uint8_t>(a, a + 8), std::vector<uint8_t>(8, 0));
}

}  // namespace
}  // namespace platform

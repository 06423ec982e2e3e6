/*
 * Checks CMd5 against fixed digests and against OpenSSL's EVP_Digest, which takes a whole string
 * in one call. The fixed suite and the padding cases go through Md5Hex; the split test drives
 * UpdateDigest and FinalizeDigest itself, as a caller with data in pieces would.
 */
#include "core/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>

namespace kvt {
namespace {

// OpenSSL's MD5, upper-case hex: the independent oracle.
std::string OpenSslMd5(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex += kDigits[md[i] >> 4];
    hex += kDigits[md[i] & 15];
  }
  return hex;
}

TEST(Md5Test, Rfc1321Suite) {
  struct Case {
    std::string in, want;
  } cases[] = {{"", "D41D8CD98F00B204E9800998ECF8427E"},
               {"a", "0CC175B9C0F1B6A831C399E269772661"},
               {"abc", "900150983CD24FB0D6963F7D28E17F72"},
               {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
               {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
               {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                "D174AB98D277D9F5A5611C2C9F419D9F"},
               {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
                "0",
                "57EDF4A22BE3C955AC49DA2E2107B67A"}};
  for (const Case& c : cases) EXPECT_EQ(Md5Hex(c.in), c.want) << c.in;
}

TEST(Md5Test, PaddingEdgesAgreeWithOpenSsl) {
  // Padding adds one 0x80 byte and an 8-byte length, so 55 bytes still fit a single 64-byte block
  // (55 + 1 + 8) while 56 need a second; 119 and 120 are the same edge one block later.
  for (size_t n : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
    const std::string data(n, 'x');
    EXPECT_EQ(Md5Hex(data), OpenSslMd5(data)) << n;
  }
}

TEST(Md5Test, SplitUpdatesGiveTheSameDigest) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 50; ++round) {
    std::string data(rng() % 300, '\0');
    for (char& ch : data) ch = static_cast<char>(rng());
    CMd5 md5;
    size_t at = 0;
    while (at < data.size()) {
      // A piece can be empty or, at up to 69 bytes, longer than a block, so updates can end
      // inside, at or beyond a block boundary.
      const size_t piece = std::min<size_t>(rng() % 70, data.size() - at);
      md5.UpdateDigest(reinterpret_cast<const uint8_t*>(data.data()) + at,
                       static_cast<uint32_t>(piece));
      at += piece;
    }
    // A null pointer with a zero count must leave the digest as it was.
    md5.UpdateDigest(nullptr, 0);
    EXPECT_EQ(md5.GetResultText(), "");
    md5.FinalizeDigest();
    EXPECT_EQ(md5.GetResultText(), OpenSslMd5(data)) << data.size();
  }
}

}  // namespace
}  // namespace kvt

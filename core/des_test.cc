/*
 * Compares the DES functions with a known answer and with OpenSSL on random keys and blocks.
 * Single DES, triple DES and the in-place CBC decryption are checked through the same OpenSslTdes
 * helper, which is told the keys, direction and mode. The random data comes from a fixed seed, so
 * a failing case comes back on the next run.
 */
#include "core/des.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <vector>

namespace kvt {
namespace {

// OpenSSL's triple DES in ECB (or CBC with a zero vector) under K1, K2, K3:
// the independent oracle. Single DES is K1 = K2 = K3.
std::vector<uint8_t> OpenSslTdes(const uint8_t k1[8], const uint8_t k2[8], const uint8_t k3[8],
                                 bool encrypt, bool cbc, const std::vector<uint8_t>& in) {
  uint8_t key[24];
  std::copy(k1, k1 + 8, key);
  std::copy(k2, k2 + 8, key + 8);
  std::copy(k3, k3 + 8, key + 16);
  // ECB ignores the vector; CBC starts from these zeros, as TdesCbcDecryptWholeBlocks does.
  const uint8_t iv[8] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, cbc ? EVP_des_ede3_cbc() : EVP_des_ede3_ecb(), nullptr, key, iv,
                    encrypt ? 1 : 0);
  // With padding on, encryption would append a block and decryption would try to strip one, so the
  // lengths would no longer match the raw block functions.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::vector<uint8_t> out(in.size() + 8);
  int len = 0, tail = 0;
  EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size()));
  EVP_CipherFinal_ex(ctx, out.data() + len, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(len + tail));
  return out;
}

class DesTest : public ::testing::Test {
 protected:
  std::vector<uint8_t> Random(size_t n) {
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng_());
    return v;
  }
  std::mt19937 rng_{2027};
};

TEST_F(DesTest, KnownAnswer) {
  // The classic worked example: key 133457799BBCDFF1, plain 0123456789ABCDEF.
  const uint8_t key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  const uint8_t plain[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  const uint8_t want[8] = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};
  uint8_t out[8], back[8];
  DesEncryptBlock(key, plain, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), std::vector<uint8_t>(want, want + 8));
  DesDecryptBlock(key, out, back);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 8), std::vector<uint8_t>(plain, plain + 8));
}

TEST_F(DesTest, SingleAndTripleDesAgreeWithOpenSsl) {
  for (int round = 0; round < 200; ++round) {
    // Single DES reads the first 8 bytes of the key; triple DES takes them as K1 and the other 8
    // as K2.
    const std::vector<uint8_t> key = Random(16), block = Random(8);
    uint8_t out[8];
    DesEncryptBlock(key.data(), block.data(), out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8),
              OpenSslTdes(key.data(), key.data(), key.data(), true, false, block));
    DesDecryptBlock(key.data(), block.data(), out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8),
              OpenSslTdes(key.data(), key.data(), key.data(), false, false, block));
    TdesEncryptBlock(key.data(), block.data(), out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8),
              OpenSslTdes(key.data(), key.data() + 8, key.data(), true, false, block));
    TdesDecryptBlock(key.data(), block.data(), out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8),
              OpenSslTdes(key.data(), key.data() + 8, key.data(), false, false, block));
  }
}

TEST_F(DesTest, CbcDecryptsWholeBlocksAndPassesTheTail) {
  const std::vector<uint8_t> key = Random(16);
  // The lengths cover no data, no whole block (5), exact blocks and blocks with a tail, such as
  // 23: two blocks and 7 bytes.
  for (size_t n : {0u, 5u, 8u, 12u, 16u, 23u, 100u}) {
    std::vector<uint8_t> data = Random(n);
    const size_t whole = n / 8 * 8;
    std::vector<uint8_t> want =
        OpenSslTdes(key.data(), key.data() + 8, key.data(), false, true,
                    std::vector<uint8_t>(data.begin(), data.begin() + static_cast<long>(whole)));
    // The tail must be copied before the next call, which overwrites data in place.
    want.insert(want.end(), data.begin() + static_cast<long>(whole), data.end());
    TdesCbcDecryptWholeBlocks(key.data(), data.data(), data.size());
    EXPECT_EQ(data, want) << n;
  }
}

}  // namespace
}  // namespace kvt

/*
 * Checks the key derivation against listed keys and, for counters with more bits, against
 * OracleKey, a second derivation on OpenSSL's DES. Ksn builds the serial number for a counter; the
 * tests then derive the initial key from it, and the transaction key from both. The data key and
 * the counter extraction have tests of their own.
 */
#include "core/dukpt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kvt {
namespace {

std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

const std::vector<uint8_t> kBdk = Hex("0123456789ABCDEFFEDCBA9876543210");

std::vector<uint8_t> Ksn(uint32_t counter) {
  std::vector<uint8_t> ksn = Hex("FFFF9876543210E00000");
  // The counter must fit 21 bits: its top five share this byte with the 0xE0 bits of the serial
  // number. 0x1234 gives E0 12 34, and 0x1FFFFF gives FF FF FF.
  ksn[7] |= static_cast<uint8_t>(counter >> 16);
  ksn[8] = static_cast<uint8_t>(counter >> 8);
  ksn[9] = static_cast<uint8_t>(counter);
  return ksn;
}

// A second derivation written from the standard on OpenSSL's DES (single DES
// as K1 = K2 = K3), for counters beyond the published list.
void OsslEcb(const uint8_t* key24, const uint8_t in[8], uint8_t out[8]) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, key24, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int len = 0;
  // One whole block with padding off comes out of the update itself, so no final call is needed.
  EVP_EncryptUpdate(ctx, out, &len, in, 8);
  EVP_CIPHER_CTX_free(ctx);
}

void OsslDes(const uint8_t k[8], const uint8_t in[8], uint8_t out[8]) {
  uint8_t key[24];
  for (int i = 0; i < 24; ++i) key[i] = k[i % 8];
  OsslEcb(key, in, out);
}

std::vector<uint8_t> OracleKey(uint32_t counter) {
  std::vector<uint8_t> ksn = Ksn(counter);
  uint8_t key[16], reg[8];
  // The initial key is assumed right (it is checked against the published value).
  const std::vector<uint8_t> ipek = Hex("6AC292FAA1315B4D858AB3A3D7D5933A");
  std::copy(ipek.begin(), ipek.end(), key);
  std::copy(ksn.begin() + 2, ksn.end(), reg);
  // reg holds ksn bytes 2 to 9, so reg[5] is ksn[7]; its upper three bits stay and the counter
  // starts from zero.
  reg[5] &= 0xE0;
  reg[6] = reg[7] = 0;
  for (int bit = 20; bit >= 0; --bit) {
    if (!(counter & (1u << bit))) continue;
    // Bit 20 sets 0x10 in reg[5], bit 8 sets 0x01 in reg[6] and bit 7 sets 0x80 in reg[7]. Bits
    // set earlier stay, so the register builds up to the full counter.
    reg[5 + (2 - bit / 8)] |= static_cast<uint8_t>(1u << (bit % 8));
    // Both halves must come from the old key, so they are collected here and copied over it
    // together.
    uint8_t next[16];
    for (int side = 0; side < 2; ++side) {
      uint8_t k[16], t[8];
      // Side 0, the left half, uses the key with 0xC0 mixed into bytes 0 to 3 and 8 to 11; side 1
      // uses it unchanged.
      for (int i = 0; i < 16; ++i) k[i] = key[i] ^ (side == 0 && i % 8 < 4 ? 0xC0 : 0);
      for (int i = 0; i < 8; ++i) t[i] = reg[i] ^ k[8 + i];
      OsslDes(k, t, t);
      for (int i = 0; i < 8; ++i) next[side * 8 + i] = t[i] ^ k[8 + i];
    }
    std::copy(next, next + 16, key);
  }
  return std::vector<uint8_t>(key, key + 16);
}

TEST(DukptTest, InitialKeyOfTheTestKeySet) {
  uint8_t ipek[16];
  DukptInitialKey(kBdk.data(), Ksn(0).data(), ipek);
  EXPECT_EQ(std::vector<uint8_t>(ipek, ipek + 16), Hex("6AC292FAA1315B4D858AB3A3D7D5933A"));
  // The counter bits do not change the initial key.
  DukptInitialKey(kBdk.data(), Ksn(0x1FFFFF).data(), ipek);
  EXPECT_EQ(std::vector<uint8_t>(ipek, ipek + 16), Hex("6AC292FAA1315B4D858AB3A3D7D5933A"));
}

TEST(DukptTest, PublishedTransactionKeys) {
  struct Case {
    uint32_t counter;
    std::string key;
  } cases[] = {{1, "042666B49184CFA368DE9628D0397BC9"}, {2, "C46551CEF9FD24B0AA9AD834130D3BC7"},
               {3, "0DF3D9422ACA56E547676D07AD6BADFA"}, {4, "279C0F6AEED0BE652B2C733E1383AE91"},
               {5, "5F8DC6D2C845C125508DDC048093B83F"}, {7, "0C8F780B7C8B49D0AE84A9EB2A6CE660"},
               {8, "27F66D5244FF62E1AA6F6120EDEB4280"}};
  uint8_t ipek[16], key[16];
  for (const Case& c : cases) {
    const std::vector<uint8_t> ksn = Ksn(c.counter);
    DukptInitialKey(kBdk.data(), ksn.data(), ipek);
    DukptTransactionKey(ipek, ksn.data(), key);
    EXPECT_EQ(std::vector<uint8_t>(key, key + 16), Hex(c.key)) << c.counter;
  }
}

// 0x1FFFFF takes all 21 derivation steps and 0x100000 just the one for the highest bit; 0x1B is 16
// + 8 + 2 + 1, so four.
TEST(DukptTest, CountersWithManyBitsAgreeWithASecondDerivation) {
  uint8_t ipek[16], key[16];
  for (uint32_t counter :
       {0x1FFFFFu, 0x1FFE00u, 0x0AAAAAu, 0x155555u, 0x100000u, 0x0000FFu, 0x0F0F0Fu, 0x1Bu}) {
    const std::vector<uint8_t> ksn = Ksn(counter);
    DukptInitialKey(kBdk.data(), ksn.data(), ipek);
    DukptTransactionKey(ipek, ksn.data(), key);
    EXPECT_EQ(std::vector<uint8_t>(key, key + 16), OracleKey(counter)) << std::hex << counter;
  }
}

TEST(DukptTest, DataKeyIsTheDataVariantEncryptedUnderItself) {
  const std::vector<uint8_t> tk = Hex("042666B49184CFA368DE9628D0397BC9");
  std::vector<uint8_t> variant = tk;
  variant[5] ^= 0xFF;
  variant[13] ^= 0xFF;
  uint8_t key24[24];
  // Two-key triple DES written as three keys: bytes 16 to 23 repeat bytes 0 to 7.
  for (int i = 0; i < 24; ++i) key24[i] = variant[i < 16 ? i : i - 16];
  uint8_t want[16];
  OsslEcb(key24, variant.data(), want);
  OsslEcb(key24, variant.data() + 8, want + 8);
  uint8_t data_key[16];
  DukptDataKey(tk.data(), data_key);
  EXPECT_EQ(std::vector<uint8_t>(data_key, data_key + 16), std::vector<uint8_t>(want, want + 16));
}

TEST(DukptTest, CounterIsTheLow21Bits) {
  EXPECT_EQ(DukptCounter(Hex("FFFF9876543210E00000").data()), 0u);
  EXPECT_EQ(DukptCounter(Hex("FFFF9876543210FFFFFF").data()), 0x1FFFFFu);
  EXPECT_EQ(DukptCounter(Hex("FFFF9876543210E01234").data()), 0x1234u);
}

}  // namespace
}  // namespace kvt

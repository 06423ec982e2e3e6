#include "core/dukpt.h"

#include <openssl/crypto.h>

#include <cstring>

#include "core/des.h"

namespace kvt {
namespace {

constexpr uint8_t kKeyMask[16] = {0xC0, 0xC0, 0xC0, 0xC0, 0, 0, 0, 0,
                                  0xC0, 0xC0, 0xC0, 0xC0, 0, 0, 0, 0};
constexpr uint8_t kDataVariant[16] = {0, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0};

// One half of the non-reversible key generation: single DES under the key's
// left half, whitened with its right half.
void HalfGeneration(const uint8_t key[16], const uint8_t reg[8], uint8_t out[8]) {
  uint8_t t[8];
  for (int i = 0; i < 8; ++i) t[i] = reg[i] ^ key[8 + i];
  DesEncryptBlock(key, t, out);
  for (int i = 0; i < 8; ++i) out[i] ^= key[8 + i];
  OPENSSL_cleanse(t, sizeof t);
}

// The non-reversible key generation process: the new key for register reg.
void NonReversibleKeyGeneration(uint8_t key[16], const uint8_t reg[8]) {
  uint8_t masked[16];
  for (int i = 0; i < 16; ++i) masked[i] = key[i] ^ kKeyMask[i];
  uint8_t left[8], right[8];
  HalfGeneration(masked, reg, left);
  HalfGeneration(key, reg, right);
  std::memcpy(key, left, 8);
  std::memcpy(key + 8, right, 8);
  OPENSSL_cleanse(masked, sizeof masked);
  OPENSSL_cleanse(left, sizeof left);
  OPENSSL_cleanse(right, sizeof right);
}

}  // namespace

uint32_t DukptCounter(const uint8_t ksn[kKsnBytes]) {
  return (static_cast<uint32_t>(ksn[7] & 0x1F) << 16) | (static_cast<uint32_t>(ksn[8]) << 8) |
         ksn[9];
}

void DukptInitialKey(const uint8_t bdk[16], const uint8_t ksn[kKsnBytes], uint8_t ipek[16]) {
  uint8_t base[8];
  std::memcpy(base, ksn, 8);
  base[7] &= 0xE0;
  uint8_t masked_bdk[16];
  for (int i = 0; i < 16; ++i) masked_bdk[i] = bdk[i] ^ kKeyMask[i];
  TdesEncryptBlock(bdk, base, ipek);
  TdesEncryptBlock(masked_bdk, base, ipek + 8);
  OPENSSL_cleanse(masked_bdk, sizeof masked_bdk);
}

void DukptTransactionKey(const uint8_t ipek[16], const uint8_t ksn[kKsnBytes], uint8_t key[16]) {
  std::memcpy(key, ipek, 16);
  // The register is the rightmost 8 bytes of the serial number; the counter
  // bits are set into it one by one, most significant first.
  uint8_t reg[8];
  std::memcpy(reg, ksn + 2, 8);
  reg[5] &= 0xE0;
  reg[6] = 0;
  reg[7] = 0;
  const uint32_t counter = DukptCounter(ksn);
  for (uint32_t bit = 1u << 20; bit != 0; bit >>= 1) {
    if ((counter & bit) == 0) continue;
    reg[5] |= static_cast<uint8_t>(bit >> 16);
    reg[6] |= static_cast<uint8_t>(bit >> 8);
    reg[7] |= static_cast<uint8_t>(bit);
    NonReversibleKeyGeneration(key, reg);
  }
}

void DukptDataKey(const uint8_t transaction_key[16], uint8_t data_key[16]) {
  uint8_t variant[16];
  for (int i = 0; i < 16; ++i) variant[i] = transaction_key[i] ^ kDataVariant[i];
  TdesEncryptBlock(variant, variant, data_key);
  TdesEncryptBlock(variant, variant + 8, data_key + 8);
  OPENSSL_cleanse(variant, sizeof variant);
}

}  // namespace kvt

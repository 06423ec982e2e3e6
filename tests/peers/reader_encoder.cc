/*
 * Derives a key for one transaction from a base key and a key serial number, then encrypts card
 * data with it. EncryptCardData decodes the hex inputs and calls DataKey, which builds on
 * TransactionKey and, through it, on InitialKey. The derivation steps and the final encryption all
 * end in Tdes, the one place that calls the cipher. Nothing is remembered between calls, so equal
 * inputs give equal output.
 */
#include "tests/peers/reader_encoder.h"

#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

namespace reader_peer {

namespace {

// One ECB or CBC pass of two-key triple DES (K1, K2, K1) without padding.
std::string Tdes(const char* cipher_name, const uint8_t key[16], const uint8_t* iv,
                 const uint8_t* data, size_t len, bool encrypt) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, cipher_name, nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (cipher == nullptr || ctx == nullptr) throw std::runtime_error("no TDES cipher");
  // Leaves room beyond the input for what the update and final calls write; the resize below trims
  // it to the true length.
  std::string out(len + 16, '\0');
  int n1 = 0, n2 = 0;
  // With padding off the output is as long as the input, and a length that isn't a multiple of 8
  // makes the final call fail, which ends in the exception below.
  bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_CipherUpdate(ctx, reinterpret_cast<uint8_t*>(out.data()), &n1, data,
                             static_cast<int>(len)) == 1 &&
            EVP_CipherFinal_ex(ctx, reinterpret_cast<uint8_t*>(out.data()) + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  if (!ok) throw std::runtime_error("TDES failed");
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

void TdesEncryptBlock(const uint8_t key[16], const uint8_t in[8], uint8_t out[8]) {
  // The result is collected in r first, so in and out may be the same buffer.
  std::string r = Tdes("DES-EDE-ECB", key, nullptr, in, 8, true);
  std::memcpy(out, r.data(), 8);
}

// Single DES as triple DES with K1 = K2.
void DesEncryptBlock(const uint8_t key[8], const uint8_t in[8], uint8_t out[8]) {
  // Encrypt, decrypt and encrypt with equal halves cancel down to one single DES encryption.
  uint8_t k[16];
  std::memcpy(k, key, 8);
  std::memcpy(k + 8, key, 8);
  TdesEncryptBlock(k, in, out);
}

// The non-reversible key generation process of X9.24-1 on a 16-byte key and
// the 8 rightmost bytes of the KSN register.
Key16 NonReversible(const Key16& key, const uint8_t reg[8]) {
  // Both halves are computed from the incoming key, so they go to a separate buffer. The right
  // half uses the key as it is, the left half the masked key; each is XORed with the key's right
  // half before and after the encryption.
  Key16 out{};
  uint8_t msg[8];
  for (int i = 0; i < 8; ++i) msg[i] = reg[i] ^ key[8 + i];
  DesEncryptBlock(key.data(), msg, out.data() + 8);
  for (int i = 0; i < 8; ++i) out[8 + i] ^= key[8 + i];

  static const uint8_t kMask[16] = {0xC0, 0xC0, 0xC0, 0xC0, 0, 0, 0, 0,
                                    0xC0, 0xC0, 0xC0, 0xC0, 0, 0, 0, 0};
  Key16 left_key;
  for (int i = 0; i < 16; ++i) left_key[i] = key[i] ^ kMask[i];
  for (int i = 0; i < 8; ++i) msg[i] = reg[i] ^ left_key[8 + i];
  DesEncryptBlock(left_key.data(), msg, out.data());
  for (int i = 0; i < 8; ++i) out[i] ^= left_key[8 + i];
  return out;
}

}  // namespace

bool FromHex(const std::string& hex, uint8_t* out, size_t out_len) {
  // The exact length is required first, so the loop can't write past out. A bad digit further on
  // returns false with the bytes before it already written.
  if (hex.size() != out_len * 2) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < out_len; ++i) {
    int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // "3F" gives 3 << 4 | 15, which is 0x3F.
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

std::string ToHex(const uint8_t* data, size_t len) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

Key16 InitialKey(const Key16& bdk, const Ksn10& ksn) {
  uint8_t base[8];
  std::memcpy(base, ksn.data(), 8);
  // Clears the top five bits of the 21-bit counter, the only counter bits within these eight
  // bytes. Every counter value of one device thus leads to the same initial key.
  base[7] &= 0xE0;
  Key16 ipek{};
  TdesEncryptBlock(bdk.data(), base, ipek.data());
  static const uint8_t kMask[16] = {0xC0, 0xC0, 0xC0, 0xC0, 0, 0, 0, 0,
                                    0xC0, 0xC0, 0xC0, 0xC0, 0, 0, 0, 0};
  Key16 masked;
  for (int i = 0; i < 16; ++i) masked[i] = bdk[i] ^ kMask[i];
  TdesEncryptBlock(masked.data(), base, ipek.data() + 8);
  return ipek;
}

Key16 TransactionKey(const Key16& bdk, const Ksn10& ksn) {
  Key16 key = InitialKey(bdk, ksn);
  uint8_t reg[8];
  // The register is KSN bytes 2 to 9, so the counter lies in the low five bits of reg[5] and in
  // all of reg[6] and reg[7].
  std::memcpy(reg, ksn.data() + 2, 8);
  const uint32_t counter =
      (static_cast<uint32_t>(reg[5] & 0x1F) << 16) | (static_cast<uint32_t>(reg[6]) << 8) | reg[7];
  reg[5] &= 0xE0;
  reg[6] = 0;
  reg[7] = 0;
  // Goes from the highest counter bit to the lowest and derives once for each set bit, with the
  // bits adding up in the register. Counter 5 derives with the register at 4 and then at 5;
  // another order would give another key.
  for (uint32_t bit = 1u << 20; bit != 0; bit >>= 1) {
    if ((counter & bit) == 0) continue;
    reg[5] |= static_cast<uint8_t>(bit >> 16);
    reg[6] |= static_cast<uint8_t>(bit >> 8);
    reg[7] |= static_cast<uint8_t>(bit);
    key = NonReversible(key, reg);
  }
  return key;
}

Key16 DataKey(const Key16& bdk, const Ksn10& ksn) {
  Key16 variant = TransactionKey(bdk, ksn);
  // One byte in each key half is flipped, which separates the data key from the plain transaction
  // key.
  variant[5] ^= 0xFF;
  variant[13] ^= 0xFF;
  // The variant is both the key and the text for the two blocks, so overwriting it in place would
  // change the key for the second one.
  Key16 data{};
  TdesEncryptBlock(variant.data(), variant.data(), data.data());
  TdesEncryptBlock(variant.data(), variant.data() + 8, data.data() + 8);
  return data;
}

std::string EncryptCardData(const std::string& bdk_hex, const std::string& ksn_hex,
                            const std::string& clear) {
  Key16 bdk;
  Ksn10 ksn;
  if (!FromHex(bdk_hex, bdk.data(), bdk.size()) || !FromHex(ksn_hex, ksn.data(), ksn.size())) {
    throw std::invalid_argument("bad BDK or KSN hex");
  }
  const Key16 key = DataKey(bdk, ksn);
  // 20 characters give 16 to encrypt, and the last 4 are appended unencrypted before the hex step.
  const size_t whole = clear.size() / 8 * 8;
  const uint8_t zero_iv[8] = {};
  std::string out = Tdes("DES-EDE-CBC", key.data(), zero_iv,
                         reinterpret_cast<const uint8_t*>(clear.data()), whole, true);
  out += clear.substr(whole);
  return ToHex(reinterpret_cast<const uint8_t*>(out.data()), out.size());
}

}  // namespace reader_peer

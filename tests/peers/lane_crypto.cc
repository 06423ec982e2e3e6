/*
 * Builds and reads the key blobs and RC4 texts that a lane exchanges with the host.
 * SetServerPublicKeyText must succeed first, because the blob builders need server_key_ and return
 * an empty blob without it. NewSessionKey or SetSessionKey then stores a session key with its
 * wrapped form, and EncryptToHex and DecryptHex use that key. The static helpers for RC4, phrases
 * and hex need no object state.
 */
#include "tests/peers/lane_crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>

namespace lane_peer {
namespace {

// Algorithm ids as they appear in the blobs' four-byte little-endian fields.
constexpr uint32_t kRc4AlgId = 0x6801;
constexpr uint32_t kRsaKeyxAlgId = 0xA400;

// Needs four readable bytes at p. The widening to uint32_t comes before the shift, since a top
// byte of 0x80 or more would not fit a signed int when shifted by 24.
uint32_t Le32(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Appends the low byte first: 0x6801 becomes 01 68 00 00.
void PutLe32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

LaneCrypto::LaneCrypto() = default;
LaneCrypto::~LaneCrypto() { EVP_PKEY_free(server_key_); }

std::string LaneCrypto::ToHex(const uint8_t* data, size_t len) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

// On failure out may hold the bytes decoded before the bad digit. Empty text succeeds with no
// bytes.
bool LaneCrypto::FromHex(const std::string& hex, std::vector<uint8_t>* out) {
  out->clear();
  if (hex.size() % 2 != 0) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

bool LaneCrypto::SetServerPublicKeyText(const std::string& text) {
  std::string hex = text;
  // Each marker is removed only if present, so bare hex passes unchanged.
  if (!hex.empty() && hex.front() == '\x11') hex.erase(0, 1);
  if (!hex.empty() && hex.back() == '\x12') hex.pop_back();
  std::vector<uint8_t> blob;
  // The two fixed headers take 8 + 12 = 20 bytes; this check makes the fixed-offset reads below
  // valid.
  if (!FromHex(hex, &blob) || blob.size() < 20) return false;
  // BLOBHEADER: PUBLICKEYBLOB, version 2, reserved, CALG_RSA_KEYX; then
  // RSAPUBKEY: "RSA1", bit length, exponent; then the modulus, little-endian.
  if (blob[0] != 0x06 || blob[1] != 0x02 || blob[2] != 0 || blob[3] != 0 ||
      Le32(&blob[4]) != kRsaKeyxAlgId || Le32(&blob[8]) != 0x31415352)
    return false;
  const uint32_t bits = Le32(&blob[12]);
  const uint32_t exponent = Le32(&blob[16]);
  // The size must match exactly: a 2048-bit key needs 20 + 256 = 276 bytes.
  if (bits == 0 || bits % 8 != 0 || blob.size() != 20 + bits / 8) return false;
  // The blob stores the modulus least significant byte first, while BN_bin2bn expects the most
  // significant first.
  std::vector<uint8_t> modulus_be(blob.begin() + 20, blob.end());
  std::reverse(modulus_be.begin(), modulus_be.end());

  BIGNUM* n = BN_bin2bn(modulus_be.data(), static_cast<int>(modulus_be.size()), nullptr);
  BIGNUM* e = BN_new();
  BN_set_word(e, exponent);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  bool ok = ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1 &&
            EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(n);
  BN_free(e);
  // A failure up to here leaves the previous server key in use.
  if (!ok) return false;
  // Freeing null is harmless on the first call. An existing session blob stays wrapped under the
  // old key, so a new session key has to be set after changing the server key.
  EVP_PKEY_free(server_key_);
  server_key_ = key;
  bits_ = static_cast<int>(bits);
  return true;
}

// Returns an empty blob without a server key or when encryption fails, for example because key is
// longer than the modulus size less 11 bytes of padding. The padding is random, so wrapping the
// same key twice gives different blobs.
std::vector<uint8_t> LaneCrypto::BuildBlob(const std::vector<uint8_t>& key, uint32_t alg_id) const {
  std::vector<uint8_t> blob;
  if (server_key_ == nullptr) return blob;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(server_key_, nullptr);
  std::vector<uint8_t> wrapped(static_cast<size_t>(EVP_PKEY_get_size(server_key_)));
  size_t wrapped_len = wrapped.size();
  bool ok = ctx != nullptr && EVP_PKEY_encrypt_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_encrypt(ctx, wrapped.data(), &wrapped_len, key.data(), key.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return blob;
  wrapped.resize(wrapped_len);
  // BLOBHEADER: SIMPLEBLOB, version 2, reserved, the session key's algorithm;
  // then the wrapping algorithm and the wrapped key, least significant first.
  blob = {0x01, 0x02, 0x00, 0x00};
  PutLe32(&blob, alg_id);
  PutLe32(&blob, kRsaKeyxAlgId);
  // OpenSSL writes the most significant byte first, hence the reverse iterators. A 2048-bit key
  // gives 12 + 256 = 268 bytes in all.
  blob.insert(blob.end(), wrapped.rbegin(), wrapped.rend());
  return blob;
}

std::vector<uint8_t> LaneCrypto::BuildBadPaddingBlob() const {
  std::vector<uint8_t> blob;
  if (server_key_ == nullptr) return blob;
  const size_t k = static_cast<size_t>(EVP_PKEY_get_size(server_key_));
  // Without padding OpenSSL wants a block of exactly the modulus size.
  std::vector<uint8_t> em(k);
  RAND_bytes(em.data(), static_cast<int>(k));
  // The leading zero keeps the block's value below the modulus, which raw RSA requires.
  em[0] = 0x00;
  em[1] = 0x01;  // type 1 is a signature block, never a wrapped key
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(server_key_, nullptr);
  std::vector<uint8_t> wrapped(k);
  size_t wrapped_len = k;
  bool ok = ctx != nullptr && EVP_PKEY_encrypt_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
            EVP_PKEY_encrypt(ctx, wrapped.data(), &wrapped_len, em.data(), k) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return blob;
  blob = {0x01, 0x02, 0x00, 0x00};
  PutLe32(&blob, kRc4AlgId);
  PutLe32(&blob, kRsaKeyxAlgId);
  blob.insert(blob.end(), wrapped.rbegin(), wrapped.rend());
  return blob;
}

// key_ and blob_ change together, and only after wrapping has succeeded, so the blob sent always
// belongs to the key in use.
bool LaneCrypto::SetSessionKey(const std::vector<uint8_t>& key) {
  std::vector<uint8_t> blob = BuildBlob(key, kRc4AlgId);
  if (blob.empty()) return false;
  key_ = key;
  blob_ = std::move(blob);
  return true;
}

bool LaneCrypto::NewSessionKey() {
  std::vector<uint8_t> key(16);
  if (RAND_bytes(key.data(), 16) != 1) return false;
  return SetSessionKey(key);
}

std::string LaneCrypto::BlobHex() const { return ToHex(blob_.data(), blob_.size()); }

// The same call encrypts and decrypts, because XOR with the same stream undoes itself. The key
// must not be empty: its bytes are indexed modulo its size.
std::string LaneCrypto::Rc4(const std::vector<uint8_t>& key, const std::string& data) {
  // The textbook key schedule and generator (kept apart from the host's code).
  uint8_t s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    // A short key repeats across the 256 steps; 16 bytes are used 16 times.
    j = (j + s[i] + key[static_cast<size_t>(i) % key.size()]) & 0xFF;
    std::swap(s[i], s[j]);
  }
  std::string out = data;
  int i = 0, j = 0;
  for (char& c : out) {
    i = (i + 1) & 0xFF;
    j = (j + s[i]) & 0xFF;
    std::swap(s[i], s[j]);
    // The output byte is looked up after the swap; using the old s[i] and s[j] positions out of
    // order would give another stream.
    c = static_cast<char>(static_cast<uint8_t>(c) ^ s[(s[i] + s[j]) & 0xFF]);
  }
  return out;
}

std::string LaneCrypto::EncryptWithPhrase(const std::string& phrase, const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(phrase.data(), phrase.size(), md, &len, EVP_md5(), nullptr);
  return Rc4(std::vector<uint8_t>(md, md + len), data);
}

std::string LaneCrypto::EncryptToHex(const std::string& plain) const {
  const std::string cipher = Rc4(key_, plain);
  return ToHex(reinterpret_cast<const uint8_t*>(cipher.data()), cipher.size());
}

// True means only that the hex was well formed, since RC4 cannot detect a wrong key. On bad hex
// plain is left unchanged.
bool LaneCrypto::DecryptHex(const std::string& hex, std::string* plain) const {
  std::vector<uint8_t> bytes;
  if (!FromHex(hex, &bytes)) return false;
  *plain = Rc4(key_, std::string(bytes.begin(), bytes.end()));
  return true;
}

}  // namespace lane_peer

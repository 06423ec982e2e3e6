// A lane's side of the host's request encryption, built directly on OpenSSL
// from the published blob layouts, sharing no code with the host: it reads the
// host's public-key text, wraps a fresh 16-byte RC4 session key into a
// SIMPLEBLOB, encrypts request bodies and decrypts answers. It also encrypts a
// login challenge the way a lane does (RC4 keyed with the MD5 of a phrase).
//
// Not thread-safe; one object per simulated lane.
#ifndef KVT_TESTS_PEERS_LANE_CRYPTO_H_
#define KVT_TESTS_PEERS_LANE_CRYPTO_H_

#include <cstdint>
#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace lane_peer {

class LaneCrypto {
 public:
  LaneCrypto();
  ~LaneCrypto();
  LaneCrypto(const LaneCrypto&) = delete;
  LaneCrypto& operator=(const LaneCrypto&) = delete;

  // Takes the greeting's public-key text (DC1 hex DC2, or the bare hex).
  // False when it is not a well-formed RSA PUBLICKEYBLOB.
  bool SetServerPublicKeyText(const std::string& text);
  int server_bits() const { return bits_; }

  // Picks a fresh random session key and wraps it; the request key of the
  // following requests until the next call.
  bool NewSessionKey();
  // Uses the given key bytes instead (tests of exact values).
  bool SetSessionKey(const std::vector<uint8_t>& key);

  const std::vector<uint8_t>& session_key() const { return key_; }
  const std::vector<uint8_t>& blob() const { return blob_; }
  // The blob as upper-case hex: what a request carries between DC1 and DC2.
  std::string BlobHex() const;

  // The body of an encrypted request: RC4 from the start of the key stream,
  // upper-case hex.
  std::string EncryptToHex(const std::string& plain) const;
  // Decrypts an encrypted answer's hex body; false on bad hex.
  bool DecryptHex(const std::string& hex, std::string* plain) const;

  // A SIMPLEBLOB wrapping any key with any algorithm id (for refusals).
  std::vector<uint8_t> BuildBlob(const std::vector<uint8_t>& key, uint32_t alg_id) const;
  // A SIMPLEBLOB whose RSA block is not PKCS#1 v1.5 type 2 (raw random value).
  std::vector<uint8_t> BuildBadPaddingBlob() const;

  // RC4 with the key, from the start of its stream.
  static std::string Rc4(const std::vector<uint8_t>& key, const std::string& data);
  // A login or service challenge as the lane or the deployment service
  // encrypts it: RC4 keyed with the 16-byte MD5 of the phrase.
  static std::string EncryptWithPhrase(const std::string& phrase, const std::string& data);

  static std::string ToHex(const uint8_t* data, size_t len);
  static bool FromHex(const std::string& hex, std::vector<uint8_t>* out);

 private:
  EVP_PKEY* server_key_ = nullptr;
  int bits_ = 0;
  std::vector<uint8_t> key_;
  std::vector<uint8_t> blob_;
};

}  // namespace lane_peer

#endif  // KVT_TESTS_PEERS_LANE_CRYPTO_H_

// The stand-in for the CryptoAPI provider the crypto service was written
// against, on OpenSSL libcrypto: key containers, the RSA key-exchange pair,
// PUBLICKEYBLOB export, SIMPLEBLOB import, RC4 keys from a digest, random bytes.
// Results are 0 or the NTE_* (or errno-carrying) code the caller logs.
//
// A key container is a folder (0700) under the data folder; the exchange pair
// is a PKCS#8 PEM file in it (0600, owner checked), written once with O_EXCL,
// fsync and rename. A container that is missing gives NTE_BAD_KEYSET, one with
// unsafe permissions NTE_BAD_KEY_STATE, one without a key file NTE_NO_KEY; a
// corrupt key file gives NTE_BAD_KEY (never a silent new pair).
//
// Threads: a CryptContext and a CryptExchangeKey are immutable once built and
// their const operations may run on several threads at once (the crypto
// service calls them under its shared lock); the key's spare contexts have a
// lock of their own. The fault hooks are thread-safe.
#ifndef KVT_PLATFORM_CRYPTO_API_H_
#define KVT_PLATFORM_CRYPTO_API_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "platform/rc4.h"
#include "platform/thread_annotations.h"

typedef struct evp_pkey_st EVP_PKEY;
typedef struct evp_mac_st EVP_MAC;

namespace platform {

inline constexpr uint32_t kCryptOk = 0;
inline constexpr uint32_t kNteBadKey = 0x80090003;
inline constexpr uint32_t kNteBadLen = 0x80090004;
inline constexpr uint32_t kNteBadData = 0x80090005;
inline constexpr uint32_t kNteBadAlgid = 0x80090008;
inline constexpr uint32_t kNteBadType = 0x8009000A;
inline constexpr uint32_t kNteBadKeyState = 0x8009000B;
inline constexpr uint32_t kNteNoKey = 0x8009000D;
inline constexpr uint32_t kNteExists = 0x8009000F;
inline constexpr uint32_t kNteBadKeyset = 0x80090016;
inline constexpr uint32_t kNteBadKeysetParam = 0x8009001F;
inline constexpr uint32_t kNteFail = 0x80090020;

// Blob layout constants (published CryptoAPI values).
inline constexpr uint8_t kSimpleBlob = 0x01;
inline constexpr uint8_t kPublicKeyBlob = 0x06;
inline constexpr uint8_t kCurBlobVersion = 0x02;
inline constexpr uint32_t kCalgRc4 = 0x00006801;
inline constexpr uint32_t kCalgRsaKeyx = 0x0000A400;
inline constexpr uint32_t kRsa1Magic = 0x31415352;  // "RSA1"
inline constexpr size_t kSessionKeyBytes = 16;

// A code that carries an errno (the Windows "customer" bit, low 16 bits).
uint32_t CryptErrnoCode(int err);

// The calls a test can make fail.
enum class CryptCall { kAcquireOpen, kAcquireNew, kAcquireDelete, kGetUserKey, kGenKey };

// The next `times` calls of `call` fail with `code` before doing anything.
void SetCryptFaultForTesting(CryptCall call, uint32_t code, int times = 1);
void ClearCryptFaultsForTesting();

class CryptExchangeKey;

// An acquired key container.
class CryptContext {
 public:
  enum class Mode { kOpen, kNewKeyset, kDeleteKeyset };

  // Opens, creates (kNewKeyset; NTE_EXISTS when it is there) or deletes the
  // container `name` under data_dir. *out is set only for kOpen and kNewKeyset
  // on success. The name must be a plain file name (NTE_BAD_KEYSET_PARAM).
  // When a file step fails with an errno, *problem (when given) names the step,
  // the file and the reason ("Key container: cannot create <path>: <reason>");
  // otherwise it is left empty. The same for GetUserKey and GenKey.
  static uint32_t Acquire(const std::string& data_dir, const std::string& name, Mode mode,
                          std::unique_ptr<CryptContext>* out, std::string* problem = nullptr);

  // The container's exchange pair; NTE_NO_KEY when it has none.
  uint32_t GetUserKey(std::unique_ptr<CryptExchangeKey>* out, std::string* problem = nullptr) const;
  // Generates a pair of `bits` and keeps it in the container.
  uint32_t GenKey(int bits, std::unique_ptr<CryptExchangeKey>* out,
                  std::string* problem = nullptr) const;

  // n random bytes.
  uint32_t GenRandom(uint32_t n, uint8_t* buffer) const;

  const std::string& folder() const { return folder_; }

 private:
  explicit CryptContext(std::string folder) : folder_(std::move(folder)) {}
  std::string KeyFile() const;

  const std::string folder_;
};

// The RSA key-exchange pair of a container.
class CryptExchangeKey {
 public:
  ~CryptExchangeKey();
  CryptExchangeKey(const CryptExchangeKey&) = delete;
  CryptExchangeKey& operator=(const CryptExchangeKey&) = delete;

  // BLOBHEADER, RSAPUBKEY and the little-endian modulus.
  uint32_t ExportPublicKeyBlob(std::vector<uint8_t>* blob) const;

  // Unwraps a SIMPLEBLOB: only an RC4 key of 16 bytes is accepted. A wrong
  // header, algorithm or length fails. The padding check is constant time and a
  // bad padding yields a pseudo-random key derived from the ciphertext, never
  // a failure of its own, so the answer reveals nothing about the padding.
  uint32_t ImportSimpleBlob(const uint8_t* blob, size_t len, std::unique_ptr<Rc4Key>* out) const;

  int bits() const;
  EVP_PKEY* pkey_for_testing() const { return pkey_; }

 private:
  friend class CryptContext;
  explicit CryptExchangeKey(EVP_PKEY* pkey);

  // What one unwrap works with: a copy of the key and its contexts, made once
  // and reused by one unwrap at a time. Threads that share one RSA object
  // queue on its locks, and contexts made afresh look the implementations up
  // under the library's.
  struct Unwrapper;
  std::unique_ptr<Unwrapper> TakeUnwrapper() const LOCKS_EXCLUDED(spare_mu_);
  void ReturnUnwrapper(std::unique_ptr<Unwrapper> unwrapper) const LOCKS_EXCLUDED(spare_mu_);

  EVP_PKEY* pkey_;
  EVP_MAC* hmac_;  // fetched once; null when the library has none
  // Keys the pseudo-random answer to a bad padding; fresh for every load.
  uint8_t rejection_secret_[32];
  // One for each unwrap that ran at once so far.
  mutable Mutex spare_mu_;
  mutable std::vector<std::unique_ptr<Unwrapper>> spare_ GUARDED_BY(spare_mu_);
};

// The 128-bit RC4 key whose bytes are a 16-byte digest.
std::unique_ptr<Rc4Key> DeriveRc4Key(const uint8_t digest[16]);

}  // namespace platform

#endif  // KVT_PLATFORM_CRYPTO_API_H_

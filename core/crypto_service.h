// The crypto service: the host's keys and every cryptographic operation on
// them. It keeps the RSA key-exchange pair whose public half lanes receive in
// their greeting, unwraps each request's session key to decrypt the request
// and encrypt its answer, encrypts login and provisioning challenges with keys
// derived from pass phrases, produces random bytes and decrypts the card data
// of encrypting card readers.
//
// Threads: any thread. One reader/writer lock (mu_) covers the key handles:
// Configure, StartCrypto and StopCrypto hold it exclusively; every other
// operation but GetPublicKeyText holds it shared, since the handles are only
// read between a start and a stop and their operations are safe on several
// threads at once (lanes never queue behind each other's RSA operation).
// StartCrypto logs while holding it: the log queue's lock is the inner one,
// and nothing here is called from the log.
#ifndef KVT_CORE_CRYPTO_SERVICE_H_
#define KVT_CORE_CRYPTO_SERVICE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/crypto_api.h"
#include "platform/host_config.h"
#include "platform/mutex.h"
#include "platform/rc4.h"
#include "platform/thread_annotations.h"

namespace kvt {

// Return codes of DecryptCardData.
inline constexpr int kRcCardBlockBad = 100254;
inline constexpr int kRcCardKsnBad = 100255;

// The public-key text's frame.

inline constexpr int kDefaultRsaBits = 2048;

// The RSA length of a new exchange pair (rsa_bits, 2048 unless set): 1024 or
// 2048; anything else gives false and an error naming the file and the
// setting.
bool LoadRsaBits(const platform::HostConfig& config, int* bits, std::string* error);

class CCryptoService {
 public:
  CCryptoService();
  virtual ~CCryptoService();
  CCryptoService(const CCryptoService&) = delete;
  CCryptoService& operator=(const CCryptoService&) = delete;

  // Takes the key container's name, the three pass phrases, the four reader
  // base-key components and the RSA length from the host configuration, and
  // the folder that holds the key container. Checked by StartCrypto.
  void Configure(const platform::HostConfig& config, const std::string& data_dir)
      LOCKS_EXCLUDED(mu_);

  // Opens or re-creates the key container, gets or generates the exchange
  // pair, builds the public-key text and derives the three RC4 keys, logging
  // each step. On false, StopCrypto releases what was acquired.
  bool StartCrypto() LOCKS_EXCLUDED(mu_);
  // Releases every key and the container; the container stays on disk. Always
  // true, also when nothing was started.
  bool StopCrypto() LOCKS_EXCLUDED(mu_);

  // DC1, the upper-case hex of the exchange key's PUBLICKEYBLOB, DC2; empty
  // until started. Does not wait for the service lock.
  std::string GetPublicKeyText() const LOCKS_EXCLUDED(text_mu_);

  // n random bytes; false when not started or the source fails.
  bool GenRandom(uint32_t n, uint8_t* buffer) LOCKS_EXCLUDED(mu_);

  // Encrypt *data_len bytes in place (the length stays the same), each call
  // from the start of the key stream. False when not started or when
  // *data_len exceeds buffer_len.
  bool EncryptWithLoginKey(uint8_t* buffer, uint32_t* data_len, uint32_t buffer_len)
      LOCKS_EXCLUDED(mu_);
  bool EncryptWithAltLoginKey(uint8_t* buffer, uint32_t* data_len, uint32_t buffer_len)
      LOCKS_EXCLUDED(mu_);
  bool EncryptWithServiceKey(uint8_t* buffer, uint32_t* data_len, uint32_t buffer_len)
      LOCKS_EXCLUDED(mu_);

  // Unwraps the SIMPLEBLOB's session key and decrypts the hex body; *out is
  // the plain text up to its first NUL. False (without a log line) for a blob
  // that does not import, an empty or odd-length hex text.
  bool DecryptRequest(const uint8_t* blob, uint32_t blob_len, const std::string& hex,
                      std::string* out) LOCKS_EXCLUDED(mu_);

  // Encrypts plain with the blob's session key into upper-case hex.
  bool EncryptReply(const uint8_t* blob, uint32_t blob_len, std::string* out_hex,
                    const std::string& plain) LOCKS_EXCLUDED(mu_);

  // A session key as DecryptRequest unwrapped it, kept so that the answer to
  // the same request needs no second RSA operation. It belongs to the exchange
  // key of one start: after a stop or a new start it is stale. Wiped when it
  // goes.
  struct SessionKey {
    std::unique_ptr<platform::Rc4Key> key;
    uint64_t generation = 0;
  };
  // DecryptRequest that also hands over the unwrapped key (on success only).
  bool DecryptRequest(const uint8_t* blob, uint32_t blob_len, const std::string& hex,
                      std::string* out, SessionKey* kept) LOCKS_EXCLUDED(mu_);
  // EncryptReply with a kept key: the same bytes as with its blob. False, with
  // nothing done, when the key is stale or the service is not started.
  bool EncryptReply(const SessionKey& kept, std::string* out_hex, const std::string& plain)
      LOCKS_EXCLUDED(mu_);

  // Decrypts an encrypting card reader's block (hex, at most 200 characters)
  // for its key serial number (20 hex characters). On failure *out_code is set
  // to kRcCardKsnBad or kRcCardBlockBad and nothing else is touched.
  bool DecryptCardData(const std::string& format, const std::string& block, const std::string& ksn,
                       std::string* out, int* out_code) LOCKS_EXCLUDED(mu_);

 private:
  struct Settings;

  bool CheckSettings() EXCLUSIVE_LOCKS_REQUIRED(mu_);
  bool StartLocked() EXCLUSIVE_LOCKS_REQUIRED(mu_);
  bool EncryptWithKey(const platform::Rc4Key* key, uint8_t* buffer, uint32_t* data_len,
                      uint32_t buffer_len) SHARED_LOCKS_REQUIRED(mu_);
  bool ImportSessionKey(const uint8_t* blob, uint32_t blob_len,
                        std::unique_ptr<platform::Rc4Key>* key) SHARED_LOCKS_REQUIRED(mu_);
  void ClearBaseKeys() EXCLUSIVE_LOCKS_REQUIRED(mu_);

  platform::SharedMutex mu_;
  // Counts starts and stops: a kept session key is good only within one.
  uint64_t generation_ GUARDED_BY(mu_) = 1;
  std::unique_ptr<Settings> settings_ GUARDED_BY(mu_);
  std::unique_ptr<platform::CryptContext> provider_ GUARDED_BY(mu_);
  std::unique_ptr<platform::CryptExchangeKey> exchange_key_ GUARDED_BY(mu_);
  std::unique_ptr<platform::Rc4Key> login_key_ GUARDED_BY(mu_);
  std::unique_ptr<platform::Rc4Key> alt_login_key_ GUARDED_BY(mu_);
  std::unique_ptr<platform::Rc4Key> service_key_ GUARDED_BY(mu_);
  // The two base derivation keys, held while started.
  bool base_keys_ready_ GUARDED_BY(mu_) = false;
  uint8_t bdk_infinite_[16] GUARDED_BY(mu_) = {};
  uint8_t bdk_other_[16] GUARDED_BY(mu_) = {};

  // Set once by StartCrypto, read by every greeting: its own small lock, so a
  // greeting never waits behind a long crypto operation.
  mutable platform::Mutex text_mu_;
  std::string public_key_text_ GUARDED_BY(text_mu_);
};

extern CCryptoService g_CryptoService;

}  // namespace kvt

#endif  // KVT_CORE_CRYPTO_SERVICE_H_

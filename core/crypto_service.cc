/*
 * Keeps the host's keys and does the encryption and decryption that need them. Settings are stored
 * first and only judged at the start, which opens or creates the key container, publishes the
 * public key as text and derives the phrase keys and the card readers' base keys. Requests then
 * bring a session key wrapped for the exchange key, and card data is decrypted with keys derived
 * from a base key and the reader's serial number. Starting and stopping hold mu_ as writer and the
 * operations hold it as reader, so no key disappears during use. A generation counter makes
 * session keys kept from before a start or stop unusable.
 */
#include "core/crypto_service.h"

#include <openssl/crypto.h>

#include <cstring>
#include <vector>

#include "core/constants.h"
#include "core/des.h"
#include "core/dukpt.h"
#include "core/hex_codec.h"
#include "core/log.h"
#include "core/md5.h"
#include "core/system_error.h"

namespace kvt {

// StartLocked compares codes returned by the platform layer with this namespace's own constants;
// if the two sets drifted apart, its recovery branches would no longer be taken.
static_assert(platform::kNteBadKeyset == kNteBadKeyset);
static_assert(platform::kNteBadKeyState == kNteBadKeyState);
static_assert(platform::kNteNoKey == kNteNoKey);

namespace {

// Twenty hex digits are the 10 bytes of a key serial number.
constexpr size_t kKsnHexLength = 20;
// The limit also sizes the stack buffer in DecryptCardData: 200 hex digits fill its 100 bytes.
constexpr size_t kMaxBlockHexLength = 200;
constexpr size_t kComponentHexLength = 32;

using platform::CryptContext;

// Accepts exactly 32 hex digits in either case. StartLocked decodes components into 16-byte arrays
// without another check, so this test has to come before it.
bool IsComponentText(const std::string& text) {
  if (text.size() != kComponentHexLength) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    if (!hex) return false;
  }
  return true;
}

// Changes only 'a' to 'f', which is enough for text that IsComponentText has accepted. The result
// is a separate copy of a key component, and the caller has to wipe it.
std::string UpperCase(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

void LogFailed(const char* step, uint32_t code) {
  Log(GetLogger(), "Failed ('%s') with [0x%x] %s", step, code, GetSystemErrorText(code).c_str());
}

void LogStartError(uint32_t code) {
  Log(GetLogger(), "Error %x  %s Attempting to Start 128 bit Crypto", code,
      GetSystemErrorText(code).c_str());
}

// The RC4 key comes from the MD5 digest of the phrase's bytes, so any change to the phrase, even
// in case or blanks, gives another key. The digest is read only after FinalizeDigest.
std::unique_ptr<platform::Rc4Key> KeyFromPhrase(const std::string& phrase) {
  CMd5 md5;
  md5.UpdateDigest(reinterpret_cast<const uint8_t*>(phrase.data()),
                   static_cast<uint32_t>(phrase.size()));
  md5.FinalizeDigest();
  return platform::DeriveRc4Key(md5.digest());
}

}  // namespace

// The value starts at the default and *bits is written only on success, so a refused setting
// leaves the caller's number as it was.
bool LoadRsaBits(const platform::HostConfig& config, int* bits, std::string* error) {
  long value = kDefaultRsaBits;
  if (!config.GetNumberOf(platform::kCfgRsaBits, {1024, 2048}, &value, error)) return false;
  *bits = static_cast<int>(value);
  return true;
}

// One complete set of start settings, replaced as a whole by Configure and kept after a start, so
// that a later start can use it again.
struct CCryptoService::Settings {
  std::string config_path;
  std::string data_dir;
  std::string container;
  std::string login_phrase;
  std::string alt_login_phrase;
  std::string service_phrase;
  // Infinite 1, Infinite 2, other 1, other 2.
  std::string components[4];
  int rsa_bits = kDefaultRsaBits;
  // Why rsa_bits is refused; empty when it is not.
  std::string rsa_bits_error;

  // Wipes the phrases and key components before their memory is released, which also happens when
  // Configure puts a new set in place. The paths and the container name are not wiped.
  ~Settings() {
    for (std::string* s : {&login_phrase, &alt_login_phrase, &service_phrase, &components[0],
                           &components[1], &components[2], &components[3]})
      OPENSSL_cleanse(s->data(), s->size());
  }
};

CCryptoService::CCryptoService() = default;

// Takes no lock, so no other call may still be running on the object.
CCryptoService::~CCryptoService() {
  OPENSSL_cleanse(bdk_infinite_, sizeof bdk_infinite_);
  OPENSSL_cleanse(bdk_other_, sizeof bdk_other_);
}

// Reads everything before taking the lock, which then covers only the exchange of the pointer.
// Absent settings become empty strings and are reported by CheckSettings at the next start; keys
// already in use do not change until then.
void CCryptoService::Configure(const platform::HostConfig& config, const std::string& data_dir) {
  auto s = std::make_unique<Settings>();
  s->config_path = config.path();
  s->data_dir = data_dir;
  s->container = config.GetOr(platform::kCfgKeyContainer, "");
  s->login_phrase = config.GetOr(platform::kCfgLoginPhrase, "");
  s->alt_login_phrase = config.GetOr(platform::kCfgAltLoginPhrase, "");
  s->service_phrase = config.GetOr(platform::kCfgServicePhrase, "");
  s->components[0] = config.GetOr(platform::kCfgReaderKeyInfinite1, "");
  s->components[1] = config.GetOr(platform::kCfgReaderKeyInfinite2, "");
  s->components[2] = config.GetOr(platform::kCfgReaderKeyOther1, "");
  s->components[3] = config.GetOr(platform::kCfgReaderKeyOther2, "");
  // The result can be ignored because the error text is kept, and CheckSettings refuses the start
  // when it is not empty.
  LoadRsaBits(config, &s->rsa_bits, &s->rsa_bits_error);
  platform::WriterLock lock(&mu_);
  settings_ = std::move(s);
}

// The caller holds mu_. Stops at the first problem and logs the name of a missing or malformed
// phrase or component, never its value.
bool CCryptoService::CheckSettings() {
  if (settings_ == nullptr) {
    Log(GetLogger(), "Crypto settings were not given before the start");
    return false;
  }
  const Settings& s = *settings_;
  const char* file = s.config_path.c_str();
  const struct {
    const char* name;
    const std::string* value;
  } required[] = {{platform::kCfgKeyContainer, &s.container},
                  {platform::kCfgLoginPhrase, &s.login_phrase},
                  {platform::kCfgAltLoginPhrase, &s.alt_login_phrase},
                  {platform::kCfgServicePhrase, &s.service_phrase}};
  for (const auto& r : required) {
    if (r.value->empty()) {
      Log(GetLogger(), "Host configuration %s: setting %s is missing", file, r.name);
      return false;
    }
  }
  const char* component_names[4] = {platform::kCfgReaderKeyInfinite1,
                                    platform::kCfgReaderKeyInfinite2, platform::kCfgReaderKeyOther1,
                                    platform::kCfgReaderKeyOther2};
  for (int i = 0; i < 4; ++i) {
    // Emptiness is tested first so that an absent component is reported as missing and not as
    // badly formed.
    if (s.components[i].empty()) {
      Log(GetLogger(), "Host configuration %s: setting %s is missing", file, component_names[i]);
      return false;
    }
    if (!IsComponentText(s.components[i])) {
      Log(GetLogger(), "Host configuration %s: setting %s must be 32 hex digits", file,
          component_names[i]);
      return false;
    }
  }
  if (!s.rsa_bits_error.empty()) {
    Log(GetLogger(), "%s", s.rsa_bits_error.c_str());
    return false;
  }
  return true;
}

bool CCryptoService::StartCrypto() {
  platform::WriterLock lock(&mu_);
  // Raised even if the start then fails, so a SessionKey kept from before any start attempt is
  // refused by EncryptReply.
  ++generation_;
  if (!CheckSettings()) return false;
  return StartLocked();
}

// The caller holds mu_ as writer and CheckSettings has passed. The order matters: the provider
// yields the exchange key, and the exchange key yields the public text. The base keys come last,
// and only then is base_keys_ready_ set.
bool CCryptoService::StartLocked() {
  CLogFile* logger = GetLogger();
  const Settings& s = *settings_;
  uint32_t code;
  // Which file a failed step was about and what is wrong with it.
  std::string problem;
  // Reads code and problem by reference, so both must hold the outcome of the failed step when
  // this is called.
  auto log_failed = [&](const char* step) {
    LogFailed(step, code);
    if (!problem.empty()) Log(logger, "%s", problem.c_str());
  };

  Log(logger, "Trying ::CtAcCt('A')");
  // Up to four attempts: A opens the existing keyset, B creates one, C deletes what is there and D
  // creates it again. Deleting is the last resort because it loses the stored key pair, and a new
  // pair means a new public key text.
  code = CryptContext::Acquire(s.data_dir, s.container, CryptContext::Mode::kOpen, &provider_,
                               &problem);
  if (code == platform::kCryptOk) {
    Log(logger, "Success on Trying ::CtAcCt('A')");
  } else {
    log_failed("A");
    // Only these two codes lead on to creating a keyset. Any other failure ends the start with the
    // container left alone.
    if (code != kNteBadKeyset && code != kNteBadKeyState) {
      Log(logger, "Not Handled When Failure is not NTE_BAD_KEYSET and is not NTE_BAD_KEY_STATE");
      return false;
    }
    Log(logger, "NTE_BAD_KEYSET and NTE_BAD_KEY_STATE handler");
    Log(logger, "Trying ::CryptAcquireContext('B')");
    code = CryptContext::Acquire(s.data_dir, s.container, CryptContext::Mode::kNewKeyset,
                                 &provider_, &problem);
    if (code == platform::kCryptOk) {
      Log(logger, "Success on Trying ::CryptAcquireContext('B')");
    } else {
      log_failed("B");
      Log(logger, "Trying ::CryptAcquireContext('C')");
      // Deleting gives no context to work with, hence the null pointer in place of provider_.
      code = CryptContext::Acquire(s.data_dir, s.container, CryptContext::Mode::kDeleteKeyset,
                                   nullptr, &problem);
      if (code != platform::kCryptOk) {
        log_failed("C");
        LogStartError(code);
        Log(logger, "Unable to Delete Keyset...");
        return false;
      }
      Log(logger, "Success on Trying ::CryptAcquireContext('C')");
      Log(logger, "Deleted Keyset ...");
      Log(logger, "Trying ::CryptAcquireContext('D')");
      code = CryptContext::Acquire(s.data_dir, s.container, CryptContext::Mode::kNewKeyset,
                                   &provider_, &problem);
      if (code != platform::kCryptOk) {
        log_failed("D");
        Log(logger, "Error %x  %s Attempting to Start 128 bit Crypto2", code,
            GetSystemErrorText(code).c_str());
        return false;
      }
      Log(logger, "Success on Trying ::CryptAcquireContext('D')");
    }
  }

  Log(logger, "Trying ::CtGtUKy('GA')");
  code = provider_->GetUserKey(&exchange_key_, &problem);
  if (code == platform::kCryptOk) {
    Log(logger, "Success on Trying CtGtUKy('GA')");
  } else {
    log_failed("GA");
    // A key pair is generated only when the keyset has none. Generating after some other error
    // could replace a pair that is merely unreadable at the moment.
    if (code != kNteNoKey) {
      Log(logger, "Not Handled When Failure is not NTE_NO_KEY");
      return false;
    }
    Log(logger, "Failure is NTE_NO_KEY");
    Log(logger, "Trying ::CryptGenKey('GB')");
    code = provider_->GenKey(s.rsa_bits, &exchange_key_, &problem);
    if (code != platform::kCryptOk) {
      log_failed("GB");
      LogStartError(code);
      return false;
    }
    Log(logger, "Success on Trying CryptGenKey('GB')");
  }

  std::vector<uint8_t> blob;
  code = exchange_key_->ExportPublicKeyBlob(&blob);
  if (code != platform::kCryptOk) {
    LogStartError(code);
    return false;
  }
  {
    // The text is the key blob in hex between the two control characters, so a 2-byte blob would
    // give 1 + 4 + 1 = 6 characters. It is built before text_mu_ is taken. That lock is nested
    // inside mu_ here, so code holding text_mu_ must not ask for mu_.
    std::string text;
    text += kDc1;
    text += CHexCodec().BytesToHex(blob.size(), blob.data());
    text += kDc2;
    platform::MutexLock text_lock(&text_mu_);
    public_key_text_ = std::move(text);
  }

  login_key_ = KeyFromPhrase(s.login_phrase);
  service_key_ = KeyFromPhrase(s.service_phrase);
  alt_login_key_ = KeyFromPhrase(s.alt_login_phrase);

  // The base derivation keys: each the XOR of its two components.
  CHexCodec codec;
  uint8_t a[16], b[16];
  size_t count = 0;
  // Family 0 joins components 0 and 1 into the Infinite key, family 1 joins 2 and 3 into the key
  // for other readers. The upper-case copies are wiped in each round, the decoded bytes after the
  // loop.
  for (int family = 0; family < 2; ++family) {
    std::string first = UpperCase(s.components[2 * family]);
    std::string second = UpperCase(s.components[2 * family + 1]);
    codec.TranslateHexStringToByteArray(first, a, &count);
    codec.TranslateHexStringToByteArray(second, b, &count);
    OPENSSL_cleanse(first.data(), first.size());
    OPENSSL_cleanse(second.data(), second.size());
    uint8_t* bdk = family == 0 ? bdk_infinite_ : bdk_other_;
    // For example, 0x5A and 0x0F give 0x55; one component alone tells nothing about the key.
    for (int i = 0; i < 16; ++i) bdk[i] = a[i] ^ b[i];
  }
  OPENSSL_cleanse(a, sizeof a);
  OPENSSL_cleanse(b, sizeof b);
  base_keys_ready_ = true;
  return true;
}

// The caller holds mu_ as writer. The flag has to fall together with the bytes, or DecryptCardData
// would derive keys from wiped ones.
void CCryptoService::ClearBaseKeys() {
  OPENSSL_cleanse(bdk_infinite_, sizeof bdk_infinite_);
  OPENSSL_cleanse(bdk_other_, sizeof bdk_other_);
  base_keys_ready_ = false;
}

// The writer lock waits for running operations to finish. The exchange key is released before the
// provider it came from. The settings and the public key text stay, so StartCrypto can follow
// without another Configure.
bool CCryptoService::StopCrypto() {
  platform::WriterLock lock(&mu_);
  ++generation_;
  login_key_.reset();
  service_key_.reset();
  alt_login_key_.reset();
  exchange_key_.reset();
  provider_.reset();
  ClearBaseKeys();
  return true;
}

// Takes only text_mu_, so a caller does not wait for a start that holds mu_ during key generation.
std::string CCryptoService::GetPublicKeyText() const {
  platform::MutexLock lock(&text_mu_);
  return public_key_text_;
}

bool CCryptoService::GenRandom(uint32_t n, uint8_t* buffer) {
  platform::ReaderLock lock(&mu_);
  if (provider_ == nullptr) return false;
  return provider_->GenRandom(n, buffer) == platform::kCryptOk;
}

// Works in place. RC4 is a stream cipher, so the length stays the same and *data_len is only read.
// The caller holds mu_, which keeps the raw key pointer valid; a null key means not started or
// stopped, and gives false.
bool CCryptoService::EncryptWithKey(const platform::Rc4Key* key, uint8_t* buffer,
                                    uint32_t* data_len, uint32_t buffer_len) {
  if (key == nullptr || *data_len > buffer_len) return false;
  key->Crypt(buffer, *data_len);
  return true;
}

bool CCryptoService::EncryptWithLoginKey(uint8_t* buffer, uint32_t* data_len, uint32_t buffer_len) {
  platform::ReaderLock lock(&mu_);
  return EncryptWithKey(login_key_.get(), buffer, data_len, buffer_len);
}

bool CCryptoService::EncryptWithAltLoginKey(uint8_t* buffer, uint32_t* data_len,
                                            uint32_t buffer_len) {
  platform::ReaderLock lock(&mu_);
  return EncryptWithKey(alt_login_key_.get(), buffer, data_len, buffer_len);
}

bool CCryptoService::EncryptWithServiceKey(uint8_t* buffer, uint32_t* data_len,
                                           uint32_t buffer_len) {
  platform::ReaderLock lock(&mu_);
  return EncryptWithKey(service_key_.get(), buffer, data_len, buffer_len);
}

// Takes no lock itself: its callers already hold mu_ as reader.
bool CCryptoService::ImportSessionKey(const uint8_t* blob, uint32_t blob_len,
                                      std::unique_ptr<platform::Rc4Key>* key) {
  if (exchange_key_ == nullptr) return false;
  return exchange_key_->ImportSimpleBlob(blob, blob_len, key) == platform::kCryptOk;
}

bool CCryptoService::DecryptRequest(const uint8_t* blob, uint32_t blob_len, const std::string& hex,
                                    std::string* out) {
  return DecryptRequest(blob, blob_len, hex, out, nullptr);
}

// Leaves *out and *kept untouched on failure. The hex counts up to its first NUL and the decrypted
// text is cut at its first zero byte: 8 hex digits make 4 bytes, and if the third decrypts to 0,
// *out gets two characters.
bool CCryptoService::DecryptRequest(const uint8_t* blob, uint32_t blob_len, const std::string& hex,
                                    std::string* out, SessionKey* kept) {
  platform::ReaderLock lock(&mu_);
  std::unique_ptr<platform::Rc4Key> key;
  if (!ImportSessionKey(blob, blob_len, &key)) return false;
  const size_t length = LengthToFirstNul(hex);
  // Each byte takes two hex digits, so an odd length cannot be decoded, and an empty request is
  // refused as well.
  if (length == 0 || length % 2 != 0) return false;
  std::vector<uint8_t> buffer(length / 2);
  size_t count = 0;
  CHexCodec().TranslateHexStringToByteArray(hex, buffer.data(), &count);
  key->Crypt(buffer.data(), count);
  size_t end = 0;
  while (end < count && buffer[end] != 0) ++end;
  out->assign(reinterpret_cast<const char*>(buffer.data()), end);
  OPENSSL_cleanse(buffer.data(), buffer.size());
  if (kept != nullptr) {
    // Key and generation are stored under the same lock that covered the import, so they belong to
    // the same start.
    kept->key = std::move(key);
    kept->generation = generation_;
  }
  return true;
}

// Unwraps the session key from the blob again, for a caller that has not kept it from
// DecryptRequest.
bool CCryptoService::EncryptReply(const uint8_t* blob, uint32_t blob_len, std::string* out_hex,
                                  const std::string& plain) {
  platform::ReaderLock lock(&mu_);
  std::unique_ptr<platform::Rc4Key> key;
  if (!ImportSessionKey(blob, blob_len, &key)) return false;
  std::vector<uint8_t> buffer(plain.begin(), plain.end());
  key->Crypt(buffer.data(), buffer.size());
  *out_hex = CHexCodec().BytesToHex(buffer.size(), buffer.data());
  return true;
}

bool CCryptoService::EncryptReply(const SessionKey& kept, std::string* out_hex,
                                  const std::string& plain) {
  platform::ReaderLock lock(&mu_);
  // A key kept at generation 3 is refused once a stop or start has made it 4, even if the service
  // is running again.
  if (kept.key == nullptr || kept.generation != generation_ || exchange_key_ == nullptr) {
    return false;
  }
  std::vector<uint8_t> buffer(plain.begin(), plain.end());
  kept.key->Crypt(buffer.data(), buffer.size());
  *out_hex = CHexCodec().BytesToHex(buffer.size(), buffer.data());
  return true;
}

// Derives the base key's initial key for this reader, then the key of this transaction, then its
// data key, and decrypts with that. *out_code is set only on failure. A counter of zero is refused
// because DUKPT numbers transactions from 1.
bool CCryptoService::DecryptCardData(const std::string& format, const std::string& block,
                                     const std::string& ksn, std::string* out, int* out_code) {
  platform::ReaderLock lock(&mu_);
  CHexCodec codec;
  const size_t ksn_length = LengthToFirstNul(ksn);
  if (ksn_length != kKsnHexLength) {
    *out_code = kRcCardKsnBad;
    return false;
  }
  uint8_t serial[kKsnBytes];
  codec.HexPairsToBytes(std::string_view(ksn).substr(0, kKsnHexLength), serial);

  const size_t block_length = LengthToFirstNul(block);
  // An empty block passes this test and ends as an empty *out.
  if (block_length > kMaxBlockHexLength || block_length % 2 != 0) {
    *out_code = kRcCardBlockBad;
    return false;
  }
  const size_t n = block_length / 2;
  uint8_t data[kMaxBlockHexLength / 2];
  codec.HexPairsToBytes(std::string_view(block).substr(0, block_length), data);

  // Not started: there is no base key to derive from.
  if (!base_keys_ready_ || DukptCounter(serial) == 0) {
    *out_code = kRcCardKsnBad;
    return false;
  }
  // The comparison is exact, so every other format, unknown ones included, uses the second base
  // key.
  const uint8_t* bdk = format == kFormatInfinite ? bdk_infinite_ : bdk_other_;

  uint8_t ipek[16], transaction_key[16], data_key[16];
  DukptInitialKey(bdk, serial, ipek);
  DukptTransactionKey(ipek, serial, transaction_key);
  DukptDataKey(transaction_key, data_key);
  TdesCbcDecryptWholeBlocks(data_key, data, n);
  // Assigned by length: all n bytes are handed over, zero bytes and padding included, unlike the
  // text from DecryptRequest.
  out->assign(reinterpret_cast<const char*>(data), n);
  // Of the clear card data and the derived keys, only *out outlives the call.
  OPENSSL_cleanse(ipek, sizeof ipek);
  OPENSSL_cleanse(transaction_key, sizeof transaction_key);
  OPENSSL_cleanse(data_key, sizeof data_key);
  OPENSSL_cleanse(data, sizeof data);
  return true;
}

}  // namespace kvt

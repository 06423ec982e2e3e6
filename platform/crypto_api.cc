/*
 * Keeps an RSA key pair as a PEM file in a private folder and uses it to export the public half
 * and to unwrap RC4 session keys. Acquire checks, makes or deletes the folder; the context it
 * yields loads the pair with GetUserKey or makes and stores one with GenKey, and both hand the
 * OpenSSL key to a CryptExchangeKey that owns it. Unwrapping borrows a set of OpenSSL contexts
 * from a pool, so parallel calls do not share one. Acquire, GetUserKey and GenKey first consult a
 * table of injected faults, which tests fill.
 */
#include "platform/crypto_api.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>

#include "platform/file_util.h"
#include "platform/mutex.h"

namespace platform {
namespace {

constexpr char kKeyFileName[] = "exchange.pem";
// A new key is written under this name and then renamed within the folder, so a crash midway
// cannot leave a half-written file under the name GetUserKey reads.
constexpr char kKeyTempName[] = "exchange.pem.new";
constexpr size_t kMaxKeyFile = 64 * 1024;

struct Fault {
  uint32_t code = 0;
  int times = 0;
};

// Stays here with the fault table it guards: file-private test hooks of this file.
Mutex g_fault_mu;
// Made by the first SetCryptFaultForTesting; until then TakeFault reads null as "no faults".
std::map<CryptCall, Fault>* g_faults GUARDED_BY(g_fault_mu) = nullptr;

// The injected failure for this call, or 0.
uint32_t TakeFault(CryptCall call) {
  MutexLock lock(&g_fault_mu);
  if (g_faults == nullptr) return 0;
  auto it = g_faults->find(call);
  if (it == g_faults->end() || it->second.times <= 0) return 0;
  --it->second.times;
  return it->second.code;
}

// The errno of a failed file step as a code, with the step, its path and the
// reason in *problem (when given) for the caller's log.
uint32_t FileFailure(const char* what, const std::string& path, std::string* problem) {
  // Saved first, because building the message below may change errno.
  const int err = errno;
  if (problem != nullptr) {
    *problem = std::string("Key container: cannot ") + what + " " + path + ": " +
               std::generic_category().message(err);
  }
  return CryptErrnoCode(err);
}

// An embedded NUL is refused because c_str() would end the path there: "a", NUL, "b" would name
// the folder "a".
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Appends the lowest byte first: 0x0000A400 becomes 00 A4 00 00. GetLe32 is the reverse.
void PutLe32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t GetLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The key file is never sealed: without this OpenSSL would stop the start to
// ask the terminal (or read standard input) for a pass phrase.
int NoPassPhrase(char*, int, int, void*) { return -1; }

// Constant-time helpers: all-ones when true, zero when false.
uint32_t CtIsZero(uint32_t x) { return 0u - (((~x & (x - 1)) >> 31) & 1u); }
// The XOR is 0 exactly when both match. CtIsZero then takes the top bit of ~x & (x - 1), which is
// set only for x = 0: 0 gives 0xFFFFFFFF, while 5 gives 0xFFFFFFFA & 4 = 0.
uint32_t CtEq(uint32_t a, uint32_t b) { return CtIsZero(a ^ b); }
// a >= b for values below 2^31.
uint32_t CtGe(uint32_t a, uint32_t b) { return ~(0u - ((a - b) >> 31)); }
// The mask must be all ones or zero, as the helpers above give it; another value would mix bits of
// a and b.
uint32_t CtSelect(uint32_t mask, uint32_t a, uint32_t b) { return (mask & a) | (~mask & b); }

}  // namespace

// Only the low 16 bits of err are kept, beside the marker bit: errno 2 becomes 0x20000002.
uint32_t CryptErrnoCode(int err) { return 0x20000000u | (static_cast<uint32_t>(err) & 0xFFFFu); }

// A second fault for the same call replaces the first; their counts do not add up.
void SetCryptFaultForTesting(CryptCall call, uint32_t code, int times) {
  MutexLock lock(&g_fault_mu);
  if (g_faults == nullptr) g_faults = new std::map<CryptCall, Fault>();
  (*g_faults)[call] = Fault{code, times};
}

void ClearCryptFaultsForTesting() {
  MutexLock lock(&g_fault_mu);
  if (g_faults != nullptr) g_faults->clear();
}

uint32_t CryptContext::Acquire(const std::string& data_dir, const std::string& name, Mode mode,
                               std::unique_ptr<CryptContext>* out, std::string* problem) {
  // out may be null for a caller that wants no context, as with a delete, which never sets it.
  if (out != nullptr) out->reset();
  if (problem != nullptr) problem->clear();
  const CryptCall call = mode == Mode::kOpen        ? CryptCall::kAcquireOpen
                         : mode == Mode::kNewKeyset ? CryptCall::kAcquireNew
                                                    : CryptCall::kAcquireDelete;
  if (uint32_t fault = TakeFault(call)) return fault;
  if (!IsPlainName(name)) return kNteBadKeysetParam;
  const std::string folder = data_dir + "/" + name;
  struct stat st;

  switch (mode) {
    case Mode::kOpen: {
      // lstat does not follow a link, so a link in the container's place fails the directory check
      // below even if it leads to a good folder.
      if (::lstat(folder.c_str(), &st) != 0) {
        return errno == ENOENT ? kNteBadKeyset : FileFailure("open", folder, problem);
      }
      // Any permission for group or others is refused: 0700 passes, 0750 does not.
      if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return kNteBadKeyState;
      break;
    }
    case Mode::kNewKeyset: {
      // mkdir itself reports an existing entry, so there is no gap between a check and the
      // creation in which another process could step in.
      if (::mkdir(folder.c_str(), 0700) != 0) {
        return errno == EEXIST ? kNteExists : FileFailure("create", folder, problem);
      }
      // The umask may have taken bits away but never adds any; be exact anyway.
      if (::chmod(folder.c_str(), 0700) != 0) return FileFailure("protect", folder, problem);
      // The new entry is recorded in data_dir, so that is the folder to sync.
      FsyncFolder(data_dir);
      break;
    }
    case Mode::kDeleteKeyset: {
      if (::lstat(folder.c_str(), &st) != 0) {
        return errno == ENOENT ? kNteBadKeyset : FileFailure("open", folder, problem);
      }
      if (!S_ISDIR(st.st_mode)) {
        // A stray file or link in the container's place: remove the entry itself.
        if (::unlink(folder.c_str()) != 0) return FileFailure("remove", folder, problem);
        return kCryptOk;
      }
      // O_NOFOLLOW makes this fail if a link has replaced the folder since lstat. The removals
      // below go through this descriptor, so they stay in the opened folder even if its path
      // changes.
      int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (dfd < 0) return FileFailure("open", folder, problem);
      DIR* dir = ::fdopendir(dfd);
      if (dir == nullptr) {
        // The code is made before close, which could change errno. The descriptor is still ours
        // here; after a successful fdopendir, closedir closes it.
        uint32_t code = FileFailure("read", folder, problem);
        ::close(dfd);
        return code;
      }
      uint32_t code = kCryptOk;
      while (struct dirent* entry = ::readdir(dir)) {
        const std::string entry_name = entry->d_name;
        if (entry_name == "." || entry_name == "..") continue;
        // Goes on after a failure to remove what it can, but reports the first one. Flag 0 does
        // not remove folders, so a subfolder makes the whole delete fail.
        if (::unlinkat(dfd, entry->d_name, 0) != 0 && code == kCryptOk) {
          code = FileFailure("remove", folder + "/" + entry_name, problem);
        }
      }
      ::closedir(dir);
      if (code != kCryptOk) return code;
      if (::rmdir(folder.c_str()) != 0) return FileFailure("remove", folder, problem);
      FsyncFolder(data_dir);
      return kCryptOk;
    }
  }
  // Only open and create get here; every path of the delete case has returned.
  if (out != nullptr) out->reset(new CryptContext(folder));
  return kCryptOk;
}

std::string CryptContext::KeyFile() const { return folder_ + "/" + kKeyFileName; }

uint32_t CryptContext::GetUserKey(std::unique_ptr<CryptExchangeKey>* out,
                                  std::string* problem) const {
  out->reset();
  if (problem != nullptr) problem->clear();
  if (uint32_t fault = TakeFault(CryptCall::kGetUserKey)) return fault;
  const std::string path = KeyFile();
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return kNteNoKey;
    // ELOOP is what O_NOFOLLOW gives for a link in the key file's place; it counts as a bad state,
    // not as a read failure.
    return errno == ELOOP ? kNteBadKeyState : FileFailure("read", path, problem);
  }
  struct stat st;
  // Checks the opened file rather than its path, so what is checked is what gets read. The size
  // limit also comes before the buffer is allocated.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0 || st.st_size > static_cast<off_t>(kMaxKeyFile)) {
    ::close(fd);
    return kNteBadKeyState;
  }
  std::vector<char> pem(static_cast<size_t>(st.st_size));
  size_t got = 0;
  // read may give fewer bytes than asked or be interrupted by a signal, so it is repeated until
  // the size seen by fstat is reached.
  while (got < pem.size()) {
    ssize_t n = ::read(fd, pem.data() + got, pem.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  EVP_PKEY* pkey = nullptr;
  // A file that came up short is not parsed; pkey stays null and the result is kNteBadKey, as for
  // text that holds no key.
  if (got == pem.size()) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio != nullptr) {
      pkey = PEM_read_bio_PrivateKey(bio, nullptr, NoPassPhrase, nullptr);
      BIO_free(bio);
    }
  }
  // The buffer holds the private key in clear, so it is wiped before the vector gives its memory
  // back.
  OPENSSL_cleanse(pem.data(), pem.size());
  if (pkey == nullptr) return kNteBadKey;
  // Whole bytes are required because ExportPublicKeyBlob sizes the modulus as bits / 8: 2047 bits
  // would give 255 bytes for a number that needs 256.
  if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA || EVP_PKEY_get_bits(pkey) < 1024 ||
      EVP_PKEY_get_bits(pkey) > 16384 || EVP_PKEY_get_bits(pkey) % 8 != 0) {
    EVP_PKEY_free(pkey);
    return kNteBadKey;
  }
  out->reset(new CryptExchangeKey(pkey));
  return kCryptOk;
}

uint32_t CryptContext::GenKey(int bits, std::unique_ptr<CryptExchangeKey>* out,
                              std::string* problem) const {
  out->reset();
  if (problem != nullptr) problem->clear();
  if (uint32_t fault = TakeFault(CryptCall::kGenKey)) return fault;
  // The same limits as in GetUserKey, so a pair stored here is not refused for its size when it is
  // loaded.
  if (bits < 1024 || bits > 16384 || bits % 8 != 0) return kNteBadLen;
  EVP_PKEY* pkey = EVP_RSA_gen(static_cast<unsigned int>(bits));
  if (pkey == nullptr) return kNteFail;

  // The PEM text is written without a cipher, so it is the private key in clear: secure memory is
  // tried first, an ordinary memory BIO second.
  BIO* bio = BIO_new(BIO_s_secmem());
  if (bio == nullptr) bio = BIO_new(BIO_s_mem());
  if (bio == nullptr ||
      PEM_write_bio_PrivateKey(bio, pkey, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    BIO_free(bio);
    EVP_PKEY_free(pkey);
    return kNteFail;
  }
  char* pem = nullptr;
  // pem points into the BIO's own buffer, so the BIO must live until the file is written.
  const long pem_len = BIO_get_mem_data(bio, &pem);

  // O_EXCL: never write through a file or link someone left in our place. A
  // temporary file left by a crash is ours to replace.
  const std::string temp = folder_ + "/" + kKeyTempName;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    ::unlink(temp.c_str());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  uint32_t code = kCryptOk;
  if (fd < 0) {
    code = FileFailure("create", temp, problem);
  } else {
    // The data is synced before the rename; otherwise a crash could leave the final name on a file
    // whose content never reached the disk.
    if (::fchmod(fd, 0600) != 0 || !WriteAll(fd, pem, static_cast<size_t>(pem_len)) ||
        ::fsync(fd) != 0)
      code = FileFailure("write", temp, problem);
    // close runs whatever happened before, and its error counts as a failed write. The test of
    // code keeps the first failure and its message.
    if (::close(fd) != 0 && code == kCryptOk) code = FileFailure("write", temp, problem);
    // rename puts the new file in place in one step and replaces a key already there.
    if (code == kCryptOk && ::rename(temp.c_str(), KeyFile().c_str()) != 0) {
      code = FileFailure("replace", KeyFile(), problem);
    }
    if (code != kCryptOk) ::unlink(temp.c_str());
  }
  BIO_free(bio);  // a secure-heap BIO cleanses as it frees
  if (code != kCryptOk) {
    EVP_PKEY_free(pkey);
    return code;
  }
  // The rename changed an entry of this folder, so the folder is synced as well as the file.
  FsyncFolder(folder_);
  out->reset(new CryptExchangeKey(pkey));
  return kCryptOk;
}

uint32_t CryptContext::GenRandom(uint32_t n, uint8_t* buffer) const {
  if (n == 0) return kCryptOk;
  // RAND_bytes takes an int, so a larger count would turn negative in the cast.
  if (n > 0x7FFFFFFFu) return kNteBadLen;
  return RAND_bytes(buffer, static_cast<int>(n)) == 1 ? kCryptOk : kNteFail;
}

// The copy of the key spares the RSA object's locks (the blinding's above
// all), which every private operation takes.
struct CryptExchangeKey::Unwrapper {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* rsa = nullptr;  // a raw private-key decryption with key
  EVP_MAC_CTX* mac = nullptr;   // HMAC-SHA256
  // TakeUnwrapper may give up halfway and leave members null, which these OpenSSL functions
  // accept.
  ~Unwrapper() {
    EVP_PKEY_CTX_free(rsa);
    EVP_PKEY_free(key);
    EVP_MAC_CTX_free(mac);
  }
};

// Takes over the caller's reference to pkey. If HMAC cannot be fetched the object still exports
// its public key, but ImportSimpleBlob fails with kNteFail.
CryptExchangeKey::CryptExchangeKey(EVP_PKEY* pkey)
    : pkey_(pkey), hmac_(EVP_MAC_fetch(nullptr, "HMAC", nullptr)) {
  if (RAND_bytes(rejection_secret_, sizeof rejection_secret_) != 1) {
    // Without a secret the pseudo-random key would be predictable; an unusable
    // all-zero secret is still constant time, and RAND_bytes failing means the
    // process cannot encrypt anything anyway.
    std::memset(rejection_secret_, 0, sizeof rejection_secret_);
  }
}

CryptExchangeKey::~CryptExchangeKey() {
  {
    MutexLock lock(&spare_mu_);
    // No unwrap may still be running at this point: it would use the key and return its contexts
    // to a list being destroyed.
    spare_.clear();
  }
  EVP_MAC_free(hmac_);
  EVP_PKEY_free(pkey_);
  OPENSSL_cleanse(rejection_secret_, sizeof rejection_secret_);
}

// Hands out a spare, or builds a new one outside the lock so that others need not wait for it. The
// caller has sole use of it until ReturnUnwrapper. Null means a step failed, and what was built so
// far is freed.
std::unique_ptr<CryptExchangeKey::Unwrapper> CryptExchangeKey::TakeUnwrapper() const {
  {
    MutexLock lock(&spare_mu_);
    if (!spare_.empty()) {
      std::unique_ptr<Unwrapper> spare = std::move(spare_.back());
      spare_.pop_back();
      return spare;
    }
  }
  auto made = std::make_unique<Unwrapper>();
  made->key = EVP_PKEY_dup(pkey_);
  if (made->key == nullptr) return nullptr;
  made->rsa = EVP_PKEY_CTX_new_from_pkey(nullptr, made->key, nullptr);
  // Without padding the library returns the raw k-byte block and passes no judgement on it;
  // ImportSimpleBlob checks the padding itself in constant time.
  if (made->rsa == nullptr || EVP_PKEY_decrypt_init(made->rsa) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(made->rsa, RSA_NO_PADDING) != 1) {
    return nullptr;
  }
  char digest[] = "SHA256";
  // The digest is set once and stays with the context, so each use only passes the key to
  // EVP_MAC_init. Length 0 lets OpenSSL measure the string.
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_END};
  made->mac = hmac_ == nullptr ? nullptr : EVP_MAC_CTX_new(hmac_);
  if (made->mac == nullptr || EVP_MAC_CTX_set_params(made->mac, params) != 1) return nullptr;
  return made;
}

// Also used after a failed decryption, since the next unwrap starts its operations anew. The pool
// does not shrink before the destructor.
void CryptExchangeKey::ReturnUnwrapper(std::unique_ptr<Unwrapper> unwrapper) const {
  MutexLock lock(&spare_mu_);
  spare_.push_back(std::move(unwrapper));
}

int CryptExchangeKey::bits() const { return EVP_PKEY_get_bits(pkey_); }

uint32_t CryptExchangeKey::ExportPublicKeyBlob(std::vector<uint8_t>* blob) const {
  blob->clear();
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  uint32_t code = kCryptOk;
  // The blob has a 32-bit field for the exponent, so a longer one cannot be exported.
  if (EVP_PKEY_get_bn_param(pkey_, OSSL_PKEY_PARAM_RSA_N, &n) != 1 ||
      EVP_PKEY_get_bn_param(pkey_, OSSL_PKEY_PARAM_RSA_E, &e) != 1 || BN_num_bits(e) > 32) {
    code = kNteBadKey;
  } else {
    const int bits = EVP_PKEY_get_bits(pkey_);
    const size_t k = static_cast<size_t>(bits) / 8;
    // An 8-byte header, 12 bytes of magic, bit count and exponent, then the modulus: a 2048-bit
    // key gives 20 + 256 = 276 bytes.
    blob->push_back(kPublicKeyBlob);
    blob->push_back(kCurBlobVersion);
    blob->push_back(0);
    blob->push_back(0);
    PutLe32(blob, kCalgRsaKeyx);
    PutLe32(blob, kRsa1Magic);
    PutLe32(blob, static_cast<uint32_t>(bits));
    PutLe32(blob, static_cast<uint32_t>(BN_get_word(e)));
    const size_t at = blob->size();
    blob->resize(at + k);
    // Pads with zeros up to k bytes and fails if the modulus does not fit; the partly built blob
    // is then emptied.
    if (BN_bn2lebinpad(n, blob->data() + at, static_cast<int>(k)) != static_cast<int>(k)) {
      blob->clear();
      code = kNteBadKey;
    }
  }
  BN_free(n);
  BN_free(e);
  return code;
}

uint32_t CryptExchangeKey::ImportSimpleBlob(const uint8_t* blob, size_t len,
                                            std::unique_ptr<Rc4Key>* out) const {
  out->reset();
  const size_t k = static_cast<size_t>(EVP_PKEY_get_size(pkey_));
  // 8 header bytes, 4 for the wrapping algorithm, then one block as long as the modulus: 268 bytes
  // for a 2048-bit key.
  if (blob == nullptr || len != 12 + k) return kNteBadLen;
  if (blob[0] != kSimpleBlob || blob[1] != kCurBlobVersion || blob[2] != 0 || blob[3] != 0)
    return kNteBadType;
  if (GetLe32(blob + 4) != kCalgRc4 || GetLe32(blob + 8) != kCalgRsaKeyx) return kNteBadAlgid;

  // The wrapped key is stored least significant byte first.
  std::vector<uint8_t> cipher(blob + 12, blob + 12 + k);
  // OpenSSL expects the most significant byte first. For k = 256 this swaps byte 0 with 255, and
  // so on up to 127 with 128.
  for (size_t i = 0; i < k / 2; ++i) std::swap(cipher[i], cipher[k - 1 - i]);

  std::unique_ptr<Unwrapper> unwrapper = TakeUnwrapper();
  if (unwrapper == nullptr) return kNteFail;
  std::vector<uint8_t> em(k, 0);
  size_t em_len = k;
  const bool raw_ok =
      EVP_PKEY_decrypt(unwrapper->rsa, em.data(), &em_len, cipher.data(), cipher.size()) == 1 &&
      em_len == k;
  // Fails only for a ciphertext not below the modulus: public knowledge.
  if (!raw_ok) {
    ReturnUnwrapper(std::move(unwrapper));
    return kNteBadData;
  }

  // The key a bad padding yields: a PRF of the ciphertext under our secret.
  uint8_t synthetic[32];
  // Computed for every block that decrypts, before the padding is looked at, so good and bad
  // padding cost the same work. The same ciphertext gives the same key each time while this object
  // lives.
  size_t synthetic_len = 0;
  const bool mac_ok =
      EVP_MAC_init(unwrapper->mac, rejection_secret_, sizeof rejection_secret_, nullptr) == 1 &&
      EVP_MAC_update(unwrapper->mac, cipher.data(), cipher.size()) == 1 &&
      EVP_MAC_final(unwrapper->mac, synthetic, &synthetic_len, sizeof synthetic) == 1 &&
      synthetic_len == sizeof synthetic;
  ReturnUnwrapper(std::move(unwrapper));
  if (!mac_ok) {
    OPENSSL_cleanse(em.data(), em.size());
    OPENSSL_cleanse(synthetic, sizeof synthetic);
    return kNteFail;
  }

  // PKCS#1 v1.5 type 2 with exactly 16 message bytes, checked in constant time.
  uint32_t good = CtEq(em[0], 0) & CtEq(em[1], 2);
  uint32_t found = 0;
  uint32_t zero_index = 0;
  // Runs to the end even after a zero is found, so its length does not depend on the plaintext.
  // ~found lets only the first zero set the index.
  for (size_t i = 2; i < k; ++i) {
    const uint32_t is_zero = CtIsZero(em[i]);
    zero_index = CtSelect(~found & is_zero, static_cast<uint32_t>(i), zero_index);
    found |= is_zero;
  }
  good &= found;
  good &= CtGe(zero_index, 2 + 8);
  // For k = 256 the first zero must be at 239, as 256 - 239 - 1 = 16.
  good &= CtEq(static_cast<uint32_t>(k) - zero_index - 1, kSessionKeyBytes);

  uint8_t key[kSessionKeyBytes];
  // Both candidates are read for each byte and the mask picks one, so no branch depends on good.
  // The first 16 of the 32 synthetic bytes are used.
  for (size_t i = 0; i < kSessionKeyBytes; ++i)
    key[i] = static_cast<uint8_t>(CtSelect(good, em[k - kSessionKeyBytes + i], synthetic[i]));
  out->reset(new Rc4Key(key, sizeof key));
  // The working copies of the key material are wiped before their memory can be reused.
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(synthetic, sizeof synthetic);
  OPENSSL_cleanse(em.data(), em.size());
  return kCryptOk;
}

// The parameter is really a pointer, so the compiler does not check its length: the caller must
// supply 16 readable bytes.
std::unique_ptr<Rc4Key> DeriveRc4Key(const uint8_t digest[16]) {
  return std::make_unique<Rc4Key>(digest, 16);
}

}  // namespace platform

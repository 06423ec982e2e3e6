// RC4 stream cipher. Our own code: OpenSSL keeps RC4 only in its legacy
// provider, which an installation may not load.
//
// Stateless between calls: each Crypt starts from the key's initial state, as
// a final CryptoAPI operation does. A Rc4Key is immutable once built and may be
// used from several threads at once.
#ifndef KVT_PLATFORM_RC4_H_
#define KVT_PLATFORM_RC4_H_

#include <cstddef>
#include <cstdint>

namespace platform {

class Rc4Key {
 public:
  // key_len is 1 to 256 bytes.
  Rc4Key(const uint8_t* key, size_t key_len);
  ~Rc4Key();
  Rc4Key(const Rc4Key&) = delete;
  Rc4Key& operator=(const Rc4Key&) = delete;

  // XORs data with the key stream from its start (encrypts and decrypts alike).
  void Crypt(uint8_t* data, size_t len) const;

 private:
  uint8_t initial_state_[256];
};

}  // namespace platform

#endif  // KVT_PLATFORM_RC4_H_

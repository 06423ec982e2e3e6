/*
 * Builds the 256-byte permutation once from the key, then runs the key stream from a private copy
 * of it on each Crypt, so calls share no changing state. Both the stored state and the copy are
 * wiped after use.
 */
#include "platform/rc4.h"

#include <openssl/crypto.h>

#include <cstring>

namespace platform {

Rc4Key::Rc4Key(const uint8_t* key, size_t key_len) {
  for (int i = 0; i < 256; ++i) initial_state_[i] = static_cast<uint8_t>(i);
  uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    // The key repeats over the 256 steps: with 5 bytes, step 7 uses key[2]. key_len must not be 0,
    // since it is the divisor.
    j = static_cast<uint8_t>(j + initial_state_[i] + key[static_cast<size_t>(i) % key_len]);
    const uint8_t t = initial_state_[i];
    initial_state_[i] = initial_state_[j];
    initial_state_[j] = t;
  }
}

Rc4Key::~Rc4Key() { OPENSSL_cleanse(initial_state_, sizeof initial_state_); }

void Rc4Key::Crypt(uint8_t* data, size_t len) const {
  uint8_t s[256];
  std::memcpy(s, initial_state_, sizeof s);
  uint8_t i = 0, j = 0;
  for (size_t n = 0; n < len; ++n) {
    i = static_cast<uint8_t>(i + 1);
    j = static_cast<uint8_t>(j + s[i]);
    const uint8_t t = s[i];
    s[i] = s[j];
    s[j] = t;
    // The cast wraps the sum to 0..255: 200 + 100 picks s[44].
    data[n] ^= s[static_cast<uint8_t>(s[i] + s[j])];
  }
  OPENSSL_cleanse(s, sizeof s);
}

}  // namespace platform

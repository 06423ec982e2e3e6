// DES (FIPS 46-3) and two-key triple DES (encrypt-decrypt-encrypt with K1, K2,
// K1), block by block, for the card readers' key derivation and data cipher.
//
// Stateless functions over caller-owned buffers; any thread. Key schedules live
// on the caller's stack and are cleansed before return.
#ifndef KVT_CORE_DES_H_
#define KVT_CORE_DES_H_

#include <cstddef>
#include <cstdint>

namespace kvt {

// One 8-byte block under an 8-byte key (parity bits ignored).
void DesEncryptBlock(const uint8_t key[8], const uint8_t in[8], uint8_t out[8]);
void DesDecryptBlock(const uint8_t key[8], const uint8_t in[8], uint8_t out[8]);

// One 8-byte block under a 16-byte key K1 || K2.
void TdesEncryptBlock(const uint8_t key[16], const uint8_t in[8], uint8_t out[8]);
void TdesDecryptBlock(const uint8_t key[16], const uint8_t in[8], uint8_t out[8]);

// Decrypts the whole 8-byte blocks of data in place, CBC with a zero initial
// vector; the len % 8 bytes after the last whole block are left as they are.
void TdesCbcDecryptWholeBlocks(const uint8_t key[16], uint8_t* data, size_t len);

}  // namespace kvt

#endif  // KVT_CORE_DES_H_

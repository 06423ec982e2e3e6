// An encrypting card reader's side of card-data encryption, built directly on
// OpenSSL from ANSI X9.24-1 (DUKPT, data-encryption variant) and two-key
// triple DES in CBC mode with a zero vector, sharing no code with the host.
// Tests use it to build the EncryptedBlock of reader-format requests.
//
// Stateless functions; any thread.
#ifndef KVT_TESTS_PEERS_READER_ENCODER_H_
#define KVT_TESTS_PEERS_READER_ENCODER_H_

#include <array>
#include <cstdint>
#include <string>

namespace reader_peer {

using Key16 = std::array<uint8_t, 16>;
using Ksn10 = std::array<uint8_t, 10>;

// Hex helpers (upper case out; false on odd length or a non-hex character).
bool FromHex(const std::string& hex, uint8_t* out, size_t out_len);
std::string ToHex(const uint8_t* data, size_t len);

// The reader's initial key for a base derivation key and key serial number.
Key16 InitialKey(const Key16& bdk, const Ksn10& ksn);
// The DUKPT transaction key for the KSN's 21-bit counter.
Key16 TransactionKey(const Key16& bdk, const Ksn10& ksn);
// The transaction key with the data-encryption variant and its one-way step.
Key16 DataKey(const Key16& bdk, const Ksn10& ksn);

// Encrypts `clear` as the reader does: whole 8-byte blocks in TDES-CBC with a
// zero vector under the data key; a trailing partial block is left in clear.
// Returns the block as upper-case hex.
std::string EncryptCardData(const std::string& bdk_hex, const std::string& ksn_hex,
                            const std::string& clear);

}  // namespace reader_peer

#endif  // KVT_TESTS_PEERS_READER_ENCODER_H_

// Derived Unique Key Per Transaction (ANSI X9.24-1) for the encrypting card
// readers: the initial key from the base derivation key and the key serial
// number, the transaction key for the serial number's counter, and the
// data-encryption variant the readers encrypt card data with.
//
// Stateless functions over caller-owned buffers; any thread.
#ifndef KVT_CORE_DUKPT_H_
#define KVT_CORE_DUKPT_H_

#include <cstdint>

namespace kvt {

inline constexpr int kKsnBytes = 10;

// The 21-bit transaction counter of a key serial number.
uint32_t DukptCounter(const uint8_t ksn[kKsnBytes]);

// The reader's initial key (IPEK).
void DukptInitialKey(const uint8_t bdk[16], const uint8_t ksn[kKsnBytes], uint8_t ipek[16]);

// The key the reader used for this serial number's counter.
void DukptTransactionKey(const uint8_t ipek[16], const uint8_t ksn[kKsnBytes], uint8_t key[16]);

// The data-encryption key of a transaction key: the data variant, each half
// then encrypted under the variant itself.
void DukptDataKey(const uint8_t transaction_key[16], uint8_t data_key[16]);

}  // namespace kvt

#endif  // KVT_CORE_DUKPT_H_

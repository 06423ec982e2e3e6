// The request intake: turns the raw text of one lane message into a record that
// is ready for the queue (intake state 0), an abort request (1), or marked for
// an immediate error answer (2, with its return code). It reads the framing,
// takes the request key, decrypts the body through the crypto service, splits
// the key=value pairs, checks the keys every request carries, decrypts card
// reader data and hands the pairs to the parser of the request's type.
//
// Runs on the client's connection thread, on that thread's own record, and
// holds no lock of its own; g_CryptoService and g_SettingsStore lock
// themselves. Nothing is logged here.
#ifndef KVT_TRANSACTIONS_INTAKE_H_
#define KVT_TRANSACTIONS_INTAKE_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "transactions/parsers.h"
#include "transactions/transaction.h"

namespace kvt {

// Framing characters of a lane message.

// The port that takes credit requests unless the host configuration sets
// another lane port.
inline constexpr int32_t kCreditListeningPort = 9000;
// The lane port credit requests must arrive on (the configured client port);
// set at start-up before the lane service starts, read by any thread.
void SetCreditListeningPort(int32_t port);
int32_t GetCreditListeningPort();
// What the two above read and write, defined in globals/process_objects.cc.
extern std::atomic<int32_t> g_CreditListeningPort;

// Return codes of the intake.
inline constexpr int32_t kRcAccepted = 1003;
inline constexpr int32_t kRcWeakEncryption = 4004;
inline constexpr int32_t kRcClearTextRequest = 4005;
inline constexpr int32_t kRcOldClient = 4006;
inline constexpr int32_t kRcBadFraming = 4010;
inline constexpr int32_t kRcBadRequestKey = 4011;
inline constexpr int32_t kRcMerchantIdMissing = 4018;
inline constexpr int32_t kRcTStreamMissing = 4019;
inline constexpr int32_t kRcInvoiceNoMissing = 4022;
inline constexpr int32_t kRcRefNoMissing = 4023;
inline constexpr int32_t kRcCreditWrongPort = 4101;
inline constexpr int32_t kRcClientIdMissing = 4201;
inline constexpr int32_t kRcTranTypeBad = 100201;
inline constexpr int32_t kRcTStreamBad = 100221;
inline constexpr int32_t kRcOriginalAuthorizedBad = 100232;
inline constexpr int32_t kRcEncryptedFormatBad = 100252;
inline constexpr int32_t kRcAccountSourceBad = 100253;
inline constexpr int32_t kRcEncryptedBlockMissing = 100254;
inline constexpr int32_t kRcEncryptedKeyMissing = 100255;

// The whole intake. `tran` is a new record whose ListeningPort is set; the
// results are its intake state, return code, tran code and request fields.
void ParseRequest(CTransaction* tran, const std::string& text);

// Framing, mode character, key block and decryption of RequestBody.
void PreprocessRequest(CTransaction* tran);

// DispatchRequest when the intake state is 0; a request that then has no tran
// code becomes an error answer (intake state 2).
void ProcessRequest(CTransaction* tran);

// The key=value split, the common keys, reader card data and the parser.
void DispatchRequest(CTransaction* tran);

// Empties the request key; then, when `text` holds a DC1 and a later DC2, the
// key becomes the text between them and the span DC1..DC2 is cut from `text`.
bool ExtractRequestKey(CTransaction* tran, std::string* text);

// Decrypts a hex body with the record's request key. False for an empty or
// odd-length key, or when the crypto service refuses.
bool DecryptWithRequestKey(const CTransaction& tran, const std::string& hex, std::string* out);

// Encrypts an answer with the record's request key into hex. The same
// refusals as DecryptWithRequestKey.
bool EncryptWithRequestKey(const CTransaction& tran, std::string* out_hex,
                           const std::string& plain);

// The pairs of a decrypted body: split at FS, each pair at its first '=';
// pairs without '=' are dropped and a later duplicate key wins.
CRequestMap SplitRequestPairs(const std::string& body);

}  // namespace kvt

#endif  // KVT_TRANSACTIONS_INTAKE_H_

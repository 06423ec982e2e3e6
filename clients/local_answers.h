// The answers the host gives itself, without the gateway: the "Queued"
// acknowledgement, the server version, the payment types the merchant takes and
// the EMV parameters a chip lane needs after an offline decline.
//
// Any thread, on the caller's own record; the settings store and the crypto
// service lock themselves.
#ifndef KVT_CLIENTS_LOCAL_ANSWERS_H_
#define KVT_CLIENTS_LOCAL_ANSWERS_H_

#include <string>
#include <string_view>

#include "core/constants.h"
#include "transactions/transaction.h"

namespace kvt {

inline constexpr int32_t kRcServerVersion = 500000;
inline constexpr int32_t kRcParamsAnswer = 500001;

// "Queued:045:<count>" in a whole CmdResponse document, framed in clear.
std::string BuildQueuedAck(const CTransaction& tran, int queued_count);

// Each builds its document, encrypts it with the request key and frames it
// with '2'. When the encryption fails the record's intake state becomes 2 and
// the clear 4020 answer comes back instead.
std::string BuildServerVersionReply(CTransaction& tran, std::string_view serial_no);
// The payment types by parameter 11.
std::string BuildParamsReply(CTransaction& tran);
// The EMV parameter set of the RID in the first 10 characters of EMVAppID.
std::string BuildOfflineDeclineReply(CTransaction& tran);

}  // namespace kvt

#endif  // KVT_CLIENTS_LOCAL_ANSWERS_H_

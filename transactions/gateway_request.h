// The form body posted to the BluePay gateway for one validated transaction:
// URL-encoded name=value pairs opened by an MD5 seal (TAMPER_PROOF_SEAL) over
// the merchant's secret key and the values that decide the request.
//
// The body and the seal input carry card data and the secret key: nothing here
// logs, and callers must never log either.
//
// Threads: runs on the gateway processing thread, on the dispatcher's own copy
// of the record. Reads a copy of the merchant parameters (the settings store
// takes its own lock for that); takes no lock itself.
#ifndef KVT_TRANSACTIONS_GATEWAY_REQUEST_H_
#define KVT_TRANSACTIONS_GATEWAY_REQUEST_H_

#include <map>
#include <string>
#include <string_view>

#include "transactions/transaction.h"

namespace kvt {

// Sent as MODE and sealed.
inline constexpr std::string_view kGatewayMode = "LIVE";
// Sent as EMV_VERSION.
inline constexpr std::string_view kEmvVersion = "17.02";

// Chooses the form by the tran code and replaces the record's gateway request
// body with it. Code 21 is only marked for the local parameter download. False,
// with nothing changed, for a code that has no gateway form.
bool BuildHostRequest(CTransaction& tran);

// The form builders. Each replaces the gateway request body and returns true.
// The credit builder hands voids, captures and adjustments to the type-taking
// builders; the EMV builder hands on voids and captures.
bool BuildCreditRequest(CTransaction& tran);
bool BuildCaptureRequest(CTransaction& tran, std::string_view transaction_type);
bool BuildVoidRequest(CTransaction& tran, std::string_view transaction_type);
bool BuildUpdateRequest(CTransaction& tran, std::string_view transaction_type);
bool BuildEmvVoidRequest(CTransaction& tran);
bool BuildDebitRequest(CTransaction& tran);
bool BuildAchRequest(CTransaction& tran);
bool BuildEmvCreditRequest(CTransaction& tran);

// Letters and digits pass, a space becomes '+', every other byte "%xx" in
// lower-case hex ('.' included).
std::string FormEncode(std::string_view text);

// The hex TLV list of the record's EMVData for the gateway, tags in the fixed
// order the gateway expects.
std::string BuildEmvTlv(const CTransaction& tran);

// One tag's TLV item from the chip-data pairs: empty when the value is absent,
// empty, of odd length, or longer than 255 bytes (a value of 128 to 255 bytes
// takes the long-form length "81" + one byte).
std::string AppendEmvTag(const std::map<std::string, std::string>& pairs, const std::string& tag);

// The routing and account numbers of a check, cut from its raw MICR line.
struct AchNumbers {
  std::string routing;
  std::string account;
};
AchNumbers CutAchNumbers(std::string_view raw_toad);

}  // namespace kvt

#endif  // KVT_TRANSACTIONS_GATEWAY_REQUEST_H_

// The per-type request parsers: each maps TranCode to a transaction code,
// checks the fields its type needs in a fixed order, converts amounts to cents,
// takes the account number and expiry from track 2, classifies the card and
// fills the record's request members.
//
// A parser either accepts (sets TranCode, TranName and returns true) or refuses
// at its first failed check (sets ReturnCode, leaves TranCode 0, returns false).
// They run on the client's connection thread on that thread's own record and
// take no lock of their own; the settings store locks itself.
#ifndef KVT_TRANSACTIONS_PARSERS_H_
#define KVT_TRANSACTIONS_PARSERS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "transactions/transaction.h"

namespace kvt {

// The request's key=value pairs. Keys are compared exactly.
using CRequestMap = std::map<std::string, std::string, std::less<>>;

// Return codes of the parsers.
inline constexpr int32_t kRcAcctNoMissing = 100204;
inline constexpr int32_t kRcExpDateBad = 100205;
inline constexpr int32_t kRcAuthCodeMissing = 100206;
inline constexpr int32_t kRcRefNoEmpty = 100207;
inline constexpr int32_t kRcTotalNotPositive = 100208;
inline constexpr int32_t kRcCashBackBad = 100209;
inline constexpr int32_t kRcGratuityBad = 100210;
inline constexpr int32_t kRcPurchaseBad = 100211;
inline constexpr int32_t kRcTrack2Bad = 100212;
inline constexpr int32_t kRcPinBlockBad = 100213;
inline constexpr int32_t kRcDervdKeyBad = 100214;
inline constexpr int32_t kRcStateCodeBad = 100215;
inline constexpr int32_t kRcTranCodeBad = 100219;
inline constexpr int32_t kRcMicrNotReader = 100224;
inline constexpr int32_t kRcDriversLicenseBad = 100225;
inline constexpr int32_t kRcCardTypeBad = 100228;
inline constexpr int32_t kRcTaxBad = 100230;
inline constexpr int32_t kRcRecordNoMissing = 100231;
inline constexpr int32_t kRcEmvEntrySourceMissing = 100245;
inline constexpr int32_t kRcOriginalTranCodeBad = 100246;
inline constexpr int32_t kRcRawToadBad = 100286;
inline constexpr int32_t kRcCheckDigitFailed = 4017;
inline constexpr int32_t kRcMicrMissing = 4038;
inline constexpr int32_t kRcCardTypeOther = 4040;

// Card type of a record that carries no card (by-record-number requests).
inline constexpr Word kCardUndetermined = "UNDETERMINED";

// TranType "Credit": codes 1-9, and 10-12 through ParseRecordNoTran.
bool ParseCreditTran(CTransaction* tran, const CRequestMap& map);
// Credit by the gateway's record number, code 10, 11 or 12. No card data.
bool ParseRecordNoTran(CTransaction* tran, const CRequestMap& map, int32_t code);
// TranType "Debit": codes 13, 14.
bool ParseDebitTran(CTransaction* tran, const CRequestMap& map);
// TranType "EMVCredit": the chip fields first, then ParseEmvTran (23-29, 31-33).
bool ParseEmvFields(CTransaction* tran, const CRequestMap& map);
bool ParseEmvTran(CTransaction* tran, const CRequestMap& map);
// TranType "ECheck": codes 39, 40.
bool ParseCheckTran(CTransaction* tran, const CRequestMap& map);
// TStream "Admin": codes 21, 37, 38.
bool ParseAdminTran(CTransaction* tran, const CRequestMap& map);

// The value of `key`, or null when it is absent (a present key may be empty).
const std::string* FindValue(const CRequestMap& map, std::string_view key);

// The value of `key`, or empty text when it is absent.
std::string LookupOrEmpty(const CRequestMap& map, std::string_view key);

// An amount text as cents: empty counts as ".00"; every '.', '-' and '+' is
// removed, the rest kept ("0.05" gives "005").
std::string AmountToCentsText(std::string_view amount);

// "AMEX", "VISA", "M/C", "DCVR" or "OTHER" from the number's prefix and length.
std::string CardTypeFromPan(std::string_view pan);

}  // namespace kvt

#endif  // KVT_TRANSACTIONS_PARSERS_H_

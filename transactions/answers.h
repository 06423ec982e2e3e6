// The answers that end a lane's transaction, and the table of return codes
// with their texts that every other unit points to.
//
// Three kinds of answer: the error answer (a whole CmdResponse document from
// "Server", status Error, sent in clear), the transaction answer (CmdResponse
// from "Processor" and a TranResponse section with the card data masked) and
// the administrative answer (the EMV parameter download body in place of
// TranResponse); the last two are encrypted with the request key.
//
// Threads: the operations on a record run on the connection thread that owns
// that record (its own copy); the table and the masks are constant and pure.
// Log and the crypto service lock themselves; nothing here takes a lock.
#ifndef KVT_TRANSACTIONS_ANSWERS_H_
#define KVT_TRANSACTIONS_ANSWERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "transactions/transaction.h"

namespace kvt {

// Return codes this module sets itself.
inline constexpr int32_t kRcGatewayError = 4003;
inline constexpr int32_t kRcCannotEncrypt = 4020;
inline constexpr int32_t kRcUndefined = 8888;

// Field codes show their text after this prefix.
inline constexpr std::string_view kInvalidFieldPrefix = "Invalid Field - ";
inline constexpr int32_t kFirstFieldCode = 100201;
inline constexpr int32_t kLastFieldCode = 100286;

inline constexpr std::string_view kCannotEncryptText =
    "Internal Server Error! Could Not Encrypt Response CALL PROVIDER.";
inline constexpr std::string_view kUndefinedText = "Error to be defined.";

// The table's text of a code, without the field prefix; nullopt for a code
// without a row. 4003 has a row with an empty text: its text is the record's
// gateway error text.
std::optional<std::string_view> FindReturnCodeText(int32_t code);

// The text an error answer shows for a code: the field prefix for the field
// codes, the gateway error text for 4003, "Error to be defined." without a row.
std::string ReturnCodeMessage(int32_t code, std::string_view gateway_error_text);

// Every character but the last four becomes 'X'; four or fewer stay as they are.
std::string MaskAcctNo(std::string_view text);

// As many 'X' as the text has characters.
std::string MaskExpDate(std::string_view text);

// The error answer for the record's return code (8888 replaces a code without
// a row in the record); sets intake state 2, stores the answer framed in clear
// and returns the framed text.
std::string BuildErrorResponse(CTransaction& tran);

// The plain transaction or administrative answer document.
std::string BuildRStreamResponse(CTransaction& tran);

// The TranResponse section. Right-trims the reply AuthCode, AVSResult and
// CVVResult in the record (a PreAuthCapture without an authorisation code from
// the gateway reports the request's).
std::string BuildTranResponse(CTransaction& tran);

// Finishes the record's answer by its intake state: 0 builds, logs, encrypts
// and frames with '2' (a clear 4020 answer, intake state 2, when encryption
// fails); 2 frames `error_document` in clear; any other state leaves the
// framed answer as it is. Returns a copy of the framed answer.
std::string FinalizeResponse(CTransaction& tran, const std::string& error_document);

// Finishes a record copied from the recent-approvals cache: false, nothing
// changed, unless its processing state is 8 and its intake state 0.
bool FinalizeDuplicateResponse(CTransaction& tran);

}  // namespace kvt

#endif  // KVT_TRANSACTIONS_ANSWERS_H_

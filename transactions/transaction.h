// CTransaction: the one record that carries a lane request from intake through
// the queue and the gateway to the answer, and the transaction code table.
//
// The record is a plain value with no lock: every member is owned (texts,
// integers, flags, the EMV lists element by element), so a copy shares nothing
// with its source. Each instance belongs to one thread at a time; a hand-over
// between threads is always a whole copy. Amount members hold whole cents as
// decimal digit texts ("1234" for 12.34 dollars).
//
// The members are public: the intake, the parsers, the stores, the gateway
// link and the answer builders each read and write the ones they own.
#ifndef KVT_TRANSACTIONS_TRANSACTION_H_
#define KVT_TRANSACTIONS_TRANSACTION_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/constants.h"
#include "transactions/emv_types.h"

namespace kvt {

// Intake state: what the intake made of the message.
inline constexpr int32_t kIntakeParsed = 0;  // decrypted and carries a tran code
inline constexpr int32_t kIntakeAbort = 1;   // mode 'A': cancel this client's queued requests
inline constexpr int32_t kIntakeError = 2;   // refused: answered at once, in clear

// Processing state: where the record is on its way. 4 is not used.
inline constexpr int32_t kProcNew = 0;
inline constexpr int32_t kProcQueued = 1;
inline constexpr int32_t kProcDispatched = 2;
inline constexpr int32_t kProcCancelled = 3;      // by an abort request of the same client
inline constexpr int32_t kProcGatewayError = 5;   // HostReply.GatewayErrorText says why
inline constexpr int32_t kProcNotDispatched = 6;  // no worker ticket (4027) or thread (4024)
inline constexpr int32_t kProcAnswered = 7;
inline constexpr int32_t kProcReplyIn = 8;  // also the EMV download, which needs no gateway

// Request kind.
inline constexpr int32_t kRequestGateway = 0;
inline constexpr int32_t kRequestEmvDownload = 1;

// Return code of a new record, before any intake.
inline constexpr int32_t kReturnCodeNew = 1000;

// Transaction codes. The gaps (15-20, 22, 30, 34-36) are never assigned.
inline constexpr int32_t kTranNone = 0;
inline constexpr int32_t kTranCreditSale = 1;
inline constexpr int32_t kTranCreditReturn = 2;
inline constexpr int32_t kTranCreditVoidSale = 3;
inline constexpr int32_t kTranCreditVoidReturn = 4;
inline constexpr int32_t kTranCreditVoiceAuth = 5;
inline constexpr int32_t kTranCreditPreAuth = 6;
inline constexpr int32_t kTranCreditPreAuthCapture = 7;
inline constexpr int32_t kTranCreditAdjust = 8;
inline constexpr int32_t kTranCreditZeroAuth = 9;
inline constexpr int32_t kTranCreditVoidSaleByRecordNo = 10;
inline constexpr int32_t kTranCreditVoidReturnByRecordNo = 11;
inline constexpr int32_t kTranCreditAdjustByRecordNo = 12;
inline constexpr int32_t kTranDebitSale = 13;
inline constexpr int32_t kTranDebitReturn = 14;
inline constexpr int32_t kTranEmvParamDownload = 21;
inline constexpr int32_t kTranEmvSale = 23;
inline constexpr int32_t kTranEmvReturn = 24;
inline constexpr int32_t kTranEmvVoidSale = 25;
inline constexpr int32_t kTranEmvVoidReturn = 26;
inline constexpr int32_t kTranEmvVoiceAuth = 27;
inline constexpr int32_t kTranEmvAdjust = 28;
inline constexpr int32_t kTranEmvZeroAuth = 29;
inline constexpr int32_t kTranEmvOfflineDeclinedSale = 31;
inline constexpr int32_t kTranEmvChipOverrideSale = 32;
inline constexpr int32_t kTranEmvTimeoutReversal = 33;
inline constexpr int32_t kTranServerVersion = 37;
inline constexpr int32_t kTranGetHalvoraParms = 38;
inline constexpr int32_t kTranCheckSale = 39;
inline constexpr int32_t kTranCheckVoidSale = 40;

// One row of the code table: the TranType (for administrative requests the
// TStream "Admin") and the exact TranCode text that select the code; the
// TranCode text is also the code's name.
struct TranCodeEntry {
  int32_t code;
  Word tran_type;
  Word name;
};

inline constexpr TranCodeEntry kTranCodeTable[] = {
    {kTranCreditSale, kTranTypeCredit, kTranCodeSale},
    {kTranCreditReturn, kTranTypeCredit, kTranCodeReturn},
    {kTranCreditVoidSale, kTranTypeCredit, kTranCodeVoidSale},
    {kTranCreditVoidReturn, kTranTypeCredit, kTranCodeVoidReturn},
    {kTranCreditVoiceAuth, kTranTypeCredit, kTranCodeVoiceAuth},
    {kTranCreditPreAuth, kTranTypeCredit, kTranCodePreAuth},
    {kTranCreditPreAuthCapture, kTranTypeCredit, kTranCodePreAuthCapture},
    {kTranCreditAdjust, kTranTypeCredit, kTranCodeAdjust},
    {kTranCreditZeroAuth, kTranTypeCredit, kTranCodeZeroAuth},
    {kTranCreditVoidSaleByRecordNo, kTranTypeCredit, kTranCodeVoidSaleByRecordNo},
    {kTranCreditVoidReturnByRecordNo, kTranTypeCredit, kTranCodeVoidReturnByRecordNo},
    {kTranCreditAdjustByRecordNo, kTranTypeCredit, kTranCodeAdjustByRecordNo},
    {kTranDebitSale, kTranTypeDebit, kTranCodeSale},
    {kTranDebitReturn, kTranTypeDebit, kTranCodeReturn},
    {kTranEmvParamDownload, kTStreamAdmin, kTranCodeEMVParamDownload},
    {kTranEmvSale, kTranTypeEMVCredit, kTranCodeEMVSale},
    {kTranEmvReturn, kTranTypeEMVCredit, kTranCodeEMVReturn},
    {kTranEmvVoidSale, kTranTypeEMVCredit, kTranCodeEMVVoidSale},
    {kTranEmvVoidReturn, kTranTypeEMVCredit, kTranCodeEMVVoidReturn},
    {kTranEmvVoiceAuth, kTranTypeEMVCredit, kTranCodeEMVVoiceAuth},
    {kTranEmvAdjust, kTranTypeEMVCredit, kTranCodeEMVAdjust},
    {kTranEmvZeroAuth, kTranTypeEMVCredit, kTranCodeEMVZeroAuth},
    {kTranEmvOfflineDeclinedSale, kTranTypeEMVCredit, kTranCodeEMVOfflineDeclinedSale},
    {kTranEmvChipOverrideSale, kTranTypeEMVCredit, kTranCodeEMVChipOverrideSale},
    {kTranEmvTimeoutReversal, kTranTypeEMVCredit, kTranCodeEMVTimeoutReversal},
    {kTranServerVersion, kTStreamAdmin, kTranCodeServerVersion},
    {kTranGetHalvoraParms, kTStreamAdmin, kTranCodeGetHalvoraParms},
    {kTranCheckSale, kTranTypeECheck, kTranCodeSale},
    {kTranCheckVoidSale, kTranTypeECheck, kTranCodeVoidSale}};

// The name of a code of the table; "INVALID" for any other number, 0 included.
// Stateless; any thread.
std::string TranCodeName(int32_t code);

// A zero-amount authorisation, by card or by chip: it only checks the card, so
// it is never captured.
inline constexpr bool IsZeroAuth(int32_t code) {
  return code == kTranCreditZeroAuth || code == kTranEmvZeroAuth;
}

// The code that TranType and TranCode select; kTranNone when the pair is not
// in the table. Exact, case-sensitive comparison.
int32_t TranCodeFor(std::string_view tran_type, std::string_view tran_code);

// The reply part of the record: what the gateway (or the local EMV download)
// answered.
struct CHostReply {
  bool ApprovedFlag = false;
  bool CapturedFlag = false;
  bool SuccessFlag = false;        // an administrative request succeeded
  std::string GatewayRequestBody;  // the form body posted to the gateway
  std::string RawReply;            // the Location: value of the redirect
  std::string AuthCode;
  std::string RefNo;             // the gateway's RRNO
  std::string GatewayErrorText;  // why the exchange failed
  std::string TextResponse;
  std::string RecordNo;  // the gateway's RRNO
  std::string CVVResult;
  std::string EMVResult;  // upper case
  std::string AVSResult;
  std::string AdminText;         // "SUCCESS" for an administrative answer
  CEmvParamLists EmvParamLists;  // filled only by an EMV parameter download

  bool operator==(const CHostReply&) const = default;
};

class CTransaction {
 public:
  CTransaction() = default;
  CTransaction(const CTransaction&) = default;
  CTransaction& operator=(const CTransaction&) = default;
  CTransaction(CTransaction&&) = default;
  CTransaction& operator=(CTransaction&&) = default;
  ~CTransaction() = default;

  std::string GetClientAddress() const { return ClientLabel; }
  std::string GetResponse() const { return Response; }
  std::string GetRequestBody() const { return RequestBody; }
  std::string GetRequestKey() const { return RequestKey; }
  void SetRequestKey(const std::string& key) { RequestKey = key; }

  bool operator==(const CTransaction&) const = default;

  // Request framing and state.
  std::string RequestKey;   // hex between DC1 and DC2: the wrapped session key
  std::string TStream;      // "Transaction" or "Admin"
  std::string TraceText;    // before the first FS; echoed as UserTraceData
  std::string RequestBody;  // raw text, then the decrypted key=value text
  std::string Response;     // the complete framed answer
  int32_t ReturnCode = kReturnCodeNew;
  int32_t TranCode = kTranNone;
  std::string TranName = "INVALID";  // TranCodeName(TranCode)
  int32_t RequestKind = kRequestGateway;
  int32_t ProcessingState = kProcNew;
  int32_t IntakeState = kIntakeError;

  // Request fields.
  std::string AuthCode;     // at most 6 characters
  std::string RefNo;        // at most 16 characters
  std::string InvoiceNo;    // at most 25 characters
  std::string ClientLabel;  // "%s:%04d" of the connection
  std::string AcctNo;
  std::string ExpDate;  // MMYY
  std::string Track2;
  std::string CardType;  // "AMEX", "VISA", ..., "UNDETERMINED"
  std::string RawTOAD;   // MICR line, at most 80 characters
  std::string PINBlock;  // 16 hex characters
  std::string DervdKey;  // key serial number of the PIN block
  std::string Address;
  std::string Zip;
  std::string CVVData;
  std::string EMVAppID;    // first 10 characters are the RID
  std::string MerchantID;  // always parameter 1, never the lane's value
  std::string Total;       // cents
  std::string CashBack;    // cents
  std::string Gratuity;    // cents
  std::string Purchase;    // cents
  std::string Tax;         // cents
  std::string RecordNo;    // the gateway's record number of an earlier transaction
  std::string EMVData;     // tag:value pairs separated by '|'
  std::string EMVEntrySource;
  bool SwipedFlag = false;             // card data came as Track2 (check: MICR by reader)
  bool AvsFlag = false;                // a non-empty Zip was sent
  bool DuplicateOverrideFlag = false;  // Duplicate=Override
  bool CvvFlag = false;                // CVVData was sent
  bool TaxFlag = false;                // Tax goes to the gateway
  bool ContactlessFlag = false;        // AccountSource=Contactless
  bool PartialApprovalFlag = false;    // PartialAuth=Allow
  bool GatewayEncryptedFlag = false;   // EncryptedFormat=BluePay: the gateway decrypts
  std::string EncryptedBlock;          // the reader's block, for the gateway
  std::string KeySerialNumber;         // piece 1 of EncryptedKey
  std::string OperatorID;              // at most 20 characters
  std::string Memo;                    // at most 40 characters
  std::string PinPadSerialNo;

  CHostReply HostReply;

  int32_t SequenceNumber = -1;  // the queue's number, 1..999999
  int32_t ListeningPort = -1;   // port of the server that received the request
};

}  // namespace kvt

#endif  // KVT_TRANSACTIONS_TRANSACTION_H_

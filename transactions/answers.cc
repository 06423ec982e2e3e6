/*
 * Turns a finished or refused transaction record into the framed text sent back to the lane. A
 * parsed record gets an RStream document, which is logged, encrypted with the request's key and
 * framed; a record in the error state gets a clear error document built from the return code
 * table. IntakeState decides between the two, and the result is left in tran.Response. Building an
 * answer also changes the record: unknown return codes are replaced, reply fields are trimmed, and
 * a failed encryption moves the record to the error state.
 */
#include "transactions/answers.h"

#include <algorithm>
#include <iterator>

#include "core/amount.h"
#include "core/framing.h"
#include "core/log.h"
#include "core/text_util.h"
#include "transactions/cmd_response.h"
#include "transactions/emv_download.h"
#include "transactions/intake.h"

namespace kvt {

namespace {

// The texts are string literals, so a view returned by FindReturnCodeText stays valid for the
// whole run.
struct ReturnCodeRow {
  int32_t code;
  std::string_view text;
};

// Sorted by code. The texts are the lanes' own, trailing blanks included.
constexpr ReturnCodeRow kReturnCodes[] = {
    {100, "Card Type Not Accepted"},
    {1001, "General Failure."},
    {1003, "Invalid Command Format."},
    {1004, "Insufficient Fields "},
    {1006, "BluePay API Not Initialized."},
    {1007, "Timeout on Response"},
    {1010, "User Abort."},
    {1011, "Empty command string."},
    {1500, "Database Error."},
    {4001, "BluePay Response Length Error(too short)."},
    {4002, "Unable to parse response from BluePay(Tran Type not distinguishable)."},
    {4003, ""},  // the record's gateway error text
    {4004, "Weak Encryption Request NOT supported."},
    {4005, "Clear Text Request NOT supported."},
    {4006, "Old Client NOT Supported"},
    {4010, "Unrecognized Request Format."},
    {4011, "Error occured while decrypting request."},
    {4012, "Debit Transactions CANNOT be voided."},
    {4013, "Record Already Voided."},
    {4014, "Record NOT FOUND."},
    {4015, "Batch Settlement in Progress."},
    {4016, "NO records found!"},
    {4017, "Invalid Check Digit. Check Acct Number."},
    {4018, "Merchant ID Missing."},
    {4019, "TStream Type Missing."},
    {4020, "Internal Server Error! Could Not Encrypt Response CALL PROVIDER."},
    {4021, "Merchant Category MUST BE restaurant to process this request."},
    {4022, "Invoice Number Missing."},
    {4023, "Reference Number Missing."},
    {4024, "Internal Server Error - Auth Thread Failed to Start Retry Trans/Restart Halvora!"},
    {4026, "EBT Transacations Cannot be modified."},
    {4027, "Halvora is Being Requested to ShutDown Restart Halvora!"},
    {4030, "Pin Pad Serial Number Missing"},
    {4038, "Data MUST BE MICR ID."},
    {4039, "Merchant Category does not support this Transaction!"},
    {4040, "Only Major Credit Cards Accepted."},
    {4041, "Reference Number Does Not Match Transaction."},
    {4042, "Acquirer Reference Data Missing."},
    {4101, "This TranType MUST BE sent to Port 9000."},
    {4102, "This TranType MUST BE sent to Port 9100."},
    {4201, "DEROVezurO Upgrade Required"},
    {8888, "Error to be defined."},
    {100201, "Transaction Type"},
    {100202, "Operator Id"},
    {100203, "Memo"},
    {100204, "Account Number"},
    {100205, "Expiration Date"},
    {100206, "Auth Code"},
    {100207, "Reference Number"},
    {100208, "Auth Amount"},
    {100209, "Cash Back Amount"},
    {100210, "Gratuity Amount"},
    {100211, "Purchase Amount"},
    {100212, "Mag Stripe"},
    {100213, "Pin Block"},
    {100214, "DervdKey"},
    {100215, "State Code"},
    {100216, "Date of Birth"},
    {100217, "CheckType"},
    {100218, "Routing #"},
    {100219, "Invalid TranCode."},
    {100220, "Merchant ID."},
    {100221, "TStream Type."},
    {100222, "Batch Number"},
    {100223, "Batch Item Count."},
    {100224, "MICR Input Type"},
    {100225, "Driver's License"},
    {100226, "Sequence Number"},
    {100228, "Card Type"},
    {100229, "Voucher No"},
    {100230, "Tax Amount"},
    {100231, "Record Number"},
    {100232, "Original Authorized Amount"},
    {100233, "Account Selection"},
    {100234, "Sequence Number"},
    {100239, "Item Code"},
    {100240, "Item Quantity"},
    {100241, "Unit Cost"},
    {100242, "TerminalID"},
    {100243, "Pin Pad Serial Number"},
    {100244, "Total Item Cost"},
    {100245, "EMV Entry Data Source"},
    {100246, "Invalid Original TranCode."},
    {100248, "Prescription Amount"},
    {100249, "Vision Amount"},
    {100250, "Dental Amount"},
    {100251, "Clinical/Other Amount"},
    {100252, "Encrypted Format"},
    {100253, "Account Source"},
    {100254, "Encrypted Block"},
    {100255, "Encrypted Key"},
    {100286, "Raw TOAD."}};

constexpr std::string_view kDocumentStart = "<?xml version=\"1.0\"?>\r\n<RStream>\r\n";
constexpr std::string_view kDocumentEnd = "</RStream>\r\n";

// Explicit comparisons do not depend on the locale and are well defined for negative char values,
// unlike isspace.
bool IsTrimmedSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Moves end back over trailing blanks, then cuts once: "AB \r\n" goes from 5 characters to 2, and
// a text of blanks becomes empty.
void TrimRight(std::string* text) {
  size_t end = text->size();
  while (end > 0 && IsTrimmedSpace((*text)[end - 1])) --end;
  text->resize(end);
}

void AppendElement(std::string* out, std::string_view name, std::string_view value, int tabs) {
  out->append(XmlElement(name, value, tabs, true));
}

// The clear 4020 answer for an answer that could not be encrypted.
std::string CannotEncryptDocument(const CTransaction& tran) {
  CCmdResponse response;
  return response.BuildResponseDocument(kRcCannotEncrypt, "E", kCannotEncryptText, tran.TraceText,
                                        "");
}

// Builds, logs, encrypts and frames the answer of a parsed record.
void FinishParsed(CTransaction& tran, bool duplicate) {
  // The clear text is built once and used for both the log and the encryption. What
  // BuildTranResponse masks is therefore masked in the log as well, and a field added there shows
  // up in both.
  const std::string plain = BuildRStreamResponse(tran);
  if (duplicate) {
    Log(GetLogger(), "Duplicate Response Built [%s] for %s", plain.c_str(),
        tran.ClientLabel.c_str());
  } else {
    Log(GetLogger(), "Response Built [%s] for %s", plain.c_str(), tran.ClientLabel.c_str());
  }
  std::string hex;
  if (EncryptWithRequestKey(tran, &hex, plain)) {
    tran.Response = FrameMessage(hex, true);
    return;
  }
  // Leaves the parsed state, so FinalizeDuplicateResponse turns this record down while it stays
  // so. The fallback document goes out in clear, framed with false where the encrypted one has
  // true.
  tran.IntakeState = kIntakeError;
  tran.Response = FrameMessage(CannotEncryptDocument(tran), false);
}

}  // namespace

std::optional<std::string_view> FindReturnCodeText(int32_t code) {
  const auto* end = std::end(kReturnCodes);
  // The binary search relies on the table's order: a row out of place could make codes unfindable.
  // It stops at the first code not below the one sought, so 4025 lands on the row for 4026 and the
  // comparison below rejects it.
  const auto* row = std::lower_bound(std::begin(kReturnCodes), end, code,
                                     [](const ReturnCodeRow& r, int32_t c) { return r.code < c; });
  if (row == end || row->code != code) return std::nullopt;
  return row->text;
}

std::string ReturnCodeMessage(int32_t code, std::string_view gateway_error_text) {
  const std::optional<std::string_view> found = FindReturnCodeText(code);
  // This comes before the gateway error case, so that code needs its table row even though the
  // row's text is not used; without it the gateway's own text would be lost.
  if (!found) return std::string(kUndefinedText);
  std::string text(code == kRcGatewayError ? gateway_error_text : *found);
  // Rows in this range hold just a field's name, which the prefix turns into a full message.
  if (code >= kFirstFieldCode && code <= kLastFieldCode) {
    text.insert(0, kInvalidFieldPrefix);
  }
  return text;
}

std::string MaskAcctNo(std::string_view text) {
  std::string masked(text);
  // Returns texts of up to four characters unchanged, which also keeps end() - 4 within the
  // string. A 16-digit number becomes twelve X's and its last four digits.
  if (masked.size() <= 4) return masked;
  std::fill(masked.begin(), masked.end() - 4, 'X');
  return masked;
}

// Keeps the length, so "1225" becomes "XXXX" and an empty date stays empty.
std::string MaskExpDate(std::string_view text) { return std::string(text.size(), 'X'); }

std::string BuildErrorResponse(CTransaction& tran) {
  // A code without a table row is replaced in the record itself, so the code sent and its text
  // agree.
  if (!FindReturnCodeText(tran.ReturnCode)) tran.ReturnCode = kRcUndefined;
  const std::string text = ReturnCodeMessage(tran.ReturnCode, tran.HostReply.GatewayErrorText);
  // Must be set before FinalizeResponse: a record still marked as parsed would get a transaction
  // answer there, and this document would be ignored.
  tran.IntakeState = kIntakeError;
  CCmdResponse response;
  const std::string document =
      response.BuildResponseDocument(tran.ReturnCode, "E", text, tran.TraceText, "");
  return FinalizeResponse(tran, document);
}

std::string BuildRStreamResponse(CTransaction& tran) {
  std::string out(kDocumentStart);
  CCmdResponse response;
  response.ResponseOrigin = std::string(kOriginProcessor);
  const CHostReply& reply = tran.HostReply;
  // Admin requests report success or error (S/E) and carry the EMV parameter download; other
  // streams report approved or declined (A/D) and carry the transaction block. Both pass code 0,
  // since a declined transaction is still a completed exchange.
  if (tran.TStream == kTStreamAdmin) {
    out.append(response.BuildResponseFragment(0, reply.SuccessFlag ? "S" : "E", reply.AdminText,
                                              tran.TraceText, ""));
    out.append(BuildEmvParamDownload(tran));
  } else {
    out.append(response.BuildResponseFragment(0, reply.ApprovedFlag ? "A" : "D", reply.TextResponse,
                                              tran.TraceText, ""));
    out.append(BuildTranResponse(tran));
  }
  out.append(kDocumentEnd);
  return out;
}

// Writes the trimmed and filled-in values back to the reply, so tran is changed. Building the
// answer again, as for a duplicate, starts from those values and trims nothing further.
std::string BuildTranResponse(CTransaction& tran) {
  CHostReply& reply = tran.HostReply;
  if (tran.TranCode == kTranCreditPreAuthCapture) {
    // Tests a copy for blanks: a capture whose reply has no authorisation code, or only spaces,
    // reports the code held in the record instead. The trim below then applies to whichever was
    // chosen.
    std::string trimmed = reply.AuthCode;
    TrimRight(&trimmed);
    if (trimmed.empty()) reply.AuthCode = tran.AuthCode;
  }
  TrimRight(&reply.AuthCode);
  TrimRight(&reply.AVSResult);
  TrimRight(&reply.CVVResult);

  std::string out = "\t<TranResponse>\r\n";
  AppendElement(&out, "MerchantID", tran.MerchantID, 2);
  AppendElement(&out, "AcctNo", MaskAcctNo(tran.AcctNo), 2);
  AppendElement(&out, "ExpDate", MaskExpDate(tran.ExpDate), 2);
  AppendElement(&out, "CardType", tran.CardType, 2);
  AppendElement(&out, "TranCode", tran.TranName, 2);
  AppendElement(&out, "AuthCode", reply.AuthCode, 2);
  // A pre-authorisation or zero-amount check is never captured, so it reports
  // no capture state at all.
  if (reply.ApprovedFlag && tran.TranCode != kTranCreditPreAuth && !IsZeroAuth(tran.TranCode)) {
    out.append("\t\t<CaptureStatus>");
    out.append(reply.CapturedFlag ? "Captured" : "NotCaptured");
    out.append("</CaptureStatus>\r\n");
  }
  AppendElement(&out, "RefNo", reply.RefNo, 2);
  AppendElement(&out, "InvoiceNo", tran.InvoiceNo, 2);
  AppendElement(&out, "AVSResult", reply.AVSResult, 2);
  AppendElement(&out, "CVVResult", reply.CVVResult, 2);
  AppendElement(&out, "EMVResult", reply.EMVResult, 2);
  AppendElement(&out, "OperatorID", tran.OperatorID, 2);
  AppendElement(&out, "Memo", tran.Memo, 2);
  out.append("\t\t<Amount>\r\n");
  AppendElement(&out, "Purchase", CentsTextToAmount(tran.Purchase), 3);
  AppendElement(&out, "Authorize", CentsTextToAmount(tran.Total), 3);
  AppendElement(&out, "Gratuity", CentsTextToAmount(tran.Gratuity), 3);
  out.append("\t\t</Amount>\r\n");
  AppendElement(&out, "RecordNo", reply.RecordNo, 2);
  out.append("\t</TranResponse>\r\n");
  return out;
}

// A parsed record ignores error_document and gets its full answer. In a state other than parsed or
// error, nothing is built and the Response already in the record is returned as it stands.
std::string FinalizeResponse(CTransaction& tran, const std::string& error_document) {
  if (tran.IntakeState == kIntakeParsed) {
    FinishParsed(tran, false);
  } else if (tran.IntakeState == kIntakeError) {
    tran.Response = FrameMessage(error_document, false);
  }
  return tran.Response;
}

// Rebuilds the answer from the stored reply, so it needs a reply that has arrived and a request
// that was parsed. False leaves the record untouched. True means that tran.Response was set, which
// may be the clear 4020 document if encryption failed.
bool FinalizeDuplicateResponse(CTransaction& tran) {
  if (tran.ProcessingState != kProcReplyIn || tran.IntakeState != kIntakeParsed) return false;
  FinishParsed(tran, true);
  return true;
}

}  // namespace kvt

#include "transactions/gateway_reply.h"

#include "core/amount.h"
#include "core/text_util.h"
#include "transactions/answers.h"
#include "transactions/parsers.h"

namespace kvt {

namespace {

constexpr std::string_view kApproved = "APPROVED";
constexpr std::string_view kAdminSuccess = "SUCCESS";

std::string ToUpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string FieldOf(const std::map<std::string, std::string>& fields, const char* name) {
  const auto found = fields.find(name);
  return found == fields.end() ? std::string() : found->second;
}

// The card checks and the chip result, read whatever the outcome.
void ReadChecks(const std::map<std::string, std::string>& fields, CTransaction& tran) {
  if (tran.CvvFlag) tran.HostReply.CVVResult = FieldOf(fields, "CVV2");
  if (tran.AvsFlag) tran.HostReply.AVSResult = FieldOf(fields, "AVS");
  tran.HostReply.EMVResult = ToUpperAscii(FieldOf(fields, "EMV"));
}

}  // namespace

void ParseHostReply(CTransaction& tran) {
  CHostReply& reply = tran.HostReply;
  reply.ApprovedFlag = false;
  reply.CapturedFlag = false;
  reply.SuccessFlag = false;

  if (tran.RequestKind == kRequestEmvDownload) {
    reply.AdminText = std::string(kAdminSuccess);
    reply.SuccessFlag = true;
    FinalizeResponse(tran, "");
    return;
  }

  const size_t mark = reply.RawReply.find('?');
  const std::string query =
      mark == std::string::npos ? reply.RawReply : SafeMid(reply.RawReply, mark + 1);
  // Split before decoding: an encoded '&' or '=' inside a value (an echoed
  // text, say) must never act as a separator and forge a field like Result.
  std::map<std::string, std::string> fields;
  SplitDecodedPairs(query, &fields, '=', '&');

  if (FieldOf(fields, "Result") == kApproved) {
    reply.ApprovedFlag = true;
    reply.CapturedFlag = !IsZeroAuth(tran.TranCode);
    reply.TextResponse = std::string(kApproved);
    reply.RefNo = FieldOf(fields, "RRNO");
    reply.RecordNo = reply.RefNo;
    reply.AuthCode = FieldOf(fields, "AUTH_CODE");
    ReadChecks(fields, tran);
    if (tran.PartialApprovalFlag) {
      // Only a well-formed amount may replace the total the lane asked for.
      const std::string amount = FieldOf(fields, "AMOUNT");
      if (IsValidAmountText(amount)) tran.Total = AmountToCentsText(amount);
    }
  } else {
    reply.TextResponse = FieldOf(fields, "MESSAGE");
    ReadChecks(fields, tran);
  }
  FinalizeResponse(tran, "");
}

}  // namespace kvt

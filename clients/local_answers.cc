/*
 * Builds replies as XML text and wraps them in frames. The queued acknowledgement stays in clear
 * and leaves the transaction unchanged. The other replies share one path: a body fragment goes
 * into a response document, which is encrypted and framed, and the result is both stored in the
 * transaction's Response and returned.
 */
#include "clients/local_answers.h"

#include <cstdint>
#include <cstdio>

#include "core/framing.h"
#include "core/number_text.h"
#include "core/params.h"
#include "core/settings_store.h"
#include "core/text_util.h"
#include "transactions/answers.h"
#include "transactions/cmd_response.h"
#include "transactions/emv_tables.h"
#include "transactions/emv_types.h"
#include "transactions/intake.h"

namespace kvt {
namespace {

constexpr size_t kRidLength = 10;

// Places the body after the response fragment, inside the same RStream element. The body is
// inserted as it stands, so it must already be complete XML elements.
std::string LocalDocument(const CTransaction& tran, int32_t code, std::string_view text,
                          const std::string& body) {
  CCmdResponse response;
  std::string document = "<?xml version=\"1.0\"?>\r\n<RStream>\r\n";
  document += response.BuildResponseFragment(code, "S", text, tran.TraceText, "");
  document += body;
  document += "</RStream>\r\n";
  return document;
}

// The flag given to FrameMessage follows the content: true for the encrypted hex, false for the
// error document, which has to be readable without the key.
std::string EncryptAndFrame(CTransaction& tran, const std::string& document) {
  std::string hex;
  if (!EncryptWithRequestKey(tran, &hex, document)) {
    tran.IntakeState = kIntakeError;
    CCmdResponse response;
    tran.Response = FrameMessage(response.BuildResponseDocument(
                                     kRcCannotEncrypt, "E", kCannotEncryptText, tran.TraceText, ""),
                                 false);
    return tran.Response;
  }
  tran.Response = FrameMessage(hex, true);
  return tran.Response;
}

}  // namespace

std::string BuildQueuedAck(const CTransaction& tran, int queued_count) {
  char text[48];
  // The width pads but never cuts: 7 gives "Queued:045:007" and 1234 gives "Queued:045:1234". Even
  // the longest int fits the buffer.
  std::snprintf(text, sizeof text, "Queued:%03d:%03d", 45, queued_count);
  CCmdResponse response;
  return FrameMessage(response.BuildResponseDocument(0, "S", text, tran.TraceText, ""), false);
}

std::string BuildServerVersionReply(CTransaction& tran, std::string_view serial_no) {
  std::string body = "\t<ServerVersion>\r\n";
  body += "\t\t<ProductName>Halvora </ProductName>\r\n";
  body += "\t\t<ProductClass>Host Based</ProductClass>\r\n";
  body += "\t\t<Provider>BluePay-Host</Provider>\r\n";
  body += "\t\t<ProductVersion>" + std::string(kVersionLabel) + "</ProductVersion>\r\n";
  body += "\t\t<SerialNo>" + std::string(serial_no) + "</SerialNo>\r\n";
  body += "\t</ServerVersion>\r\n";
  return EncryptAndFrame(tran, LocalDocument(tran, kRcServerVersion, kVersionLabel, body));
}

std::string BuildParamsReply(CTransaction& tran) {
  // Values other than 1 and 2 are answered as None, still under the "Success" text.
  const int64_t support = LeadingDigitsValue(g_SettingsStore.GetParamValue(kParamEmvSupport));
  std::string body = "\t<GetHalvoraParams>\r\n";
  if (support == 1) {
    body += "\t<PaymentTypes>Credit</PaymentTypes>\r\n";
  } else if (support == 2) {
    body += "\t<PaymentTypes>Credit,Debit</PaymentTypes>\r\n";
  } else {
    body += "\t<PaymentTypes>None</PaymentTypes>\r\n";
  }
  body += "\t</GetHalvoraParams>\r\n";
  return EncryptAndFrame(tran, LocalDocument(tran, kRcParamsAnswer, "Success", body));
}

std::string BuildOfflineDeclineReply(CTransaction& tran) {
  // A RID is five bytes, so ten hex digits: A0000000031010 gives A000000003.
  const std::string rid = SafeMid(tran.EMVAppID, 0, kRidLength);
  CEmvParamSet set;
  FillEmvParamSet(set, rid);
  std::string body = "\t<OfflineDecline>\r\n";
  // The table drives the output: each row names an element, suffixed with "1", and points to the
  // member holding its value, so element order is table order.
  for (const EmvParamField& field : kEmvParamFields) {
    body += XmlElement(std::string(field.name) + "1", set.*field.member, 1, false);
  }
  body += "\t</OfflineDecline>\r\n";
  return EncryptAndFrame(tran, LocalDocument(tran, kRcServerVersion, kVersionLabel, body));
}

}  // namespace kvt

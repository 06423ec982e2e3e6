/*
 * Builds one form post, sends it through the base engine and gathers decrypted text until a whole
 * reply is there or the budget is spent. BuildPost leaves the request in request_text_, and since
 * its Host line takes the engine's host name, it belongs after Connect and before Transact.
 * Transact sends that text, has ReceiveReply fill received_text_ and gives this to reply_ to
 * parse. Its own failures replace only the error text, so the code set by the engine stays.
 */
#include "gateway/tls_client.h"

#include "net/address_book.h"
#include "platform/tick_count.h"

namespace kvt {

const TlsTexts kGatewayTlsTexts = {
    {kTlsHandshakeCallError, "InitializeSecurityContext Failed (A) - Status = %d"},
    {kTlsHandshakeIoError, "Socket Error %d sending to server (A)"},
    {TlsText::kWsaCode, "Socket Error %d receiving from server"},
    {kTlsHandshakeIoError, "Server disconnected unexpectedly."},
    {kTlsHandshakeIoError, "Socket Error %d sending to Server(B)"},
    {kTlsHandshakeCallError, "InitializeSecurityContext Failed(B) - Status = %d"},
    {kTlsAttributeError, "QueryContextAttributes return Error - %d(SetContextSizes)"},
    {kTlsMemoryError, "Out of Memory(SetContextSizes)"},
    {kTlsReadError, "Socket Error %d reading data from Host"},
    {kTlsReadError, "Host unexpectedly disconnected.(ReceiveAndDecrypt)"},
    {kTlsTimeout, "Timeout Waiting for Verifiable Packet from Host (ReceiveAndDecrypt)"},
    {TlsText::kKeepCode, "Host Signaled End of Session. (ReceiveAndDecrypt)"},
    {TlsText::kKeepCode, "Error occured during Renegotiate attempt requested by Host."},
    {TlsText::kKeepCode, "Error 0x%x returned by DecryptMessage."}};

CGatewaySslClient::CGatewaySslClient(TlsCredential credential, const platform::Event& cancel)
    : CTlsClientEngine(std::move(credential), kGatewayTlsTexts, cancel) {
  UseAddressBook(&g_GatewayAddresses);
}

CGatewaySslClient::~CGatewaySslClient() = default;

bool CGatewaySslClient::BuildPost(const CTransaction& tran) {
  const std::string& body = tran.HostReply.GatewayRequestBody;
  if (body.size() < 3) return false;
  request_text_ = "POST /interfaces/bp10emu HTTP/1.0\r\n";
  request_text_ += "Host: " + GetHostName() + "\r\n";
  request_text_ += "Content-type: application/x-www-form-urlencoded\r\n";
  request_text_ += "Content-length: " + std::to_string(body.size()) + "\r\n";
  request_text_ += "\r\n";
  request_text_ += body;
  return true;
}

bool CGatewaySslClient::Transact() {
  if (!EncryptSend(request_text_.data(), request_text_.size())) return false;
  // Both 0 (nothing came) and -1 (the read failed) end here, and the engine's text gives way to
  // this one.
  if (ReceiveReply(reply_budget_ms_) <= 0) {
    SetSocketErrorText("No Response (no Data) from Bluepay");
    return false;
  }
  reply_.ResetReply();
  if (!reply_.ParseReply(received_text_)) {
    SetSocketErrorText("-" + reply_.GetParseErrorText());
    return false;
  }
  if (reply_.GetLocationValue().empty()) {
    SetSocketErrorText("No Parsible Response from Bluepay");
    return false;
  }
  return true;
}

int CGatewaySslClient::ReceiveAndDecrypt(int* counter, uint32_t budget_ms) {
  int count = 0;
  int result = CTlsClientEngine::ReceiveAndDecrypt(&count, &received_text_, budget_ms);
  *counter += count;
  return result;
}

int CGatewaySslClient::ReceiveReply(uint32_t budget_ms) {
  received_text_.clear();
  // One deadline for the whole reply: a peer that dribbles bytes cannot
  // stretch it.
  const uint32_t start = platform::GetTickCount();
  for (;;) {
    // Each read gets only what is left: with a budget of 1000 and 700 ms gone it may wait 300 ms.
    // The test on elapsed comes first because the unsigned subtraction would otherwise wrap to a
    // huge wait.
    uint32_t elapsed = platform::ElapsedTicks(start, platform::GetTickCount());
    if (elapsed >= budget_ms) break;
    int counter = 0;
    int result = ReceiveAndDecrypt(&counter, budget_ms - elapsed);
    if (result == kTlsRecvOk) {
      if (IsReplyComplete()) break;
      continue;
    }
    // Running out of time or a closed connection is no error here: the text gathered so far is
    // kept, and Transact lets the parser judge it.
    if (result == kTlsRecvNothing || result == kTlsRecvClosed) break;
    return -1;
  }
  return static_cast<int>(received_text_.size());
}

}  // namespace kvt

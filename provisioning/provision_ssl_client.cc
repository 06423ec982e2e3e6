/*
 * Adapts the TLS engine to the channel interface used by the parameter download. Connect,
 * Disconnect and EncryptSend pass straight through, while ReceiveAndDecrypt also converts the
 * count. Each forwarded call names CTlsClientEngine explicitly, because the unqualified name would
 * call the override again and recurse without end.
 */
#include "provisioning/provision_ssl_client.h"

#include <utility>

namespace kvt {

// ReceiveAndDecrypt returns the engine's result untranslated, so both sets of codes must keep
// equal values; a mismatch stops the build here.
static_assert(kProvisionReceiveOk == kTlsRecvOk && kProvisionReceiveFailed == kTlsRecvError &&
              kProvisionReceiveTimeout == kTlsRecvNothing &&
              kProvisionReceiveClosed == kTlsRecvClosed &&
              kProvisionReceiveRenegotiate == kTlsRecvRenegotiate &&
              kProvisionReceiveDecrypt == kTlsRecvDecryptError);

// Filled by position: the order must follow the fields of TlsTexts, and each format must keep its
// placeholder.
const TlsTexts kProvisionTlsTexts = {
    {TlsText::kKeepCode, "InitializeSecurityContext Failed - Status = %d"},
    {TlsText::kKeepCode, "Socket Error %d sending to server"},
    {TlsText::kKeepCode, "Socket Error %d receiving from server"},
    {TlsText::kKeepCode, "Server disconnected unexpectedly."},
    {TlsText::kKeepCode, "Socket Error %d sending to server(2)"},
    {TlsText::kKeepCode, "InitializeSecurityContext Failed(2) - Status = %d"},
    {TlsText::kKeepCode, "QueryContextAttributes return Error - %d(SetContextSizes)"},
    {TlsText::kKeepCode, "Out of Memory(SetContextSizes)"},
    {TlsText::kKeepCode, "Socket Error %d reading data from server"},
    {TlsText::kKeepCode, "Server unexpectedly disconnected.(ReceiveAndDecrypt)"},
    {TlsText::kKeepCode, "Timeout Waiting for Verifiable Packet from server  (ReceiveAndDecrypt)"},
    {TlsText::kKeepCode, "Server Signaled End of Session. (ReceiveAndDecrypt)"},
    {TlsText::kKeepCode, "Error occured during Renegotiate attempt requested by server."},
    {TlsText::kKeepCode, "Error 0x%x returned by DecryptMessage."}};

CProvisionSslClient::CProvisionSslClient(TlsCredential credential, const platform::Event& cancel)
    : CTlsClientEngine(std::move(credential), kProvisionTlsTexts, cancel) {}

CProvisionSslClient::~CProvisionSslClient() = default;

bool CProvisionSslClient::Connect(const std::string& host, int port, uint32_t timeout_ms) {
  return CTlsClientEngine::Connect(host, port, timeout_ms);
}

void CProvisionSslClient::Disconnect() { CTlsClientEngine::Disconnect(); }

bool CProvisionSslClient::EncryptSend(const char* data, size_t length) {
  return CTlsClientEngine::EncryptSend(data, length);
}

int CProvisionSslClient::ReceiveAndDecrypt(uint32_t* count, std::string* text, uint32_t budget_ms) {
  int added = 0;
  // The engine counts in a signed int. A negative count becomes 0, since a plain cast would turn
  // -1 into 4294967295. The count is written whatever the result.
  const int result = CTlsClientEngine::ReceiveAndDecrypt(&added, text, budget_ms);
  *count = added > 0 ? static_cast<uint32_t>(added) : 0;
  return result;
}

}  // namespace kvt

// The TLS channel of the parameter download: the TLS engine of net/ with the
// provisioning texts. It carries no HTTP; the provisioning client frames its own
// messages and sends and receives them through the channel. The server
// certificate is always checked against the host name given to Connect, and a
// record that arrived together with the last handshake message is decrypted
// before the socket is read again (deployment servers speak first).
//
// Outside the certificate check, the record send and the close notification,
// its failures set the last error text only and leave the last error code as
// it was.
//
// One object belongs to the one download worker thread that uses it; the
// credential, and the sessions it keeps, are shared with every gateway client.
#ifndef KVT_PROVISIONING_PROVISION_SSL_CLIENT_H_
#define KVT_PROVISIONING_PROVISION_SSL_CLIENT_H_

#include <cstdint>
#include <string>

#include "net/sspi_provider.h"
#include "net/tls_engine.h"
#include "platform/event.h"
#include "provisioning/provision_channel.h"

namespace kvt {

// The channel's texts and codes.
extern const TlsTexts kProvisionTlsTexts;

class CProvisionSslClient : public CTlsClientEngine, public CProvisionChannel {
 public:
  CProvisionSslClient(TlsCredential credential, const platform::Event& cancel);
  ~CProvisionSslClient() override;

  bool Connect(const std::string& host, int port, uint32_t timeout_ms) override;
  void Disconnect() override;
  bool EncryptSend(const char* data, size_t length) override;
  int ReceiveAndDecrypt(uint32_t* count, std::string* text, uint32_t budget_ms) override;

  int32_t GetSocketErrorCode() const override { return CSocketClient::GetSocketErrorCode(); }
  std::string GetSocketErrorText() const override { return CSocketClient::GetSocketErrorText(); }
  void SetSocketErrorText(const std::string& text) override {
    CSocketClient::SetSocketErrorText(text);
  }
  void RestoreSocketError(int32_t code, const std::string& text) override {
    SetSocketError(code, text);
  }
};

}  // namespace kvt

#endif  // KVT_PROVISIONING_PROVISION_SSL_CLIENT_H_

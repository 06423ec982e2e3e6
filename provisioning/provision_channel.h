// The channel under the parameter download: a TLS connection to one deployment
// server that sends one record at a time and appends what it decrypts to a text
// the caller passes. It keeps the last error code and text of the connection,
// which the provisioning client also uses for its own failures.
//
// CProvisionSslClient is the real one; tests put a scripted fake in its place.
// An object belongs to the one thread that runs the download.
#ifndef KVT_PROVISIONING_PROVISION_CHANNEL_H_
#define KVT_PROVISIONING_PROVISION_CHANNEL_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvt {

// Results of ReceiveAndDecrypt.
enum ProvisionReceiveResult : int {
  kProvisionReceiveOk = 0,           // decrypted up to a record boundary
  kProvisionReceiveFailed = 2,       // read error, or the connection ended inside a record
  kProvisionReceiveTimeout = 3,      // nothing within the budget (or ended at a record boundary)
  kProvisionReceiveClosed = 4,       // the server's close notification
  kProvisionReceiveRenegotiate = 5,  // a renegotiation failed
  kProvisionReceiveDecrypt = 6,      // decryption error
};

class CProvisionChannel {
 public:
  virtual ~CProvisionChannel() = default;

  // True when the TLS session is up and the server certificate has passed the
  // check for host. A failure leaves the channel closed, ready for another try.
  virtual bool Connect(const std::string& host, int port, uint32_t timeout_ms) = 0;
  // Closes the session and the socket; any state.
  virtual void Disconnect() = 0;
  // Sends data as one record.
  virtual bool EncryptSend(const char* data, size_t length) = 0;
  // Appends what arrives within budget_ms to *text; *count is the number of
  // bytes this call appended. Returns a ProvisionReceiveResult.
  virtual int ReceiveAndDecrypt(uint32_t* count, std::string* text, uint32_t budget_ms) = 0;

  virtual int32_t GetSocketErrorCode() const = 0;
  virtual std::string GetSocketErrorText() const = 0;
  // The provisioning client's own failures go into the same text; the code
  // stays.
  virtual void SetSocketErrorText(const std::string& text) = 0;
  // Puts back an error saved earlier.
  virtual void RestoreSocketError(int32_t code, const std::string& text) = 0;
};

}  // namespace kvt

#endif  // KVT_PROVISIONING_PROVISION_CHANNEL_H_

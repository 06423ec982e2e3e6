// The parameter download from the deployment service: one exchange of four
// framed messages over a CProvisionChannel, to the primary deployment server or,
// when it cannot be reached, the secondary one.
//   1. the server sends its challenge;
//   2. we send its answer (encrypted with the service key), a challenge of our
//      own and who we are;
//   3. the server sends the parameter list with the answer to our challenge;
//   4. we check the answer, import and store the list, and tell the server "OK"
//      or why it failed.
// Every message is "Content-Length: N" CR LF, CR LF, then N characters.
//
// A client lives for one download on the one worker thread that runs it; its
// last error text (the channel's) is read after that thread has ended. The
// crypto service and the settings store lock themselves.
//   CProvisionClient client(
//       std::make_unique<CProvisionSslClient>(g_SspiProvider.GetCredential(), cancel),
//       CProvisionClient::OptionsFromConfig(config, dev_id, machine_id));
//   client.set_success(client.RetrieveParams());   // on the worker thread
//   ... after the worker has ended: client.success(), client.GetSocketErrorText()
#ifndef KVT_PROVISIONING_PROVISION_CLIENT_H_
#define KVT_PROVISIONING_PROVISION_CLIENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host_config.h"
#include "provisioning/provision_channel.h"

namespace kvt {

inline constexpr int kDefaultDeployPort = 443;
inline constexpr uint32_t kDeployConnectTimeoutMs = 10000;

// deploy_port of the host configuration (443 unless set); a value that is not
// a number from 1 to 65535 gives false and an error naming the file and the
// setting. The start checks it.
bool LoadDeployPort(const platform::HostConfig& config, int32_t* port, std::string* error);
inline constexpr uint32_t kDeployReceiveBudgetMs = 10000;
// A server message longer than this is refused rather than held.
inline constexpr size_t kMaxProvisionMessage = 1 << 20;

// One received message taken apart.
class CProvisionReply {
 public:
  CProvisionReply() = default;
  virtual ~CProvisionReply() = default;

  // True when text has at least one header line and a non-empty body; then the
  // status becomes 200 and the payload the body. Otherwise both stay.
  bool ParseMessage(const std::string& text);
  // The header lines (CR dropped, LF ends a line; a last line without LF counts)
  // and everything after the first empty line, unchanged. Returns the number of
  // header lines.
  static size_t SplitHeaderAndBody(const std::string& text, std::vector<std::string>* headers,
                                   std::string* body);

  int32_t status() const { return status_; }
  const std::string& payload() const { return payload_; }

 private:
  int32_t status_ = 0;
  std::string payload_;
};

// The digits from the 17th character on (the one after the colon is skipped);
// none give 0.
int32_t GetContentLength(const std::string& line);
// True when text holds a whole message: its header lines ended by an empty
// line, and as many characters after it as a Content-Length line gave (any
// number when none did or it gave 0).
bool IsMessageComplete(const std::string& text);
// True when text's header lines have ended and a Content-Length line promised
// more body characters than followed.
bool IsBodyShort(const std::string& text);
// Letters and digits kept, blank as "+", every other byte as "%xx" (lower-case
// hex).
std::string UrlEncodeForLog(const std::string& text);

class CProvisionClient {
 public:
  struct Server {
    std::string host;
    int port = kDefaultDeployPort;
  };
  struct Options {
    Server primary;
    Server secondary;
    // The installation's device identifier and the computer's identifier.
    std::string dev_id;
    std::string machine_id;
    uint32_t connect_timeout_ms = kDeployConnectTimeoutMs;
    // Each wait for a server message.
    uint32_t receive_budget_ms = kDeployReceiveBudgetMs;
  };

  // The two servers and the port from the host configuration.
  static Options OptionsFromConfig(const platform::HostConfig& config, std::string dev_id,
                                   std::string machine_id);

  CProvisionClient(std::unique_ptr<CProvisionChannel> channel, Options options);
  virtual ~CProvisionClient();
  CProvisionClient(const CProvisionClient&) = delete;
  CProvisionClient& operator=(const CProvisionClient&) = delete;

  // The whole download: connect (primary, else secondary), exchange, the final
  // message ("OK" or the error text), disconnect. True when the new set is
  // stored; otherwise the stored set is unchanged and the last error text says
  // why.
  bool RetrieveParams();
  // Messages 1 to 3 and the store of the new set, on a connected channel.
  bool ExchangeParams();
  // The request body from the two challenge texts, framed into the outgoing text.
  bool BuildParamsRequest(const std::string& cc, const std::string& cr);
  // Receives one message into the received text within the budget: its length
  // (above 0), 0 when nothing whole arrived, -1 on a channel failure.
  int ReceiveMessage();
  bool IsMessageComplete() const { return kvt::IsMessageComplete(received_); }
  // False for a body of fewer than 2 characters (the outgoing text stays).
  bool BuildFramedMessage(const std::string& body);
  bool SendFramed(const std::string& body);
  bool SendBuffered();
  void Disconnect() { channel_->Disconnect(); }

  int32_t GetSocketErrorCode() const { return channel_->GetSocketErrorCode(); }
  std::string GetSocketErrorText() const { return channel_->GetSocketErrorText(); }

  // Written by the download worker with the result of RetrieveParams.
  bool success() const { return success_; }
  void set_success(bool success) { success_ = success; }

  const std::string& outgoing_text() const { return outgoing_; }
  const std::string& received_text() const { return received_; }

 private:
  bool Fail(const std::string& text);
  // The last error text followed directly by the last error code in decimal.
  std::string ErrorTextAndCode() const;
  // The final message; a failing send does not replace the reason it reports.
  void SendFinal(const std::string& body);

  std::unique_ptr<CProvisionChannel> channel_;
  const Options options_;
  bool success_ = false;
  std::string outgoing_;
  std::string received_;
};

}  // namespace kvt

#endif  // KVT_PROVISIONING_PROVISION_CLIENT_H_

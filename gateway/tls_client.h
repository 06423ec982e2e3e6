// CGatewaySslClient: the TLS client to the BluePay gateway. Over one
// connection it posts one request as an HTTP/1.0 form post in one record and
// accepts as the answer only a 302 redirect whose "Location:" value carries
// the gateway's result.
//
// Usage (on one worker thread):
//   CGatewaySslClient client(g_SspiProvider.GetCredential(), g_ShutdownEvent);
//   if (client.Connect(host, port, timeout_ms) && client.BuildPost(tran) &&
//       client.Transact()) raw_reply = client.GetReply().GetLocationValue();
//   else error = client.GetSocketErrorText();
//
// The gateway's certificate is always checked (chain, purpose, host name);
// the merchant's VERIFY SSL CERTIFICATE setting cannot switch that off.
//
// Threads: one object belongs to the one thread that made it; no lock.
#ifndef KVT_GATEWAY_TLS_CLIENT_H_
#define KVT_GATEWAY_TLS_CLIENT_H_

#include <cstdint>
#include <string>

#include "net/http_reply.h"
#include "net/sspi_provider.h"
#include "net/tls_engine.h"
#include "platform/event.h"
#include "transactions/transaction.h"

namespace kvt {

// The reply budget of Transact.
inline constexpr uint32_t kGatewayReplyBudgetMs = 40000;

// The gateway client's texts and codes.
extern const TlsTexts kGatewayTlsTexts;

class CGatewaySslClient : public CTlsClientEngine {
 public:
  CGatewaySslClient(TlsCredential credential, const platform::Event& cancel);
  ~CGatewaySslClient() override;

  // The request text for the record's gateway request body; false, with the
  // request text unchanged, when the body has fewer than 3 characters.
  bool BuildPost(const CTransaction& tran);
  // Sends the request text, receives the reply within the reply budget (one
  // absolute deadline) and parses it; true only for a 302 with a non-empty
  // Location: value. On false GetSocketErrorText says why.
  bool Transact();
  // Empties the received text and fills it until the reply is complete or the
  // budget is spent; its length, or -1 on a failure.
  int ReceiveReply(uint32_t budget_ms);
  // Whether the received text holds a whole reply.
  bool IsReplyComplete() const { return IsHttpReplyComplete(received_text_); }
  // Reads and decrypts within the budget, adding the byte count to *counter.
  int ReceiveAndDecrypt(int* counter, uint32_t budget_ms);

  const CHttpReply& GetReply() const { return reply_; }
  const std::string& GetRequestText() const { return request_text_; }
  const std::string& GetReceivedText() const { return received_text_; }

  // 40000 ms unless a test shortens it.
  void SetReplyBudget(uint32_t budget_ms) { reply_budget_ms_ = budget_ms; }

 private:
  CHttpReply reply_;
  std::string request_text_;
  std::string received_text_;
  uint32_t reply_budget_ms_ = kGatewayReplyBudgetMs;
};

}  // namespace kvt

#endif  // KVT_GATEWAY_TLS_CLIENT_H_

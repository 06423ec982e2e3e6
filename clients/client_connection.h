// CClientConnection: the lane protocol on one accepted socket. Serve runs the
// whole life of a lane within the connection limit: the greeting with the
// server's public key and a fresh challenge, the challenge/response login, then
// the loop that reads ETX-terminated requests, answers or queues each one and,
// in every quiet second, delivers the finished answers of this lane's queued
// requests; it ends on the idle time-out, when the lane goes, or when the
// service shuts down. ServeOverLimit greets and verifies a lane that arrived
// while the limit was reached, then refuses it.
//
// Threads: created by CClientListener and used only on its own connection
// thread. It holds no lock of its own; the crypto service, the settings store,
// the log, the request queue and the recent-approval cache lock themselves, and
// it never holds one of their locks while calling another. It reads the
// server's shutting-down flag without a lock.
#ifndef KVT_CLIENTS_CLIENT_CONNECTION_H_
#define KVT_CLIENTS_CLIENT_CONNECTION_H_

#include <chrono>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "clients/socket_server.h"
#include "transactions/request_keys.h"
#include "transactions/transaction.h"

namespace kvt {

// Login results of VerifyLogin.
inline constexpr int kLoginAccepted = 0;
inline constexpr int kLoginGone = 1;          // no complete login in time, or the lane left
inline constexpr int kLoginBadPassword = 2;   // client/server password wrong
inline constexpr int kLoginBadChallenge = 3;  // challenge answer missing or wrong
inline constexpr int kLoginNoVersion = 4;     // no client-version block
inline constexpr int kLoginShuttingDown = 5;  // 2003 already sent

// Server message codes.
inline constexpr int32_t kMsgGreeting = 0;
inline constexpr int32_t kMsgLoginVerified = 2000;
inline constexpr int32_t kMsgLoginFailed = 2002;
inline constexpr int32_t kMsgGoingOffline = 2003;
inline constexpr int32_t kMsgDisconnecting = 2004;
inline constexpr int32_t kMsgMaxConnections = 2006;
inline constexpr int32_t kMsgPasswordFailed = 2009;
inline constexpr int32_t kMsgChallengeFailed = 2010;
inline constexpr int32_t kMsgUpgradeRequired = 2020;
// Return code of a request cancelled by the lane's abort request.
inline constexpr int32_t kRcCancelledByAbort = 1010;

// The longest message a lane may send; longer ones are cut into pieces.
inline constexpr size_t kMaxLaneMessage = 32767;
inline constexpr size_t kChallengeBytes = 16;

// The session's deadlines; the defaults are the protocol's. Tests shorten them.
struct ClientSessionTiming {
  std::chrono::milliseconds login_budget{30000};
  std::chrono::milliseconds receive_wait{1000};
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(3600)};
  std::chrono::milliseconds drain_timeout{std::chrono::seconds(300)};
  std::chrono::milliseconds drain_poll{100};
};

// What every session of the lane service shares; fixed while it runs.
struct ClientServiceOptions {
  // The installation identifier, sent as SerialNo in the ServerVersion answer.
  std::string serial_no;
  ClientSessionTiming timing;
};

// One whole CmdResponse document from "Server" with the code, status letter
// and text, framed in clear: the form of every server message.
std::string BuildServerMessage(int32_t code, std::string_view letter, std::string_view text);

// The challenge answer check: the answer must be hex of exactly n bytes equal
// to the encrypted challenge (lenient decoding: lower-case letters count as 0).
// Constant time in the challenge bytes.
bool CheckChallengeAnswer(std::string_view answer, const uint8_t* bytes, size_t n);

// The check of one login message (the text before its ETX): the challenge
// answer between RS and US under the key the marker between FS and RS selects,
// the client/server password at the end when parameter 4 asks for it, and the
// version block between DC1 and DC2, whose encrypted form goes to
// *version_answer. challenge is the plain random block, encrypted in place
// once the check gets that far. kLoginAccepted, kLoginBadChallenge,
// kLoginBadPassword or kLoginNoVersion.
int CheckLoginMessage(std::string_view text, uint8_t* challenge, size_t length,
                      std::string* version_answer);

class CClientConnection : public CSocketConnection {
 public:
  explicit CClientConnection(const ClientServiceOptions& options);
  ~CClientConnection() override = default;

  void Serve() override;
  void ServeOverLimit() override;

  // Reads the login message and checks it (challenge is the plain random block,
  // encrypted in place once the check gets that far). One of kLogin*.
  int VerifyLogin(uint8_t* challenge, size_t length, std::string* version_answer);

  // Sends a framed text and logs it with the lane's label; -1 when it failed.
  int SendReply(const std::string& framed);
  // The same; the logged copy says "Warning" for every "Error".
  int SendReplyLogWarning(const std::string& framed);
  // The body of both: sends framed, logs logged.
  int SendAndLog(const std::string& framed, const std::string& logged);
  void SendDisconnectNotice();

  // One complete request message (without its ETX).
  void HandleRequest(const std::string& message);

  // Answers this lane's finished transactions and marks them answered.
  void DeliverResults();
  // Removes this lane's answered transactions from the queue.
  void PurgeDelivered();
  // Delivers for at most the drain time-out, then drops what is left; true.
  bool DrainPending();

  const std::string& client_label() const { return label_; }
  const std::vector<int32_t>& pending_sequence_numbers() const { return pending_; }

 private:
  // Greeting and login, shared by both sessions; the login result, or -1 when
  // the session ended before a login could be read.
  int Greet(std::string* version_answer);
  void RequestLoop();
  // The lane-specific part of the log lines and of every transaction.
  void SetClientLabel();
  // Passes complete messages of the received bytes to HandleRequest; once the
  // service is shutting down it stops after the message in hand.
  void TakeBytes(const char* data, size_t n);

  const ClientServiceOptions options_;
  std::string label_;
  std::chrono::steady_clock::time_point idle_deadline_;
  std::list<CTransaction> scratch_;
  // What the last purge removed from the queue.
  std::vector<int32_t> purged_;
  std::vector<int32_t> pending_;
  // The session keys of the requests in pending_, for their answers.
  CRequestKeys keys_;
  std::string held_;
};

}  // namespace kvt

#endif  // KVT_CLIENTS_CLIENT_CONNECTION_H_

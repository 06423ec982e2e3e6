/*
 * Carries one lane from its login to its last answer on a single thread. Greet sends random bytes,
 * and CheckLoginMessage compares the lane's answer with those bytes encrypted here. TakeBytes then
 * cuts the stream into messages, and HandleRequest either answers at once or puts the record in
 * g_RequestQueue and its sequence number in pending_. When a receive brings nothing,
 * DeliverResults sends what is finished and writes it back as answered, and PurgeDelivered removes
 * just those records, so the two run in that order. The keys in keys_ follow the same path: kept
 * at enqueue, dropped after the answer.
 */
#include "clients/client_connection.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "clients/local_answers.h"
#include "clients/request_log_mask.h"
#include "core/constants.h"
#include "core/crypto_service.h"
#include "core/framing.h"
#include "core/hex_codec.h"
#include "core/log.h"
#include "core/params.h"
#include "core/settings_store.h"
#include "transactions/answers.h"
#include "transactions/cmd_response.h"
#include "transactions/gateway_reply.h"
#include "transactions/intake.h"
#include "transactions/stores.h"

namespace kvt {
namespace {

constexpr size_t kReceiveChunk = 1023;
constexpr size_t kMaxVersionBlockHex = 512;
constexpr size_t kMaxAnswerBytes = 128;

bool IsAnswered(const CTransaction& tran) { return tran.ProcessingState == kProcAnswered; }

constexpr char kGreetingText[] = "CONNECTED to KVT_IP! -- Password ?";
constexpr char kLoginVerifiedText[] = "Login Verified.";
constexpr char kLoginFailedText[] = "Login Failed! -- Disconnecting.";
constexpr char kGoingOfflineText[] = "System going off line - please try again later...";
constexpr char kDisconnectingText[] = "****Disconnecting****";
constexpr char kMaxConnectionsText[] = "REFUSED - Max Connections (Failed)";
constexpr char kPasswordFailedText[] = "Password Failed!(Client/Server) -- Disconnecting.";
constexpr char kChallengeFailedText[] = "Password Failed!(Challenge/Response) -- Disconnecting.";
constexpr char kUpgradeText[] =
    "Requires DEROvezurO Upgrade to 3.xx or Above. - Failed! -- Disconnecting.";

std::chrono::steady_clock::time_point Now() { return std::chrono::steady_clock::now(); }

// Sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both sides.
// For equal sizes the time does not depend on where the texts differ.
bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Encrypts in place with the login key the marker selects.
bool EncryptWithSelectedKey(bool alternate, uint8_t* data, size_t length) {
  // n is a local copy, so a length written back through the pointer does not reach the caller,
  // which goes on with the length it passed.
  uint32_t n = static_cast<uint32_t>(length);
  return alternate ? g_CryptoService.EncryptWithAltLoginKey(data, &n, n)
                   : g_CryptoService.EncryptWithLoginKey(data, &n, n);
}

}  // namespace

std::string BuildServerMessage(int32_t code, std::string_view letter, std::string_view text) {
  CCmdResponse response;
  return FrameMessage(response.BuildResponseDocument(code, letter, text, "", ""), false);
}

bool CheckChallengeAnswer(std::string_view answer, const uint8_t* bytes, size_t n) {
  // The size limit must come before the decoding, because decoded holds 128 bytes. For the 16-byte
  // challenge 32 digits are needed: 31 fail the parity test, and 34 make 17 bytes and fail the
  // count test.
  if (answer.size() % 2 != 0 || answer.size() / 2 > kMaxAnswerBytes) return false;
  const size_t count = answer.size() / 2;
  if (count != n) return false;
  CHexCodec codec;
  uint8_t decoded[kMaxAnswerBytes];
  codec.HexPairsToBytes(answer, decoded);
  return CRYPTO_memcmp(decoded, bytes, n) == 0;
}

// The checks run in a fixed order: challenge, then password, then presence of a version block. A
// lane with several faults is told of the first. The version block is encrypted before the
// password is looked at, so version_answer can be filled although the login is refused; it means
// something only with kLoginAccepted.
int CheckLoginMessage(std::string_view text, uint8_t* challenge, size_t length,
                      std::string* version_answer) {
  version_answer->clear();
  const size_t rs = text.find(kRs);
  if (rs == std::string_view::npos) return kLoginBadChallenge;
  const size_t us = text.find(kUs, rs + 1);
  if (us == std::string_view::npos) return kLoginBadChallenge;
  const std::string_view answer = text.substr(rs + 1, us - rs - 1);

  const size_t fs = text.find(kFs);
  std::string_view marker;
  // An FS found after the RS is not a marker: the marker then stays empty and the normal login key
  // is used. Only the exact text "M" selects the alternate one.
  if (fs != std::string_view::npos && fs < rs) marker = text.substr(fs + 1, rs - fs - 1);
  const bool alternate = marker == "M";

  // This overwrites the caller's challenge, so a challenge can be checked once only; a second call
  // would encrypt the encrypted bytes and no correct answer would match.
  if (!EncryptWithSelectedKey(alternate, challenge, length)) {
    Log(GetLogger(), "Encryption failed on Random Block!!!");
    return kLoginBadChallenge;
  }
  if (!CheckChallengeAnswer(answer, challenge, length)) return kLoginBadChallenge;

  const size_t dc1 = text.find(kDc1);
  const size_t dc2 =
      dc1 == std::string_view::npos ? std::string_view::npos : text.find(kDc2, dc1 + 1);
  const bool has_version = dc2 != std::string_view::npos;
  if (has_version) {
    const std::string_view block = text.substr(dc1 + 1, dc2 - dc1 - 1);
    // The longest block accepted is 510 digits, which is 255 bytes and fits the buffer of 256. A
    // longer or odd block is not decoded and leaves version_answer empty, but has_version stays
    // true, so the login does not end as kLoginNoVersion.
    if (block.size() < kMaxVersionBlockHex && block.size() % 2 == 0) {
      CHexCodec codec;
      uint8_t bytes[kMaxVersionBlockHex / 2];
      const size_t count = block.size() / 2;
      codec.HexPairsToBytes(block, bytes);
      if (count > 0 && !EncryptWithSelectedKey(alternate, bytes, count)) {
        Log(GetLogger(), "Encryption failed on Random Block!!!");
      }
      *version_answer = codec.BytesToHex(count, bytes);
    }
  }

  if (g_SettingsStore.GetParamValue(kParamUseClientServerPassword) == "Y") {
    const std::string password = g_SettingsStore.GetParamValue(kParamClientServerPassword);
    const size_t p = text.size();
    // The password has no separator of its own; it is whatever ends the message. With 80
    // characters of text and a password of 8, the comparison starts at position 72. The size test
    // runs first to keep that subtraction from wrapping.
    if (password.size() >= p || !ConstantTimeEqual(text.substr(p - password.size()), password)) {
      return kLoginBadPassword;
    }
  }
  if (!has_version) return kLoginNoVersion;
  return kLoginAccepted;
}

CClientConnection::CClientConnection(const ClientServiceOptions& options) : options_(options) {}

void CClientConnection::SetClientLabel() {
  char number[32];
  // Four digits are a minimum, not a limit: connection 42 gives ":0042" and 12345 gives ":12345".
  // The largest 64-bit number has 20 digits, so 32 bytes are enough.
  std::snprintf(number, sizeof number, ":%04llu",
                static_cast<unsigned long long>(connection_number()));
  label_ = PeerAddressText() + number;
}

int CClientConnection::SendReply(const std::string& framed) { return SendAndLog(framed, framed); }

int CClientConnection::SendReplyLogWarning(const std::string& framed) {
  std::string logged = framed;
  // The search goes on 7 characters later, the length of the word just put in. In "Error Error"
  // the first hit at 0 gives "Warning Error", and the search from 7 finds the second at 8.
  for (size_t at = logged.find("Error"); at != std::string::npos;
       at = logged.find("Error", at + 7)) {
    logged.replace(at, 5, "Warning");
  }
  return SendAndLog(framed, logged);
}

int CClientConnection::SendAndLog(const std::string& framed, const std::string& logged) {
  const int sent = SendText(framed);
  if (sent == -1) {
    Log(GetLogger(), "[%s] sent to %s ** FAILED ** ", logged.c_str(), label_.c_str());
  } else {
    Log(GetLogger(), "[%s] sent to %s", logged.c_str(), label_.c_str());
  }
  return sent;
}

void CClientConnection::SendDisconnectNotice() {
  SendReply(BuildServerMessage(kMsgDisconnecting, "E", kDisconnectingText));
}

int CClientConnection::Greet(std::string* version_answer) {
  // Comes before any reply, since SendAndLog writes the label with each one.
  SetClientLabel();
  if (server()->IsShuttingDown()) {
    SendReply(BuildServerMessage(kMsgGoingOffline, "E", kGoingOfflineText));
    return -1;
  }
  Log(GetLogger(), "Socket Connect from %s", label_.c_str());
  uint8_t challenge[kChallengeBytes] = {};
  if (!g_CryptoService.GenRandom(kChallengeBytes, challenge)) {
    // A predictable challenge would let a recorded login be replayed.
    Log(GetLogger(), "Random Buffer Generator Failed!!!");
    return -1;
  }
  std::string greeting = kGreetingText;
  greeting += g_CryptoService.GetPublicKeyText();
  greeting += kRs;
  greeting += CHexCodec().BytesToHex(kChallengeBytes, challenge);
  greeting += kUs;
  SendReply(BuildServerMessage(kMsgGreeting, "S", greeting));
  const int result = VerifyLogin(challenge, kChallengeBytes, version_answer);
  // Wipes the stack copy in whichever form VerifyLogin left it, plain or encrypted.
  // OPENSSL_cleanse is used because a compiler may drop a plain memset of a buffer that is not
  // read again.
  OPENSSL_cleanse(challenge, sizeof challenge);
  return result;
}

// Answers the refusals both sessions share; false when the login was accepted.
static bool AnswerRefusal(CClientConnection* c, int result) {
  switch (result) {
    case kLoginAccepted: return false;
    case kLoginGone:
      // The lane may already have left; a send that fails here is logged and changes nothing else.
      c->SendReplyLogWarning(BuildServerMessage(kMsgLoginFailed, "E", kLoginFailedText));
      break;
    case kLoginBadPassword:
      c->SendReply(BuildServerMessage(kMsgPasswordFailed, "E", kPasswordFailedText));
      break;
    case kLoginBadChallenge:
      c->SendReply(BuildServerMessage(kMsgChallengeFailed, "E", kChallengeFailedText));
      break;
    case kLoginNoVersion:
      c->SendReply(BuildServerMessage(kMsgUpgradeRequired, "E", kUpgradeText));
      break;
    default:  // shutting down (2003 sent) or no session
      break;
  }
  return true;
}

void CClientConnection::Serve() {
  std::string version_answer;
  const int result = Greet(&version_answer);
  if (AnswerRefusal(this, result)) return;
  std::string text = kLoginVerifiedText;
  text += kRs;
  text += version_answer;
  text += kUs;
  SendReply(BuildServerMessage(kMsgLoginVerified, "S", text));
  // The idle time starts after the login, which has its own budget.
  idle_deadline_ = Now() + options_.timing.idle_timeout;
  RequestLoop();
}

void CClientConnection::ServeOverLimit() {
  std::string version_answer;
  // The login is judged before the limit is mentioned, so a lane with a wrong password gets 2009
  // and not 2006.
  const int result = Greet(&version_answer);
  if (AnswerRefusal(this, result)) return;
  SendReply(BuildServerMessage(kMsgMaxConnections, "E", kMaxConnectionsText));
}

int CClientConnection::VerifyLogin(uint8_t* challenge, size_t length, std::string* version_answer) {
  version_answer->clear();
  std::string text;
  const auto start = Now();
  if (!IsConnected()) return kLoginGone;
  char buffer[kReceiveChunk + 1];
  size_t etx = std::string::npos;
  for (;;) {
    const auto elapsed = Now() - start;
    if (elapsed >= options_.timing.login_budget) return kLoginGone;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        options_.timing.login_budget - elapsed);
    // The wait is cut to what is left of the budget: with the defaults, 29.6 seconds in, it is 400
    // ms instead of 1000. Less than a millisecond left rounds down to 0 and is raised to 1.
    const int n = ReceiveTimed(
        buffer, kReceiveChunk,
        std::max(std::chrono::milliseconds(1), std::min(options_.timing.receive_wait, left)));
    if (n > 0) {
      // A NUL ends what this receive adds, as it ends a text.
      text.append(buffer, strnlen(buffer, static_cast<size_t>(n)));
      etx = text.find(kEtx);
      if (etx != std::string::npos) break;
      if (text.size() > kMaxLaneMessage) return kLoginGone;
    }
    if (server()->IsShuttingDown()) {
      SendReply(BuildServerMessage(kMsgGoingOffline, "E", kGoingOfflineText));
      return kLoginShuttingDown;
    }
    if (!IsConnected()) return kLoginGone;
  }
  // The size test in the loop is skipped when the ETX arrives, so the limit is applied again here.
  // With 32000 bytes held, a full receive can put the ETX at 32900, which is refused.
  if (etx > kMaxLaneMessage) return kLoginGone;
  // Only the login message itself counts; what follows its ETX is dropped.
  return CheckLoginMessage(std::string_view(text).substr(0, etx), challenge, length,
                           version_answer);
}

void CClientConnection::TakeBytes(const char* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const char c = data[i];
    // A message of 40000 bytes is handled in two pieces: the first 32767 bytes when the next byte
    // arrives, that byte being dropped, and the last 7232 at the ETX. Bytes without an ETX stay in
    // held_ for the next receive.
    if (c == kEtx || held_.size() >= kMaxLaneMessage) {
      // The handler sees the text up to its first NUL.
      const std::string message = held_.substr(0, strnlen(held_.data(), held_.size()));
      held_.clear();
      HandleRequest(message);
      // Only a handled message moves the deadline; bytes of an unfinished one do not.
      idle_deadline_ = Now() + options_.timing.idle_timeout;
      // A lane that keeps sending must not hold the stop: the rest of the
      // receive is dropped once the service is shutting down.
      if (server()->IsShuttingDown()) return;
      continue;  // neither the ETX nor the byte that did not fit is kept
    }
    held_.push_back(c);
  }
}

void CClientConnection::RequestLoop() {
  ScopedRequestKeys keys_on_this_thread(&keys_);
  // Grown as messages need it: a reserve of the longest message for every
  // lane would be tens of KiB each, most of it never used.
  held_.clear();
  char buffer[kReceiveChunk];
  for (;;) {
    const int n = ReceiveTimed(buffer, kReceiveChunk, options_.timing.receive_wait);
    if (n > 0) {
      // Stops early at the shutting-down flag, which the checks below then see.
      TakeBytes(buffer, static_cast<size_t>(n));
    } else {
      // Keeps a receive that fails at once from turning the loop into a busy spin.
      if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      DeliverResults();
      PurgeDelivered();
      if (idle_deadline_ < Now()) {
        DrainPending();
        break;
      }
    }
    // Draining is useful even when nobody listens: DeliverResults marks a record answered whatever
    // the send returned, so finished records still leave the queue and approvals still reach the
    // cache.
    if (!IsConnected()) {
      DrainPending();
      break;
    }
    // This exit does not drain, so a stop is not held up by answers still outstanding.
    if (server()->IsShuttingDown()) {
      SendReply(BuildServerMessage(kMsgGoingOffline, "E", kGoingOfflineText));
      break;
    }
  }
  if (IsConnected()) SendDisconnectNotice();
  keys_.DropAll();
}

void CClientConnection::HandleRequest(const std::string& message) {
  // The key this request was decrypted with lives on only with its record.
  struct DropParsedKey {
    CRequestKeys* keys;
    ~DropParsedKey() { keys->DropParsed(); }
  } drop_parsed_key{&keys_};
  CTransaction tran;
  tran.ListeningPort = server()->GetPort();
  ParseRequest(&tran, message);
  tran.ClientLabel = label_;

  const std::string body = tran.GetRequestBody();
  if (!IsUnloggedRequest(body)) {
    Log(GetLogger(), "Request ->[%s] from %s", MaskRequestForLog(body).c_str(), label_.c_str());
  }

  // An error ends here. A parsed request is acknowledged now and goes on below, while an abort
  // goes on without an acknowledgement.
  if (tran.IntakeState == kIntakeError) {
    SendReply(BuildErrorResponse(tran));
    return;
  }
  if (tran.IntakeState == kIntakeParsed) {
    tran.ProcessingState = kProcQueued;
    // The count is read before this record is enqueued, so the record is not part of it.
    SendReply(BuildQueuedAck(tran, g_RequestQueue.GetQueuedCount()));
  } else if (tran.IntakeState == kIntakeAbort) {
    tran.ProcessingState = kProcQueued;
  }

  if (tran.TranCode == kTranServerVersion) {
    SendReply(BuildServerVersionReply(tran, options_.serial_no));
    return;
  }
  if (g_SettingsStore.GetParamValue(kParamLocalDuplicateCheck) == "Y") {
    // FindDuplicate works on tran itself, so the copy has to be taken before the call.
    const CTransaction before = tran;
    if (g_RecentTranCache.FindDuplicate(tran)) {
      if (FinalizeDuplicateResponse(tran)) {
        SendReply(tran.GetResponse());
        return;
      }
      // Never go on as another lane's cached record.
      tran = before;
    }
  }
  if (tran.TranCode == kTranGetHalvoraParms) {
    SendReply(BuildParamsReply(tran));
    return;
  }
  if (tran.TranCode == kTranEmvOfflineDeclinedSale) {
    SendReply(BuildOfflineDeclineReply(tran));
    return;
  }
  // Requests answered above never reach this point and leave nothing in pending_. The sequence
  // number is read after Enqueue, and the key is filed under it before drop_parsed_key runs on
  // return.
  g_RequestQueue.Enqueue(tran);
  pending_.push_back(tran.SequenceNumber);
  keys_.KeepParsedFor(tran.SequenceNumber);
}

void CClientConnection::DeliverResults() {
  if (pending_.empty()) return;
  // These are copies, so nothing changed below reaches the queue until UpdateBySeq writes it back.
  g_RequestQueue.CollectBySeq(pending_, scratch_);
  for (CTransaction& tran : scratch_) {
    CRequestKeys::Answering answering(&keys_, tran.SequenceNumber);
    switch (tran.ProcessingState) {
      case kProcCancelled:
        tran.ReturnCode = kRcCancelledByAbort;
        SendReply(BuildErrorResponse(tran));
        break;
      case kProcGatewayError:
        tran.ReturnCode = kRcGatewayError;
        SendReply(BuildErrorResponse(tran));
        break;
      case kProcNotDispatched: SendReply(BuildErrorResponse(tran)); break;
      case kProcReplyIn:
        ParseHostReply(tran);
        // Cached before the send, so a repeat that races the answer is found.
        if (tran.HostReply.ApprovedFlag) g_RecentTranCache.AddTransaction(tran);
        SendReply(tran.GetResponse());
        break;
      // Skips records still being worked on, which stay pending, and records already answered but
      // not yet purged, which are thereby not sent twice.
      default: continue;
    }
    tran.ProcessingState = kProcAnswered;
    g_RequestQueue.UpdateBySeq(tran.SequenceNumber, tran);
    keys_.Drop(tran.SequenceNumber);
  }
  // The copies (card data included) are not kept until the next collection.
  scratch_.clear();
}

void CClientConnection::PurgeDelivered() {
  if (pending_.empty()) return;
  // purged_ tells which numbers went, so the rest stay pending: with 5, 6 and 7 pending and only 6
  // answered, 5 and 7 remain.
  g_RequestQueue.RemoveBySeqIf(pending_, IsAnswered, &purged_);
  for (int32_t seq : purged_) {
    auto it = std::find(pending_.begin(), pending_.end(), seq);
    if (it != pending_.end()) pending_.erase(it);
  }
}

bool CClientConnection::DrainPending() {
  if (pending_.empty()) return true;
  const auto deadline = Now() + options_.timing.drain_timeout;
  while (Now() < deadline) {
    std::this_thread::sleep_for(options_.timing.drain_poll);
    DeliverResults();
    PurgeDelivered();
    if (pending_.empty()) return true;
    // Leaves at once with records still pending and in the queue; the removal below is for the
    // time-out only.
    if (server()->IsShuttingDown()) return true;
  }
  // Time is up: what the queue still holds for this lane is removed unanswered, and the copies,
  // numbers and keys go with it.
  g_RequestQueue.CollectBySeq(pending_, scratch_);
  for (const CTransaction& tran : scratch_) g_RequestQueue.RemoveBySeq(tran.SequenceNumber);
  scratch_.clear();
  pending_.clear();
  keys_.DropAll();
  return true;
}

}  // namespace kvt

/*
 * Plays the lane's end of a conversation over one loopback TCP socket. Received bytes collect in
 * inbox_, from which ReadFrame cuts one framed message at a time; ReadCmd turns a clear frame into
 * fields, and ReadGreeting uses it to store the challenge and pass the public key text to crypto_.
 * BuildLogin answers that stored challenge, so the greeting has to be read before a login is
 * built. BuildRequest files its session key under the trace, which lets DecryptFor open answers
 * that arrive in another order than the requests.
 */
#include "tests/peers/lane_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>

namespace lane_peer {
namespace {

// Searches for close only behind open, so an earlier close is ignored. A missing marker gives the
// same empty string as an empty element.
std::string Between(const std::string& text, const std::string& open, const std::string& close) {
  const size_t a = text.find(open);
  if (a == std::string::npos) return "";
  const size_t b = text.find(close, a + open.size());
  if (b == std::string::npos) return "";
  return text.substr(a + open.size(), b - a - open.size());
}

}  // namespace

bool ParseCmdResponse(const std::string& document, CmdResult* out) {
  const std::string element = Between(document, "<CmdResponse>", "</CmdResponse>");
  // An empty element counts as a missing one, and *out is then left untouched.
  if (element.empty()) return false;
  out->origin = Between(element, "<ResponseOrigin>", "</ResponseOrigin>");
  const std::string code = Between(element, "<KVTXReturnCode>", "</KVTXReturnCode>");
  // -1 keeps an absent code apart from 0, which ReadGreeting takes as success.
  out->code = code.empty() ? -1 : std::stoi(code);
  out->status = Between(element, "<CmdStatus>", "</CmdStatus>");
  out->text = Between(element, "<TextResponse>", "</TextResponse>");
  out->trace = Between(element, "<UserTraceData>", "</UserTraceData>");
  return true;
}

std::string JoinPairs(const std::vector<std::string>& pairs) {
  std::string out;
  for (size_t i = 0; i < pairs.size(); ++i) {
    // Separators go between entries only: two pairs give one FS, one pair or an empty list gives
    // none.
    if (i > 0) out += kFs;
    out += pairs[i];
  }
  return out;
}

LaneSession::~LaneSession() { Close(); }

bool LaneSession::Connect(int port) {
  // Lets one object connect repeatedly: the old socket and its unread bytes must not mix with the
  // new connection.
  Close();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    Close();
    return false;
  }
  return true;
}

void LaneSession::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second Close harmless, such as the destructor's after Abort. The greeting, challenge
  // and stored session keys are kept.
  fd_ = -1;
  inbox_.clear();
}

void LaneSession::ShutdownSend() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void LaneSession::Abort() {
  if (fd_ < 0) return;
  // Lingering switched on with a zero time makes close() send a reset, so it has to be set before
  // Close.
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  Close();
}

bool LaneSession::SendRaw(const std::string& bytes) {
  size_t sent = 0;
  // send() may take only part of the bytes, so the rest is offered again until all are gone.
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a vanished host into an error return instead of a SIGPIPE that would end
    // the process.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool LaneSession::ReadFrame(HostFrame* frame, int timeout_ms) {
  // One deadline covers all rounds of the loop, so a host that trickles bytes can't stretch the
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The buffer is searched before the clock is looked at, so a frame that is already complete is
    // returned even with a time-out of 0.
    const size_t fs = inbox_.find(kFs);
    if (fs != std::string::npos) {
      const size_t etx = inbox_.find(kEtx, fs);
      if (etx != std::string::npos) {
        const std::string message = inbox_.substr(fs, etx - fs);
        // Erased before the format check, so a malformed frame is used up and the next call starts
        // behind it. Bytes in front of the FS go too; those after the ETX stay for the next call.
        inbox_.erase(0, etx + 1);
        // FS flag "00" STX body
        if (message.size() < 5 || message[4] != kStx) return false;
        // For FS '0' "00" STX "abc" the flag is at index 1, STX at 4, and the body "abc" starts at
        // 5.
        frame->flag = message[1];
        frame->body = message.substr(5);
        return true;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    inbox_.append(buffer, static_cast<size_t>(n));
  }
}

bool LaneSession::ReadCmd(CmdResult* result, int timeout_ms) {
  HostFrame frame;
  // A frame with another flag is consumed as well and can't be read again afterwards.
  if (!ReadFrame(&frame, timeout_ms) || frame.flag != '0') return false;
  return ParseCmdResponse(frame.body, result);
}

bool LaneSession::WaitClosed(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    // Reads past inbox_ straight from the socket; whatever arrives here is lost to ReadFrame.
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n == 0) return true;
    // A reset ends the connection just as an orderly close does, so it counts as closed.
    if (n < 0) return errno == ECONNRESET;
  }
}

bool LaneSession::ReadGreeting(int timeout_ms) {
  CmdResult greeting;
  if (!ReadCmd(&greeting, timeout_ms) || greeting.code != 0) return false;
  greeting_text_ = greeting.text;
  const size_t dc1 = greeting.text.find(kDc1);
  // Each closing mark is searched from its opening mark on. When the opening mark is missing the
  // search starts at 0, and the check below rejects the greeting anyway.
  const size_t dc2 = greeting.text.find(kDc2, dc1 == std::string::npos ? 0 : dc1);
  const size_t rs = greeting.text.find(kRs);
  const size_t us = greeting.text.find(kUs, rs == std::string::npos ? 0 : rs);
  if (dc1 == std::string::npos || dc2 == std::string::npos || rs == std::string::npos ||
      us == std::string::npos) {
    return false;
  }
  // The key text keeps its DC1 and DC2, hence the + 1, while the challenge below is taken without
  // RS and US: with RS at 10 and US at 27, the 16 digits from 11 to 26 give 8 bytes.
  public_key_text_ = greeting.text.substr(dc1, dc2 - dc1 + 1);
  if (!LaneCrypto::FromHex(greeting.text.substr(rs + 1, us - rs - 1), &challenge_)) return false;
  return crypto_.SetServerPublicKeyText(public_key_text_);
}

std::string LaneSession::BuildLogin(const LoginPlan& plan) const {
  const std::string challenge(challenge_.begin(), challenge_.end());
  const std::string encrypted = LaneCrypto::EncryptWithPhrase(plan.phrase, challenge);
  std::string answer =
      LaneCrypto::ToHex(reinterpret_cast<const uint8_t*>(encrypted.data()), encrypted.size());
  if (plan.lower_case_answer) {
    for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Cuts or pads: from 32 hex digits, a plan of 10 keeps the first ten and one of 40 appends eight
  // zeros.
  answer.resize(static_cast<size_t>(plan.answer_chars), '0');
  std::string login = "lane login";
  // With marker "M" and the defaults the message becomes: lane login, FS, M, RS, answer, US, DC1,
  // 0A0B0C0D, DC2, password, ETX.
  if (plan.with_fs) login += kFs + plan.marker;
  login += kRs + answer + kUs;
  if (plan.with_version) login += kDc1 + plan.version_hex + kDc2;
  login += plan.password;
  login += kEtx;
  return login;
}

bool LaneSession::Login(const LoginPlan& plan, CmdResult* answer) {
  return SendRaw(BuildLogin(plan)) && ReadCmd(answer);
}

std::string LaneSession::BuildRequest(const std::string& trace, const std::string& body) {
  // The new key has to be in place before it is filed under the trace and before the message is
  // built. Reusing a trace replaces its earlier key.
  crypto_.NewSessionKey();
  keys_by_trace_[trace] = crypto_.session_key();
  return trace + kFs + "200" + kStx + kDc1 + crypto_.BlobHex() + kDc2 + crypto_.EncryptToHex(body) +
         kEtx;
}

bool LaneSession::Decrypt(const HostFrame& frame, std::string* plain) const {
  if (frame.flag != '2') return false;
  return crypto_.DecryptHex(frame.body, plain);
}

bool LaneSession::DecryptFor(const std::string& trace, const HostFrame& frame,
                             std::string* plain) const {
  auto it = keys_by_trace_.find(trace);
  // The key comes from the map and not from crypto_, whose current key belongs to the latest
  // request.
  if (frame.flag != '2' || it == keys_by_trace_.end()) return false;
  std::vector<uint8_t> bytes;
  if (!LaneCrypto::FromHex(frame.body, &bytes)) return false;
  *plain = LaneCrypto::Rc4(it->second, std::string(bytes.begin(), bytes.end()));
  return true;
}

}  // namespace lane_peer

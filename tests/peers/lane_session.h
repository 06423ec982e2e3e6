// A point-of-sale lane's side of the lane protocol over a real TCP connection
// to the host on loopback: it reads the host's framed messages (FS, flag, "00",
// STX, body, ETX), takes the public key and the challenge out of the greeting,
// builds login messages (challenge answer RC4-encrypted with the MD5 of the
// login phrase, the marker, the version block, the password) and encrypted
// requests, and decrypts encrypted answers. Written from the protocol alone,
// on POSIX sockets and LaneCrypto; it shares no code with the host.
//
// Not thread-safe; one object per simulated lane (many may run on many threads).
#ifndef KVT_TESTS_PEERS_LANE_SESSION_H_
#define KVT_TESTS_PEERS_LANE_SESSION_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/peers/lane_crypto.h"

namespace lane_peer {

inline constexpr char kStx = '\x02';
inline constexpr char kEtx = '\x03';
inline constexpr char kDc1 = '\x11';
inline constexpr char kDc2 = '\x12';
inline constexpr char kFs = '\x1C';
inline constexpr char kRs = '\x1E';
inline constexpr char kUs = '\x1F';

// One message from the host.
struct HostFrame {
  char flag = 0;     // '0' clear, '2' encrypted
  std::string body;  // between STX and ETX
};

// The fields of a CmdResponse element.
struct CmdResult {
  int code = -1;
  std::string origin, status, text, trace;
};

// Reads the CmdResponse element of an answer document; false without one.
bool ParseCmdResponse(const std::string& document, CmdResult* out);

// What goes into a login message.
struct LoginPlan {
  std::string phrase;   // login phrase of the selected key
  std::string marker;   // between FS and RS; "M" selects the alternate key
  bool with_fs = true;  // no FS at all when false
  bool with_version = true;
  std::string version_hex = "0A0B0C0D";
  std::string password;            // put right before the ETX
  bool lower_case_answer = false;  // writes the answer's hex letters in lower case
  int answer_chars = 32;           // cut or padded ('0') to this many characters
};

class LaneSession {
 public:
  LaneSession() = default;
  ~LaneSession();
  LaneSession(const LaneSession&) = delete;
  LaneSession& operator=(const LaneSession&) = delete;

  bool Connect(int port);
  void Close();
  // Half-closes the sending direction (the host then sees the lane gone).
  void ShutdownSend();
  // Closes with a reset instead of an orderly close.
  void Abort();
  int fd() const { return fd_; }

  bool SendRaw(const std::string& bytes);
  // Reads the next framed message; false on time-out or when the host closed.
  bool ReadFrame(HostFrame* frame, int timeout_ms = 5000);
  // Reads a clear frame and its CmdResponse.
  bool ReadCmd(CmdResult* result, int timeout_ms = 5000);
  // True when the host closes the connection within the time (pending frames
  // are read and dropped).
  bool WaitClosed(int timeout_ms = 5000);

  // Reads the greeting; false when it is not one.
  bool ReadGreeting(int timeout_ms = 5000);
  const std::string& greeting_text() const { return greeting_text_; }
  const std::string& public_key_text() const { return public_key_text_; }
  const std::vector<uint8_t>& challenge() const { return challenge_; }

  // The login message for the challenge just read (ETX included).
  std::string BuildLogin(const LoginPlan& plan) const;
  // Sends a login and reads the answer.
  bool Login(const LoginPlan& plan, CmdResult* answer);

  // trace FS '2' "00" STX DC1 key DC2 hex(RC4(body)) ETX, with a fresh session
  // key for each request.
  std::string BuildRequest(const std::string& trace, const std::string& body);
  // Decrypts an encrypted frame with the last request's session key.
  bool Decrypt(const HostFrame& frame, std::string* plain) const;
  // Decrypts an encrypted frame with the session key of the last request sent
  // with this trace (pipelined requests each have their own); false without one.
  bool DecryptFor(const std::string& trace, const HostFrame& frame, std::string* plain) const;

  LaneCrypto& crypto() { return crypto_; }

 private:
  int fd_ = -1;
  std::string inbox_;
  std::string greeting_text_;
  std::string public_key_text_;
  std::vector<uint8_t> challenge_;
  LaneCrypto crypto_;
  std::map<std::string, std::vector<uint8_t>> keys_by_trace_;
};

// Pairs joined with FS, as a request body.
std::string JoinPairs(const std::vector<std::string>& pairs);

}  // namespace lane_peer

#endif  // KVT_TESTS_PEERS_LANE_SESSION_H_

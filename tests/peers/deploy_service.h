// A stand-in for the deployment service, written from the protocol and sharing
// no code with the host: it listens on loopback (plain TCP, or TLS with a
// certificate it is given), sends its challenge, reads the parameter request,
// checks the request's answer to its challenge with the service key (RC4 keyed
// with the MD5 of the service phrase), answers with the parameter list and the
// answer to the client's challenge, and records every message the client sends.
// A script bends each step for the refusal cases.
//
// One peer serves one connection on its own thread; the test reads what it saw
// after WaitDone has joined it.
#ifndef KVT_TESTS_PEERS_DEPLOY_SERVICE_H_
#define KVT_TESTS_PEERS_DEPLOY_SERVICE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace deploy_peer {

inline constexpr char kGoodSecretKey[] = "Qz7 s3cretKEY#1";
inline constexpr char kGoodPassword[] = "pw-4711";

// The values of the good set, by parameter number.
std::map<uint32_t, std::string> GoodValues();

// The items of a parameter list, in the order they are sent.
class ParamItems {
 public:
  // The 17 parameter items of the good set ("N=NAME|TYPE|MIN|MAX|VALUE"), the
  // challenge answer item "500" and an empty error item "510".
  static ParamItems GoodSet(const std::string& challenge_answer);

  // Replaces the value of key (appends when absent).
  void Set(const std::string& key, const std::string& value);
  // Appends, even when the key is already there.
  void Add(const std::string& key, const std::string& value);
  void Remove(const std::string& key);
  // Piece 5 (the value) of parameter item number.
  void SetValue(uint32_t number, const std::string& value);
  // Piece `piece` (from 1) of parameter item number.
  void SetPiece(uint32_t number, int piece, const std::string& text);
  void Reverse();
  // Every item as key=value followed by FS.
  std::string Payload() const;

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

// How the service behaves on its connection.
struct Script {
  enum class First {
    kNormal,         // message 1 in one record
    kWithHandshake,  // message 1 sent in one segment with the last handshake flight (TLS 1.2)
    kSplit,          // header and body of message 1 in two records, a moment apart
    kShort,          // message 1 promises 10 more characters than it has, then the session ends
    kSilent,         // no message 1
  };
  First first = First::kNormal;
  // Message 1's payload; empty means 16 random bytes in hex.
  std::string challenge_hex;
  // Changes the items of message 3 (after the good set with the right answer).
  std::function<void(ParamItems*)> edit;
  // No message 3.
  bool silent_after_request = false;
  // Message 3's body after a blank line, without its header line.
  bool third_without_header = false;
  // In place of message 3, the close notification (the peer still reads).
  bool close_after_request = false;
  // Only TLS 1.2 (so the server's Finished is the last handshake message).
  bool tls12_only = false;
  // Accepts the connection and never answers the handshake.
  bool no_handshake = false;
};

struct Seen {
  bool connected = false;
  bool handshake_done = false;
  // Message 2's items and body.
  std::map<std::string, std::string> request;
  std::string request_body;
  // Whether the request answered the challenge with the service key.
  bool challenge_answered = false;
  // Every later message body, in order (the final "OK" or error text).
  std::vector<std::string> finals;
};

class DeployServicePeer {
 public:
  struct Tls {
    std::string cert_chain_pem;  // leaf first
    std::string key_pem;
  };

  // Starts listening on 127.0.0.1 at a free port; tls null means plain TCP.
  DeployServicePeer(std::string service_phrase, Script script, const Tls* tls);
  ~DeployServicePeer();
  DeployServicePeer(const DeployServicePeer&) = delete;
  DeployServicePeer& operator=(const DeployServicePeer&) = delete;

  int port() const { return port_; }
  // Waits for the one connection to end (at most a few seconds) and returns
  // what the peer saw.
  Seen WaitDone();

 private:
  void Serve();

  const std::string phrase_;
  const Script script_;
  std::string cert_pem_;
  std::string key_pem_;
  bool tls_ = false;
  int listen_fd_ = -1;
  int port_ = 0;
  Seen seen_;
  std::thread thread_;
};

// A loopback port with nothing listening on it.
int ClosedPort();

}  // namespace deploy_peer

#endif  // KVT_TESTS_PEERS_DEPLOY_SERVICE_H_

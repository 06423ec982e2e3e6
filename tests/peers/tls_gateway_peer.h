// A stand-in for the BluePay gateway's HTTPS interface on a loopback port,
// built directly on OpenSSL's libssl and sharing no code with the host. It
// takes one HTTP/1.0 form post per connection, checks the request line, the
// headers and the form fields, recomputes the TAMPER_PROOF_SEAL with OpenSSL's
// MD5, and answers with a 302 whose Location: query carries the result, or
// with whatever a test scripts (silence, one byte at a time, a renegotiation
// in the middle of the reply, a reset, ...).
//
// Threads: one accept thread and one thread per connection, all joined by
// Stop (or the destructor); the accept thread joins finished ones as it goes. The accessors may be
// called from any thread.
#ifndef KVT_TESTS_PEERS_TLS_GATEWAY_PEER_H_
#define KVT_TESTS_PEERS_TLS_GATEWAY_PEER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace gateway_peer {

enum class Ending {
  kCloseNotify,    // close notification after the reply, then close
  kFinAtBoundary,  // close the TCP connection after the last record, no notification
  kReset,          // abort the connection (RST) after the reply
};

struct Behaviour {
  // The whole HTTP reply; empty means the peer's own 302 from its checks.
  std::string reply;
  Ending ending = Ending::kCloseNotify;
  // Read the request and never answer (until the client goes or Stop).
  bool silent = false;
  // Read the request and reset the connection without a reply.
  bool reset_at_once = false;
  // Wait this long before answering.
  int delay_ms = 0;
  // Hold each reply until the test calls ReleaseHeld (or Stop).
  bool hold = false;
  // Send the reply's TLS bytes one at a time, this many ms apart.
  int dribble_ms = 0;
  // Send the reply as whole TLS records of record_bytes of text each, this
  // many ms apart.
  int record_every_ms = 0;
  size_t record_bytes = 4;
  // Speak TLS 1.0 or 1.1 only (at OpenSSL's security level 0, which allows them).
  bool tls11_only = false;
  // Serve TLS 1.2 only, and ask for a renegotiation after the first half of
  // the reply.
  bool renegotiate = false;
  // Serve TLS 1.2 only.
  bool tls12_only = false;
  // The merchant values the seal is checked with.
  std::string merchant_id;
  std::string secret_key;
  // False keeps no SeenRequest (long load runs); requests_seen() still counts.
  bool keep_requests = true;
};

// What the peer made of one request.
struct SeenRequest {
  std::string head;  // request line and headers, as received
  std::string body;
  std::map<std::string, std::string> fields;  // form-decoded
  std::string problem;                        // empty when every check passed
};

class TlsGatewayPeer {
 public:
  TlsGatewayPeer(const std::string& cert_file, const std::string& key_file);
  ~TlsGatewayPeer();
  TlsGatewayPeer(const TlsGatewayPeer&) = delete;
  TlsGatewayPeer& operator=(const TlsGatewayPeer&) = delete;

  // Listens on 127.0.0.1, on a free port or the one given (a restart).
  bool Start(int port = 0);
  void Stop();
  int port() const { return port_; }

  void SetBehaviour(const Behaviour& behaviour);

  std::vector<SeenRequest> requests();
  int requests_seen() const { return requests_seen_.load(); }
  // Waits until at least n requests were seen.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout);
  // Lets the replies held so far, and any later ones, go.
  void ReleaseHeld();
  int connections() const { return connections_.load(); }
  int handshakes() const { return handshakes_.load(); }
  // Handshakes whose client hello offered a session to resume (a TLS 1.3
  // pre-shared key or a TLS 1.2 session ticket), and those that resumed one.
  int sessions_offered() const { return sessions_offered_.load(); }
  int resumed() const { return resumed_.load(); }
  // Close notifications received from clients.
  int close_notifies() const { return close_notifies_.load(); }
  // Connections being served right now.
  int active() const { return active_.load(); }
  // The most connections served at once.
  int max_active() const { return max_active_.load(); }
  // The most requests between their reading and their reply at once: each
  // such span lies within its client's exchange, unlike a connection's
  // closing, which can outlast the client.
  int max_answering() const { return max_answering_.load(); }

  // The seal the gateway expects for these form values (MD5, upper-case hex).
  static std::string ExpectedSeal(const std::string& secret_key,
                                  const std::map<std::string, std::string>& fields);
  static std::string FormDecode(const std::string& text);

 private:
  void AcceptLoop();
  void Serve(int fd);
  bool ReadRequest(SSL* ssl, SeenRequest* seen);
  std::string Answer(const SeenRequest& seen, const Behaviour& behaviour);
  void SendReply(SSL* ssl, int fd, const std::string& reply, const Behaviour& behaviour);
  bool WaitReadable(int fd, int ms);

  SSL_CTX* ctx12_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::condition_variable seen_cv_;
  std::condition_variable release_cv_;
  bool released_ = false;
  Behaviour behaviour_;
  std::vector<SeenRequest> seen_;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Worker> workers_;
  std::atomic<int> requests_seen_{0};
  std::atomic<int> connections_{0};
  std::atomic<int> handshakes_{0};
  std::atomic<int> sessions_offered_{0};
  std::atomic<int> resumed_{0};
  std::atomic<int> close_notifies_{0};
  std::atomic<int> active_{0};
  std::atomic<int> max_active_{0};
  std::atomic<int> answering_{0};
  std::atomic<int> max_answering_{0};
};

}  // namespace gateway_peer

#endif  // KVT_TESTS_PEERS_TLS_GATEWAY_PEER_H_

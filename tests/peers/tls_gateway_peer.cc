/*
 * Runs a TLS server on loopback that takes one form-encoded POST per connection, checks it and
 * answers with a redirect that carries the verdict, or misbehaves as the current Behaviour asks.
 * Start opens the listening socket and launches AcceptLoop, which gives each connection a worker
 * thread running Serve: handshake, ReadRequest, checks, reply, ending. Workers share the
 * behaviour, the recorded requests and the release flag under mu_. Each takes its own copy of the
 * behaviour at the start, so a later SetBehaviour doesn't change a connection being served. Stop
 * raises stop_, which the waiting loops poll, and then joins the threads.
 */
#include "tests/peers/tls_gateway_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace gateway_peer {

namespace {

// Notes in the connection's flag whether its client hello offers a session.
int NoteOfferedSession(SSL* ssl, int* /*alert*/, void* /*arg*/) {
  const unsigned char* data = nullptr;
  size_t length = 0;
  // TLS 1.3 offers a session through the pre-shared key extension, TLS 1.2 through a ticket. An
  // empty ticket extension only says that the client supports tickets, so the length is checked
  // too.
  const bool psk = SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_psk, &data, &length) == 1;
  const bool ticket =
      SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_session_ticket, &data, &length) == 1 && length > 0;
  // The pointer leads to a local variable of Serve, which sets it before the handshake that
  // triggers this callback.
  if (psk || ticket) *static_cast<bool*>(SSL_get_app_data(ssl)) = true;
  return SSL_CLIENT_HELLO_SUCCESS;
}

SSL_CTX* MakeContext(const std::string& cert, const std::string& key, bool tls12_only) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return nullptr;
  // This is the floor for ordinary connections; Serve lowers it on the single SSL object when
  // older versions are wanted.
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (tls12_only) SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_client_hello_cb(ctx, NoteOfferedSession, nullptr);
  // A certificate or key that doesn't load gives a null context, which Start reports as failure.
  if (SSL_CTX_use_certificate_file(ctx, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string UrlEncodeMessage(const std::string& text) {
  std::string out;
  // The unsigned type keeps bytes above 0x7F in the range that std::isalnum accepts.
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      // A space becomes %20; the four bytes hold the percent sign, two digits and the terminator.
      std::snprintf(hex, sizeof(hex), "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

TlsGatewayPeer::TlsGatewayPeer(const std::string& cert_file, const std::string& key_file) {
  // Errors show up only in Start, as a constructor has no return value. The second context stops
  // at TLS 1.2, for behaviours that need that version.
  ctx_ = MakeContext(cert_file, key_file, false);
  ctx12_ = MakeContext(cert_file, key_file, true);
}

TlsGatewayPeer::~TlsGatewayPeer() {
  // The workers use both contexts, so they have to be finished before these are freed.
  Stop();
  SSL_CTX_free(ctx_);
  SSL_CTX_free(ctx12_);
}

bool TlsGatewayPeer::Start(int port) {
  // libssl writes to the socket with write(): a client that has gone must not
  // kill the test.
  signal(SIGPIPE, SIG_IGN);
  if (ctx_ == nullptr || ctx12_ == nullptr) return false;
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(listen_fd_, 1024) != 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  socklen_t len = sizeof(addr);
  // With port 0 the system picks a free port, so the actual number is read back for port_.
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Has to be cleared before the thread starts, or after an earlier Stop the accept loop would end
  // at once.
  stop_ = false;
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void TlsGatewayPeer::Stop() {
  {
    // The flag changes under the mutex so that a held worker can't test its condition, miss the
    // notification and then sleep on.
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  release_cv_.notify_all();
  // The acceptor goes first: once it is joined, no worker can be added to the list taken below.
  if (acceptor_.joinable()) acceptor_.join();
  std::list<Worker> workers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The list is moved out so that joining happens without the mutex, which workers still need to
    // finish their requests.
    workers.swap(workers_);
  }
  for (Worker& w : workers) w.thread.join();
  // Closed only after the acceptor has ended, since that thread polls and accepts on this
  // descriptor.
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    listen_fd_ = -1;
  }
}

void TlsGatewayPeer::SetBehaviour(const Behaviour& behaviour) {
  std::lock_guard<std::mutex> lock(mu_);
  behaviour_ = behaviour;
  // Forgets an earlier ReleaseHeld, so that a new behaviour with hold really holds.
  released_ = false;
}

void TlsGatewayPeer::ReleaseHeld() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
  }
  release_cv_.notify_all();
}

std::vector<SeenRequest> TlsGatewayPeer::requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return seen_;
}

bool TlsGatewayPeer::WaitForRequests(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  // Counts the recorded requests, so it depends on keep_requests being set in the behaviour.
  return seen_cv_.wait_for(lock, timeout, [&] { return seen_.size() >= n; });
}

bool TlsGatewayPeer::WaitReadable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
}

void TlsGatewayPeer::AcceptLoop() {
  while (!stop_) {
    // Short waits let the loop notice stop_ within about 20 ms when no client connects.
    if (!WaitReadable(listen_fd_, 20)) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    connections_++;
    std::list<Worker> finished;
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done->load()) {
        // The iterator moves on before its node changes lists, so the loop goes on in workers_.
        // Splicing moves the node itself and leaves the thread object in place.
        finished.splice(finished.end(), workers_, it++);
      } else {
        ++it;
      }
    }
    // Joining under the mutex can't deadlock here: these workers have set done, which comes after
    // Serve has returned, so they take no more locks.
    for (Worker& w : finished) w.thread.join();
    // Shared by the thread and its list entry, so the flag lives as long as either of them uses
    // it.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The entry is added under the mutex taken above, and the next round of the loop may already
    // collect it.
    workers_.push_back(Worker{std::thread([this, fd, done] {
                                Serve(fd);
                                done->store(true);
                              }),
                              done});
  }
}

std::string TlsGatewayPeer::FormDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      // Decodes only when two hex digits follow; otherwise the percent sign is kept as it stands.
      // "%41+b" becomes "A b", and "5%" stays "5%".
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string TlsGatewayPeer::ExpectedSeal(const std::string& secret_key,
                                         const std::map<std::string, std::string>& fields) {
  // A missing field counts as empty text, so the seal can still be computed and compared.
  auto value = [&](const char* name) {
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
  };
  // The order of the parts is fixed, as the digest depends on it. The last part is a constant and
  // not the MODE field, which Serve checks separately.
  std::string input = secret_key + value("MERCHANT") + value("TRANSACTION_TYPE") + value("AMOUNT") +
                      value("RRNO") + "LIVE";
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(input.data(), input.size(), md, &n, EVP_md5(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) {
    char b[3];
    // Upper case matters: Serve compares the seals as plain text, so the same digest in lower case
    // is refused.
    std::snprintf(b, sizeof(b), "%02X", md[i]);
    hex += b;
  }
  return hex;
}

// Reads one SSL record's worth; -1 when the connection ended (a close
// notification is counted), 0 on a time-out slice, else bytes.
static int ReadSome(SSL* ssl, char* buf, int size, std::atomic<int>* close_notifies) {
  int rc = SSL_read(ssl, buf, size);
  if (rc > 0) return rc;
  int err = SSL_get_error(ssl, rc);
  // Empties this thread's error queue, as a leftover entry could mislead the next SSL_get_error.
  ERR_clear_error();
  // Appears when the receive time-out that Serve puts on the socket runs out; the caller may
  // simply try again.
  if (err == SSL_ERROR_WANT_READ) return 0;
  if (err == SSL_ERROR_ZERO_RETURN) (*close_notifies)++;
  return -1;
}

bool TlsGatewayPeer::ReadRequest(SSL* ssl, SeenRequest* seen) {
  std::string data;
  char buf[16384];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    size_t end = data.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string head = data.substr(0, end);
      size_t length = 0;
      // The header name is matched in exactly this spelling, and 18 is the length of the searched
      // text with its line break and space. Without the header the length stays 0 and the request
      // ends at the blank line.
      size_t at = head.find("\r\nContent-length: ");
      if (at != std::string::npos) length = std::strtoul(head.c_str() + at + 18, nullptr, 10);
      if (data.size() >= end + 4 + length) {
        seen->head = head;
        // Takes everything behind the blank line, even beyond the announced length. Serve compares
        // the real size with the header, so surplus bytes show up as bad headers.
        seen->body = data.substr(end + 4);
        return true;
      }
    }
    // Bytes already sent are read before a stop is honoured.
    int n = ReadSome(ssl, buf, sizeof(buf), &close_notifies_);
    if (n < 0) return false;
    // Gives up only after a slice without data, so bytes that keep coming are still taken in.
    if (n == 0 && (stop_ || std::chrono::steady_clock::now() > deadline)) return false;
    data.append(buf, static_cast<size_t>(n));
  }
}

std::string TlsGatewayPeer::Answer(const SeenRequest& seen, const Behaviour& behaviour) {
  // A scripted reply goes out whatever the checks found.
  if (!behaviour.reply.empty()) return behaviour.reply;
  std::string query;
  if (seen.problem.empty()) {
    auto amount = seen.fields.find("AMOUNT");
    query =
        "Result=APPROVED&RRNO=100200300400&AUTH_CODE=OK1234&AVS=Y&CVV2=M"
        "&MESSAGE=Approved%20Sale";
    if (amount != seen.fields.end()) query += "&AMOUNT=" + amount->second;
  } else {
    // The problem text is escaped to fit into a query: "bad seal" is sent as bad%20seal.
    query = "Result=ERROR&MESSAGE=" + UrlEncodeMessage(seen.problem);
  }
  return "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n"
         "Location: https://secure.gateway.test/interfaces/bp10emu/result?" +
         query + "\r\n\r\n";
}

void TlsGatewayPeer::SendReply(SSL* ssl, int fd, const std::string& reply,
                               const Behaviour& behaviour) {
  if (behaviour.dribble_ms > 0) {
    BIO* mem = BIO_new(BIO_s_mem());
    // Sends the encrypted output to memory instead of the socket, so that finished TLS records can
    // be passed on one raw byte at a time. The SSL object takes ownership of the BIO.
    SSL_set0_wbio(ssl, mem);
    SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
    char byte;
    while (!stop_ && BIO_read(mem, &byte, 1) == 1) {
      if (send(fd, &byte, 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(behaviour.dribble_ms));
    }
    return;
  }
  if (behaviour.record_every_ms > 0) {
    // Each write makes a record of its own: 2500 bytes with record_bytes 1000 go out as 1000, 1000
    // and 500. record_bytes must be above 0, or the position never advances.
    for (size_t at = 0; at < reply.size() && !stop_; at += behaviour.record_bytes) {
      const size_t n = std::min(behaviour.record_bytes, reply.size() - at);
      if (SSL_write(ssl, reply.data() + at, static_cast<int>(n)) <= 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(behaviour.record_every_ms));
    }
    return;
  }
  if (behaviour.renegotiate) {
    size_t half = reply.size() / 2;
    SSL_write(ssl, reply.data(), static_cast<int>(half));
    // Only schedules the renegotiation, which exists up to TLS 1.2; that is why Serve picks ctx12_
    // for it. The next call sends the request to the client.
    SSL_renegotiate(ssl);
    SSL_do_handshake(ssl);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char buf[256];
    // The client's handshake messages are processed inside SSL_read, so reading drives the
    // renegotiation. Application data that arrives meanwhile is dropped.
    while (SSL_renegotiate_pending(ssl) && !stop_ && std::chrono::steady_clock::now() < deadline) {
      if (ReadSome(ssl, buf, sizeof(buf), &close_notifies_) < 0) return;
    }
    // The second half goes out after the wait, so the client gets one reply split across the
    // renegotiation.
    SSL_write(ssl, reply.data() + half, static_cast<int>(reply.size() - half));
    return;
  }
  SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
}

void TlsGatewayPeer::Serve(int fd) {
  int now = ++active_;
  int seen_max = max_active_.load();
  // Raises the recorded maximum without a lock. A failed exchange reloads seen_max, so the loop
  // ends once the value is stored or another worker has stored one at least as high.
  while (now > seen_max && !max_active_.compare_exchange_weak(seen_max, now)) {
  }
  Behaviour behaviour;
  {
    std::lock_guard<std::mutex> lock(mu_);
    behaviour = behaviour_;
  }
  int one = 1;
  // Sends small pieces at once instead of gathering them, which the slow reply modes rely on for
  // their timing.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  // Short receive slices, so that Stop is seen while a client is quiet.
  timeval slice{0, 100 * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof(slice));
  SSL* ssl = SSL_new(behaviour.renegotiate || behaviour.tls12_only ? ctx12_ : ctx_);
  bool offered = false;
  // Has to be set before SSL_accept, whose client hello callback writes through this pointer.
  SSL_set_app_data(ssl, &offered);
  if (behaviour.tls11_only) {
    // OpenSSL's higher security levels refuse TLS 1.0 and 1.1, so the level is lowered for this
    // connection along with the version range.
    SSL_set_security_level(ssl, 0);
    SSL_set_cipher_list(ssl, "DEFAULT:@SECLEVEL=0");
    SSL_set_min_proto_version(ssl, TLS1_VERSION);
    SSL_set_max_proto_version(ssl, TLS1_1_VERSION);
  }
  SSL_set_fd(ssl, fd);
  bool ok = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A quiet client makes SSL_accept return after each receive slice; the handshake is then resumed
  // until it succeeds, fails, passes ten seconds or the peer is stopped.
  for (;;) {
    int rc = SSL_accept(ssl);
    if (rc == 1) {
      ok = true;
      break;
    }
    int err = SSL_get_error(ssl, rc);
    ERR_clear_error();
    if (err != SSL_ERROR_WANT_READ || stop_ || std::chrono::steady_clock::now() > deadline) break;
  }
  SeenRequest seen;
  if (ok) {
    handshakes_++;
    if (offered) sessions_offered_++;
    if (SSL_session_reused(ssl) == 1) resumed_++;
    ok = ReadRequest(ssl, &seen);
  }
  if (ok) {
    // Counts connections between a complete request and the end of its answer, while active_
    // covers the whole life of a connection.
    const int answering = ++answering_;
    int most = max_answering_.load();
    while (answering > most && !max_answering_.compare_exchange_weak(most, answering)) {
    }
    // The request as the gateway takes it.
    std::string expected_head_start = "POST /interfaces/bp10emu HTTP/1.0\r\nHost: ";
    // The host name itself may be anything, so the strict comparison resumes at the line break
    // after it. A head too short for that leaves after_host empty and is refused.
    size_t host_end = seen.head.find("\r\n", expected_head_start.size());
    std::string after_host =
        host_end == std::string::npos ? std::string() : seen.head.substr(host_end);
    std::string length_line = "\r\nContent-length: " + std::to_string(seen.body.size());
    if (seen.head.compare(0, expected_head_start.size(), expected_head_start) != 0) {
      seen.problem = "bad request line or Host";
    } else if (after_host != "\r\nContent-type: application/x-www-form-urlencoded" + length_line) {
      seen.problem = "bad headers";
    }
    size_t start = 0;
    // Runs even for a request with bad headers, so the recorded copy still shows its fields. A
    // part without an equals sign is skipped, and a repeated name keeps its last value.
    while (start < seen.body.size()) {
      size_t amp = seen.body.find('&', start);
      if (amp == std::string::npos) amp = seen.body.size();
      std::string pair = seen.body.substr(start, amp - start);
      size_t eq = pair.find('=');
      if (eq != std::string::npos) {
        seen.fields[FormDecode(pair.substr(0, eq))] = FormDecode(pair.substr(eq + 1));
      }
      start = amp + 1;
    }
    if (seen.problem.empty()) {
      // The checks stop at the first failure: with both a wrong seal and a wrong mode, the problem
      // is "bad seal". An empty merchant_id in the behaviour turns the merchant check off.
      auto field = [&](const char* name) {
        auto it = seen.fields.find(name);
        return it == seen.fields.end() ? std::string() : it->second;
      };
      if (field("TAMPER_PROOF_SEAL") != ExpectedSeal(behaviour.secret_key, seen.fields)) {
        seen.problem = "bad seal";
      } else if (field("MODE") != "LIVE") {
        seen.problem = "bad mode";
      } else if (!behaviour.merchant_id.empty() && field("MERCHANT") != behaviour.merchant_id) {
        seen.problem = "bad merchant";
      }
    }
    requests_seen_++;
    if (behaviour.keep_requests) {
      // Recorded before any delay or hold, so a test can wait for the request with WaitForRequests
      // and only then call ReleaseHeld.
      std::lock_guard<std::mutex> lock(mu_);
      seen_.push_back(seen);
    }
    seen_cv_.notify_all();
    if (behaviour.delay_ms > 0) {
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(behaviour.delay_ms);
      // Sleeps in 10 ms steps so that Stop doesn't have to wait for a long delay.
      while (!stop_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (behaviour.hold) {
      std::unique_lock<std::mutex> lock(mu_);
      // Testing stop_ as well lets Stop free a worker that ReleaseHeld never reached.
      release_cv_.wait(lock, [this] { return released_ || stop_; });
    }
    char buf[1024];
    if (behaviour.reset_at_once) {
      answering_--;
      // With a zero linger time the close at the end sends a reset, and the client gets no reply
      // at all.
      linger hard{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    } else if (behaviour.silent) {
      // Keeps reading without answering until the client ends the connection or the peer is
      // stopped.
      while (!stop_ && ReadSome(ssl, buf, sizeof(buf), &close_notifies_) >= 0) {
      }
      answering_--;
    } else {
      SendReply(ssl, fd, Answer(seen, behaviour), behaviour);
      // Lowered before the closing exchange, so waiting for the client to hang up doesn't count as
      // answering.
      answering_--;
      if (behaviour.dribble_ms > 0) {
        // Nothing more: the client gives up first.
      } else if (behaviour.ending == Ending::kReset) {
        linger hard{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
      } else {
        // A close notification ends the TLS stream properly; the other branch ends only the TCP
        // direction, which the client sees as a stream cut off without notice.
        if (behaviour.ending == Ending::kCloseNotify) {
          SSL_shutdown(ssl);
        } else {
          shutdown(fd, SHUT_WR);
        }
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        // Waits up to three seconds for the client's end, which also lets its close notification
        // be counted. Closing with unread bytes could cause a reset that destroys the reply on its
        // way.
        while (!stop_ && std::chrono::steady_clock::now() < until &&
               ReadSome(ssl, buf, sizeof(buf), &close_notifies_) >= 0) {
        }
      }
    }
  }
  // SSL_set_fd doesn't hand over the descriptor, so it is closed separately, after the SSL object
  // that uses it is gone.
  SSL_free(ssl);
  close(fd);
  active_--;
}

}  // namespace gateway_peer

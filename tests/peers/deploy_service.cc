/*
 * Plays one scripted server session on a loopback socket from a background thread and records what
 * the client did. The constructor binds the listener and starts the thread; Serve accepts a
 * client, wraps it in a Connection, runs the handshake if TLS is on, sends a challenge, parses the
 * request, builds the reply from ParamItems and then collects further messages until a read fails.
 * Serve writes seen_ without a lock, so results are valid only after WaitDone has joined the
 * thread. Connection gathers outgoing bytes before sending them, which lets a script decide which
 * messages leave together.
 */
#include "tests/peers/deploy_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "tests/peers/lane_crypto.h"

namespace deploy_peer {
namespace {

using lane_peer::LaneCrypto;

// Ends each item in a parameter list and separates the items of a request.
constexpr char kFs = '\x1C';
// Limit in milliseconds for one poll on a connection and for starting another read in ReadMessage;
// Serve doubles it while waiting for a client to connect.
constexpr int kWaitMs = 5000;

// One row becomes one list item. Row 14, for example, is sent as "14=NUMBER OF LANES|NS1|1|2|3"
// and a closing FS. The minimum and maximum are only printed into that text; nothing here checks
// good_value against them.
struct Definition {
  uint32_t number;
  const char* name;
  const char* type;
  int minimum;
  int maximum;
  const char* good_value;
};

// The service's own copy of the parameter definitions and a good set.
constexpr Definition kDefinitions[] = {
    {0, "NUMPARMS", "NS1", 1, 2, "16"},
    {1, "MERCHANT ID", "AN1", 12, 12, "100200300400"},
    {2, "SECRET KEY", "AN2", 1, 32, kGoodSecretKey},
    {3, "LOCAL DUPLICATE CHECK", "YN1", 0, 0, "Y"},
    {4, "USE VORN CLIENT/SERVER PASSWORD", "YN1", 0, 0, "Y"},
    {5, "VORN CLIENT/SERVER PASSWORD", "AN2", 0, 12, kGoodPassword},
    {6, "MERCHANT CATEGORY", "NS1", 1, 2, "1"},
    {7, "DO NOT CONNECT TO HOST ON STARTUP", "YN1", 0, 0, "N"},
    {8, "VERIFY SSL CERTIFICATE", "YN1", 0, 0, "Y"},
    {9, "GO TO SYSTEM TRAY WHEN MINIMIZED", "YN1", 0, 0, "N"},
    {10, "IP CONNECT TIMEOUT", "NS1", 1, 2, "15"},
    {11, "EMV SUPPORT", "NS1", 1, 1, "1"},
    {12, "EMV CVM", "NS1", 1, 1, "2"},
    {13, "PARTNER NAME", "AN2", 1, 40, "Corner Shop"},
    {14, "NUMBER OF LANES", "NS1", 1, 2, "3"},
    {15, "LANE SPECIAL", "AN1", 2, 6, "AB12"},
    {16, "LANE IDS", "AN2", 1, 300, "101$102$103"}};

// Keeps empty pieces, so that JoinBars restores the exact text: "A||B" gives "A", "" and "B", and
// an empty value gives one empty piece.
std::vector<std::string> SplitBars(const std::string& value) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t bar = value.find('|', start);
    // For the last piece bar is npos, which substr takes as "to the end".
    pieces.push_back(value.substr(start, bar == std::string::npos ? bar : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return pieces;
}

std::string JoinBars(const std::vector<std::string>& pieces) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += '|';
    out += pieces[i];
  }
  return out;
}

// The length counts the body alone, without the header or the blank line: "OK" becomes
// "Content-Length: 2", a blank line and "OK".
std::string Frame(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The service key's answer to a challenge in hex: RC4 (MD5 of the phrase) of
// its bytes, in upper-case hex.
std::string AnswerOf(const std::string& phrase, const std::string& hex) {
  std::vector<uint8_t> bytes;
  // Odd-length or non-hex text gives an empty answer. Serve refuses to count an empty expected
  // answer as a match.
  if (!LaneCrypto::FromHex(hex, &bytes)) return "";
  const std::string cipher =
      LaneCrypto::EncryptWithPhrase(phrase, std::string(bytes.begin(), bytes.end()));
  return LaneCrypto::ToHex(reinterpret_cast<const uint8_t*>(cipher.data()), cipher.size());
}

bool SendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // send may take only part of the data, so the loop continues from the first unsent byte.
    // MSG_NOSIGNAL turns a client that has gone away into an error return; otherwise SIGPIPE could
    // end the whole test process.
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// One accepted connection, plain or TLS on memory BIOs so that the peer decides
// which bytes go out in which segment.
class Connection {
 public:
  // Takes over fd, which the destructor closes. A null ctx leaves ssl_ null, and that is how the
  // other methods recognise a plain connection.
  Connection(int fd, SSL_CTX* ctx) : fd_(fd) {
    if (ctx == nullptr) return;
    ssl_ = SSL_new(ctx);
    rbio_ = BIO_new(BIO_s_mem());
    wbio_ = BIO_new(BIO_s_mem());
    // The SSL object now owns both BIOs, so SSL_free releases them and the destructor must not
    // free them itself.
    SSL_set_bio(ssl_, rbio_, wbio_);
    SSL_set_accept_state(ssl_);
  }
  ~Connection() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    ::close(fd_);
  }

  // Runs the server handshake. With hold_last the last flight stays unsent, to
  // go out together with the next record.
  bool Handshake(bool hold_last) {
    if (ssl_ == nullptr) return true;
    for (;;) {
      const int r = SSL_do_handshake(ssl_);
      if (r == 1) {
        if (!hold_last) Flush();
        return true;
      }
      // Anything but a wish for more input is a failed handshake. The flush still sends the alert
      // OpenSSL may have left in wbio_, so the client learns of the failure.
      if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) {
        Flush();
        return false;
      }
      // The flight produced so far has to go out before waiting, because the client answers only
      // after it has seen it; without the flush both sides would wait until the poll times out.
      if (!Flush() || !ReadSocket()) return false;
    }
  }

  // Queues data as one record (plain: as it is); sent at the next Flush.
  void Queue(const std::string& data) {
    if (ssl_ == nullptr) {
      out_ += data;
      return;
    }
    // The encrypted record lands in wbio_, behind any handshake bytes still held there, and so
    // keeps its place in the stream.
    SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
  }
  // The session's end: close notification (TLS) queued.
  void QueueClose() {
    if (ssl_ != nullptr) SSL_shutdown(ssl_);
  }
  // Moves what TLS has produced from wbio_ to out_ and sends it in one go. BIO_read returns a
  // value below 1 once the memory BIO is empty, which ends the loop. out_ is emptied even when
  // sending fails, so nothing is retried.
  bool Flush() {
    if (ssl_ != nullptr) {
      char buf[16384];
      int n;
      while ((n = BIO_read(wbio_, buf, sizeof buf)) > 0) out_.append(buf, static_cast<size_t>(n));
    }
    const bool ok = SendAll(fd_, out_);
    out_.clear();
    return ok;
  }
  bool Send(const std::string& data) {
    Queue(data);
    return Flush();
  }
  // Ends only the sending direction; messages from the client can still be read.
  void EndWrites() { ::shutdown(fd_, SHUT_WR); }

  // One framed message's body; false on the end of the connection or after
  // kWaitMs.
  bool ReadMessage(std::string* body) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
      // Buffered bytes are tried first, since one read may have brought in several messages.
      if (TakeMessage(body)) return true;
      if (eof_ || std::chrono::steady_clock::now() > deadline) return false;
      if (ssl_ == nullptr) {
        if (!ReadSocket()) return false;
        continue;
      }
      char buf[16384];
      const int n = SSL_read(ssl_, buf, sizeof buf);
      if (n > 0) {
        in_.append(buf, static_cast<size_t>(n));
        continue;
      }
      const int err = SSL_get_error(ssl_, n);
      // A close notification from the client ends up here too, as do TLS errors.
      if (err != SSL_ERROR_WANT_READ) return false;
      // SSL_read can itself produce output, such as a reply to a key update, which has to leave
      // before the next wait.
      Flush();
      if (!ReadSocket()) return false;
    }
  }

 private:
  // Takes one complete message out of in_ and leaves the bytes after it for the next call. Returns
  // false with in_ unchanged while the header or the body is incomplete. A header without a length
  // line counts as an empty body.
  bool TakeMessage(std::string* body) {
    const size_t end = in_.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    size_t length = 0;
    size_t start = 0;
    while (start < end) {
      // The search finds a line end at the latest at position end, where the blank line starts.
      // With "Content-Length: 5" end and lf are both 17, start becomes 19 and the loop stops.
      size_t lf = in_.find("\r\n", start);
      std::string line = in_.substr(start, lf - start);
      std::string lower = line;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (lower.rfind("content-length:", 0) == 0) {
        // The prefix "content-length:" has 15 characters; atoi skips the space that follows it.
        length = static_cast<size_t>(std::atoi(line.c_str() + 15));
      }
      start = lf + 2;
    }
    if (in_.size() < end + 4 + length) return false;
    *body = in_.substr(end + 4, length);
    in_.erase(0, end + 4 + length);
    return true;
  }

  // Waits for one chunk and hands it to in_ directly, or to rbio_ for OpenSSL to decrypt. A
  // timeout returns false without setting eof_; a closed or broken connection sets it.
  bool ReadSocket() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, kWaitMs) <= 0) return false;
    char buf[16384];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    if (ssl_ == nullptr) {
      in_.append(buf, static_cast<size_t>(n));
    } else {
      BIO_write(rbio_, buf, static_cast<int>(n));
    }
    return true;
  }

  int fd_;
  SSL* ssl_ = nullptr;
  BIO* rbio_ = nullptr;
  BIO* wbio_ = nullptr;
  std::string in_;
  std::string out_;
  bool eof_ = false;
};

// Builds a server context from PEM text, or returns null when the key cannot be read or does not
// fit the certificate. The first certificate in the text is the server's own; the following ones
// are sent as its chain.
SSL_CTX* MakeContext(const std::string& chain_pem, const std::string& key_pem, bool tls12_only) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (tls12_only) SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  BIO* bio = BIO_new_mem_buf(chain_pem.data(), static_cast<int>(chain_pem.size()));
  bool first = true;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (first) {
      SSL_CTX_use_certificate(ctx, cert);
      // The context holds its own reference to this certificate, unlike the chain certificates
      // below, so the local one is released.
      X509_free(cert);
      first = false;
    } else {
      SSL_CTX_add_extra_chain_cert(ctx, cert);  // takes the certificate
    }
  }
  BIO_free(bio);
  // The loop above ends with a "no more PEM data" error in OpenSSL's queue. SSL_get_error looks at
  // that queue, so a leftover entry could make a later call seem to have failed.
  ERR_clear_error();
  bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  const bool ok = key != nullptr && SSL_CTX_use_PrivateKey(ctx, key) == 1;
  EVP_PKEY_free(key);
  if (!ok) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

// Sixteen bytes give 32 upper-case hex digits.
std::string RandomChallenge() {
  uint8_t bytes[16];
  RAND_bytes(bytes, sizeof bytes);
  return LaneCrypto::ToHex(bytes, sizeof bytes);
}

}  // namespace

std::map<uint32_t, std::string> GoodValues() {
  std::map<uint32_t, std::string> values;
  for (const Definition& d : kDefinitions) values[d.number] = d.good_value;
  return values;
}

ParamItems ParamItems::GoodSet(const std::string& challenge_answer) {
  ParamItems items;
  for (const Definition& d : kDefinitions) {
    items.Add(std::to_string(d.number), JoinBars({d.name, d.type, std::to_string(d.minimum),
                                                  std::to_string(d.maximum), d.good_value}));
  }
  items.Add("500", "CHAL|1|0|32|" + challenge_answer);
  items.Add("510", "ERR|1|0|99|");
  return items;
}

// Changes only the first item with this key, whereas Remove and SetPiece act on every item that
// has it.
void ParamItems::Set(const std::string& key, const std::string& value) {
  for (auto& item : items_) {
    if (item.first == key) {
      item.second = value;
      return;
    }
  }
  Add(key, value);
}

// items_ is a list and not a map so that duplicates and the order of sending survive into Payload.
void ParamItems::Add(const std::string& key, const std::string& value) {
  items_.emplace_back(key, value);
}

void ParamItems::Remove(const std::string& key) {
  items_.erase(std::remove_if(items_.begin(), items_.end(),
                              [&](const auto& item) { return item.first == key; }),
               items_.end());
}

void ParamItems::SetValue(uint32_t number, const std::string& value) { SetPiece(number, 5, value); }

// Pieces count from 1, so piece must be at least 1. An item with too few pieces is padded with
// empty ones: setting piece 5 of "A|B" to "x" gives "A|B|||x". Nothing happens when no item has
// the number.
void ParamItems::SetPiece(uint32_t number, int piece, const std::string& text) {
  for (auto& item : items_) {
    if (item.first != std::to_string(number)) continue;
    std::vector<std::string> pieces = SplitBars(item.second);
    if (pieces.size() < static_cast<size_t>(piece)) pieces.resize(static_cast<size_t>(piece));
    pieces[static_cast<size_t>(piece) - 1] = text;
    item.second = JoinBars(pieces);
  }
}

void ParamItems::Reverse() { std::reverse(items_.begin(), items_.end()); }

std::string ParamItems::Payload() const {
  std::string out;
  for (const auto& [key, value] : items_) out += key + "=" + value + kFs;
  return out;
}

// On a socket failure no thread is started and port() stays 0. Binding with port 0 lets the system
// choose a free port, which getsockname then reports. The thread starts last because Serve uses
// the listener, the script and the TLS texts.
DeployServicePeer::DeployServicePeer(std::string service_phrase, Script script, const Tls* tls)
    : phrase_(std::move(service_phrase)), script_(std::move(script)) {
  if (tls != nullptr) {
    tls_ = true;
    cert_pem_ = tls->cert_chain_pem;
    key_pem_ = tls->key_pem;
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 4) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return;
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

DeployServicePeer::~DeployServicePeer() {
  // Wakes an accept that is still waiting.
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  // The join comes before the close, so Serve cannot be left using a descriptor number that has
  // been given to something else.
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

// Joining first makes Serve's writes to seen_ visible here. A second call finds nothing to join
// and returns the same result.
Seen DeployServicePeer::WaitDone() {
  if (thread_.joinable()) thread_.join();
  return seen_;
}

void DeployServicePeer::Serve() {
  pollfd p{listen_fd_, POLLIN, 0};
  // With no client within ten seconds the thread ends and seen_ keeps its defaults.
  if (::poll(&p, 1, 2 * kWaitMs) <= 0 || (p.revents & POLLIN) == 0) return;
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  seen_.connected = true;
  if (script_.no_handshake) {
    // Holds the connection until the client gives up on it.
    pollfd c{fd, POLLIN, 0};
    char buf[4096];
    while (::poll(&c, 1, 2 * kWaitMs) > 0 && ::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    ::close(fd);
    return;
  }

  SSL_CTX* ctx = nullptr;
  if (tls_) {
    ctx = MakeContext(cert_pem_, key_pem_, script_.tls12_only);
    // No Connection owns fd yet, so it is closed by hand.
    if (ctx == nullptr) {
      ::close(fd);
      return;
    }
  }
  {
    Connection conn(fd, ctx);
    // With the last flight held back, the Send below flushes it together with the challenge.
    const bool hold = script_.first == Script::First::kWithHandshake;
    if (!conn.Handshake(hold)) {
      // The SSL object has its own reference to the context, which lasts until conn is destroyed
      // on return.
      if (ctx != nullptr) SSL_CTX_free(ctx);
      return;
    }
    seen_.handshake_done = true;

    const std::string challenge =
        script_.challenge_hex.empty() ? RandomChallenge() : script_.challenge_hex;
    const std::string first = Frame(challenge);
    switch (script_.first) {
      case Script::First::kNormal:
      case Script::First::kWithHandshake: conn.Send(first); break;
      case Script::First::kSplit: {
        // Cuts three characters into the body. A 32-digit challenge has an 18-character length
        // line, so cut is 18 + 4 + 3 = 25 and the second part carries the other 29 digits. A
        // scripted challenge needs at least three characters, as substr throws beyond the end.
        const size_t cut = first.find("\r\n\r\n") + 4 + 3;
        conn.Send(first.substr(0, cut));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        conn.Send(first.substr(cut));
        break;
      }
      case Script::First::kShort:
        conn.Queue("Content-Length: " + std::to_string(challenge.size() + 10) + "\r\n\r\n" +
                   challenge);
        conn.QueueClose();
        conn.Flush();
        // Plain TCP has no close notification, so the end of the stream is what tells the client
        // that the promised characters will not come.
        if (ctx == nullptr) conn.EndWrites();
        break;
      case Script::First::kSilent: break;
    }

    // Without a complete challenge no request is parsed, and whatever the client still sends is
    // recorded in finals.
    const bool expect_request =
        script_.first != Script::First::kSilent && script_.first != Script::First::kShort;
    std::string body;
    if (expect_request && conn.ReadMessage(&body)) {
      seen_.request_body = body;
      size_t start = 0;
      while (start < body.size()) {
        size_t fs = body.find(kFs, start);
        if (fs == std::string::npos) fs = body.size();
        const std::string item = body.substr(start, fs - start);
        // Splits at the first '=', so a value may contain more of them. An item without one is
        // skipped, and a repeated key keeps its last value.
        const size_t eq = item.find('=');
        if (eq != std::string::npos) seen_.request[item.substr(0, eq)] = item.substr(eq + 1);
        start = fs + 1;
      }
      const std::string expected_cc =
          challenge.size() % 2 == 0 ? AnswerOf(phrase_, challenge) : std::string();
      // A missing CC reads as an empty string, which must not match the empty expected answer of a
      // challenge that is not valid hex.
      seen_.challenge_answered = seen_.request["CC"] == expected_cc && !expected_cc.empty();
      const std::string answer = AnswerOf(phrase_, seen_.request["CR"]);
      ParamItems items;
      // A wrong answer gets just these two items, with the error text in 510; the script's edit is
      // not applied to them.
      if (!seen_.challenge_answered) {
        items.Add("500", "CHAL|1|0|32|" + answer);
        items.Add("510", "ERR|1|0|99|Challenge Response Invalid");
      } else {
        items = ParamItems::GoodSet(answer);
        if (script_.edit) script_.edit(&items);
      }
      if (script_.close_after_request) {
        conn.QueueClose();
        conn.Flush();
      } else if (!script_.silent_after_request) {
        conn.Send(script_.third_without_header ? "\r\n" + items.Payload() : Frame(items.Payload()));
      }
    }
    while (conn.ReadMessage(&body)) seen_.finals.push_back(body);
  }
  if (ctx != nullptr) SSL_CTX_free(ctx);
}

// The system picks a free port at bind. The socket is closed without ever listening, so a
// connection attempt to the port finds no listener.
int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace deploy_peer

/*
 * Runs one TLS client connection with OpenSSL working on memory buffers, while the inherited
 * socket calls carry the bytes. Connect opens the socket, drives the handshake, fixes the sizes
 * and then judges the certificate; a failure at any of these steps closes the connection again.
 * Received cipher text passes through FeedInput, which hands it to OpenSSL and tracks record
 * boundaries; queued output leaves through FlushOutput or EncryptSend. New sessions are held aside
 * until the certificate has passed, then go to the credential's shared cache.
 */
#include "net/tls_engine.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <new>

#include "platform/tick_count.h"

namespace kvt {

namespace {

// The status printed when OpenSSL left no error of its own.
constexpr uint32_t kSecEInternalError = 0x80090304;

// Room for the largest TLS record, header included.
constexpr size_t kInputBufferSize = SSL3_RT_HEADER_LENGTH + SSL3_RT_MAX_ENCRYPTED_LENGTH;

// Replaces the first "%d" (signed decimal) or "%x" (lower-case hex) of the
// template by the number.
std::string Substitute(const char* pattern, long number) {
  std::string text = pattern;
  size_t at = text.find('%');
  while (at != std::string::npos && at + 1 < text.size()) {
    char kind = text[at + 1];
    if (kind == 'd' || kind == 'x') {
      char value[32];
      if (kind == 'd') {
        // The cast to 32 bits decides the sign: 0x800B0101 is 2148204801 in a 64-bit long and is
        // printed as -2146762495.
        std::snprintf(value, sizeof(value), "%d", static_cast<int32_t>(number));
      } else {
        std::snprintf(value, sizeof(value), "%x", static_cast<uint32_t>(number));
      }
      text.replace(at, 2, value);
      break;
    }
    at = text.find('%', at + 1);
  }
  return text;
}

// The library's error of the failed call, or the internal-error status.
long TakeSslError() {
  // The newest queued error is read before the queue is emptied, so a later failure can't pick up
  // this one. The mask clears the top bit, which keeps a real OpenSSL error non-negative under
  // "%d", whereas the fallback status prints as -2146893052.
  unsigned long err = ERR_peek_last_error();
  ERR_clear_error();
  if (err == 0) return static_cast<long>(kSecEInternalError);
  return static_cast<long>(err & 0x7FFFFFFF);
}

bool IsIpLiteral(const std::string& host) {
  in_addr v4;
  in6_addr v6;
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

}  // namespace

// Returns string literals, so the caller frees nothing. A number outside the table, such as
// kCertSignature (0x80096004), comes out as CERT_E_UNKNOWN.
const char* GetCertErrorName(uint32_t error) {
  switch (error) {
    case 0x800B0101: return "SSL Certificate is Expired.";
    case 0x800B0102: return "CERT_E_VALIDITYPERIODNESTING";
    case 0x800B0103: return "CERT_E_ROLE";
    case 0x800B0104: return "CERT_E_PATHLENCONST";
    case 0x800B0105: return "CERT_E_CRITICAL";
    case 0x800B0106: return "CERT_E_PURPOSE";
    case 0x800B0107: return "CERT_E_ISSUERCHAINING";
    case 0x800B0108: return "CERT_E_MALFORMED";
    case 0x800B0109: return "SSL Certificate - Untrusted Root";
    case 0x800B010A: return "CERT_E_CHAINING";
    case 0x800B010B: return "TRUST_E_FAIL";
    case 0x800B010C: return "SSL Certificate Has Been Revoked.";
    case 0x800B010D: return "CERT_E_UNTRUSTEDTESTROOT";
    case 0x800B010E: return "CERT_E_REVOCATION_FAILURE";
    case 0x800B010F: return "SSL Certificate Common Name Does Not Match.";
    case 0x800B0110: return "CERT_E_WRONG_USAGE";
    default: return "CERT_E_UNKNOWN";
  }
}

// Several OpenSSL results fold into one number: a certificate that is not yet valid is reported
// like an expired one, and six kinds of missing trust share kCertUntrustedRoot. X509_V_OK would
// land in the default too, so the caller must rule out success first.
uint32_t CertErrorFromVerifyResult(long verify_result) {
  switch (verify_result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID: return kCertExpired;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED: return kCertUntrustedRoot;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT: return kCertChaining;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return kCertNameMismatch;
    case X509_V_ERR_INVALID_PURPOSE: return kCertPurpose;
    case X509_V_ERR_CERT_REVOKED: return kCertRevoked;
    case X509_V_ERR_INVALID_CA: return 0x800B0103;
    case X509_V_ERR_PATH_LENGTH_EXCEEDED: return 0x800B0104;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION: return 0x800B0105;
    case X509_V_ERR_UNABLE_TO_GET_CRL: return 0x800B010E;
    default: return kCertSignature;
  }
}

// The texts are kept by reference, so the table must outlive the engine.
CTlsClientEngine::CTlsClientEngine(TlsCredential credential, const TlsTexts& texts,
                                   const platform::Event& cancel)
    : CSocketClient(cancel), credential_(std::move(credential)), texts_(texts) {}

CTlsClientEngine::~CTlsClientEngine() { Disconnect(); }

// With kKeepCode the present code stays and just the text changes; with kWsaCode the code is the
// last socket error. The number shows only where the step's text has a placeholder.
void CTlsClientEngine::Fail(const TlsText& step, long number) {
  std::string text = Substitute(step.text, number);
  if (step.code == TlsText::kKeepCode) {
    SetSocketErrorText(std::move(text));
  } else if (step.code == TlsText::kWsaCode) {
    SetSocketError(GetLastWsaError(), std::move(text));
  } else {
    SetSocketError(step.code, std::move(text));
  }
}

bool CTlsClientEngine::Connect(const std::string& host, int port, uint32_t timeout_ms) {
  Disconnect();
  bool ok = ConnectByName(host, port, timeout_ms);
  if (ok) {
    // Stored before the handshake, which needs them for the server name, the name check and the
    // session lookup.
    host_name_ = host;
    port_ = port;
  }
  if (ok && !PerformHandshake()) {
    Disconnect();
    ok = false;
  }
  if (ok && !SetContextSizes()) {
    // secure_ is still false here, so Disconnect would skip the close notification; it is sent by
    // hand first.
    ShutdownSecure();
    Disconnect();
    ok = false;
  }
  if (ok) {
    // Set before the certificate check, so that Disconnect after a refused certificate still
    // notifies the server.
    secure_ = true;
    if (!VerifyServerCertificate()) {
      Disconnect();
      ok = false;
    }
  }
  if (!ok) {
    // Whatever failed (the TCP connect, the handshake, the certificate), the
    // next connect starts afresh: a new lookup and a full handshake.
    ForgetAddress();
    // Uses the arguments, not host_name_ and port_: after a failed TCP connect those may still
    // name an earlier server.
    if (credential_) credential_->sessions.Forget(host, port);
    return false;
  }
  CommitSessions();
  return true;
}

bool CTlsClientEngine::IsResumed() const {
  return ssl_ != nullptr && SSL_session_reused(ssl_) == 1;
}

// Can run inside SSL_do_handshake or, for TLS 1.3 tickets that follow the handshake, inside
// SSL_read. The engine is found through the app data that PerformHandshake stores.
int CTlsClientEngine::OnNewSession(SSL* ssl, SSL_SESSION* session) {
  auto* engine = static_cast<CTlsClientEngine*>(SSL_get_app_data(ssl));
  if (engine != nullptr) engine->KeepSession(session);
  return 0;
}

// Each copy ends in one of two places: the cache, which takes it over, or held_sessions_, whose
// entries CommitSessions hands on or DropHeldSessions frees. If copying fails, the session is not
// kept and the connection carries on.
void CTlsClientEngine::KeepSession(const SSL_SESSION* session) {
  if (!credential_ || session == nullptr || !SSL_SESSION_is_resumable(session)) return;
  // A copy: this connection goes on with (and changes) its own while another
  // thread may resume the kept one.
  SSL_SESSION* copy = SSL_SESSION_dup(session);
  if (copy == nullptr) return;
  if (checked_) {
    credential_->sessions.Add(host_name_, port_, copy, chain_good_until_);
  } else {
    held_sessions_.push_back(copy);
  }
}

void CTlsClientEngine::CommitSessions() {
  // Must be set first: the KeepSession call below then files the resumed session directly in the
  // cache and not in the held list.
  checked_ = true;
  // A resumed TLS 1.2 session stays good for the next connect; a TLS 1.3
  // ticket is used up, and the server sends new ones.
  if (IsResumed() && SSL_version(ssl_) < TLS1_3_VERSION) KeepSession(SSL_get0_session(ssl_));
  for (SSL_SESSION* session : held_sessions_) {
    credential_->sessions.Add(host_name_, port_, session, chain_good_until_);
  }
  held_sessions_.clear();
}

// Frees sessions whose connection never passed the check, and resets checked_ so that the next
// connection's sessions are held again.
void CTlsClientEngine::DropHeldSessions() {
  for (SSL_SESSION* session : held_sessions_) SSL_SESSION_free(session);
  held_sessions_.clear();
  checked_ = false;
}

void CTlsClientEngine::Disconnect() {
  // The close at the end must not replace the failure that ended the session.
  int32_t code = GetSocketErrorCode();
  std::string text = GetSocketErrorText();
  // Comes before SSL_free because the notification needs the SSL object and its output buffer, and
  // before CloseSocket because it still has to be sent.
  if (secure_) {
    ShutdownSecure();
    secure_ = false;
  }
  DropHeldSessions();
  if (context_) {
    SSL_free(ssl_);
    ssl_ = nullptr;
    network_in_ = nullptr;
    network_out_ = nullptr;
    context_ = false;
  }
  CloseSocket();
  SetSocketError(code, std::move(text));
  // Without this, a connection that ended inside a record would make the tracker take the next
  // one's first bytes for the rest of that record.
  record_header_have_ = 0;
  record_body_left_ = 0;
}

bool CTlsClientEngine::PerformHandshake() {
  ERR_clear_error();
  if (!credential_) {
    Fail(texts_.first_call_failed, static_cast<long>(kSecEInternalError));
    return false;
  }
  ssl_ = SSL_new(credential_->ctx);
  if (ssl_ == nullptr) {
    Fail(texts_.first_call_failed, TakeSslError());
    return false;
  }
  context_ = true;
  network_in_ = BIO_new(BIO_s_mem());
  network_out_ = BIO_new(BIO_s_mem());
  if (network_in_ == nullptr || network_out_ == nullptr) {
    // SSL_set_bio has not run yet, so the SSL object does not own these, and whichever one was
    // made must be freed here.
    BIO_free(network_in_);
    BIO_free(network_out_);
    network_in_ = network_out_ = nullptr;
    Fail(texts_.first_call_failed, TakeSslError());
    return false;
  }
  // With -1 an empty memory BIO asks for a retry and does not signal end of file. OpenSSL then
  // reports SSL_ERROR_WANT_READ, on which the handshake and receive loops depend.
  BIO_set_mem_eof_return(network_in_, -1);
  BIO_set_mem_eof_return(network_out_, -1);
  SSL_set_bio(ssl_, network_in_, network_out_);
  SSL_set_connect_state(ssl_);
  SSL_set_app_data(ssl_, this);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
  if (check_time_ != 0) X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(check_time_));
  // Take hands over a reference along with the time until which the old chain is valid.
  // SSL_set_session adds its own reference, so the one taken is released right away.
  if (SSL_SESSION* kept =
          credential_->sessions.Take(host_name_, port_, &offered_chain_good_until_)) {
    SSL_set_session(ssl_, kept);
    SSL_SESSION_free(kept);
  }
  if (!host_name_.empty()) {
    // Server Name Indication carries DNS names only, so an IP literal sends none and is matched
    // against the certificate's addresses instead.
    if (IsIpLiteral(host_name_)) {
      X509_VERIFY_PARAM_set1_ip_asc(param, host_name_.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl_, host_name_.c_str());
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      SSL_set1_host(ssl_, host_name_.c_str());
    }
  }
  // Nothing has been received yet, so the call should write the client's first message and stop
  // for input; any other outcome is a failure.
  int rc = SSL_do_handshake(ssl_);
  if (rc == 1 || SSL_get_error(ssl_, rc) != SSL_ERROR_WANT_READ) {
    Fail(texts_.first_call_failed, TakeSslError());
    return false;
  }
  if (!FlushOutput()) {
    Fail(texts_.first_send_failed, GetLastWsaError());
    return false;
  }
  return HandshakeLoop(true, platform::GetTickCount(), handshake_budget_ms_);
}

int CTlsClientEngine::ReceiveInput(uint32_t start, uint32_t budget_ms) {
  const uint32_t elapsed = platform::ElapsedTicks(start, platform::GetTickCount());
  // Returning here also keeps the unsigned subtraction below from wrapping. With a budget of 10000
  // ms and 4000 ms gone, the receive may wait 6000 ms.
  if (elapsed >= budget_ms) return 0;
  return ReceiveWithTimeout(input_buffer_.get(), static_cast<int>(kInputBufferSize),
                            budget_ms - elapsed);
}

// Alternates between reading and SSL_do_handshake until OpenSSL reports completion. The deadline
// covers all rounds together, so a server that sends a little at a time can't stretch it.
bool CTlsClientEngine::HandshakeLoop(bool read_first, uint32_t start, uint32_t budget_ms) {
  if (!input_buffer_) input_buffer_.reset(new char[kInputBufferSize]);
  bool reading = read_first;
  for (;;) {
    if (reading) {
      const int n = ReceiveInput(start, budget_ms);
      if (n < 0) {
        Fail(texts_.handshake_read_failed, GetLastWsaError());
        return false;
      }
      if (n == 0) {
        Fail(texts_.handshake_no_data, 0);
        return false;
      }
      FeedInput(input_buffer_.get(), static_cast<size_t>(n));
    }
    reading = true;
    ERR_clear_error();
    int rc = SSL_do_handshake(ssl_);
    int err = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, rc);
    long status = rc == 1 || err == SSL_ERROR_WANT_READ ? 0 : TakeSslError();
    // Output goes out on a failure too: it may carry the alert for the server.
    bool flushed = FlushOutput();
    if (rc == 1 || err == SSL_ERROR_WANT_READ) {
      // A send failure is reported only when the handshake itself is in order; otherwise the
      // handshake error below takes precedence.
      if (!flushed) {
        Fail(texts_.later_send_failed, GetLastWsaError());
        return false;
      }
      if (rc == 1) return true;
      continue;
    }
    Fail(texts_.step_failed, status);
    return false;
  }
}

// The sizes are constants, not negotiated values. io_buffer_ becomes 5 + 16384 + 320 = 16709
// bytes, room for one full record.
bool CTlsClientEngine::SetContextSizes() {
  sizes_.header = SSL3_RT_HEADER_LENGTH;
  sizes_.trailer = SSL3_RT_MAX_ENCRYPTED_OVERHEAD;
  sizes_.maximum_message = kTlsMaxMessage;
  sizes_.buffers = 4;
  sizes_.block_size = 16;
  try {
    io_buffer_.assign(sizes_.header + sizes_.maximum_message + sizes_.trailer, 0);
  } catch (const std::bad_alloc&) {
    Fail(texts_.buffer_no_memory, 0);
    return false;
  }
  return true;
}

bool CTlsClientEngine::VerifyServerCertificate() {
  if (host_name_.empty()) {
    SetSocketError(kTlsHandshakeCallError,
                   "VerifyServerCertificate Failed (A) - The target principal name is incorrect.");
    return false;
  }
  // OpenSSL's verify result is also X509_V_OK when no certificate was presented, so its absence
  // has to be caught before that result is read.
  if (SSL_get0_peer_certificate(ssl_) == nullptr) {
    SetSocketError(kTlsAttributeError,
                   Substitute("VerifyServerCertificate Failed (C) - Status = %d",
                              static_cast<long>(kSecEInternalError)));
    return false;
  }
  if (IsResumed()) {
    // Its chain was checked when it was new, and the cache offered it while
    // every certificate of that chain is still valid.
    chain_good_until_ = offered_chain_good_until_;
    return true;
  }
  // One result covers both chain and host name, because PerformHandshake gave OpenSSL the expected
  // name or address beforehand.
  long result = SSL_get_verify_result(ssl_);
  if (result == X509_V_OK) {
    chain_good_until_ = credential_->sessions.Now() + std::chrono::seconds(ChainSecondsLeft());
    return true;
  }
  uint32_t error = CertErrorFromVerifyResult(result);
  std::string text = Substitute("VerifyCertificateChain Failed (F) - Error = %d more: ", error);
  text += GetCertErrorName(error);
  SetSocketError(kTlsPolicyError, std::move(text));
  return false;
}

// The certificate that ends first sets the limit: with a leaf good for 90 days under a root good
// for 3650, the result is 90 * 86400 = 7776000 seconds. A missing chain, an unreadable date or a
// date already past gives 0.
long long CTlsClientEngine::ChainSecondsLeft() const {
  STACK_OF(X509)* chain = SSL_get0_verified_chain(ssl_);
  if (chain == nullptr || sk_X509_num(chain) == 0) return 0;
  ASN1_TIME* from = check_time_ != 0 ? ASN1_TIME_set(nullptr, static_cast<time_t>(check_time_))
                                     : nullptr;  // null: now
  long long least = std::numeric_limits<long long>::max();
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    int days = 0;
    int seconds = 0;
    if (ASN1_TIME_diff(&days, &seconds, from, X509_get0_notAfter(sk_X509_value(chain, i))) != 1) {
      least = 0;
      break;
    }
    least = std::min(least, days * 86400LL + seconds);
  }
  ASN1_TIME_free(from);
  ERR_clear_error();
  return std::max(least, 0LL);
}

// Sends this side's close notification without waiting for the server's; a return of 0 from
// SSL_shutdown means just that and is no failure. On an OpenSSL error the existing text is kept
// and only the code changes.
bool CTlsClientEngine::ShutdownSecure() {
  if (ssl_ == nullptr) return false;
  ERR_clear_error();
  int rc = SSL_shutdown(ssl_);
  if (rc < 0 && SSL_get_error(ssl_, rc) != SSL_ERROR_WANT_READ) {
    ERR_clear_error();
    SetSocketError(kTlsHandshakeCallError, GetSocketErrorText());
    return false;
  }
  return FlushOutput();
}

// Until SetContextSizes has run for the first time, io_buffer_ is empty and grows here to fit the
// handshake output. A short send counts as a failure.
bool CTlsClientEngine::FlushOutput() {
  for (;;) {
    size_t pending = BIO_ctrl_pending(network_out_);
    if (pending == 0) return true;
    if (io_buffer_.size() < pending) io_buffer_.resize(pending);
    int n = BIO_read(network_out_, io_buffer_.data(), static_cast<int>(pending));
    if (n <= 0) return true;
    if (SendData(io_buffer_.data(), n) != n) return false;
  }
}

// Steps through the bytes as a run of records, each a 5-byte header followed by a body. The
// position lives in members, so a header or body may be split across receives at any point.
void CTlsClientEngine::FeedInput(const char* data, size_t length) {
  BIO_write(network_in_, data, static_cast<int>(length));
  size_t i = 0;
  while (i < length) {
    if (record_body_left_ > 0) {
      size_t take = std::min(record_body_left_, length - i);
      record_body_left_ -= take;
      i += take;
      continue;
    }
    record_header_[record_header_have_++] = static_cast<unsigned char>(data[i++]);
    if (record_header_have_ == sizeof(record_header_)) {
      // The last two header bytes hold the body length, high byte first: 0x01 and 0x2C give 256 +
      // 44 = 300.
      record_body_left_ = (static_cast<size_t>(record_header_[3]) << 8) | record_header_[4];
      record_header_have_ = 0;
    }
  }
}

bool CTlsClientEngine::EncryptSend(const char* data, size_t length) {
  // maximum_message is 0 until a Connect first gets as far as SetContextSizes, so before that any
  // non-empty message is refused here.
  if (length > sizes_.maximum_message) {
    SetSocketError(kTlsMessageTooLarge, "Message too large to Send!.");
    return false;
  }
  if (ssl_ == nullptr || !secure_) {
    SetSocketError(kTlsEncryptError, Substitute("Error 0x%x Encrypting Message.",
                                                static_cast<long>(kSecEInternalError)));
    return false;
  }
  ERR_clear_error();
  if (length > 0) {
    int rc = SSL_write(ssl_, data, static_cast<int>(length));
    if (rc <= 0) {
      SetSocketError(kTlsEncryptError,
                     Substitute("Error 0x%x Encrypting Message.", TakeSslError()));
      return false;
    }
  }
  // One record, sent in one call.
  size_t pending = BIO_ctrl_pending(network_out_);
  if (io_buffer_.size() < pending) io_buffer_.resize(pending);
  int n = pending == 0 ? 0 : BIO_read(network_out_, io_buffer_.data(), static_cast<int>(pending));
  if (n > 0 && SendData(io_buffer_.data(), n) != n) {
    SetSocketError(kSocketSendError,
                   Substitute("Socket Error %d sending to Host", GetLastWsaError()));
    return false;
  }
  return true;
}

// Alternates socket reads with SSL_read until the input is used up exactly at a record boundary.
// Text is appended, and after a failure whatever was decrypted earlier remains in *text and
// *count. kTlsRecvOk with a count of 0 is possible, when the records carried no application data.
int CTlsClientEngine::ReceiveAndDecrypt(int* count, std::string* text, uint32_t budget_ms) {
  *count = 0;
  if (ssl_ == nullptr) {
    Fail(texts_.record_timeout, 0);
    return kTlsRecvNothing;
  }
  if (!input_buffer_) input_buffer_.reset(new char[kInputBufferSize]);
  const uint32_t start = platform::GetTickCount();
  // Bytes kept from the handshake (or a previous call) are decrypted first.
  bool decrypt_first = BIO_ctrl_pending(network_in_) > 0;
  char plain[16384];
  for (;;) {
    if (!decrypt_first) {
      const int n = ReceiveInput(start, budget_ms);
      if (n < 0) {
        Fail(texts_.record_read_failed, GetLastWsaError());
        return kTlsRecvError;
      }
      if (n == 0) {
        // Running out of input is judged by state: during a renegotiation it means that failed,
        // inside a record the record was cut, and at a boundary there is simply nothing more.
        if (SSL_in_init(ssl_)) {
          Fail(texts_.renegotiate_failed, 0);
          return kTlsRecvRenegotiate;
        }
        if (!AtRecordBoundary()) {
          Fail(texts_.record_cut, 0);
          return kTlsRecvError;
        }
        Fail(texts_.record_timeout, 0);
        return kTlsRecvNothing;
      }
      FeedInput(input_buffer_.get(), static_cast<size_t>(n));
    }
    decrypt_first = false;
    for (;;) {
      ERR_clear_error();
      int rc = SSL_read(ssl_, plain, sizeof(plain));
      if (rc > 0) {
        // The cap includes what the caller already had in *text. The piece that would exceed it is
        // dropped, and the overflow is reported with the text of a failed read.
        if (text->size() + static_cast<size_t>(rc) > receive_cap_) {
          errno = EMSGSIZE;
          NoteErrno();
          Fail(texts_.record_read_failed, GetLastWsaError());
          return kTlsRecvError;
        }
        text->append(plain, static_cast<size_t>(rc));
        *count += rc;
        continue;
      }
      int err = SSL_get_error(ssl_, rc);
      long status = err == SSL_ERROR_WANT_READ || err == SSL_ERROR_ZERO_RETURN ? 0 : TakeSslError();
      // A renegotiation (or a key update) may have answers for the server.
      if (!FlushOutput()) {
        if (SSL_in_init(ssl_)) {
          Fail(texts_.renegotiate_failed, 0);
          return kTlsRecvRenegotiate;
        }
        Fail(texts_.record_read_failed, GetLastWsaError());
        return kTlsRecvError;
      }
      if (err == SSL_ERROR_WANT_READ) break;
      if (err == SSL_ERROR_ZERO_RETURN) {
        Fail(texts_.end_of_session, 0);
        return kTlsRecvClosed;
      }
      if (SSL_in_init(ssl_)) {
        Fail(texts_.renegotiate_failed, 0);
        return kTlsRecvRenegotiate;
      }
      Fail(texts_.decrypt_failed, status);
      return kTlsRecvDecryptError;
    }
    // If 10 bytes of a 28-byte body have come, record_body_left_ is 18 and the loop reads on under
    // the same deadline.
    if (AtRecordBoundary() && BIO_ctrl_pending(network_in_) == 0 && !SSL_in_init(ssl_)) {
      return kTlsRecvOk;
    }
  }
}

}  // namespace kvt

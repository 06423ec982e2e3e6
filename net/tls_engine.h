// CTlsClientEngine: one TLS client connection over CSocketClient, on OpenSSL
// with memory BIOs, so that every byte on the wire goes through the socket
// client (its budgets, its cancel event check). It connects, runs the
// client handshake, checks the server's chain and host name, sends one message
// per record, receives and decrypts records against one deadline (following a
// renegotiation that the server asks for) and ends the session with a close
// notification.
//
// The gateway client and the provisioning channel are built on it; each gives
// its own texts and codes (TlsTexts). Bytes that arrive with the last
// handshake message are kept and decrypted first by the next receive.
//
// A connect resumes a session the credential kept for the same host and port.
// A resumed session's chain was checked when its first session was new; the
// cache offers it only until a certificate of that chain runs out. Sessions of
// this connection reach the cache only once its check has passed, and a failed
// connect forgets the host and port's sessions and the host's kept address.
//
// Threads: one object belongs to one thread; no lock. The credential is
// shared with every other client; only its session cache changes, under the
// cache's own lock.
#ifndef KVT_NET_TLS_ENGINE_H_
#define KVT_NET_TLS_ENGINE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/socket_client.h"
#include "net/sspi_provider.h"
#include "net/tls_session_cache.h"

typedef struct ssl_st SSL;
typedef struct bio_st BIO;
typedef struct ssl_session_st SSL_SESSION;

namespace kvt {

// Codes of the TLS steps.
inline constexpr int32_t kTlsEncryptError = 3012;
inline constexpr int32_t kTlsReadError = 3007;
inline constexpr int32_t kTlsTimeout = 3010;
inline constexpr int32_t kTlsHandshakeCallError = 3102;
inline constexpr int32_t kTlsHandshakeIoError = 3103;
inline constexpr int32_t kTlsAttributeError = 3104;
inline constexpr int32_t kTlsMemoryError = 3105;
inline constexpr int32_t kTlsControlError = 3106;
inline constexpr int32_t kTlsMessageTooLarge = 3107;
inline constexpr int32_t kTlsNameError = 3108;
inline constexpr int32_t kTlsChainError = 3109;
inline constexpr int32_t kTlsPolicyCallError = 3110;
inline constexpr int32_t kTlsPolicyError = 3111;

// Results of ReceiveAndDecrypt.
inline constexpr int kTlsRecvOk = 0;           // decrypted up to a record boundary
inline constexpr int kTlsRecvError = 2;        // read error, or ended inside a record
inline constexpr int kTlsRecvNothing = 3;      // nothing more in the budget, or ended at a boundary
inline constexpr int kTlsRecvClosed = 4;       // the server's close notification
inline constexpr int kTlsRecvRenegotiate = 5;  // a renegotiation failed
inline constexpr int kTlsRecvDecryptError = 6;

// The largest message sent as one record.
inline constexpr uint32_t kTlsMaxMessage = 16384;
// Received text beyond this fails the receive.
inline constexpr size_t kTlsMaxReceived = 1 << 20;

// The certificate error numbers printed after a failed check.
inline constexpr uint32_t kCertExpired = 0x800B0101;
inline constexpr uint32_t kCertPurpose = 0x800B0106;
inline constexpr uint32_t kCertUntrustedRoot = 0x800B0109;
inline constexpr uint32_t kCertChaining = 0x800B010A;
inline constexpr uint32_t kCertRevoked = 0x800B010C;
inline constexpr uint32_t kCertNameMismatch = 0x800B010F;
inline constexpr uint32_t kCertSignature = 0x80096004;

// The name of a certificate error number ("CERT_E_UNKNOWN" for any other).
const char* GetCertErrorName(uint32_t error);
// The error number for an OpenSSL verify result (X509_V_ERR_*).
uint32_t CertErrorFromVerifyResult(long verify_result);

// One step's failure: the code to set (or kKeepCode, or kWsaCode for the
// Windows Sockets error) and the text; a "%d" or "%x" in the text is replaced
// by the step's number.
struct TlsText {
  static constexpr int32_t kKeepCode = INT32_MIN;
  static constexpr int32_t kWsaCode = INT32_MIN + 1;
  int32_t code;
  const char* text;
};

struct TlsTexts {
  TlsText first_call_failed;
  TlsText first_send_failed;
  TlsText handshake_read_failed;
  TlsText handshake_no_data;
  TlsText later_send_failed;
  TlsText step_failed;
  TlsText sizes_failed;
  TlsText buffer_no_memory;
  TlsText record_read_failed;
  TlsText record_cut;
  TlsText record_timeout;
  TlsText end_of_session;
  TlsText renegotiate_failed;
  TlsText decrypt_failed;
};

class CTlsClientEngine : public CSocketClient {
 public:
  // The stream sizes of the session: record header, trailer room, largest
  // message, buffer count, block size.
  struct StreamSizes {
    uint32_t header = 0;
    uint32_t trailer = 0;
    uint32_t maximum_message = 0;
    uint32_t buffers = 0;
    uint32_t block_size = 0;
  };

  CTlsClientEngine(TlsCredential credential, const TlsTexts& texts, const platform::Event& cancel);
  // Disconnect.
  ~CTlsClientEngine() override;

  // TCP connect, handshake (SNI from the host), stream sizes, then the
  // certificate check: chain to a trusted root, server purpose, host name.
  // False leaves the object closed (it can connect again).
  bool Connect(const std::string& host, int port, uint32_t timeout_ms);
  // Close notification (when secure), session freed, socket closed. Any state.
  void Disconnect();

  // Sends the bytes as one record; longer than the largest message is refused
  // with 3107 and nothing sent.
  bool EncryptSend(const char* data, size_t length);
  // Reads and decrypts what arrives until a record boundary, within one
  // absolute deadline `budget_ms` from now; appends the bytes to *text and sets
  // *count to how many. Returns a kTlsRecv* result.
  int ReceiveAndDecrypt(int* count, std::string* text, uint32_t budget_ms);

  const std::string& GetHostName() const { return host_name_; }
  const StreamSizes& GetStreamSizes() const { return sizes_; }
  bool IsSecure() const { return secure_; }
  // Whether the handshake resumed a kept session.
  bool IsResumed() const;

  // The credential's new-session callback: hands the session to the
  // connection that made it, which keeps a copy; 0 (the library keeps its
  // reference).
  static int OnNewSession(SSL* ssl, SSL_SESSION* session);

  // Limits for tests: the whole-handshake deadline (10000 ms) and the
  // received-text cap.
  void SetHandshakeBudgetForTesting(uint32_t ms) { handshake_budget_ms_ = ms; }
  void SetReceiveCapForTesting(size_t bytes) { receive_cap_ = bytes; }
  // The time the certificate check takes as now (0: the clock).
  void SetCheckTimeForTesting(long long unix_seconds) { check_time_ = unix_seconds; }

 protected:
  bool PerformHandshake();
  // Drives the handshake to its end against one deadline; reads first unless
  // `read_first` is false. True when it finished.
  bool HandshakeLoop(bool read_first, uint32_t start, uint32_t budget_ms);
  bool SetContextSizes();
  bool VerifyServerCertificate();
  bool ShutdownSecure();

  // Sets the step's code and text.
  void Fail(const TlsText& step, long number);

 private:
  // Sends what OpenSSL has queued for the peer; false (WSA error noted) when
  // the send fails.
  bool FlushOutput();
  // One receive into the input buffer with what is left of the budget that
  // began at start: bytes read, 0 when nothing came (or no time was left),
  // -1 on a socket error.
  int ReceiveInput(uint32_t start, uint32_t budget_ms);
  // Hands received bytes to OpenSSL and to the record boundary tracker.
  void FeedInput(const char* data, size_t length);
  bool AtRecordBoundary() const { return record_header_have_ == 0 && record_body_left_ == 0; }
  // How long every certificate of the chain the handshake checked stays
  // valid, from the check's time; 0 when none is known.
  long long ChainSecondsLeft() const;
  // Keeps a copy of the session: in the cache once the check passed, else
  // aside.
  void KeepSession(const SSL_SESSION* session);
  // After the check passed: what was held aside goes to the cache.
  void CommitSessions();
  void DropHeldSessions();

  TlsCredential credential_;
  const TlsTexts& texts_;
  std::string host_name_;
  int port_ = 0;
  SSL* ssl_ = nullptr;
  BIO* network_in_ = nullptr;   // owned by ssl_
  BIO* network_out_ = nullptr;  // owned by ssl_
  bool secure_ = false;
  bool context_ = false;
  // The certificate check of this connection passed.
  bool checked_ = false;
  // New sessions that arrived before the check.
  std::vector<SSL_SESSION*> held_sessions_;
  // Until when this connection's chain is valid, on the cache's clock: from
  // the check of a full handshake, or from the session that was resumed.
  TlsSessionCache::Clock::time_point chain_good_until_;
  TlsSessionCache::Clock::time_point offered_chain_good_until_;
  long long check_time_ = 0;
  StreamSizes sizes_;
  std::vector<char> io_buffer_;
  std::unique_ptr<char[]> input_buffer_;  // not zero-filled: only received bytes are read
  // Where the received cipher text stands in its record stream.
  unsigned char record_header_[5] = {};
  size_t record_header_have_ = 0;
  size_t record_body_left_ = 0;
  uint32_t handshake_budget_ms_ = 10000;
  size_t receive_cap_ = kTlsMaxReceived;
};

}  // namespace kvt

#endif  // KVT_NET_TLS_ENGINE_H_

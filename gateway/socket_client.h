// CSocketClient: the plain TCP client under the TLS clients. It connects to a
// host name (first IPv4 address) with a connect time-out in milliseconds,
// receives within a millisecond budget (giving up early when g_ShutdownEvent is
// set or the peer has gone), sends whole buffers, and keeps the last failure as
// a code and a text that the layers above show or log.
//
// Error numbers are the Windows Sockets numbers (wsa:: below) that the texts
// print; errno is mapped to them in one place.
//
// Threads: one object is used by one thread at a time (each gateway worker and
// each download owns its client). It takes no lock; ReceiveWithTimeout reads
// g_ShutdownEvent without consuming it.
#ifndef KVT_GATEWAY_SOCKET_CLIENT_H_
#define KVT_GATEWAY_SOCKET_CLIENT_H_

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <string>

namespace kvt {

namespace wsa {
inline constexpr int kEintr = 10004;
inline constexpr int kEbadf = 10009;
inline constexpr int kEacces = 10013;
inline constexpr int kEfault = 10014;
inline constexpr int kEinval = 10022;
inline constexpr int kEmfile = 10024;
inline constexpr int kEwouldblock = 10035;
inline constexpr int kEinprogress = 10036;
inline constexpr int kEalready = 10037;
inline constexpr int kEnotsock = 10038;
inline constexpr int kEmsgsize = 10040;
inline constexpr int kEopnotsupp = 10045;
inline constexpr int kEafnosupport = 10047;
inline constexpr int kEaddrinuse = 10048;
inline constexpr int kEaddrnotavail = 10049;
inline constexpr int kEnetdown = 10050;
inline constexpr int kEnetunreach = 10051;
inline constexpr int kEnetreset = 10052;
inline constexpr int kEconnaborted = 10053;
inline constexpr int kEconnreset = 10054;
inline constexpr int kEnobufs = 10055;
inline constexpr int kEisconn = 10056;
inline constexpr int kEnotconn = 10057;
inline constexpr int kEshutdown = 10058;
inline constexpr int kEtimedout = 10060;
inline constexpr int kEconnrefused = 10061;
inline constexpr int kEhostdown = 10064;
inline constexpr int kEhostunreach = 10065;
inline constexpr int kHostNotFound = 11001;
inline constexpr int kTryAgain = 11002;
inline constexpr int kNoRecovery = 11003;
inline constexpr int kNoData = 11004;

// The Windows Sockets number of an errno value; values without a counterpart
// come back unchanged (all below 10000, so never mistaken for one).
int FromErrno(int err);
// The Windows Sockets number of a getaddrinfo result (EAI_*).
int FromResolverError(int eai, int err);
}  // namespace wsa

// Codes of this class's failures.
inline constexpr int32_t kSocketNoError = 9999;
inline constexpr int32_t kSocketSendError = 3003;
inline constexpr int32_t kSocketCreateError = 3005;
inline constexpr int32_t kSocketConnectError = 3006;

class CSocketClient {
 public:
  // Looks a name up: 0 and the address, or a getaddrinfo result (EAI_*) with
  // errno for EAI_SYSTEM. Replaceable per object so tests never ask a name
  // server outside the machine.
  using Resolver = std::function<int(const std::string& host, in_addr* address, int* err)>;

  CSocketClient();
  CSocketClient(const CSocketClient&) = delete;
  CSocketClient& operator=(const CSocketClient&) = delete;
  virtual ~CSocketClient();

  // Looks the host up (the first IPv4 address) and connects. On failure the
  // socket is closed and the code and text say why.
  bool ConnectByName(const std::string& host, int port, uint32_t timeout_ms);
  // Non-blocking connect watched with poll until the time-out has passed
  // (strictly); the connected socket is left in blocking mode.
  bool ConnectByAddress(const in_addr& address, int port, uint32_t timeout_ms);
  // Shuts down and closes the socket when one is open. Always true.
  bool CloseSocket();

  bool SetBlocking();
  bool SetNonBlocking();
  // True when bytes are ready to read.
  bool HasData();
  // True while the connection counts as open (the peer has not closed it and
  // it has not failed).
  bool IsAlive();
  // One plain receive: bytes read, 0 when the peer closed, -1 on error.
  int ReadSocket(char* buffer, int size);
  // Waits for data at most `budget_ms` and returns one read's result; 0 on no
  // socket, time-out, a peer that closed or reset, or g_ShutdownEvent set.
  // Sets no error code (the caller decides what 0 means); -1 leaves the error
  // number in GetLastWsaError.
  int ReceiveWithTimeout(char* buffer, int size, uint32_t budget_ms);
  // Sends all `length` bytes (looping over partial sends, never raising
  // SIGPIPE): the length, 0 for length 0, or -1 with code 3003.
  int SendData(const char* data, int length);

  int32_t GetSocketErrorCode() const { return last_error_code_; }
  std::string GetSocketErrorText() const { return last_error_text_; }
  // The Windows Sockets number of the last failed system call (the
  // WSAGetLastError of this object).
  int GetLastWsaError() const { return last_wsa_error_; }
  bool IsConnected() const { return fd_ >= 0; }

  void SetResolverForTesting(Resolver resolver) { resolver_ = std::move(resolver); }

 protected:
  void SetSocketError(int32_t code, std::string text) {
    last_error_code_ = code;
    last_error_text_ = std::move(text);
  }
  void SetSocketErrorText(std::string text) { last_error_text_ = std::move(text); }
  // Records errno as the last Windows Sockets error and returns it.
  int NoteErrno();

 private:
  int fd_ = -1;
  sockaddr_in peer_address_{};
  int32_t last_error_code_ = kSocketNoError;
  std::string last_error_text_;
  int last_wsa_error_ = 0;
  Resolver resolver_;
};

}  // namespace kvt

#endif  // KVT_GATEWAY_SOCKET_CLIENT_H_

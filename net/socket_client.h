// CSocketClient: the plain TCP client under the TLS clients. It connects to a
// host name (first IPv4 address, or the one an address book keeps for it) with
// a connect time-out in milliseconds, receives within a millisecond budget
// (giving up early when its owner's cancel event is set or the peer has gone),
// sends whole buffers, and keeps the last failure as a code and a text that
// the layers above show or log.
//
// Error numbers are the Windows Sockets numbers (platform/socket_errors.h)
// that the texts print.
//
// Threads: one object is used by one thread at a time (each gateway worker and
// each download owns its client). It takes no lock of its own (the address
// book, shared by the gateway workers, has one); ReceiveWithTimeout reads the
// cancel event without consuming it. The gateway link passes the
// process-wide shutdown event, the parameter download one of its own.
#ifndef KVT_NET_SOCKET_CLIENT_H_
#define KVT_NET_SOCKET_CLIENT_H_

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <string>

#include "net/address_book.h"
#include "platform/event.h"
#include "platform/socket_errors.h"

namespace kvt {

namespace wsa = ::platform::wsa;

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

  // `cancel` cuts receives short when set; it must outlive the client.
  explicit CSocketClient(const platform::Event& cancel);
  CSocketClient(const CSocketClient&) = delete;
  CSocketClient& operator=(const CSocketClient&) = delete;
  virtual ~CSocketClient();

  // Looks the host up (the first IPv4 address) and connects. On failure the
  // socket is closed and the code and text say why. With an address book it
  // first tries the address kept for the host; when that fails the host is
  // looked up again and a different address is tried within what is left of
  // the time-out, so a moved host costs no failure.
  bool ConnectByName(const std::string& host, int port, uint32_t timeout_ms);
  // Where ConnectByName keeps the addresses it looked up; it must outlive the
  // client. None (the default): every connect looks its host up.
  void UseAddressBook(CAddressBook* book) { book_ = book; }
  // The connection that the last ConnectByName made proved bad after the TCP
  // connect (its handshake failed, say): the next connect looks the host up.
  void ForgetAddress();
  // Non-blocking connect watched with poll until the time-out has passed
  // (strictly) or the cancel event is set (code 3006 either way); the connected
  // socket is left in blocking mode.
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
  // socket, time-out, a peer that closed or reset, or the cancel event set and
  // nothing waiting (data already received is read first).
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
  // One lookup (by the test's resolver when one is set): true and the address,
  // or false with the failure's code and text set.
  bool Resolve(const std::string& host, in_addr* address);

  const platform::Event* cancel_;
  int fd_ = -1;
  sockaddr_in peer_address_{};
  int32_t last_error_code_ = kSocketNoError;
  std::string last_error_text_;
  int last_wsa_error_ = 0;
  Resolver resolver_;
  CAddressBook* book_ = nullptr;
  // The host of the last ConnectByName, for ForgetAddress.
  std::string named_host_;
};

}  // namespace kvt

#endif  // KVT_NET_SOCKET_CLIENT_H_

#include "net/socket_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/socket_probe.h"
#include "platform/tick_count.h"

namespace kvt {

namespace {

// The text with its first "%d" replaced by the number.
std::string Format(const char* pattern, int value) {
  std::string text = pattern;
  size_t at = text.find("%d");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(value));
  return text;
}

int SystemResolve(const std::string& host, in_addr* address, int* err) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  errno = 0;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  *err = errno;
  if (rc != 0) return rc;
  if (found == nullptr) return EAI_NODATA;
  *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return 0;
}

// Waits until `fd` is readable (or hung up), the budget has passed or
// `cancel` is set: one poll on the socket and the event together. What has
// already arrived is looked at before the event, so a reply that is in the
// socket when the stop begins is still read. True when the socket needs
// looking at.
bool WaitReadable(int fd, uint32_t start, uint32_t budget_ms, const platform::Event& cancel) {
  const int shutdown_fd = cancel.ReadableFd();
  for (;;) {
    pollfd waiting{fd, POLLIN, 0};
    const int ready = poll(&waiting, 1, 0);
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
    if (cancel.IsSet()) return false;
    uint32_t elapsed = platform::ElapsedTicks(start, platform::GetTickCount());
    if (elapsed >= budget_ms) return false;
    int wait = static_cast<int>(budget_ms - elapsed);
    pollfd p[2] = {{fd, POLLIN, 0}, {shutdown_fd, POLLIN, 0}};
    // Without the event's descriptor, short slices keep the event seen.
    int rc = shutdown_fd >= 0 ? poll(p, 2, wait) : poll(p, 1, wait < 5 ? wait : 5);
    if (rc < 0 && errno != EINTR) return true;
  }
}

}  // namespace

CSocketClient::CSocketClient(const platform::Event& cancel) : cancel_(&cancel) {}

CSocketClient::~CSocketClient() { CloseSocket(); }

int CSocketClient::NoteErrno() {
  last_wsa_error_ = wsa::FromErrno(errno);
  return last_wsa_error_;
}

bool CSocketClient::Resolve(const std::string& host, in_addr* address) {
  int err = 0;
  int rc = resolver_ ? resolver_(host, address, &err) : SystemResolve(host, address, &err);
  if (rc == 0) return true;
  int code = wsa::FromResolverError(rc, err);
  last_wsa_error_ = code;
  char text[512];
  std::snprintf(text, sizeof(text), "DNS Lookup of '%s' Failed with Error %d.", host.c_str(), code);
  SetSocketError(code, text);
  return false;
}

bool CSocketClient::ConnectByName(const std::string& host, int port, uint32_t timeout_ms) {
  named_host_ = host;
  const uint32_t start = platform::GetTickCount();
  in_addr kept{};
  const bool have_kept = book_ != nullptr && book_->Find(host, &kept);
  if (have_kept) {
    if (ConnectByAddress(kept, port, timeout_ms)) return true;
    book_->Forget(host);
    if (cancel_->IsSet()) return false;
  }
  in_addr address{};
  if (!Resolve(host, &address)) return false;
  if (have_kept) {
    // The same address again would only repeat the failure; a new one gets
    // what is left of the time-out.
    const uint32_t elapsed = platform::ElapsedTicks(start, platform::GetTickCount());
    if (address.s_addr == kept.s_addr || elapsed >= timeout_ms) return false;
    timeout_ms -= elapsed;
  }
  if (!ConnectByAddress(address, port, timeout_ms)) return false;
  if (book_ != nullptr) book_->Keep(host, address);
  return true;
}

void CSocketClient::ForgetAddress() {
  if (book_ != nullptr && !named_host_.empty()) book_->Forget(named_host_);
}

bool CSocketClient::ConnectByAddress(const in_addr& address, int port, uint32_t timeout_ms) {
  CloseSocket();
  peer_address_ = sockaddr_in{};
  peer_address_.sin_family = AF_INET;
  peer_address_.sin_port = htons(static_cast<uint16_t>(port));
  peer_address_.sin_addr = address;

  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    NoteErrno();
    SetSocketError(kSocketCreateError, "Socket Creation Failed");
    return false;
  }
  if (!SetNonBlocking()) {
    int code = last_wsa_error_;
    SetSocketError(code, Format("Socket ioctl (No Block) Failed with Error %d", code));
    CloseSocket();
    return false;
  }
  const uint32_t start = platform::GetTickCount();
  // Every message goes out whole in one send: waiting for more data to
  // coalesce would only hold a request back behind the peer's delayed ACK.
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&peer_address_), sizeof(peer_address_)) == 0) {
    SetBlocking();
    return true;
  }
  int code = NoteErrno();
  if (code == wsa::kEconnrefused) {
    // Linux may report a refusal at once where Windows Sockets reports it as
    // an exception on the socket: the same failure either way.
    SetSocketError(kSocketConnectError,
                   Format("Socket Error Trying to Connect BluePay Error %d", kSocketConnectError));
    CloseSocket();
    return false;
  }
  if (code != wsa::kEinprogress && code != wsa::kEwouldblock) {
    char text[256];
    std::snprintf(text, sizeof(text), "Got %d [0X%x] trying to Connect - Expected WSAEWOULDBLOCK",
                  code, static_cast<unsigned>(code));
    SetSocketError(code, text);
    CloseSocket();
    return false;
  }
  // The cancel event cuts a hanging connect short, as it does a receive.
  const int shutdown_fd = cancel_->ReadableFd();
  for (;;) {
    uint32_t elapsed = platform::ElapsedTicks(start, platform::GetTickCount());
    if (elapsed > timeout_ms) break;
    // One millisecond past the time-out, so "strictly greater" is reached.
    int wait = static_cast<int>(timeout_ms - elapsed + 1);
    pollfd all[2] = {{fd_, POLLOUT, 0}, {shutdown_fd, POLLIN, 0}};
    // Without the event's descriptor, short slices keep the event seen.
    int rc = shutdown_fd >= 0 ? poll(all, 2, wait) : poll(all, 1, wait < 5 ? wait : 5);
    if (rc < 0) {
      if (errno == EINTR) continue;
      int err = NoteErrno();
      SetSocketError(err, Format("Socket Error Trying to Connect to BluePay Error %d", err));
      CloseSocket();
      return false;
    }
    const pollfd& p = all[0];
    if (p.revents == 0) {
      if (cancel_->IsSet()) break;
      continue;
    }
    int so_error = 0;
    socklen_t len = sizeof(so_error);
    getsockopt(fd_, SOL_SOCKET, SO_ERROR, &so_error, &len);
    // A refused connect shows as writable with an error pending: an exception
    // on the socket, never a success.
    if (so_error != 0 || (p.revents & (POLLERR | POLLHUP)) != 0) {
      errno = so_error;
      NoteErrno();
      break;
    }
    if (p.revents & POLLOUT) {
      SetBlocking();
      return true;
    }
  }
  SetSocketError(kSocketConnectError,
                 Format("Socket Error Trying to Connect BluePay Error %d", kSocketConnectError));
  CloseSocket();
  return false;
}

bool CSocketClient::CloseSocket() {
  if (fd_ >= 0) {
    SetBlocking();
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    fd_ = -1;
  }
  return true;
}

bool CSocketClient::SetBlocking() {
  int flags = fcntl(fd_, F_GETFL);
  if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    NoteErrno();
    return false;
  }
  return true;
}

bool CSocketClient::SetNonBlocking() {
  int flags = fcntl(fd_, F_GETFL);
  if (flags < 0 || fcntl(fd_, F_SETFL, flags | O_NONBLOCK) < 0) {
    NoteErrno();
    return false;
  }
  return true;
}

bool CSocketClient::HasData() {
  int available = 0;
  if (fd_ < 0 || ioctl(fd_, FIONREAD, &available) < 0) return false;
  return available > 0;
}

bool CSocketClient::IsAlive() {
  if (fd_ < 0) return false;
  return platform::IsSocketAlive(fd_, &last_wsa_error_);
}

int CSocketClient::ReadSocket(char* buffer, int size) {
  ssize_t n = recv(fd_, buffer, static_cast<size_t>(size), 0);
  if (n < 0) NoteErrno();
  return static_cast<int>(n);
}

int CSocketClient::ReceiveWithTimeout(char* buffer, int size, uint32_t budget_ms) {
  if (fd_ < 0) return 0;
  if (budget_ms == 0) {
    if (HasData()) return ReadSocket(buffer, size);
    return 0;
  }
  const uint32_t start = platform::GetTickCount();
  if (!IsAlive()) return 0;
  while (WaitReadable(fd_, start, budget_ms, *cancel_)) {
    ssize_t n = recv(fd_, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return 0;  // the peer closed
    int err = NoteErrno();
    if (err == wsa::kEwouldblock || err == wsa::kEintr) continue;
    if (err == wsa::kEconnreset || err == wsa::kEconnaborted || err == wsa::kEnetreset ||
        err == wsa::kEshutdown || err == wsa::kEtimedout || err == wsa::kEnotconn) {
      return 0;  // no longer alive
    }
    return -1;
  }
  return 0;
}

int CSocketClient::SendData(const char* data, int length) {
  if (length <= 0) return 0;
  int sent = 0;
  while (sent < length) {
    ssize_t n = send(fd_, data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) NoteErrno();
      SetSocketError(kSocketSendError, Format("Socket Error Sending %d", kSocketSendError));
      return -1;
    }
    sent += static_cast<int>(n);
  }
  return sent;
}

}  // namespace kvt

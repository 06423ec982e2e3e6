/*
 * Runs the listening socket, the accept loop and the client sessions. The accept thread polls,
 * accepts and hands a socket to StartConnection, which admits or refuses it under mu_ and starts
 * ConnectionThreadProc on a pool thread; that creates the connection object, registers it, runs
 * the session and cleans up. Listen must succeed before StartAcceptThread. Stopping the accept
 * thread leaves sessions running; they end through the shutting-down flag, which SendText also
 * watches.
 */
#include "clients/socket_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <system_error>

#include "core/log.h"
#include "platform/socket_errors.h"
#include "platform/socket_probe.h"

namespace kvt {
namespace {

namespace wsa = ::platform::wsa;

// Linux drops the SYNs of connects beyond the backlog, which costs each lane of
// a reconnecting burst a second or more; the system's maximum avoids that.
constexpr int kListenBacklog = SOMAXCONN;
// How often the accept loop looks at the stop flag without a wake-up.
constexpr int kAcceptPollMs = 200;
// Pause after an accept error that may pass (no descriptors, aborted connect).
constexpr std::chrono::milliseconds kAcceptBackoff{100};

// Shared by the servers of the process; the first connection gets 1, so 0 means not yet numbered.
std::atomic<uint64_t> g_connection_counter{0};

// Accepts a negative descriptor, which lets the accept loop pass on a failed accept unchecked.
void CloseSocket(int fd) {
  if (fd < 0) return;
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

// Changes the signal's handling for the whole process; the static initializer runs once even when
// servers are constructed on several threads.
void IgnoreSigpipe() {
  static const bool done = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

// These mean that the listening socket itself is unusable, so trying again cannot help.
bool IsFatalAcceptError(int err) { return err == EBADF || err == ENOTSOCK || err == EINVAL; }

}  // namespace

// ---- CSocketConnection ----

bool CSocketConnection::IsConnected() {
  int ignored = 0;
  return platform::IsSocketAlive(socket_, &ignored);
}

// Without a positive wait it goes straight to recv, which then blocks for at most the receive
// time-out that ConnectionThreadProc set on the socket.
int CSocketConnection::ReceiveTimed(char* buffer, size_t size, std::chrono::milliseconds wait) {
  if (wait.count() > 0) {
    pollfd p{socket_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return 0;
  }
  const ssize_t n = ::recv(socket_, buffer, size, 0);
  if (n < 0) return -1;
  return static_cast<int>(n);
}

// The socket is written without blocking, and poll does the waiting, so one deadline covers the
// whole text however many partial sends it takes.
int CSocketConnection::SendText(std::string_view text) {
  const auto stopping = [this] { return server_ != nullptr && server_->IsShuttingDown(); };
  // A lane that let one send time out is not reading: during the stop nothing
  // more is queued behind it.
  if (send_stalled_ && stopping()) return -1;
  auto deadline = std::chrono::steady_clock::now() + send_timeout_;
  bool stop_seen = false;
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n =
        ::send(socket_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Only a full send buffer gets past this line, to the deadline check and the wait.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    const auto now = std::chrono::steady_clock::now();
    if (!stop_seen && stopping()) {
      stop_seen = true;
      // The stop can only shorten the wait: with a 30 s time-out and a stop seen after 5 s, the
      // deadline moves from 30 s to 6 s. stop_seen keeps later rounds from pushing it on again.
      deadline = std::min(deadline, now + kStopSendGrace);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (left.count() <= 0) {
      send_stalled_ = true;
      return -1;
    }
    // Short slices, so that a stop that begins while the lane is not reading
    // cuts the wait down to the grace.
    pollfd p{socket_, POLLOUT, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(std::min(left, kSendPollSlice).count()));
    if (rc < 0 && errno != EINTR) return -1;
    if (rc > 0 && (p.revents & (POLLERR | POLLNVAL)) != 0) return -1;
  }
  send_stalled_ = false;
  return static_cast<int>(sent);
}

std::string CSocketConnection::PeerAddressText() const {
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &peer_.sin_addr, text, sizeof text) == nullptr) return "";
  return text;
}

// ---- CSocketServer ----

CSocketServer::CSocketServer() { IgnoreSigpipe(); }

// The flag goes first, because sessions that poll it would otherwise keep WaitForConnections
// blocked. The extra join covers an accept loop that outlasted the stop's wait or ended by itself.
// The accept thread ends before the sessions are awaited, so no new one can start, and the
// listening socket closes last because that thread uses it.
CSocketServer::~CSocketServer() {
  SetShuttingDown();
  StopAcceptThread();
  if (accept_thread_.joinable()) accept_thread_.join();
  WaitForConnections();
  if (listen_socket_ >= 0) CloseSocket(listen_socket_);
}

int CSocketServer::Listen(int port) {
  if (running_.load()) return kListenSocketFailed;  // the accept thread uses the socket
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kListenSocketFailed;
  // An earlier listening socket is given up only once its replacement exists, so a failed socket
  // call leaves it in place.
  if (listen_socket_ >= 0) CloseSocket(listen_socket_);
  listen_socket_ = fd;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // The range is checked here because the cast above wraps: 65536 would become 0 and bind to some
  // free port.
  if (port < 0 || port > 65535 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return kListenBindFailed;
  }
  if (::listen(fd, kListenBacklog) != 0) return kListenListenFailed;
  // Accepts are only made after poll says one is waiting; the stop's clean-up
  // must never block.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // Asks the system for the port, since after a request for port 0 only the system knows it.
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return kListenListenFailed;
  }
  port_.store(ntohs(bound.sin_port), std::memory_order_release);
  return kListenOk;
}

int CSocketServer::StartAcceptThread() {
  if (running_.load()) return 1;
  if (listen_socket_ < 0) return 1;
  if (accept_thread_.joinable()) accept_thread_.join();  // an earlier loop that ended on its own
  // Cleared only after the join: a loop that outlasted a timed-out stop still needs to see the
  // flag, or the join would not return.
  stop_.store(false);
  {
    platform::MutexLock lock(&mu_);
    // Reset before the thread exists, so that its own setting of the flag at the end cannot be
    // overwritten.
    accept_ended_ = false;
  }
  try {
    accept_thread_ = std::thread(&CSocketServer::AcceptThreadProc, this);
  } catch (const std::system_error&) {
    return 1;
  }
  running_.store(true);
  return 0;
}

int CSocketServer::StopAcceptThread() {
  // The exchange lets only one call do the stopping; a repeated call returns 0 at once.
  if (!running_.exchange(false)) return 0;
  stop_.store(true);
  WakeListener();
  bool ended;
  {
    platform::MutexLock lock(&mu_);
    const auto deadline = std::chrono::steady_clock::now() + kAcceptStopWait;
    while (!accept_ended_ && accept_ended_changed_.WaitUntil(deadline)) {
    }
    ended = accept_ended_;
  }
  // The thread stays joinable, for a later start or the destructor to join.
  if (!ended) return 1;
  accept_thread_.join();
  // After the join nobody else accepts on this socket.
  CloseWaitingClients();
  return 0;
}

void CSocketServer::CloseWaitingClients() {
  for (;;) {
    // The listening socket is non-blocking, so an empty backlog gives an error and ends the loop.
    const int fd = ::accept4(listen_socket_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    CloseSocket(fd);
  }
}

// Limits are looked at only when a client is admitted; lowering one ends no running session.
int CSocketServer::SetMaxConnections(int n) {
  if (n < 1 || n > kMaxConnectionsLimit) return -1;
  platform::MutexLock lock(&mu_);
  max_connections_ = n;
  return n;
}

void CSocketServer::SetSessionCeiling(int n) {
  if (n < 1) return;
  platform::MutexLock lock(&mu_);
  session_ceiling_ = n;
}

void CSocketServer::SetSocketTimeout(std::chrono::milliseconds timeout) {
  platform::MutexLock lock(&mu_);
  socket_timeout_ = timeout;
}

// Best effort: if the connect fails, the loop still sees stop_ when its 200 ms poll runs out.
void CSocketServer::WakeListener() const {
  const int port = GetPort();
  if (port < 0) return;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  CloseSocket(fd);
}

void CSocketServer::AcceptThreadProc() {
  while (!stop_.load()) {
    threads_.ReapFinished();
    pollfd p{listen_socket_, POLLIN, 0};
    const int r = ::poll(&p, 1, kAcceptPollMs);
    if (stop_.load()) break;
    if (r <= 0) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd =
        ::accept4(listen_socket_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    // The stop may have come between poll and accept, and the client may be the wake-up itself, so
    // it is closed unserved.
    if (stop_.load()) {
      CloseSocket(fd);
      break;
    }
    if (fd < 0) {
      // Saved before the log call, which may change errno.
      const int err = errno;
      if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) continue;
      Log(GetLogger(), "Accept failed with error %d", wsa::FromErrno(err));
      if (IsFatalAcceptError(err)) break;
      // A connect that could not be accepted keeps poll ready, so without the pause the loop would
      // spin.
      std::this_thread::sleep_for(kAcceptBackoff);
      continue;
    }
    StartConnection(fd, peer);
  }
  // Both flags are settled before the end is signalled, so these writes cannot undo those of a
  // start that follows the stop.
  running_.store(false);
  stop_.store(false);
  platform::MutexLock lock(&mu_);
  accept_ended_ = true;
  accept_ended_changed_.SignalAll();
}

bool CSocketServer::StartConnection(int socket, const sockaddr_in& peer) {
  bool admitted = false;
  bool over_limit = false;
  {
    platform::MutexLock lock(&mu_);
    // With the default limit of 20 and ceiling of 250, a client that finds 19 in use is served,
    // one that finds 20 gets ServeOverLimit, and one that finds 250 is closed.
    const int in_use = live_count_.load() + starting_count_;
    if (in_use < session_ceiling_) {
      over_limit = in_use >= max_connections_;
      ++starting_count_;
      admitted = true;
    }
  }
  const StartBlock block{socket, peer, over_limit};
  if (admitted && !threads_.Start([this, block] { ConnectionThreadProc(block); })) {
    platform::MutexLock lock(&mu_);
    // Gives back the place reserved above, since no thread will do it.
    --starting_count_;
    admitted = false;
  }
  if (!admitted) {
    refused_count_.fetch_add(1, std::memory_order_relaxed);
    CloseSocket(socket);
    return false;
  }
  started_count_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void CSocketServer::ConnectionThreadProc(StartBlock block) {
  std::unique_ptr<CSocketConnection> connection;
  try {
    connection = CreateConnection();
  } catch (...) {
    // A failed creation is treated like a null result: the reserved place is released and the
    // socket closed.
    connection.reset();
  }
  std::list<RegistryEntry>::iterator entry;
  std::chrono::milliseconds timeout;
  {
    platform::MutexLock lock(&mu_);
    // Leaves the starting count and joins the live count under one lock, so StartConnection never
    // sees this client missing from the sum.
    --starting_count_;
    timeout = socket_timeout_;
    if (connection != nullptr) {
      connection->socket_ = block.socket;
      connection->peer_ = block.peer;
      connection->listen_socket_ = listen_socket_;
      connection->server_ = this;
      connection->number_ = g_connection_counter.fetch_add(1) + 1;
      connection->send_timeout_ = timeout;
      registry_.push_front({connection.get(), std::this_thread::get_id(), block.socket});
      // List iterators stay valid while other sessions come and go, so the entry can be erased
      // directly later.
      entry = registry_.begin();
      live_count_.fetch_add(1, std::memory_order_acq_rel);
    }
  }
  if (connection != nullptr) {
    timeval tv{};
    // Splits milliseconds into seconds and microseconds: 1500 gives 1 and 500000. Zero in both
    // means no time-out to the system.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(block.socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(block.socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    try {
      if (block.over_limit) {
        connection->ServeOverLimit();
      } else {
        connection->Serve();
      }
    } catch (const std::exception& e) {
      // The exception stops here so that the unregistering below still runs and the place is
      // freed.
      Log(GetLogger(), "Client session ended by an exception: %s", e.what());
    }
    {
      platform::MutexLock lock(&mu_);
      registry_.erase(entry);
      live_count_.fetch_sub(1, std::memory_order_acq_rel);
    }
    // Destroyed after it has left the registry, which thus holds no dangling pointer, and before
    // the close, so its destructor still has an open descriptor.
    connection.reset();
  }
  CloseSocket(block.socket);
}

void CSocketServer::WaitForConnections() { threads_.JoinAll(); }

}  // namespace kvt

// A small TCP server on POSIX sockets: one listening socket, one accept thread,
// one thread per accepted client, a registry of live connections and a
// connection limit. It knows nothing of the protocol: for every accepted socket
// it asks its subclass for a connection object and runs that object's Serve
// (or ServeOverLimit, when the limit was reached) on the client's own thread.
// The threads are reused from one client to the next (CWorkerThreads), so a
// flood of short connections does not make and end a thread for each.
//
// Threads:
// - The owner's thread (the user-interface thread) constructs, calls Listen,
//   SetMaxConnections, SetSessionCeiling, SetSocketTimeout, StartAcceptThread,
//   StopAcceptThread and SetShuttingDown, and destroys the server.
// - The accept thread runs the accept loop; each connection thread runs one
//   session at a time. Sessions read IsShuttingDown and GetPort.
// - GetConnectionCount and IsShuttingDown may be read from any thread without
//   a lock.
// Lock: mu_ guards the registry and the counts; it is held for no socket call
// and no session work, and no other lock is taken while it is held (the
// thread pool's own lock neither).
//
// Every thread is joined by the server, never abandoned: the destructor (and a
// subclass's destructor, through WaitForConnections) returns only after the
// last connection thread has ended, so no session outlives its server.
#ifndef KVT_CLIENTS_SOCKET_SERVER_H_
#define KVT_CLIENTS_SOCKET_SERVER_H_

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/worker_threads.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace kvt {

class CSocketServer;

// Results of CSocketServer::Listen.
inline constexpr int kListenOk = 0;
inline constexpr int kListenStartupFailed = 1;  // kept for the callers' messages; never on Linux
inline constexpr int kListenSocketFailed = 2;
inline constexpr int kListenBindFailed = 3;
inline constexpr int kListenListenFailed = 4;

// One accepted client. Created by the server's CreateConnection on the client's
// own thread and used only there.
class CSocketConnection {
 public:
  CSocketConnection() = default;
  virtual ~CSocketConnection() = default;
  CSocketConnection(const CSocketConnection&) = delete;
  CSocketConnection& operator=(const CSocketConnection&) = delete;

  // The session of a client accepted within the limit, and of one accepted
  // while the limit was reached.
  virtual void Serve() = 0;
  virtual void ServeOverLimit() = 0;

  // Whether the peer is still there (a peek that does not consume input).
  bool IsConnected();
  // Waits up to `wait` (when positive) for input, then one receive of at most
  // size bytes: the byte count, 0 when nothing came in time or the peer has
  // closed, -1 on error.
  int ReceiveTimed(char* buffer, size_t size, std::chrono::milliseconds wait);
  // Sends all of text (no signal on a broken connection); stops at the send
  // time-out, so a lane that stops reading cannot hold its thread longer.
  // Once the server is shutting down a send waits at most kStopSendGrace, and
  // a connection whose send has timed out sends nothing more. The byte count,
  // or -1 when not everything could be sent.
  int SendText(std::string_view text);

  // How long a send may still wait once the server is shutting down.
  static constexpr std::chrono::milliseconds kStopSendGrace{1000};

  // The dotted text of the peer's IPv4 address.
  std::string PeerAddressText() const;
  // A number that no other connection of this process has had (descriptors are
  // reused at once on Linux, so they cannot tell connections apart).
  uint64_t connection_number() const { return number_; }
  int socket_handle() const { return socket_; }
  CSocketServer* server() const { return server_; }

 private:
  friend class CSocketServer;

  int socket_ = -1;
  sockaddr_in peer_{};
  int listen_socket_ = -1;
  CSocketServer* server_ = nullptr;
  uint64_t number_ = 0;
  std::chrono::milliseconds send_timeout_{30000};
  // The last send timed out (the lane is not reading).
  bool send_stalled_ = false;
  static constexpr std::chrono::milliseconds kSendPollSlice{100};
};

class CSocketServer {
 public:
  static constexpr int kDefaultMaxConnections = 20;
  static constexpr int kMaxConnectionsLimit = 32000;
  static constexpr int kDefaultSessionCeiling = 250;
  static constexpr std::chrono::milliseconds kDefaultSocketTimeout{30000};
  static constexpr std::chrono::milliseconds kAcceptStopWait{5000};

  CSocketServer();
  virtual ~CSocketServer();
  CSocketServer(const CSocketServer&) = delete;
  CSocketServer& operator=(const CSocketServer&) = delete;

  // Creates the listening socket on all local addresses (port 0 picks a free
  // port, which GetPort then tells). kListenOk or the failing step's number;
  // what was created stays for the destructor. Not while the accept thread runs.
  int Listen(int port);
  // 0 started; 1 already running or the thread could not be started.
  int StartAcceptThread() LOCKS_EXCLUDED(mu_);
  // 0 when stopped (or not running); 1 when the accept thread did not end in
  // 5 s (it is still joined later, by the destructor). The listening socket
  // stays open and the sessions go on.
  int StopAcceptThread() LOCKS_EXCLUDED(mu_);

  // Registered (serving) connections; read without the lock.
  int GetConnectionCount() const { return live_count_.load(std::memory_order_acquire); }
  // 1..32000 sets the limit and returns it; anything else returns -1.
  int SetMaxConnections(int n) LOCKS_EXCLUDED(mu_);
  // Sessions beyond this many (served or over the limit) are closed at once,
  // without a thread. Values below 1 are ignored.
  void SetSessionCeiling(int n) LOCKS_EXCLUDED(mu_);
  // The receive and send time-out of every later connection.
  void SetSocketTimeout(std::chrono::milliseconds timeout) LOCKS_EXCLUDED(mu_);
  // The listening port; -1 before Listen succeeded.
  int GetPort() const { return port_.load(std::memory_order_acquire); }

  // Set once when the service stops, never cleared; every session polls it.
  void SetShuttingDown() { shutting_down_.store(true, std::memory_order_release); }
  bool IsShuttingDown() const { return shutting_down_.load(std::memory_order_acquire); }

  // Sockets closed at the ceiling so far (for tests and the load driver).
  uint64_t GetRefusedCount() const { return refused_count_.load(std::memory_order_relaxed); }
  // Sessions started so far.
  uint64_t GetStartedCount() const { return started_count_.load(std::memory_order_relaxed); }
  // Connection threads in a session; once 0, every thread is idle for the next
  // client (for tests).
  int GetBusyThreadCount() const { return threads_.Running(); }

 protected:
  // A new connection object for an accepted socket, or null (nothing is
  // served). Called on the new connection thread; may throw.
  virtual std::unique_ptr<CSocketConnection> CreateConnection() = 0;

  // Blocks until every session has ended, and joins the connection threads. A
  // subclass whose connections use it calls this in its destructor.
  void WaitForConnections() LOCKS_EXCLUDED(mu_);

 private:
  struct RegistryEntry {
    CSocketConnection* connection;
    std::thread::id thread_id;
    int socket;
  };
  struct StartBlock {
    int socket;
    sockaddr_in peer;
    bool over_limit;
  };

  void AcceptThreadProc() LOCKS_EXCLUDED(mu_);
  // Returns false when the socket was closed at the ceiling or no thread could
  // be started for it.
  bool StartConnection(int socket, const sockaddr_in& peer) LOCKS_EXCLUDED(mu_);
  void ConnectionThreadProc(StartBlock block) LOCKS_EXCLUDED(mu_);
  // Closes the clients that connected after the stop (the wake-up among them)
  // and still wait in the backlog, so none is served by a later start.
  void CloseWaitingClients();
  // Connects to the listening port on loopback and closes at once, so that a
  // waiting accept returns.
  void WakeListener() const;

  int listen_socket_ = -1;  // owner thread; read by the accept thread while it runs
  std::atomic<int> port_{-1};
  std::thread accept_thread_;  // owner thread only
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> shutting_down_{false};
  std::atomic<int> live_count_{0};  // changed under mu_ only
  std::atomic<uint64_t> refused_count_{0};
  std::atomic<uint64_t> started_count_{0};

  mutable platform::Mutex mu_;
  platform::CondVar accept_ended_changed_{&mu_};
  int max_connections_ GUARDED_BY(mu_) = kDefaultMaxConnections;
  int session_ceiling_ GUARDED_BY(mu_) = kDefaultSessionCeiling;
  std::chrono::milliseconds socket_timeout_ GUARDED_BY(mu_) = kDefaultSocketTimeout;
  // Accepted clients whose thread has not registered yet: they count against
  // the limit, so a burst of connects can never all be served.
  int starting_count_ GUARDED_BY(mu_) = 0;
  std::list<RegistryEntry> registry_ GUARDED_BY(mu_);
  bool accept_ended_ GUARDED_BY(mu_) = false;
  // The connection threads; last, so that it goes first.
  CWorkerThreads threads_;
};

}  // namespace kvt

#endif  // KVT_CLIENTS_SOCKET_SERVER_H_

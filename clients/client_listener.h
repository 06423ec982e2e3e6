// CClientListener: the lane server. It serves the point-of-sale lanes on the
// configured lane port with a limit of 200 sessions and a CClientConnection
// for every accepted socket.
//
// Threads: the traffic view (the user-interface thread) constructs it, calls
// SetMaxConnections, SetSessionCeiling and StartListening, reads
// GetConnectionCount and GetPort for its title and its questions, and stops it
// with StopAcceptThread, SetShuttingDown and the destructor. The destructor
// returns only after every session has said goodbye and its thread has been
// joined. The accept and connection threads are the base class's.
#ifndef KVT_CLIENTS_CLIENT_LISTENER_H_
#define KVT_CLIENTS_CLIENT_LISTENER_H_

#include <memory>

#include "clients/client_connection.h"
#include "clients/socket_server.h"

namespace kvt {

class CClientListener : public CSocketServer {
 public:
  static constexpr int kMaxClients = 200;

  explicit CClientListener(ClientServiceOptions options = ClientServiceOptions());
  // Sets the shutting-down flag, stops the accept thread and waits for every
  // session to end.
  ~CClientListener() override;

  // Listen on the port (all local addresses), then start the accept thread:
  // Listen's result when not 0, else 0 started or 1 not started.
  int StartListening(int port);

  // What every session runs with (for tests of the program's defaults).
  const ClientServiceOptions& options() const { return options_; }

 protected:
  std::unique_ptr<CSocketConnection> CreateConnection() override;

 private:
  const ClientServiceOptions options_;
};

}  // namespace kvt

#endif  // KVT_CLIENTS_CLIENT_LISTENER_H_

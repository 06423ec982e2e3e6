#include "clients/client_listener.h"

#include <new>

namespace kvt {

CClientListener::CClientListener(ClientServiceOptions options) : options_(std::move(options)) {
  SetMaxConnections(kMaxClients);
}

CClientListener::~CClientListener() {
  SetShuttingDown();
  StopAcceptThread();
  // The sessions use this object's options: they must all end first.
  WaitForConnections();
}

int CClientListener::StartListening(int port) {
  const int result = Listen(port);
  if (result != kListenOk) return result;
  return StartAcceptThread();
}

std::unique_ptr<CSocketConnection> CClientListener::CreateConnection() {
  return std::unique_ptr<CSocketConnection>(new (std::nothrow) CClientConnection(options_));
}

}  // namespace kvt

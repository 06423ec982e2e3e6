// The two interfaces the traffic view starts and stops, and the security
// package the application starts, as the shell sees them. The program plugs
// the gateway processing interface, the client listener and the TLS provider
// in through small adapters (app/ui/host_interfaces.h); tests plug in fakes.
//
// Threads: the user-interface thread calls every operation, except where a
// comment says otherwise.
#ifndef KVT_APP_SHELL_INTERFACE_SEAMS_H_
#define KVT_APP_SHELL_INTERFACE_SEAMS_H_

#include <memory>
#include <string>

#include "platform/host_config.h"

namespace kvt {

// The gateway processing interface: one per view, built with it; destroying
// it stops it.
class CGatewayLink {
 public:
  virtual ~CGatewayLink();
  // True once the processing thread runs; false when it could not start or its
  // start-up connect test failed (the text is then in GetLastErrorText). May
  // pump the event loop while it waits.
  virtual bool StartInterface() = 0;
  // Stops the processing thread and waits for the workers; always 1. Harmless
  // when nothing runs.
  virtual int StopInterface() = 0;
  virtual std::string GetLastErrorText() = 0;
  // The host is to stop: a StartInterface waiting on the stack (it pumps the
  // event loop) gives up its connect test at once and returns false. Nothing
  // while no start waits.
  virtual void CancelStart() = 0;
};

// The client listener. Destroying it waits until every connection has ended.
class CLaneListener {
 public:
  // StartListening's results.
  static constexpr int kStarted = 0;
  static constexpr int kSocketsFailed = 1;  // also: the accept thread did not start
  static constexpr int kSocketFailed = 2;
  static constexpr int kBindFailed = 3;
  static constexpr int kListenFailed = 4;

  virtual ~CLaneListener();
  // The limit for 1..32000 (returned); -1 and no change otherwise.
  virtual int SetMaxConnections(int limit) = 0;
  // Listens on all local addresses and starts accepting; 0 or a failure above.
  virtual int StartListening(int port) = 0;
  // 0 when the accept thread ended (or never ran), 1 when it had to be abandoned.
  virtual int StopAcceptThread() = 0;
  // The live connections; read without a lock.
  virtual int GetConnectionCount() = 0;
  // Every connection tells its lane the system is going off line and ends.
  virtual void SetShuttingDown() = 0;
};

// Where the view gets its interfaces from.
class CHostInterfaces {
 public:
  virtual ~CHostInterfaces();
  // Once per view, when the view is built.
  virtual std::unique_ptr<CGatewayLink> MakeGatewayLink() = 0;
  // At each start of the interfaces; null when the listener cannot be built.
  virtual std::unique_ptr<CLaneListener> MakeLaneListener() = 0;
};

// The security package (the one outbound TLS credential of the gateway link).
class CSecurityPackage {
 public:
  virtual ~CSecurityPackage();
  // False when it cannot start; the host then ends (after StopSspi).
  virtual bool StartSspi(const platform::HostConfig& config) = 0;
  // Harmless when it never started.
  virtual void StopSspi() = 0;
};

}  // namespace kvt

#endif  // KVT_APP_SHELL_INTERFACE_SEAMS_H_

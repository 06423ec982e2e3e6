// CBluePayInterface: moves queued lane requests to the BluePay gateway and the
// answers back into the request queue. One processing thread, every 50 ms,
// snapshots g_RequestQueue, cancels the still-queued requests of a connection
// that sent an abort request (AbortPass) and hands each queued request to a
// worker of its own from a pool of reused threads (DispatchPass). A worker connects over TLS to the
// active gateway endpoint (the other one once on failure), posts the request, keeps the redirect
// text (state 8) or the error text (state 5) in its own copy, writes the copy back by sequence
// number and only then returns its ticket. The EMV parameter download (tran code 21) is answered by
// the host itself: its worker sets state 8 without any connection.
//
// At most Options::max_workers workers are in flight; beyond that requests
// stay queued (state 1) for a later cycle.
//
// Threads:
// - user-interface thread: constructor, StartInterface, StopInterface,
//   GetLastErrorText, destructor (StopInterface blocks it up to the stop wait
//   plus the end of the processing thread);
// - the processing thread: the start-up connect test, AbortPass, DispatchPass;
// - one worker per dispatched request: the exchange. Workers touch only what
//   outlives them: their own record, g_RequestQueue, the shared ticket list,
//   the endpoint list, the settings store, the log, the traffic notices and
//   the credential's kept TLS sessions (shared). A worker still running after
//   the stop wait finishes by itself; the destructor joins it (g_ShutdownEvent
//   has cut its waits short).
// The interface holds no lock of its own.
#ifndef KVT_GATEWAY_GATEWAY_INTERFACE_H_
#define KVT_GATEWAY_GATEWAY_INTERFACE_H_

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "core/worker_threads.h"
#include "gateway/traffic_notices.h"
#include "net/sspi_provider.h"
#include "platform/event.h"
#include "platform/host_config.h"
#include "transactions/stores.h"
#include "transactions/transaction.h"

namespace kvt {

// Return codes of requests that were not dispatched.
inline constexpr int32_t kRcWorkerNotStarted = 4024;
inline constexpr int32_t kRcShuttingDown = 4027;

inline constexpr uint32_t kDefaultMaxGatewayWorkers = 256;

// The gateway error text of a request without a gateway form.
inline constexpr char kNoGatewayFormText[] = "No BluePay Request for this Transaction";

// Waits until one of `count` events is set, as the shell's
// WaitForHandlesPumping does while it keeps the window alive: the index of the
// set event (consuming an auto-reset one), -1 when the application is quitting,
// or any other failure result.
using WaitForEventsFunction = std::function<int(int count, platform::Event* const* events)>;

inline constexpr int kDefaultGatewayPortNumber = 443;
inline constexpr uint32_t kMaxGatewayWorkersLimit = 10000;

// The gateway link's numbers in the host configuration: gateway_port (443
// unless set) and max_gateway_workers (256 unless set).
struct GatewaySettings {
  int port = kDefaultGatewayPortNumber;
  uint32_t max_workers = kDefaultMaxGatewayWorkers;
};

// Reads both; a value that is not a number in range (port 1..65535, workers
// 1..10000) gives false and an error naming the file and the setting.
bool LoadGatewaySettings(const platform::HostConfig& config, GatewaySettings* settings,
                         std::string* error);

class CBluePayInterface {
 public:
  struct Options {
    // Receives the sent / received notices; may be null.
    std::shared_ptr<CTrafficNotices> traffic;
    // StartInterface's wait; empty means a plain platform::Event::WaitAny.
    WaitForEventsFunction wait_for_events;
    // Shows the fatal message when the processing thread cannot start (OK
    // button only); empty means it is only logged.
    std::function<void(const std::string& text)> message_box;
    uint32_t max_workers = kDefaultMaxGatewayWorkers;
    // The reply budget of each exchange, the stop wait and its step, the
    // cycle: tests shorten them.
    uint32_t reply_budget_ms = 40000;
    uint32_t stop_wait_ms = 20000;
    uint32_t stop_step_ms = 500;
    uint32_t cycle_ms = 50;
    // The worker tickets; null gives the interface a list of its own (tests
    // pass one they can watch).
    std::shared_ptr<CWorkerTicketList> tickets;
  };

  CBluePayInterface();
  explicit CBluePayInterface(Options options);
  CBluePayInterface(const CBluePayInterface&) = delete;
  CBluePayInterface& operator=(const CBluePayInterface&) = delete;
  // StopInterface, then waits for every worker.
  virtual ~CBluePayInterface();

  // Clears g_ShutdownEvent, starts the processing thread and waits (through
  // the wait function) until it runs (true) or its start-up connect test
  // failed (false; GetLastErrorText says why).
  bool StartInterface();
  // Sets g_ShutdownEvent, waits up to the stop wait for the workers' tickets,
  // ends the processing thread and drops the kept TLS sessions. Returns 1.
  // Harmless when nothing runs.
  int StopInterface();
  // From inside StartInterface's wait (the event loop that the wait function
  // pumps), once the host is to stop: the start-up connect test gives up at
  // once, without its second attempt, and StartInterface returns false.
  // Nothing while no start waits.
  void CancelStart();
  std::string GetLastErrorText() const { return last_error_text_; }

  // Workers in flight (for tests and the benchmark).
  int GetWorkersInFlight() const { return workers_.Running(); }
  // What it runs with (for tests of the program's defaults).
  const Options& options() const { return options_; }

 private:
  // What a worker takes along: nothing of the interface itself.
  struct WorkerContext {
    std::shared_ptr<CWorkerTicketList> tickets;
    TlsCredential credential;
    std::shared_ptr<CTrafficNotices> traffic;
    uint32_t reply_budget_ms;
  };

  static void ProcessingThreadProc(CBluePayInterface* self);
  void ProcessingThread();
  void AbortPass(std::list<CTransaction>& snapshot);
  void DispatchPass(std::list<CTransaction>& snapshot);

  static void AuthWorker(CTransaction record, uint32_t ticket,
                         std::shared_ptr<const WorkerContext> context);
  static bool ProcessTransaction(CTransaction& record, const WorkerContext& context);

  const Options options_;
  std::string last_error_text_;
  platform::Event running_event_{platform::Event::Mode::kManual};
  platform::Event failed_event_{platform::Event::Mode::kAuto};
  platform::Event stop_event_{platform::Event::Mode::kAuto};
  std::thread processing_thread_;
  // While StartInterface waits (user-interface thread only).
  bool starting_ = false;
  const std::shared_ptr<CWorkerTicketList> tickets_;
  CWorkerThreads workers_;
};

// One exchange on a connected client: posts the record's gateway request and
// keeps the redirect text (state 8) or the error text (state 5). Logs the
// outcome; never logs the reply or the request.
bool ExchangeWithHost(CTransaction& record, class CGatewaySslClient& client,
                      CTrafficNotices* traffic);
// Connects to the active endpoint, then once to the endpoint active after
// reporting the failure; every failed attempt is reported.
bool ConnectToHost(class CGatewaySslClient& client);
// Parameter 10 IP CONNECT TIMEOUT (its leading digits, none give 0) in ms.
uint32_t GatewayConnectTimeoutMs();

}  // namespace kvt

#endif  // KVT_GATEWAY_GATEWAY_INTERFACE_H_

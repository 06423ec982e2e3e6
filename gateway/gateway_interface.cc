#include "gateway/gateway_interface.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include "core/log.h"
#include "core/number_text.h"
#include "core/params.h"
#include "core/settings_store.h"
#include "gateway/gateway_endpoints.h"
#include "gateway/tls_client.h"
#include "net/address_book.h"
#include "platform/tick_count.h"
#include "transactions/gateway_request.h"

namespace kvt {

namespace {

constexpr char kThreadFailedText[] =
    "The BluePay Processing thread could NOT be started.\r\nThis error is FATAL!";

// What the two passes act on: abort requests and queued requests.
bool ForDispatch(const CTransaction& t) {
  return t.IntakeState == kIntakeAbort || t.ProcessingState == kProcQueued;
}

}  // namespace

bool LoadGatewaySettings(const platform::HostConfig& config, GatewaySettings* settings,
                         std::string* error) {
  long port = kDefaultGatewayPortNumber;
  long workers = kDefaultMaxGatewayWorkers;
  if (!config.GetNumber(platform::kCfgGatewayPort, 1, 65535, &port, error) ||
      !config.GetNumber(platform::kCfgMaxGatewayWorkers, 1, kMaxGatewayWorkersLimit, &workers,
                        error)) {
    return false;
  }
  settings->port = static_cast<int>(port);
  settings->max_workers = static_cast<uint32_t>(workers);
  return true;
}

uint32_t GatewayConnectTimeoutMs() {
  // The stored value has at most two digits; the cap only bounds a damaged one.
  const int64_t seconds = LeadingDigitsValue(g_SettingsStore.GetParamValue(kParamIpConnectTimeout));
  return static_cast<uint32_t>(std::min<int64_t>(seconds, 999999999)) * 1000;
}

// Connects to the current endpoint or, when that fails, to the one its failure
// switches to. When both fail, *second is the endpoint of the second attempt,
// not yet reported, and *errors holds each attempt's text on its own line.
// When `give_up` is set by the first failure, that failure ends it (*second
// stays as it was): a connect cut short by the stop says nothing of the
// endpoint.
bool ConnectToHost(CGatewaySslClient& client, uint32_t timeout, const platform::Event* give_up,
                   CGatewayEndpoint* second, std::string* errors) {
  CGatewayEndpoint endpoint = g_GatewayEndpoints.GetCurrentEndpoint();
  if (client.Connect(endpoint.GetHostName(), endpoint.GetPortNumber(), timeout)) return true;
  *errors = client.GetSocketErrorText();
  if (give_up != nullptr && give_up->IsSet()) return false;
  endpoint = g_GatewayEndpoints.ReportEndpointFailure(endpoint);
  if (client.Connect(endpoint.GetHostName(), endpoint.GetPortNumber(), timeout)) return true;
  *errors += "\n" + client.GetSocketErrorText();
  *second = endpoint;
  return false;
}

// The record ends with a gateway error, which its answer carries.
void FailWithGatewayError(CTransaction& record, std::string text) {
  record.ProcessingState = kProcGatewayError;
  record.HostReply.GatewayErrorText = std::move(text);
  Log(GetLogger(), "RESPONSE from BluePay INTERFACE ->[%s] for %s",
      record.HostReply.GatewayErrorText.c_str(), record.GetClientAddress().c_str());
}

bool ExchangeWithHost(CTransaction& record, CGatewaySslClient& client, CTrafficNotices* traffic) {
  const std::string label = record.GetClientAddress();
  if (!client.BuildPost(record)) {
    FailWithGatewayError(record, kNoGatewayFormText);
    return false;
  }
  if (traffic != nullptr) traffic->PostTrafficSent();
  if (client.Transact()) {
    record.HostReply.RawReply = client.GetReply().GetLocationValue();
    Log(GetLogger(), "RESPONSE from BluePay ->[%s] for %s", "{Truncated}", label.c_str());
    record.ProcessingState = kProcReplyIn;
    return true;
  }
  FailWithGatewayError(record, client.GetSocketErrorText());
  return false;
}

CBluePayInterface::CBluePayInterface() : CBluePayInterface(Options()) {}

CBluePayInterface::CBluePayInterface(Options options)
    : options_(std::move(options)),
      tickets_(options_.tickets ? options_.tickets : std::make_shared<CWorkerTicketList>()) {}

CBluePayInterface::~CBluePayInterface() {
  StopInterface();
  workers_.JoinAll();
}

bool CBluePayInterface::StartInterface() {
  if (processing_thread_.joinable()) StopInterface();
  failed_event_.Reset();
  running_event_.Reset();
  stop_event_.Reset();
  g_ShutdownEvent.Reset();
  try {
    processing_thread_ = std::thread(&CBluePayInterface::ProcessingThreadProc, this);
  } catch (const std::system_error&) {
    if (options_.message_box) {
      options_.message_box(kThreadFailedText);
    } else {
      Log(GetLogger(), "%s", kThreadFailedText);
    }
    return false;
  }
  platform::Event* events[] = {&failed_event_, &running_event_, &stop_event_};
  int result;
  starting_ = true;
  if (options_.wait_for_events) {
    result = options_.wait_for_events(3, events);
  } else {
    result = platform::Event::WaitAny({events[0], events[1], events[2]});
  }
  starting_ = false;
  if (result == 1) return true;
  // A thread that has reached its loop ends too.
  if (result != 0) stop_event_.Set();
  processing_thread_.join();
  StopInterface();
  return false;
}

int CBluePayInterface::StopInterface() {
  g_ShutdownEvent.Set();
  const uint32_t start = platform::GetTickCount();
  while (tickets_->GetTicketCount() > 0) {
    if (platform::ElapsedTicks(start, platform::GetTickCount()) >= options_.stop_wait_ms) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(options_.stop_step_ms));
  }
  // Workers still running write their records back and release tickets that
  // are no longer listed.
  if (tickets_->GetTicketCount() > 0) tickets_->ClearTickets();
  stop_event_.Set();
  if (processing_thread_.joinable()) processing_thread_.join();
  running_event_.Reset();
  // The next start begins with full handshakes and fresh name lookups.
  g_SspiProvider.ForgetSessions();
  g_GatewayAddresses.Clear();
  return 1;
}

void CBluePayInterface::CancelStart() {
  // The start-up test's sockets watch the shutdown event, as the workers' do.
  if (starting_) g_ShutdownEvent.Set();
}

void CBluePayInterface::ProcessingThreadProc(CBluePayInterface* self) { self->ProcessingThread(); }

void CBluePayInterface::ProcessingThread() {
  CParamSettings params = g_SettingsStore.GetParams();
  const std::string verify = params.GetParamValue(kParamVerifySslCertificate);
  if (verify != "Y") {
    Log(GetLogger(),
        "VERIFY SSL CERTIFICATE is '%s': setting ignored, the BluePay certificate is always "
        "verified",
        verify.c_str());
  }
  if (params.GetParamValue(kParamDoNotConnectOnStartup) != "Y") {
    CGatewaySslClient client(g_SspiProvider.GetCredential(), g_ShutdownEvent);
    const uint32_t timeout = GatewayConnectTimeoutMs();
    g_GatewayEndpoints.ResetEndpoints();
    // A failed start does not report its second endpoint: each start resets
    // the list first.
    CGatewayEndpoint second;
    std::string errors;
    if (!ConnectToHost(client, timeout, &g_ShutdownEvent, &second, &errors)) {
      last_error_text_ = "Failed to Connect to BluePay!\n" + errors;
      failed_event_.Set();
      return;
    }
    client.Disconnect();
  }
  running_event_.Set();
  std::list<CTransaction> snapshot;
  for (;;) {
    g_RequestQueue.SnapshotIf(snapshot, ForDispatch);
    AbortPass(snapshot);
    DispatchPass(snapshot);
    workers_.ReapFinished();
    if (stop_event_.Wait(std::chrono::milliseconds(options_.cycle_ms))) break;
  }
}

void CBluePayInterface::AbortPass(std::list<CTransaction>& snapshot) {
  for (CTransaction& abort : snapshot) {
    if (abort.IntakeState != kIntakeAbort) continue;
    for (CTransaction& other : snapshot) {
      if (other.IntakeState == kIntakeAbort || other.ProcessingState != kProcQueued ||
          other.ClientLabel != abort.ClientLabel) {
        continue;
      }
      other.ProcessingState = kProcCancelled;
      g_RequestQueue.UpdateBySeq(other.SequenceNumber, other);
    }
    abort.ProcessingState = kProcAnswered;
    g_RequestQueue.UpdateBySeq(abort.SequenceNumber, abort);
  }
}

void CBluePayInterface::DispatchPass(std::list<CTransaction>& snapshot) {
  std::shared_ptr<const WorkerContext> context;
  for (CTransaction& record : snapshot) {
    if (record.ProcessingState != kProcQueued || record.IntakeState != kIntakeParsed) continue;
    // Beyond the cap the request waits for a later cycle; while stopping it
    // goes on to get its 4027.
    if (!g_ShutdownEvent.IsSet() &&
        static_cast<uint32_t>(workers_.Running()) >= options_.max_workers) {
      break;
    }
    BuildHostRequest(record);
    uint32_t ticket = tickets_->AllocTicket();
    if (ticket == 0) {
      record.ProcessingState = kProcNotDispatched;
      record.ReturnCode = kRcShuttingDown;
      g_RequestQueue.UpdateBySeq(record.SequenceNumber, record);
      continue;
    }
    record.ProcessingState = kProcDispatched;
    g_RequestQueue.UpdateBySeq(record.SequenceNumber, record);
    if (!context) {
      context = std::make_shared<const WorkerContext>(WorkerContext{
          tickets_, g_SspiProvider.GetCredential(), options_.traffic, options_.reply_budget_ms});
    }
    bool started = workers_.Start([copy = record, ticket, context]() mutable {
      AuthWorker(std::move(copy), ticket, context);
    });
    if (!started) {
      tickets_->ReleaseTicket(ticket);
      record.ProcessingState = kProcNotDispatched;
      record.ReturnCode = kRcWorkerNotStarted;
      g_RequestQueue.UpdateBySeq(record.SequenceNumber, record);
    }
  }
}

void CBluePayInterface::AuthWorker(CTransaction record, uint32_t ticket,
                                   std::shared_ptr<const WorkerContext> context) {
  ProcessTransaction(record, *context);
  // The write-back comes first, so that a stop that finds no tickets left
  // finds every worker's result in the queue.
  g_RequestQueue.UpdateBySeq(record.SequenceNumber, record);
  context->tickets->ReleaseTicket(ticket);
}

bool CBluePayInterface::ProcessTransaction(CTransaction& record, const WorkerContext& context) {
  if (record.TranCode == kTranEmvParamDownload) {
    // Answered by the host itself when the connection collects it.
    record.ProcessingState = kProcReplyIn;
    return true;
  }
  CGatewaySslClient client(context.credential, g_ShutdownEvent);
  client.SetReplyBudget(context.reply_budget_ms);
  CGatewayEndpoint second;
  std::string errors;
  if (!ConnectToHost(client, GatewayConnectTimeoutMs(), nullptr, &second, &errors)) {
    g_GatewayEndpoints.ReportEndpointFailure(second);
    FailWithGatewayError(record, client.GetSocketErrorText());
    return false;
  }
  if (!ExchangeWithHost(record, client, context.traffic.get())) return false;
  if (context.traffic) context.traffic->PostTrafficReceived();
  return true;
}

}  // namespace kvt

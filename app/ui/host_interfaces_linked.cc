// The program's interfaces: the gateway processing interface, the client
// listener and the security package, adapted to the shell's seams.
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "app/shell/message_box.h"
#include "app/shell/pumping.h"
#include "app/shell/traffic_notices.h"
#include "app/ui/host_interfaces.h"
#include "clients/client_listener.h"
#include "clients/lane_settings.h"
#include "core/log.h"
#include "gateway/gateway_endpoints.h"
#include "gateway/gateway_interface.h"
#include "gateway/traffic_notices.h"
#include "net/sspi_provider.h"
#include "platform/installation_id.h"
#include "provisioning/provision_client.h"

namespace kvt {
namespace {

// Gateway workers' notices go to the traffic view's mailbox.
class ViewTrafficNotices : public CTrafficNotices {
 public:
  void PostTrafficSent() override { PostTrafficNotice(TrafficNotice::kSent); }
  void PostTrafficReceived() override { PostTrafficNotice(TrafficNotice::kReceived); }
};

// Fields not set here keep the defaults of CBluePayInterface::Options. The callbacks let the
// gateway code reach the shell's mailbox, pumping wait and message box without depending on the
// shell.
CBluePayInterface::Options GatewayOptions(uint32_t max_workers) {
  CBluePayInterface::Options options;
  options.traffic = std::make_shared<ViewTrafficNotices>();
  options.wait_for_events = [](int count, platform::Event* const* events) {
    return WaitForHandlesPumping(count, events);
  };
  options.message_box = [](const std::string& text) { AfxMessageBox(text, kMbOk, 0); };
  options.max_workers = max_workers;
  return options;
}

// Owns the real link and passes each call straight on. The reference from real() is good only as
// long as this adapter lives.
class GatewayLink : public CGatewayLink {
 public:
  explicit GatewayLink(uint32_t max_workers) : link_(GatewayOptions(max_workers)) {}
  bool StartInterface() override { return link_.StartInterface(); }
  int StopInterface() override { return link_.StopInterface(); }
  std::string GetLastErrorText() override { return link_.GetLastErrorText(); }
  void CancelStart() override { link_.CancelStart(); }
  const CBluePayInterface& real() const { return link_; }

 private:
  CBluePayInterface link_;
};

class LaneListener : public CLaneListener {
 public:
  LaneListener(const ClientServiceOptions& options, int session_ceiling) : listener_(options) {
    // Set before the object is handed out, so the ceiling is in place when a caller first reaches
    // SetMaxConnections or StartListening.
    listener_.SetSessionCeiling(session_ceiling);
  }
  int SetMaxConnections(int limit) override { return listener_.SetMaxConnections(limit); }
  int StartListening(int port) override { return listener_.StartListening(port); }
  int StopAcceptThread() override { return listener_.StopAcceptThread(); }
  int GetConnectionCount() override { return listener_.GetConnectionCount(); }
  void SetShuttingDown() override { listener_.SetShuttingDown(); }
  const CClientListener& real() const { return listener_; }

 private:
  CClientListener listener_;
};

// Keeps the settings as const members, so each Make call builds a new object from the same values
// and the caller owns it.
class Interfaces : public CHostInterfaces {
 public:
  Interfaces(uint32_t max_workers, ClientServiceOptions lanes, int session_ceiling)
      : max_workers_(max_workers), lanes_(std::move(lanes)), session_ceiling_(session_ceiling) {}
  std::unique_ptr<CGatewayLink> MakeGatewayLink() override {
    return std::make_unique<GatewayLink>(max_workers_);
  }
  // Null when it cannot be built: the view then reports it and stops.
  std::unique_ptr<CLaneListener> MakeLaneListener() override {
    try {
      return std::make_unique<LaneListener>(lanes_, session_ceiling_);
    } catch (const std::bad_alloc&) {
      // Only a failed allocation becomes null; another exception from the listener's constructor
      // goes on to the caller.
      return nullptr;
    }
  }

 private:
  const uint32_t max_workers_;
  const ClientServiceOptions lanes_;
  const int session_ceiling_;
};

class SecurityPackage : public CSecurityPackage {
 public:
  bool StartSspi(const platform::HostConfig& config) override {
    // Configure comes first because StartSspi takes no settings itself. A failure is logged here
    // and reported as false, without a message box.
    g_SspiProvider.Configure(config);
    if (g_SspiProvider.StartSspi()) return true;
    const std::string why = g_SspiProvider.GetLastErrorText();
    Log(GetLogger(), "%s", why.c_str());
    return false;
  }
  void StopSspi() override { g_SspiProvider.StopSspi(); }
};

// Returns the null that MakeHostInterfaces hands on, so a refusal is a single return statement
// there.
std::unique_ptr<CHostInterfaces> Refuse(const std::string& error) {
  Log(GetLogger(), "%s", error.c_str());
  AfxMessageBox(error, kMbOk, 0);
  return nullptr;
}

}  // namespace

// Checks first and changes shared state last: a refused configuration returns null before
// ApplyLaneSettings or g_GatewayEndpoints.Configure has run. The chain of loads stops at the first
// failure, so a client_port of 70000 is refused before the gateway settings are looked at.
// deploy_port is loaded only for the check.
std::unique_ptr<CHostInterfaces> MakeHostInterfaces(const platform::HostConfig& config,
                                                    const std::string& data_dir) {
  LaneSettings lanes;
  GatewaySettings gateway;
  int32_t deploy_port = 0;
  std::string error;
  // Every number of the host configuration, before anything starts.
  if (!LoadLaneSettings(config, &lanes, &error) || !LoadGatewaySettings(config, &gateway, &error) ||
      !LoadDeployPort(config, &deploy_port, &error)) {
    return Refuse(error);
  }
  // The ServerVersion answer's SerialNo.
  ClientServiceOptions options;
  if (!platform::LoadOrCreateDevId(data_dir, &options.serial_no, &error)) return Refuse(error);
  ApplyLaneSettings(lanes);
  // The endpoint is process-wide, unlike the values given to Interfaces; a later successful call
  // configures the same object again.
  g_GatewayEndpoints.Configure(config.GetOr(platform::kCfgGatewayHost, ""), gateway.port);
  return std::make_unique<Interfaces>(gateway.max_workers, std::move(options),
                                      lanes.session_ceiling);
}

std::unique_ptr<CSecurityPackage> MakeSecurityPackage() {
  return std::make_unique<SecurityPackage>();
}

// Null for a null link and for another implementation of CGatewayLink, even one that wraps a
// GatewayLink: the cast looks at the object itself, not at what it holds.
const CBluePayInterface* RealGatewayLink(const CGatewayLink* link) {
  const auto* ours = dynamic_cast<const GatewayLink*>(link);
  return ours == nullptr ? nullptr : &ours->real();
}

const CClientListener* RealLaneListener(const CLaneListener* listener) {
  const auto* ours = dynamic_cast<const LaneListener*>(listener);
  return ours == nullptr ? nullptr : &ours->real();
}

// The result of the load is not checked, so pass a configuration that MakeHostInterfaces has
// accepted; it runs the same load and refuses on failure.
int ConfiguredLanePort(const platform::HostConfig& config) {
  LaneSettings lanes;
  std::string error;
  LoadLaneSettings(config, &lanes, &error);
  return lanes.client_port;
}

}  // namespace kvt

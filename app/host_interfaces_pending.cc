// Stand-ins until the gateway link and the client listener join the build:
// the gateway link refuses to start and says why, so the window comes up,
// offers Retry and stays off line; nothing listens. Replaced by the adapter
// file over CBluePayInterface, CClientListener and g_SspiProvider.
#include <cstdlib>
#include <string>

#include "app/host_interfaces.h"

namespace kvt {
namespace {

class PendingGatewayLink : public CGatewayLink {
 public:
  bool StartInterface() override { return false; }
  int StopInterface() override { return 1; }
  std::string GetLastErrorText() override {
    return "The BluePay gateway link is not part of this build yet.";
  }
};

class PendingInterfaces : public CHostInterfaces {
 public:
  std::unique_ptr<CGatewayLink> MakeGatewayLink() override {
    return std::make_unique<PendingGatewayLink>();
  }
  std::unique_ptr<CLaneListener> MakeLaneListener() override { return nullptr; }
};

// No TLS credential to make until the gateway link exists.
class PendingSecurityPackage : public CSecurityPackage {
 public:
  bool StartSspi(const platform::HostConfig& /*config*/) override { return true; }
  void StopSspi() override {}
};

}  // namespace

std::unique_ptr<CHostInterfaces> MakeHostInterfaces(const platform::HostConfig& /*config*/,
                                                    const std::string& /*data_dir*/) {
  return std::make_unique<PendingInterfaces>();
}

std::unique_ptr<CSecurityPackage> MakeSecurityPackage() {
  return std::make_unique<PendingSecurityPackage>();
}

int ConfiguredLanePort(const platform::HostConfig& config) {
  const std::string text = config.GetOr(platform::kCfgClientPort, "9000");
  char* end = nullptr;
  const long port = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || port < 1 || port > 65535) return 9000;
  return static_cast<int>(port);
}

}  // namespace kvt

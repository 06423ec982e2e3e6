/*
 * Defines the interfaces' destructors out of line and turns the configured lane port into a
 * number, with 9000 as the fallback.
 */
#include "app/interface_seams.h"

#include <cstdlib>

#include "app/host_interfaces.h"
#include "app/operator_ui.h"

namespace kvt {

CGatewayLink::~CGatewayLink() = default;
CLaneListener::~CLaneListener() = default;
CHostInterfaces::~CHostInterfaces() = default;
CSecurityPackage::~CSecurityPackage() = default;
CEventPump::~CEventPump() = default;
CWaitBox::~CWaitBox() = default;

int ConfiguredLanePort(const platform::HostConfig& config) {
  const std::string text = config.GetOr(platform::kCfgClientPort, "9000");
  char* end = nullptr;
  const long port = std::strtol(text.c_str(), &end, 10);
  // "80a" leaves end at the 'a' and "70000" is above the range, so both give 9000; "8080" passes.
  if (text.empty() || *end != '\0' || port < 1 || port > 65535) return 9000;
  return static_cast<int>(port);
}

}  // namespace kvt

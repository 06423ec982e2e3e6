// The program's real interfaces: the one file that knows the gateway link, the
// client listener and the security package by their own classes, and adapts
// them to the shell's seams (app/shell/interface_seams.h). main() is written
// against these three functions only.
#ifndef KVT_APP_UI_HOST_INTERFACES_H_
#define KVT_APP_UI_HOST_INTERFACES_H_

#include <memory>
#include <string>

#include "app/shell/interface_seams.h"
#include "platform/host_config.h"

namespace kvt {

class CBluePayInterface;
class CClientListener;

// The interfaces the traffic view starts, for this installation (its data
// directory holds the installation identifier, the lanes' SerialNo). Null,
// after an OK box that names the file and what is wrong with it, when a number
// of the host configuration (lane and gateway ports, session ceiling, gateway
// worker cap, deployment port) is not one in range, or the installation
// identifier cannot be read or made: the host must not serve lanes on a port or under an identity
// other than its own.
std::unique_ptr<CHostInterfaces> MakeHostInterfaces(const platform::HostConfig& config,
                                                    const std::string& data_dir);

// The security package of the gateway link.
std::unique_ptr<CSecurityPackage> MakeSecurityPackage();

// The program's own objects behind seams that MakeHostInterfaces's interfaces
// made, so that tests can read what the program runs with; null for any other
// seam.
const CBluePayInterface* RealGatewayLink(const CGatewayLink* link);
const CClientListener* RealLaneListener(const CLaneListener* listener);

// The configured lane port (client_port, default 9000). Only after
// MakeHostInterfaces has accepted the configuration.
int ConfiguredLanePort(const platform::HostConfig& config);

}  // namespace kvt

#endif  // KVT_APP_UI_HOST_INTERFACES_H_

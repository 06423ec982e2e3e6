// The lane service's settings from the host configuration: the lane port
// (client_port, 9000 unless set) and the hard ceiling on live sessions
// (session_ceiling, 250 unless set).
//
// Stateless apart from ApplyLaneSettings, which the start-up calls once on the
// user-interface thread before the service starts.
#ifndef KVT_CLIENTS_LANE_SETTINGS_H_
#define KVT_CLIENTS_LANE_SETTINGS_H_

#include <string>

#include "platform/host_config.h"

namespace kvt {

inline constexpr int kDefaultClientPort = 9000;
inline constexpr int kDefaultSessionCeiling = 250;

struct LaneSettings {
  int client_port = kDefaultClientPort;
  int session_ceiling = kDefaultSessionCeiling;
};

// Reads both settings; a value that is not a number in range (port 1..65535,
// ceiling 1..32000) gives false and an error naming the file and the setting.
bool LoadLaneSettings(const platform::HostConfig& config, LaneSettings* settings,
                      std::string* error);

// Makes the intake take credit requests on the configured lane port.
void ApplyLaneSettings(const LaneSettings& settings);

}  // namespace kvt

#endif  // KVT_CLIENTS_LANE_SETTINGS_H_

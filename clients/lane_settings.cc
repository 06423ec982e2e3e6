/*
 * Turns host configuration text into range-checked lane settings and hands the lane port to the
 * intake; load first, because applying checks nothing.
 */
#include "clients/lane_settings.h"

#include "transactions/intake.h"

namespace kvt {
namespace {

bool ReadNumber(const platform::HostConfig& config, const char* name, int low, int high, int* value,
                std::string* error) {
  // Starting from the current value keeps the default when the setting is absent.
  long number = *value;
  if (!config.GetNumber(name, low, high, &number, error)) return false;
  *value = static_cast<int>(number);
  return true;
}

}  // namespace

bool LoadLaneSettings(const platform::HostConfig& config, LaneSettings* settings,
                      std::string* error) {
  // Filled apart from the caller's object, so a bad ceiling after a good port changes nothing
  // there.
  LaneSettings read;
  if (!ReadNumber(config, platform::kCfgClientPort, 1, 65535, &read.client_port, error) ||
      !ReadNumber(config, platform::kCfgSessionCeiling, 1, 32000, &read.session_ceiling, error)) {
    return false;
  }
  *settings = read;
  return true;
}

void ApplyLaneSettings(const LaneSettings& settings) {
  SetCreditListeningPort(settings.client_port);
}

}  // namespace kvt

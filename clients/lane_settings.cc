#include "clients/lane_settings.h"

#include "transactions/intake.h"

namespace kvt {
namespace {

bool ReadNumber(const platform::HostConfig& config, const char* name, int low, int high,
                int* value, std::string* error) {
  const std::optional<std::string> text = config.Get(name);
  if (!text.has_value()) return true;
  long number = 0;
  bool ok = !text->empty() && text->size() <= 6;
  for (char c : *text) {
    if (c < '0' || c > '9') ok = false;
    if (ok) number = number * 10 + (c - '0');
  }
  if (!ok || number < low || number > high) {
    *error = "Host configuration " + config.path() + ": setting " + name + " must be a number from " +
             std::to_string(low) + " to " + std::to_string(high);
    return false;
  }
  *value = static_cast<int>(number);
  return true;
}

}  // namespace

bool LoadLaneSettings(const platform::HostConfig& config, LaneSettings* settings,
                      std::string* error) {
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

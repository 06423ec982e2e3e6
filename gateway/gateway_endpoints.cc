/*
 * Hands out the active endpoint and swaps primary and backup when the active one is reported as
 * failed. Public calls lock mu_ and leave the work to Reset and Current, which expect it held.
 * Reset copies the configured pair into the working pair, so a restart begins at the primary.
 */
#include "gateway/gateway_endpoints.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "core/number_text.h"

namespace kvt {

int CGatewayEndpoint::GetPortNumber() const {
  // Clamped before narrowing: 3000000000 becomes 2147483647 instead of a wrapped value.
  return static_cast<int>(std::min<int64_t>(LeadingDigitsValue(port_), INT_MAX));
}

CGatewayEndpoints::CGatewayEndpoints() {
  platform::MutexLock lock(&mu_);
  Reset();
}

void CGatewayEndpoints::Configure(const std::string& host, int port) {
  CGatewayEndpoint endpoint(host, std::to_string(port));
  SetEndpoints(endpoint, endpoint);
}

void CGatewayEndpoints::SetEndpoints(CGatewayEndpoint primary, CGatewayEndpoint backup) {
  platform::MutexLock lock(&mu_);
  configured_primary_ = std::move(primary);
  configured_backup_ = std::move(backup);
  Reset();
}

void CGatewayEndpoints::ResetEndpoints() {
  platform::MutexLock lock(&mu_);
  Reset();
}

void CGatewayEndpoints::Reset() {
  primary_ = configured_primary_;
  backup_ = configured_backup_;
  primary_active_ = true;
  backup_active_ = false;
}

CGatewayEndpoint CGatewayEndpoints::Current() const {
  if (primary_active_) return primary_;
  if (backup_active_) return backup_;
  // Reached only with both flags clear; Reset and ReportEndpointFailure change them as a pair,
  // leaving exactly one set.
  return CGatewayEndpoint();
}

CGatewayEndpoint CGatewayEndpoints::GetCurrentEndpoint() {
  platform::MutexLock lock(&mu_);
  return Current();
}

CGatewayEndpoint CGatewayEndpoints::ReportEndpointFailure(const CGatewayEndpoint& failed) {
  platform::MutexLock lock(&mu_);
  if (primary_active_) {
    // When two workers fail on the primary, the first report switches; the second no longer
    // matches the active endpoint and just receives the backup.
    if (failed == primary_) {
      primary_active_ = false;
      backup_active_ = true;
    }
  } else if (failed == backup_) {
    backup_active_ = false;
    primary_active_ = true;
  }
  return Current();
}

}  // namespace kvt

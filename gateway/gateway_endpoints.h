// The two places where the gateway is reached, a primary and a backup, and
// which of them is active. Both carry the host configuration's gateway host
// and port; a worker that fails to connect reports the endpoint it used, and
// the list switches away from it only while it is still the active one.
//
// Threads: the processing thread and every gateway worker call it at once;
// each public operation holds mu_ for its whole body and returns copies.
// Configure runs on the user-interface thread before the interface starts.
#ifndef KVT_GATEWAY_GATEWAY_ENDPOINTS_H_
#define KVT_GATEWAY_GATEWAY_ENDPOINTS_H_

#include <string>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace kvt {

// The endpoint given before any reset and when no flag is set.
inline constexpr char kNeutralHost[] = "0.0.0.0";
inline constexpr char kNeutralPort[] = "0";

class CGatewayEndpoint {
 public:
  CGatewayEndpoint() : host_(kNeutralHost), port_(kNeutralPort) {}
  CGatewayEndpoint(std::string host, std::string port)
      : host_(std::move(host)), port_(std::move(port)) {}
  virtual ~CGatewayEndpoint() = default;
  CGatewayEndpoint(const CGatewayEndpoint&) = default;
  CGatewayEndpoint& operator=(const CGatewayEndpoint&) = default;

  std::string GetHostName() const { return host_; }
  // The port as decimal text; callers read it as a decimal integer.
  std::string GetPortText() const { return port_; }
  // The port text's leading digits as a number (0 when there are none).
  int GetPortNumber() const;

  bool operator==(const CGatewayEndpoint& other) const {
    return host_ == other.host_ && port_ == other.port_;
  }

 private:
  std::string host_;
  std::string port_;
};

class CGatewayEndpoints {
 public:
  // Both endpoints neutral until Configure; primary active.
  CGatewayEndpoints();
  virtual ~CGatewayEndpoints() = default;
  CGatewayEndpoints(const CGatewayEndpoints&) = delete;
  CGatewayEndpoints& operator=(const CGatewayEndpoints&) = delete;

  // Takes the gateway host and the checked port (LoadGatewaySettings) for
  // both endpoints, and resets.
  void Configure(const std::string& host, int port) LOCKS_EXCLUDED(mu_);
  // Sets the two endpoints apart (tests of the switching rules), and resets.
  void SetEndpoints(CGatewayEndpoint primary, CGatewayEndpoint backup) LOCKS_EXCLUDED(mu_);

  // Both endpoints become the configured ones; the primary is active.
  void ResetEndpoints() LOCKS_EXCLUDED(mu_);
  // A copy of the active endpoint (the neutral one when none is active).
  CGatewayEndpoint GetCurrentEndpoint() LOCKS_EXCLUDED(mu_);
  // Switches away from `failed` when it is the active endpoint (exact text
  // comparison of host and port) and returns the endpoint active afterwards.
  CGatewayEndpoint ReportEndpointFailure(const CGatewayEndpoint& failed) LOCKS_EXCLUDED(mu_);

 private:
  void Reset() EXCLUSIVE_LOCKS_REQUIRED(mu_);
  CGatewayEndpoint Current() const EXCLUSIVE_LOCKS_REQUIRED(mu_);

  platform::Mutex mu_;
  CGatewayEndpoint configured_primary_ GUARDED_BY(mu_);
  CGatewayEndpoint configured_backup_ GUARDED_BY(mu_);
  CGatewayEndpoint primary_ GUARDED_BY(mu_);
  CGatewayEndpoint backup_ GUARDED_BY(mu_);
  bool primary_active_ GUARDED_BY(mu_) = false;
  bool backup_active_ GUARDED_BY(mu_) = false;
};

// The process-wide list, defined in globals/process_objects.cc.
extern CGatewayEndpoints g_GatewayEndpoints;

}  // namespace kvt

#endif  // KVT_GATEWAY_GATEWAY_ENDPOINTS_H_

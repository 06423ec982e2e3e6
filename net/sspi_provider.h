// CSspiProvider: the security package of the process. StartSspi makes the one
// shared client TLS context (our stand-in for the outbound Schannel
// credential) that every TLS client uses: TLS 1.2 at least, the system's trust
// store plus the host configuration's optional CA file, and no certificate
// check during the handshake: each client checks the chain and the host name
// itself afterwards, so that its failures carry the codes the texts print.
// The context keeps the sessions of checked handshakes per host and port, and
// every client resumes from them (ForgetSessions empties them).
//
// Threads: Configure, StartSspi and StopSspi run on the user-interface thread
// while no TLS client is being made; GetCredential may be called from any
// thread and hands out shared ownership, so a client that outlives StopSspi
// keeps its context. Takes mu_ for each operation, and nothing else under it.
#ifndef KVT_NET_SSPI_PROVIDER_H_
#define KVT_NET_SSPI_PROVIDER_H_

#include <memory>
#include <string>

#include "net/tls_session_cache.h"
#include "platform/host_config.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace kvt {

// One client TLS context and the sessions its clients may resume.
struct TlsClientContext {
  explicit TlsClientContext(SSL_CTX* c) : ctx(c) {}
  ~TlsClientContext();
  TlsClientContext(const TlsClientContext&) = delete;
  TlsClientContext& operator=(const TlsClientContext&) = delete;

  SSL_CTX* const ctx;  // owned
  TlsSessionCache sessions;
};

// Shared ownership of the client TLS context.
using TlsCredential = std::shared_ptr<TlsClientContext>;

class CSspiProvider {
 public:
  CSspiProvider();
  CSspiProvider(const CSspiProvider&) = delete;
  CSspiProvider& operator=(const CSspiProvider&) = delete;
  // Runs StopSspi.
  virtual ~CSspiProvider();

  // Takes the CA file setting (kCfgCaFile) for the next StartSspi.
  void Configure(const platform::HostConfig& config) LOCKS_EXCLUDED(mu_);
  void SetCaFile(std::string path) LOCKS_EXCLUDED(mu_);

  // LoadSecurityInterface, then AcquireClientCredentials.
  bool StartSspi() LOCKS_EXCLUDED(mu_);
  // Drops the credential (clients that still hold it keep it). Always true;
  // a second call does nothing more.
  bool StopSspi() LOCKS_EXCLUDED(mu_);
  // Initialises libssl.
  bool LoadSecurityInterface() LOCKS_EXCLUDED(mu_);
  // Builds the shared context; false (and StopSspi) when the CA file cannot
  // be read or the context cannot be made.
  bool AcquireClientCredentials() LOCKS_EXCLUDED(mu_);

  // The credential, or null before StartSspi and after StopSspi.
  TlsCredential GetCredential() LOCKS_EXCLUDED(mu_);
  // Drops every kept session (when the interfaces stop).
  void ForgetSessions() LOCKS_EXCLUDED(mu_);
  // Why the last start failed (names the CA file, never its content).
  std::string GetLastErrorText() LOCKS_EXCLUDED(mu_);

 private:
  platform::Mutex mu_;
  bool loaded_ GUARDED_BY(mu_) = false;
  std::string ca_file_ GUARDED_BY(mu_);
  TlsCredential credential_ GUARDED_BY(mu_);
  std::string last_error_text_ GUARDED_BY(mu_);
};

// The process-wide provider, defined in globals/process_objects.cc.
extern CSspiProvider g_SspiProvider;

}  // namespace kvt

#endif  // KVT_NET_SSPI_PROVIDER_H_

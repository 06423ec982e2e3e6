#include "net/sspi_provider.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "net/tls_engine.h"

namespace kvt {

TlsClientContext::~TlsClientContext() {
  // The sessions refer to the context: they go first.
  sessions.Clear();
  SSL_CTX_free(ctx);
}

CSspiProvider::CSspiProvider() = default;

CSspiProvider::~CSspiProvider() { StopSspi(); }

void CSspiProvider::Configure(const platform::HostConfig& config) {
  SetCaFile(config.GetOr(platform::kCfgCaFile, ""));
}

void CSspiProvider::SetCaFile(std::string path) {
  platform::MutexLock lock(&mu_);
  ca_file_ = std::move(path);
}

bool CSspiProvider::StartSspi() {
  if (!LoadSecurityInterface()) return false;
  return AcquireClientCredentials();
}

bool CSspiProvider::StopSspi() {
  platform::MutexLock lock(&mu_);
  credential_.reset();
  loaded_ = false;
  return true;
}

bool CSspiProvider::LoadSecurityInterface() {
  platform::MutexLock lock(&mu_);
  if (OPENSSL_init_ssl(0, nullptr) != 1) {
    last_error_text_ = "libssl could not be initialised";
    return false;
  }
  loaded_ = true;
  return true;
}

bool CSspiProvider::AcquireClientCredentials() {
  bool ok = false;
  {
    platform::MutexLock lock(&mu_);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx != nullptr) {
      auto credential = std::make_shared<TlsClientContext>(ctx);
      SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
      SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION);
      // New sessions go to the connection that made them, which keeps them in
      // the credential's cache once its certificate check has passed.
      SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
      SSL_CTX_sess_set_new_cb(ctx, &CTlsClientEngine::OnNewSession);
      // The chain and the name are checked after the handshake (see the TLS
      // client), so that each failure gets its own code and text.
      SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
      SSL_CTX_set_default_verify_paths(ctx);
      if (!ca_file_.empty() && SSL_CTX_load_verify_locations(ctx, ca_file_.c_str(), nullptr) != 1) {
        last_error_text_ = "The CA file " + ca_file_ + " could not be read";
      } else {
        credential_ = std::move(credential);
        ok = true;
      }
    } else {
      last_error_text_ = "The TLS client context could not be made";
    }
    ERR_clear_error();
  }
  if (!ok) StopSspi();
  return ok;
}

TlsCredential CSspiProvider::GetCredential() {
  platform::MutexLock lock(&mu_);
  return credential_;
}

void CSspiProvider::ForgetSessions() {
  TlsCredential credential = GetCredential();
  if (credential) credential->sessions.Clear();
}

std::string CSspiProvider::GetLastErrorText() {
  platform::MutexLock lock(&mu_);
  return last_error_text_;
}

}  // namespace kvt

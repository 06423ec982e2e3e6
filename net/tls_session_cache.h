// TlsSessionCache: keeps resumable TLS sessions per host and port for the one
// shared client context, so that the next connect to that host and port
// resumes one instead of running a full handshake. Only sessions whose
// certificate check passed are given to it (the TLS client holds new sessions
// aside until then).
//
// A session is kept at most an hour (less when the server gave it a shorter
// life), and never past the time its server's chain, checked when the first
// session of that chain was new, stops being valid: a resumed session does
// not show the chain again, so that time goes with every session resumed
// from it (`chain_good_until`). TLS 1.3 tickets are meant for one use each, so Take removes the
// session it hands out; servers send more than one ticket per handshake, which
// keeps a burst of connects to the same host supplied. At most kSessionsPerPeer
// are kept per host and port, the oldest dropped first.
//
// Threads: every TLS client of the process calls it at once; each operation
// holds mu_, and no OpenSSL call but the reference count runs under it.
#ifndef KVT_NET_TLS_SESSION_CACHE_H_
#define KVT_NET_TLS_SESSION_CACHE_H_

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

typedef struct ssl_session_st SSL_SESSION;

namespace kvt {

class TlsSessionCache {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::seconds kLifetime{3600};
  // Enough for the connects one dispatch pass starts at once.
  static constexpr size_t kSessionsPerPeer = 256;

  TlsSessionCache();
  // Frees every session still kept.
  ~TlsSessionCache();
  TlsSessionCache(const TlsSessionCache&) = delete;
  TlsSessionCache& operator=(const TlsSessionCache&) = delete;

  // Keeps the session for host and port; takes over the caller's reference.
  void Add(const std::string& host, int port, SSL_SESSION* session,
           Clock::time_point chain_good_until) LOCKS_EXCLUDED(mu_);
  // The newest resumable session for host and port within its lifetime,
  // removed from the cache, and the chain time it was added with; the caller
  // owns the reference. Null when none.
  SSL_SESSION* Take(const std::string& host, int port, Clock::time_point* chain_good_until)
      LOCKS_EXCLUDED(mu_);
  // Drops the sessions of host and port.
  void Forget(const std::string& host, int port) LOCKS_EXCLUDED(mu_);
  // Drops every session.
  void Clear() LOCKS_EXCLUDED(mu_);
  // Sessions kept for host and port, expired ones included.
  size_t Count(const std::string& host, int port) LOCKS_EXCLUDED(mu_);

  // The cache's clock, the one chain_good_until is read against.
  Clock::time_point Now() LOCKS_EXCLUDED(mu_);
  void SetClockForTesting(std::function<Clock::time_point()> now) LOCKS_EXCLUDED(mu_);

 private:
  struct Entry {
    SSL_SESSION* session;
    Clock::time_point expires;  // also no later than chain_good_until
    Clock::time_point chain_good_until;
  };
  using Key = std::pair<std::string, int>;
  using Entries = std::deque<Entry>;

  static void FreeAll(Entries* entries);

  platform::Mutex mu_;
  std::map<Key, Entries> sessions_ GUARDED_BY(mu_);
  std::function<Clock::time_point()> now_ GUARDED_BY(mu_);
};

}  // namespace kvt

#endif  // KVT_NET_TLS_SESSION_CACHE_H_

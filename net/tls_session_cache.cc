/*
 * Keeps TLS sessions in a map from host and port to a queue ordered oldest to newest: Add appends
 * at the back and trims the front, while Take pops from the back until it meets a usable one. What
 * an operation discards is moved to a local container while mu_ is held and freed once the lock is
 * released, so other threads do not wait for the freeing.
 */
#include "net/tls_session_cache.h"

#include <openssl/ssl.h>

#include <algorithm>

namespace kvt {

TlsSessionCache::TlsSessionCache() : now_(&Clock::now) {}

TlsSessionCache::~TlsSessionCache() { Clear(); }

void TlsSessionCache::FreeAll(Entries* entries) {
  for (const Entry& entry : *entries) SSL_SESSION_free(entry.session);
  entries->clear();
}

void TlsSessionCache::Add(const std::string& host, int port, SSL_SESSION* session,
                          Clock::time_point chain_good_until) {
  if (session == nullptr) return;
  // The shorter of the two lives counts: a server timeout of 300 gives 300 seconds, one of 7200
  // gives 3600.
  const std::chrono::seconds life = std::min<std::chrono::seconds>(
      kLifetime, std::chrono::seconds(SSL_SESSION_get_timeout(session)));
  Entries dropped;
  {
    platform::MutexLock lock(&mu_);
    Entries& entries = sessions_[Key(host, port)];
    entries.push_back(Entry{session, std::min(now_() + life, chain_good_until), chain_good_until});
    while (entries.size() > kSessionsPerPeer) {
      dropped.push_back(entries.front());
      entries.pop_front();
    }
  }
  FreeAll(&dropped);
}

SSL_SESSION* TlsSessionCache::Take(const std::string& host, int port,
                                   Clock::time_point* chain_good_until) {
  SSL_SESSION* taken = nullptr;
  Entries dropped;
  {
    platform::MutexLock lock(&mu_);
    auto it = sessions_.find(Key(host, port));
    if (it == sessions_.end()) return nullptr;
    Entries& entries = it->second;
    const Clock::time_point now = now_();
    // Unusable entries are dropped for good rather than put back, so the search moves on to older
    // ones and a later Take does not meet them again.
    while (!entries.empty() && taken == nullptr) {
      Entry entry = entries.back();
      entries.pop_back();
      // A session whose connection ended badly is marked so by the library.
      if (entry.expires > now && SSL_SESSION_is_resumable(entry.session)) {
        taken = entry.session;
        *chain_good_until = entry.chain_good_until;
      } else {
        dropped.push_back(entry);
      }
    }
    // Removes the key with its last session, so an emptied queue does not stay in the map; the
    // reference entries dangles afterwards.
    if (entries.empty()) sessions_.erase(it);
  }
  FreeAll(&dropped);
  return taken;
}

void TlsSessionCache::Forget(const std::string& host, int port) {
  Entries dropped;
  {
    platform::MutexLock lock(&mu_);
    auto it = sessions_.find(Key(host, port));
    if (it == sessions_.end()) return;
    dropped.swap(it->second);
    sessions_.erase(it);
  }
  FreeAll(&dropped);
}

void TlsSessionCache::Clear() {
  std::map<Key, Entries> dropped;
  {
    platform::MutexLock lock(&mu_);
    dropped.swap(sessions_);
  }
  for (auto& [key, entries] : dropped) FreeAll(&entries);
}

size_t TlsSessionCache::Count(const std::string& host, int port) {
  platform::MutexLock lock(&mu_);
  auto it = sessions_.find(Key(host, port));
  return it == sessions_.end() ? 0 : it->second.size();
}

TlsSessionCache::Clock::time_point TlsSessionCache::Now() {
  platform::MutexLock lock(&mu_);
  return now_();
}

void TlsSessionCache::SetClockForTesting(std::function<Clock::time_point()> now) {
  platform::MutexLock lock(&mu_);
  now_ = std::move(now);
}

}  // namespace kvt

/*
 * Searches a short vector in order under mu_. A host name has at most one entry, because Keep
 * overwrites a match before it would append. Expired entries stay until they are replaced,
 * evicted, forgotten or cleared.
 */
#include "net/address_book.h"

#include <algorithm>
#include <utility>

namespace kvt {

CAddressBook::CAddressBook() : now_([] { return Clock::now(); }) {}

bool CAddressBook::Find(const std::string& host, in_addr* address) {
  platform::MutexLock lock(&mu_);
  for (const Entry& e : entries_) {
    if (e.host != host) continue;
    // The limit itself counts as expired: an age of 29.999 s is found, 30 s is not.
    if (now_() - e.kept >= kLifetime) return false;
    *address = e.address;
    return true;
  }
  return false;
}

void CAddressBook::Keep(const std::string& host, const in_addr& address) {
  platform::MutexLock lock(&mu_);
  const Clock::time_point now = now_();
  for (Entry& e : entries_) {
    if (e.host != host) continue;
    e.address = address;
    e.kept = now;
    return;
  }
  // Reached only for a new name, so refreshing a kept host evicts nothing.
  if (entries_.size() >= kMaxHosts) {
    entries_.erase(
        std::min_element(entries_.begin(), entries_.end(),
                         [](const Entry& a, const Entry& b) { return a.kept < b.kept; }));
  }
  entries_.push_back(Entry{host, address, now});
}

void CAddressBook::Forget(const std::string& host) {
  platform::MutexLock lock(&mu_);
  std::erase_if(entries_, [&](const Entry& e) { return e.host == host; });
}

void CAddressBook::Clear() {
  platform::MutexLock lock(&mu_);
  entries_.clear();
}

void CAddressBook::SetClockForTesting(std::function<Clock::time_point()> now) {
  platform::MutexLock lock(&mu_);
  now_ = std::move(now);
}

}  // namespace kvt

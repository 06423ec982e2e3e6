// CAddressBook: the IPv4 address each host name last resolved to, kept while
// connects to it keep working, so that a steady stream of connects to the same
// gateway does not ask the resolver each time. An address is kept at most
// kLifetime, so that a change of the name's address is seen even while the old
// one still answers, and a failed connect forgets it at once: the next connect
// looks the name up again.
//
// Threads: any thread; each operation holds mu_ and calls nothing under it.
#ifndef KVT_NET_ADDRESS_BOOK_H_
#define KVT_NET_ADDRESS_BOOK_H_

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace kvt {

class CAddressBook {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::seconds kLifetime{30};
  // The gateway's two endpoints and a few more; the oldest entry goes first.
  static constexpr size_t kMaxHosts = 8;

  CAddressBook();
  CAddressBook(const CAddressBook&) = delete;
  CAddressBook& operator=(const CAddressBook&) = delete;

  // The address kept for host within its lifetime; false when none.
  bool Find(const std::string& host, in_addr* address) LOCKS_EXCLUDED(mu_);
  // Keeps host's address as a lookup just gave it, in place of any other; its
  // lifetime starts now.
  void Keep(const std::string& host, const in_addr& address) LOCKS_EXCLUDED(mu_);
  // Drops host's address.
  void Forget(const std::string& host) LOCKS_EXCLUDED(mu_);
  // Drops every address.
  void Clear() LOCKS_EXCLUDED(mu_);

  void SetClockForTesting(std::function<Clock::time_point()> now) LOCKS_EXCLUDED(mu_);

 private:
  struct Entry {
    std::string host;
    in_addr address;
    Clock::time_point kept;
  };

  platform::Mutex mu_;
  std::vector<Entry> entries_ GUARDED_BY(mu_);
  std::function<Clock::time_point()> now_ GUARDED_BY(mu_);
};

// The addresses of the gateway connects, shared by every gateway worker.
extern CAddressBook g_GatewayAddresses;

}  // namespace kvt

#endif  // KVT_NET_ADDRESS_BOOK_H_

#include "platform/event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace platform {
namespace {

std::atomic<uint64_t> g_wakeups{0};

void RaiseFd(int fd) {
  if (fd < 0) return;
  const uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void DrainFd(int fd) {
  if (fd < 0) return;
  uint64_t count;
  while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

}  // namespace

// A thread asleep in WaitAny. Its lock is taken only under an event's lock
// (by Set) or alone (by the sleeping thread), never the other way round.
struct Event::Waiter {
  Mutex mu;
  CondVar cv{&mu};
  bool signalled GUARDED_BY(mu) = false;
};

// Holds the locks of a set of events, taken in address order so that two
// waits on overlapping sets cannot deadlock; an event listed twice is locked once.
class Event::ListLock {
 public:
  explicit ListLock(const std::vector<Event*>& events) : order_(events) {
    std::sort(order_.begin(), order_.end());
    order_.erase(std::unique(order_.begin(), order_.end()), order_.end());
    Lock();
  }
  ~ListLock() { Unlock(); }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;

  void Lock() NO_THREAD_SAFETY_ANALYSIS {
    for (Event* e : order_) e->mu_.Lock();
  }
  void Unlock() NO_THREAD_SAFETY_ANALYSIS {
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) (*it)->mu_.Unlock();
  }

 private:
  std::vector<Event*> order_;
};

Event::Event(Mode mode, bool initially_set)
    : auto_reset_(mode == Mode::kAuto), set_(initially_set) {}

Event::~Event() {
  MutexLock lock(&mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Event::Set() {
  MutexLock lock(&mu_);
  if (!set_ && fd_ >= 0) RaiseFd(fd_);
  set_ = true;
  for (WaitLink* link = waiters_; link != nullptr; link = link->next) {
    MutexLock waiter_lock(&link->waiter->mu);
    link->waiter->signalled = true;
    link->waiter->cv.Signal();
  }
}

void Event::Reset() {
  MutexLock lock(&mu_);
  if (set_ && fd_ >= 0) DrainFd(fd_);
  set_ = false;
}

bool Event::IsSet() const {
  MutexLock lock(&mu_);
  return set_;
}

int Event::ReadableFd() const {
  MutexLock lock(&mu_);
  if (auto_reset_) {
    errno = EINVAL;
    return -1;
  }
  if (fd_ < 0) {
    fd_ = ::eventfd(set_ ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  return fd_;
}

uint64_t Event::WakeupsForTesting() { return g_wakeups.load(std::memory_order_relaxed); }

bool Event::TakeIfSet() {
  if (!set_) return false;
  // Only manual-reset events carry a descriptor, so consuming needs no drain.
  if (auto_reset_) set_ = false;
  return true;
}

void Event::Link(WaitLink* link) {
  link->prev = nullptr;
  link->next = waiters_;
  if (waiters_ != nullptr) waiters_->prev = link;
  waiters_ = link;
}

void Event::Unlink(WaitLink* link) {
  if (link->prev != nullptr) {
    link->prev->next = link->next;
  } else {
    waiters_ = link->next;
  }
  if (link->next != nullptr) link->next->prev = link->prev;
  link->prev = link->next = nullptr;
}

bool Event::Wait(std::chrono::milliseconds timeout) { return WaitAny({this}, timeout) == 0; }

int Event::WaitAny(std::initializer_list<Event*> events,
                   std::chrono::milliseconds timeout) NO_THREAD_SAFETY_ANALYSIS {
  const std::vector<Event*> list(events);
  const bool infinite = timeout < std::chrono::milliseconds::zero();
  const auto deadline = std::chrono::steady_clock::now() + (infinite ? timeout.zero() : timeout);
  Waiter waiter;
  std::vector<WaitLink> links(list.size());
  ListLock locks(list);
  for (;;) {
    // The events' locks are held here: the check and the linking below see
    // one state, so a Set cannot slip between them unnoticed.
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i]->TakeIfSet()) return static_cast<int>(i);
    }
    if (!infinite && std::chrono::steady_clock::now() >= deadline) return kTimedOut;
    for (size_t i = 0; i < list.size(); ++i) {
      links[i].waiter = &waiter;
      list[i]->Link(&links[i]);
    }
    locks.Unlock();
    {
      MutexLock lock(&waiter.mu);
      while (!waiter.signalled) {
        if (infinite) {
          waiter.cv.Wait();
        } else if (!waiter.cv.WaitUntil(deadline)) {
          break;
        }
        g_wakeups.fetch_add(1, std::memory_order_relaxed);
      }
      waiter.signalled = false;
    }
    locks.Lock();
    for (size_t i = 0; i < list.size(); ++i) list[i]->Unlink(&links[i]);
  }
}

}  // namespace platform

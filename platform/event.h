// The stand-in for a Win32 event: manual-reset (stays set until Reset) or
// auto-reset (one successful wait consumes it). WaitAny waits on several at once
// and consumes only the auto-reset event that it returns.
//
// Thread-safe: any thread may Set, Reset and wait. Each event has its own lock
// and a list of the threads waiting on it, so a Set wakes only the threads that
// wait on that event. WaitAny takes the locks of its events in address order;
// nothing else is called under an event's lock.
//
// An event's destructor leaves it usable in the storage it had (the lock needs
// no destruction, the descriptor is closed and forgotten), so a thread still
// stopping during static destruction may Set or test a process-wide event.
#ifndef KVT_PLATFORM_EVENT_H_
#define KVT_PLATFORM_EVENT_H_

#include <chrono>
#include <cstdint>
#include <initializer_list>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace platform {

class Event {
 public:
  enum class Mode { kManual, kAuto };

  // Waits without a time-out when given this.
  static constexpr std::chrono::milliseconds kInfinite{-1};
  // WaitAny's result when the time ran out.
  static constexpr int kTimedOut = -1;

  explicit Event(Mode mode, bool initially_set = false);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event();

  void Set() LOCKS_EXCLUDED(mu_);
  void Reset() LOCKS_EXCLUDED(mu_);
  // The state without consuming it.
  bool IsSet() const LOCKS_EXCLUDED(mu_);

  // True when the event was (or became) set within the time; consumes an
  // auto-reset event.
  bool Wait(std::chrono::milliseconds timeout = kInfinite);

  // The index of the first set event in the list order, or kTimedOut.
  static int WaitAny(std::initializer_list<Event*> events,
                     std::chrono::milliseconds timeout = kInfinite);

  // A descriptor that polls readable (POLLIN) exactly while the event is set, for code that
  // waits on a socket and the event at once. Manual-reset events only; valid for the event's life.
  // Made on first use; -1 with errno set when it cannot be made (or the event is auto-reset).
  int ReadableFd() const LOCKS_EXCLUDED(mu_);

  // How many times a waiting thread has woken from its sleep, in the whole
  // process; for tests that a Set leaves the waiters of other events asleep.
  static uint64_t WakeupsForTesting();

 private:
  struct Waiter;
  // One waiter's place in one event's list (a waiter on n events has n links).
  struct WaitLink {
    Waiter* waiter = nullptr;
    WaitLink* prev = nullptr;
    WaitLink* next = nullptr;
  };
  class ListLock;

  bool TakeIfSet() EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void Link(WaitLink* link) EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void Unlink(WaitLink* link) EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const bool auto_reset_;
  mutable Mutex mu_;
  bool set_ GUARDED_BY(mu_);
  WaitLink* waiters_ GUARDED_BY(mu_) = nullptr;
  // The eventfd behind ReadableFd; its count is 1 exactly while set_.
  mutable int fd_ GUARDED_BY(mu_) = -1;
};

}  // namespace platform

#endif  // KVT_PLATFORM_EVENT_H_

// The stand-in for a Win32 event: manual-reset (stays set until Reset) or
// auto-reset (one successful wait consumes it). WaitAny waits on several at once
// and consumes only the auto-reset event that it returns.
//
// Thread-safe: any thread may Set, Reset and wait. All events share one
// process-wide lock and condition variable, which keeps waits on several events
// simple; no caller holds that lock outside this file.
#ifndef KVT_PLATFORM_EVENT_H_
#define KVT_PLATFORM_EVENT_H_

#include <chrono>
#include <initializer_list>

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

  void Set();
  void Reset();
  // The state without consuming it.
  bool IsSet() const;

  // True when the event was (or became) set within the time; consumes an
  // auto-reset event.
  bool Wait(std::chrono::milliseconds timeout = kInfinite);

  // The index of the first set event in the list order, or kTimedOut.
  static int WaitAny(std::initializer_list<Event*> events,
                     std::chrono::milliseconds timeout = kInfinite);

 private:
  const bool auto_reset_;
  bool set_;  // guarded by the shared lock in event.cc
};

}  // namespace platform

#endif  // KVT_PLATFORM_EVENT_H_

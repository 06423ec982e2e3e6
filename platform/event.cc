#include "platform/event.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace platform {
namespace {

// Never destroyed: events of objects that outlive static destruction (the
// logger, threads still stopping at exit) must still be able to signal.
std::mutex& HubMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

std::condition_variable& HubCondition() {
  static auto* cv = new std::condition_variable;
  return *cv;
}

}  // namespace

Event::Event(Mode mode, bool initially_set)
    : auto_reset_(mode == Mode::kAuto), set_(initially_set) {}

void Event::Set() {
  {
    std::lock_guard<std::mutex> lock(HubMutex());
    set_ = true;
  }
  HubCondition().notify_all();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(HubMutex());
  set_ = false;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lock(HubMutex());
  return set_;
}

bool Event::Wait(std::chrono::milliseconds timeout) {
  return WaitAny({this}, timeout) == 0;
}

int Event::WaitAny(std::initializer_list<Event*> events, std::chrono::milliseconds timeout) {
  const std::vector<Event*> list(events);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(HubMutex());
  for (;;) {
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i]->set_) {
        if (list[i]->auto_reset_) list[i]->set_ = false;
        return static_cast<int>(i);
      }
    }
    if (timeout < std::chrono::milliseconds::zero()) {
      HubCondition().wait(lock);
    } else if (HubCondition().wait_until(lock, deadline) == std::cv_status::timeout) {
      // One last look: a Set may have raced the time-out.
      for (size_t i = 0; i < list.size(); ++i) {
        if (list[i]->set_) {
          if (list[i]->auto_reset_) list[i]->set_ = false;
          return static_cast<int>(i);
        }
      }
      return kTimedOut;
    }
  }
}

}  // namespace platform

#include "app/shell/pumping.h"

#include <chrono>
#include <thread>
#include <vector>

#include "app/shell/operator_ui.h"
#include "platform/tick_count.h"

namespace kvt {
namespace {

// Touched only by the user-interface thread. Stays in app/, above globals/; a
// constant-initialised pointer needs no place in the construction order.
CEventPump* g_pump = nullptr;

// How long one wait for the events lasts before events are dispatched again.
constexpr std::chrono::milliseconds kEventSlice{2};

void PumpWaitingEvents() {
  if (g_pump != nullptr) g_pump->PumpEvents();
}

bool QuitPending() { return g_pump != nullptr && g_pump->QuitPending(); }

}  // namespace

CEventPump* SetEventPump(CEventPump* pump) {
  CEventPump* previous = g_pump;
  g_pump = pump;
  return previous;
}

void WaitPumping(uint32_t ms) {
  const uint32_t start = platform::GetTickCount();
  while (platform::ElapsedTicks(start, platform::GetTickCount()) < ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    PumpWaitingEvents();
  }
}

int WaitForHandlesPumping(int count, platform::Event* const* events) {
  if (count <= 0) return -1;
  for (;;) {
    PumpWaitingEvents();
    if (QuitPending()) return -1;
    // WaitAny takes a list; build it once per slice (a handful of events).
    int index = platform::Event::kTimedOut;
    switch (count) {
      case 1: index = platform::Event::WaitAny({events[0]}, kEventSlice); break;
      case 2: index = platform::Event::WaitAny({events[0], events[1]}, kEventSlice); break;
      case 3:
        index = platform::Event::WaitAny({events[0], events[1], events[2]}, kEventSlice);
        break;
      default: {
        // More than three: look at each in turn (no caller needs this yet).
        for (int i = 0; i < count; ++i) {
          if (events[i]->Wait(std::chrono::milliseconds(0))) return i;
        }
        std::this_thread::sleep_for(kEventSlice);
        break;
      }
    }
    if (index != platform::Event::kTimedOut) return index;
  }
}

int WaitForHandlesPumping(std::initializer_list<platform::Event*> events) {
  std::vector<platform::Event*> list(events);
  return WaitForHandlesPumping(static_cast<int>(list.size()), list.data());
}

}  // namespace kvt

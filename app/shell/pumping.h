// Waits of the user-interface thread that keep the event loop running, so
// that traffic notices and title refreshes go on being handled while the
// Please-Wait box keeps the operator out.
//
// Threads: the user-interface thread only.
#ifndef KVT_APP_SHELL_PUMPING_H_
#define KVT_APP_SHELL_PUMPING_H_

#include <cstdint>
#include <initializer_list>

#include "platform/event.h"

namespace kvt {

class CEventPump;

// Installs the pump the waits dispatch through (the main window's event loop)
// and returns the one before it. Without one the waits only wait.
CEventPump* SetEventPump(CEventPump* pump);

// Waits `ms` milliseconds, dispatching waiting events about every millisecond.
void WaitPumping(uint32_t ms);

// Waits until one of `events` is set, dispatching events meanwhile. Returns the
// index of the set event (an auto-reset one is consumed), or -1 when the event
// loop was told to end (or the list is empty).
int WaitForHandlesPumping(int count, platform::Event* const* events);
int WaitForHandlesPumping(std::initializer_list<platform::Event*> events);

}  // namespace kvt

#endif  // KVT_APP_SHELL_PUMPING_H_

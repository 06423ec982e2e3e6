// The traffic view's mailbox for gateway workers: a worker posts "request
// sent" and "answer received" notices from its own thread, the view takes
// them on the user-interface thread and adds its traffic lines. A notice
// posted while no view is attached (before it is shown, while or after it is
// destroyed) is dropped.
//
// Threads: Post from any thread; Attach, Detach and TakePending on the
// user-interface thread. One lock (mu_) guards the mailbox; the wake-up runs
// under it and must only signal (it must not block or call back).
#ifndef KVT_APP_SHELL_TRAFFIC_NOTICES_H_
#define KVT_APP_SHELL_TRAFFIC_NOTICES_H_

#include <cstddef>
#include <functional>
#include <vector>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace kvt {

// The two notices, numbered as their window messages (WM_APP + 4, + 6).
enum class TrafficNotice { kSent = 4, kReceived = 6 };

// The traffic line of a notice.
const char* TrafficNoticeText(TrafficNotice notice);

class CTrafficNoticeBoard {
 public:
  // Notices beyond this many untaken ones are dropped: the list shows at most
  // 50 lines, and a stalled window must not grow without bound.
  static constexpr size_t kMaxPending = 1024;

  CTrafficNoticeBoard() = default;
  CTrafficNoticeBoard(const CTrafficNoticeBoard&) = delete;
  CTrafficNoticeBoard& operator=(const CTrafficNoticeBoard&) = delete;

  void Post(TrafficNotice notice) LOCKS_EXCLUDED(mu_);

  // From now on notices are kept; `wake` runs when a notice arrives and none
  // was waiting.
  void Attach(std::function<void()> wake) LOCKS_EXCLUDED(mu_);
  // From now on notices are dropped; waiting ones are dropped too. Once it
  // returns no wake-up is running or will run.
  void Detach() LOCKS_EXCLUDED(mu_);
  bool IsAttached() LOCKS_EXCLUDED(mu_);

  // The waiting notices, oldest first.
  std::vector<TrafficNotice> TakePending() LOCKS_EXCLUDED(mu_);

 private:
  platform::Mutex mu_;
  bool attached_ GUARDED_BY(mu_) = false;
  std::function<void()> wake_ GUARDED_BY(mu_);
  std::vector<TrafficNotice> pending_ GUARDED_BY(mu_);
};

// The process's traffic view mailbox (the view's window handle that workers
// post to). Never destroyed, so a worker that outlives the window still finds
// it.
CTrafficNoticeBoard& TrafficViewBoard();

// Posts to the process's board; any thread.
void PostTrafficNotice(TrafficNotice notice);

}  // namespace kvt

#endif  // KVT_APP_SHELL_TRAFFIC_NOTICES_H_

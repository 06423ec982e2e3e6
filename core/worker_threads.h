// A pool of reused threads, each running one piece of work at a time (the
// gateway's workers, the lanes' sessions). Start queues the work and calls the
// most recently idle thread or, when none is idle, makes a new one; a thread
// that finishes a work takes the next queued one before it idles. So every
// started work runs at once on a thread of its own; the caller bounds how many
// run. Calling the most recent idle thread keeps the warm ones busy and leaves
// the threads a burst added idle, so that they end: a thread idle for longer
// than the idle limit ends, and is joined at the next ReapFinished. JoinAll
// lets every started work finish and joins every thread, so no thread is ever
// left detached; the pool can be started again after it.
//
// Threads: Start and ReapFinished run on one thread at a time (the gateway's
// processing thread, the lanes' accept thread), JoinAll once that thread has
// ended; Running may be read anywhere. Takes mu_ for the pool's state; never
// runs work under it.
#ifndef KVT_CORE_WORKER_THREADS_H_
#define KVT_CORE_WORKER_THREADS_H_

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace kvt {

class CWorkerThreads {
 public:
  explicit CWorkerThreads(std::chrono::milliseconds idle_limit = std::chrono::seconds(30));
  CWorkerThreads(const CWorkerThreads&) = delete;
  CWorkerThreads& operator=(const CWorkerThreads&) = delete;
  // JoinAll.
  virtual ~CWorkerThreads();

  // Runs `work` at once on an idle thread or a new one; false, with nothing
  // run, when the system refuses a new thread.
  bool Start(std::function<void()> work) LOCKS_EXCLUDED(mu_);
  // Joins the threads that ended after idling past the idle limit.
  void ReapFinished() LOCKS_EXCLUDED(mu_);
  // Waits for every started work, then ends and joins every thread.
  void JoinAll() LOCKS_EXCLUDED(mu_);
  // Started works that have not ended yet.
  int Running() const { return running_.load(); }
  // Threads alive, idle or not (for tests).
  int Threads() LOCKS_EXCLUDED(mu_);

 protected:
  // An idle thread's wait for a call, entered and left with the pool's lock
  // held: false once `end` has passed. Tests put the limit at the moment of a
  // call; a pool that overrides it calls JoinAll in its own destructor.
  virtual bool WaitIdle(platform::CondVar* wake, std::chrono::steady_clock::time_point end) {
    return wake->WaitUntil(end);
  }

 private:
  struct Worker {
    explicit Worker(platform::Mutex* mu) : wake(mu) {}
    std::thread thread;
    platform::CondVar wake;  // called for a queued work, or the pool quits
    bool in_idle = false;    // under mu_: listed in idle_
    bool called = false;     // under mu_: called (or made) and not awake yet
    bool ended = false;      // under mu_
  };

  void Loop(Worker* self) LOCKS_EXCLUDED(mu_);
  void LeaveIdle(Worker* self) EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // A called thread is awake: it looks at the queue now.
  void Awake(Worker* self) EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const std::chrono::milliseconds idle_limit_;
  platform::Mutex mu_;
  // Started works no thread has taken yet; never more than called_, so each
  // has a thread on its way to it.
  std::deque<std::function<void()>> queue_ GUARDED_BY(mu_);
  int called_ GUARDED_BY(mu_) = 0;
  // Idle threads not called yet, the most recently idle last.
  std::vector<Worker*> idle_ GUARDED_BY(mu_);
  bool quit_ GUARDED_BY(mu_) = false;
  std::list<Worker> workers_ GUARDED_BY(mu_);
  std::atomic<int> running_{0};
};

}  // namespace kvt

#endif  // KVT_CORE_WORKER_THREADS_H_

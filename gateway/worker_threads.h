// The gateway worker threads of one processing interface: a pool of reused
// threads, each running one piece of work at a time. Start hands the work to
// an idle thread or, when none is free, to a new one, so every started work
// runs at once on a thread of its own; the caller bounds how many run. A
// thread idle for longer than the idle limit ends, and is joined at the next
// ReapFinished; JoinAll lets every started work finish and joins every thread,
// so no thread is ever left detached.
//
// Threads: Start and ReapFinished run on the processing thread, JoinAll on
// the user-interface thread after the processing thread has ended; Running
// may be read anywhere. Takes mu_ for the pool's state; never runs work under it.
#ifndef KVT_GATEWAY_WORKER_THREADS_H_
#define KVT_GATEWAY_WORKER_THREADS_H_

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <thread>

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

 private:
  struct Worker {
    std::thread thread;
    bool ended = false;  // under mu_
  };

  void Loop(Worker* self) LOCKS_EXCLUDED(mu_);

  const std::chrono::milliseconds idle_limit_;
  platform::Mutex mu_;
  platform::CondVar work_cv_{&mu_};
  // Started works no thread has taken yet; never more than idle_ after Start.
  std::deque<std::function<void()>> queue_ GUARDED_BY(mu_);
  int idle_ GUARDED_BY(mu_) = 0;
  bool quit_ GUARDED_BY(mu_) = false;
  std::list<Worker> workers_ GUARDED_BY(mu_);
  std::atomic<int> running_{0};
};

}  // namespace kvt

#endif  // KVT_GATEWAY_WORKER_THREADS_H_

// The gateway worker threads of one processing interface: each is started
// with its own work, counted while it runs, and joined by the owner (finished
// ones at every cycle, the rest when the owner goes), so no thread is ever
// left detached.
//
// Threads: Start and ReapFinished run on the processing thread, JoinAll on
// the user-interface thread after the processing thread has ended; Running
// may be read anywhere. Takes mu_ for the list; never runs work under it.
#ifndef KVT_GATEWAY_WORKER_THREADS_H_
#define KVT_GATEWAY_WORKER_THREADS_H_

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <thread>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace kvt {

class CWorkerThreads {
 public:
  CWorkerThreads() = default;
  CWorkerThreads(const CWorkerThreads&) = delete;
  CWorkerThreads& operator=(const CWorkerThreads&) = delete;
  // JoinAll.
  virtual ~CWorkerThreads();

  // Runs `work` on a new thread; false when the system refuses a thread.
  bool Start(std::function<void()> work) LOCKS_EXCLUDED(mu_);
  // Joins the threads whose work has ended.
  void ReapFinished() LOCKS_EXCLUDED(mu_);
  // Waits for every thread.
  void JoinAll() LOCKS_EXCLUDED(mu_);
  // Threads whose work has not ended yet.
  int Running() const { return running_.load(); }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  platform::Mutex mu_;
  std::list<Worker> workers_ GUARDED_BY(mu_);
  std::atomic<int> running_{0};
};

}  // namespace kvt

#endif  // KVT_GATEWAY_WORKER_THREADS_H_

#include "core/worker_threads.h"

#include <openssl/err.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace kvt {

CWorkerThreads::CWorkerThreads(std::chrono::milliseconds idle_limit) : idle_limit_(idle_limit) {}

CWorkerThreads::~CWorkerThreads() { JoinAll(); }

bool CWorkerThreads::Start(std::function<void()> work) {
  platform::MutexLock lock(&mu_);
  running_++;
  queue_.push_back(std::move(work));
  // A thread already on its way takes it: the one called for a work that a
  // thread finishing its own took meanwhile.
  if (static_cast<int>(queue_.size()) <= called_) return true;
  if (!idle_.empty()) {
    Worker* worker = idle_.back();
    idle_.pop_back();
    worker->in_idle = false;
    worker->called = true;
    ++called_;
    worker->wake.Signal();
    return true;
  }
  try {
    Worker& worker = workers_.emplace_back(&mu_);
    worker.called = true;
    ++called_;
    worker.thread = std::thread([this, w = &worker] { Loop(w); });
  } catch (const std::system_error&) {
    workers_.pop_back();
    --called_;
    // No thread could have taken it: none was idle or on its way.
    queue_.pop_back();
    running_--;
    return false;
  }
  return true;
}

void CWorkerThreads::Loop(Worker* self) {
  bool ran = false;
  for (;;) {
    std::function<void()> work;
    {
      platform::MutexLock lock(&mu_);
      // Counted as ended only here, so that once Running() says so the thread
      // is already idle for the next Start.
      if (ran) running_--;
      ran = false;
      Awake(self);
      const auto idle_end = std::chrono::steady_clock::now() + idle_limit_;
      while (queue_.empty()) {
        if (quit_) {
          LeaveIdle(self);
          self->ended = true;
          return;
        }
        if (!self->in_idle) {
          idle_.push_back(self);
          self->in_idle = true;
        }
        const bool woke = WaitIdle(&self->wake, idle_end);
        // Called at the limit, it still looks at the queue: a work counts on it.
        if (self->called) {
          Awake(self);
        } else if (!woke && !quit_) {
          LeaveIdle(self);
          self->ended = true;
          return;
        }
      }
      work = std::move(queue_.front());
      queue_.pop_front();
      // Woken without a call (the pool quitting): no longer idle.
      LeaveIdle(self);
    }
    work();
    work = nullptr;
    // What the work left in this thread's OpenSSL error queue must not reach
    // the next one.
    ERR_clear_error();
    ran = true;
  }
}

void CWorkerThreads::Awake(Worker* self) {
  if (!self->called) return;
  self->called = false;
  --called_;
}

void CWorkerThreads::LeaveIdle(Worker* self) {
  if (!self->in_idle) return;
  idle_.erase(std::find(idle_.begin(), idle_.end(), self));
  self->in_idle = false;
}

void CWorkerThreads::ReapFinished() {
  std::list<Worker> finished;
  {
    platform::MutexLock lock(&mu_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->ended) {
        finished.splice(finished.end(), workers_, it++);
      } else {
        ++it;
      }
    }
  }
  for (Worker& w : finished) w.thread.join();
}

void CWorkerThreads::JoinAll() {
  std::list<Worker> all;
  {
    platform::MutexLock lock(&mu_);
    quit_ = true;
    for (Worker& w : workers_) w.wake.Signal();
    all.swap(workers_);
  }
  for (Worker& w : all) w.thread.join();
  platform::MutexLock lock(&mu_);
  quit_ = false;
}

int CWorkerThreads::Threads() {
  platform::MutexLock lock(&mu_);
  return static_cast<int>(workers_.size());
}

}  // namespace kvt

#include "gateway/worker_threads.h"

#include <openssl/err.h>

#include <system_error>
#include <utility>

namespace kvt {

CWorkerThreads::CWorkerThreads(std::chrono::milliseconds idle_limit) : idle_limit_(idle_limit) {}

CWorkerThreads::~CWorkerThreads() { JoinAll(); }

bool CWorkerThreads::Start(std::function<void()> work) {
  platform::MutexLock lock(&mu_);
  running_++;
  queue_.push_back(std::move(work));
  if (static_cast<int>(queue_.size()) <= idle_) {
    work_cv_.Signal();
    return true;
  }
  try {
    workers_.emplace_back();
    Worker* worker = &workers_.back();
    worker->thread = std::thread([this, worker] { Loop(worker); });
  } catch (const std::system_error&) {
    workers_.pop_back();
    // No idle thread could have taken it: there were fewer than queued works.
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
      while (queue_.empty()) {
        if (quit_) {
          self->ended = true;
          return;
        }
        ++idle_;
        const bool woke = work_cv_.WaitFor(idle_limit_);
        --idle_;
        // A work queued for this thread is still taken at the limit.
        if (!woke && queue_.empty() && !quit_) {
          self->ended = true;
          return;
        }
      }
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
    work = nullptr;
    // What the work left in this thread's OpenSSL error queue must not reach
    // the next one.
    ERR_clear_error();
    ran = true;
  }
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
    work_cv_.SignalAll();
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

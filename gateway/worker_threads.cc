#include "gateway/worker_threads.h"

#include <system_error>

namespace kvt {

CWorkerThreads::~CWorkerThreads() { JoinAll(); }

bool CWorkerThreads::Start(std::function<void()> work) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  running_++;
  try {
    std::thread thread([this, done, work = std::move(work)] {
      work();
      running_--;
      done->store(true);
    });
    platform::MutexLock lock(&mu_);
    workers_.push_back(Worker{std::move(thread), std::move(done)});
  } catch (const std::system_error&) {
    running_--;
    return false;
  }
  return true;
}

void CWorkerThreads::ReapFinished() {
  std::list<Worker> finished;
  {
    platform::MutexLock lock(&mu_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done->load()) {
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
    all.swap(workers_);
  }
  for (Worker& w : all) w.thread.join();
}

}  // namespace kvt

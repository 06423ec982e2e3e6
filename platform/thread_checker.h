// ThreadChecker: remembers the thread that made it and tells whether the
// caller is that thread. A class documented as used by one thread only (the
// user-interface thread) holds one and asserts it at its entry points in
// debug builds:
//
//   platform::ThreadChecker thread_checker_;
//   void CMainFrame::OnAbout() {
//     KVT_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
//
// Threads: any thread may ask; the object never changes after construction.
#ifndef KVT_PLATFORM_THREAD_CHECKER_H_
#define KVT_PLATFORM_THREAD_CHECKER_H_

#include <cassert>
#include <thread>

namespace platform {

class ThreadChecker {
 public:
  ThreadChecker() : owner_(std::this_thread::get_id()) {}
  ThreadChecker(const ThreadChecker&) = delete;
  ThreadChecker& operator=(const ThreadChecker&) = delete;

  bool CalledOnValidThread() const { return std::this_thread::get_id() == owner_; }

 private:
  const std::thread::id owner_;
};

}  // namespace platform

// Asserts in debug builds that the caller is the checker's thread.
#define KVT_DCHECK_CALLED_ON_VALID_THREAD(checker) assert((checker).CalledOnValidThread())

#endif  // KVT_PLATFORM_THREAD_CHECKER_H_

// The single-instance guard: an exclusive flock on the file "KvtBluePayTCPIP"
// in the user's runtime directory, held from start-up until shut-down. The
// lock goes with the process, so a crashed host never blocks the next start.
//
// Threads: the user-interface thread only.
#ifndef KVT_APP_SHELL_INSTANCE_LOCK_H_
#define KVT_APP_SHELL_INSTANCE_LOCK_H_

#include <string>

namespace kvt {

inline constexpr char kInstanceLockName[] = "KvtBluePayTCPIP";

class CInstanceLock {
 public:
  CInstanceLock() = default;
  ~CInstanceLock();
  CInstanceLock(const CInstanceLock&) = delete;
  CInstanceLock& operator=(const CInstanceLock&) = delete;

  // False when another process (or another lock object) holds it, *error then
  // left empty; also false when the lock file cannot be opened or is no
  // regular file of this user, *error (when given) then naming the file and
  // what is wrong.
  bool Acquire(const std::string& runtime_dir, std::string* error = nullptr);
  // Harmless when not held.
  void Release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace kvt

#endif  // KVT_APP_SHELL_INSTANCE_LOCK_H_

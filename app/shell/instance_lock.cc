/*
 * Keeps an exclusive, advisory flock on one open descriptor; fd_ is stored only after the lock is
 * won, so it also serves as the held flag.
 */
#include "app/shell/instance_lock.h"

#include <sys/file.h>
#include <unistd.h>

#include "platform/file_util.h"

namespace kvt {

CInstanceLock::~CInstanceLock() { Release(); }

bool CInstanceLock::Acquire(const std::string& runtime_dir, std::string* error) {
  if (error != nullptr) error->clear();
  if (fd_ >= 0) return true;
  int fd = -1;
  const platform::FileResult opened =
      platform::OpenOwnFile(runtime_dir + "/" + kInstanceLockName, /*append=*/false, &fd);
  if (!opened.ok) {
    if (error != nullptr) *error = opened.text;
    return false;
  }
  // LOCK_NB makes a lock held elsewhere fail at once instead of blocking here.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void CInstanceLock::Release() {
  if (fd_ < 0) return;
  flock(fd_, LOCK_UN);
  close(fd_);
  fd_ = -1;
}

}  // namespace kvt

#include "platform/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace platform {
namespace {

// A temporary file left unlocked for this long belongs to no live writer, even
// when its process number has been given to another process since.
constexpr std::chrono::minutes kStaleTempAge{10};
constexpr int kNameAttempts = 100;

FileResult Errno(const std::string& what, const std::string& path) {
  int err = errno;
  return FileResult::Fail(err, what + " " + path + ": " + std::strerror(err));
}

std::string FolderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary files this process is writing now, by full name. A file just
// created is not locked yet for an instant; this list covers that instant for
// the writers of this process, the process number for those of others.
struct LiveTemps {
  Mutex mu;
  std::set<std::string> names GUARDED_BY(mu);
  std::function<uint64_t()> suffix_source GUARDED_BY(mu);
};

LiveTemps& Live() {
  static auto* live = new LiveTemps;  // never destroyed: writers may run at exit
  return *live;
}

uint64_t RandomSuffix() {
  {
    LiveTemps& live = Live();
    MutexLock lock(&live.mu);
    if (live.suffix_source) return live.suffix_source();
  }
  uint64_t value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) {
    return value;
  }
  // Without the kernel's random source the names are only unique, which O_EXCL still makes safe.
  static std::atomic<uint64_t> counter{0};
  return (static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())
          << 16) ^
         counter.fetch_add(1);
}

std::string TempName(const std::string& path, uint64_t suffix) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(suffix));
  return path + ".tmp" + std::to_string(::getpid()) + "." + hex;
}

// The process number in "<base>.tmp<pid>" or "<base>.tmp<pid>.<hex>", or -1
// when entry is no temporary file of base.
long TempOwner(const std::string& entry, const std::string& base) {
  const std::string prefix = base + ".tmp";
  if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) return -1;
  size_t i = prefix.size();
  // Read here, not with core's number text: platform/ is below core/.
  long pid = 0;
  size_t digits = 0;
  while (i < entry.size() && entry[i] >= '0' && entry[i] <= '9' && digits < 10) {
    pid = pid * 10 + (entry[i] - '0');
    ++i;
    ++digits;
  }
  if (digits == 0 || pid <= 0) return -1;
  if (i == entry.size()) return pid;
  if (entry[i] != '.' || i + 1 == entry.size()) return -1;
  for (++i; i < entry.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(entry[i]))) return -1;
  }
  return pid;
}

bool ProcessIsGone(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// Removes the temporary files of path that no live writer holds.
void RemoveStaleTemps(const std::string& path) {
  const std::string folder = FolderOf(path);
  const std::string base = BaseOf(path);
  // Names are built as the writers build them (path + suffix), so that they
  // compare equal to the list of temporary files in use.
  const std::string prefix = path.substr(0, path.size() - base.size());
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const long self = ::getpid();
  while (const dirent* d = ::readdir(dir)) {
    const std::string entry = d->d_name;
    const long pid = TempOwner(entry, base);
    if (pid < 0) continue;
    const std::string name = prefix + entry;
    {
      LiveTemps& live = Live();
      MutexLock lock(&live.mu);
      if (live.names.count(name) != 0) continue;
    }
    int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      // A planted link is no file of ours; leave it (it is never followed).
      continue;
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      const auto age =
          std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime);
      if (pid == self || ProcessIsGone(pid) || age > kStaleTempAge) ::unlink(name.c_str());
    }
    ::close(fd);
  }
  ::closedir(dir);
}

// Creates a fresh temporary file for path, locked; its name in *temp.
int CreateTemp(const std::string& path, mode_t mode, std::string* temp) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    *temp = TempName(path, RandomSuffix());
    {
      LiveTemps& live = Live();
      MutexLock lock(&live.mu);
      if (!live.names.insert(*temp).second) continue;
    }
    int fd;
    do {
      fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0700);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      ::flock(fd, LOCK_EX);
      return fd;
    }
    const int err = errno;
    {
      LiveTemps& live = Live();
      MutexLock lock(&live.mu);
      live.names.erase(*temp);
    }
    errno = err;
    if (err != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

void ForgetTemp(const std::string& temp) {
  LiveTemps& live = Live();
  MutexLock lock(&live.mu);
  live.names.erase(temp);
}

FileResult NotOwned(const std::string& path) {
  return FileResult::Fail(EPERM, path + " is not owned by the user running the host");
}

FileResult CheckOwnRegularFile(const struct stat& st, const std::string& path) {
  if (!S_ISREG(st.st_mode)) return FileResult::Fail(EINVAL, path + " is not a regular file");
  if (st.st_uid != ::geteuid()) return NotOwned(path);
  return FileResult::Ok();
}

// Opens path as a folder of this user (see CheckOwnFolder); *st is what the
// open folder is.
FileResult OpenOwnFolder(const std::string& path, int* fd, struct stat* st) {
  *fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (*fd < 0) {
    if (errno != ELOOP && errno != ENOTDIR) return Errno("cannot open", path);
    // A link at the name fails either way, depending on the file system.
    if (::lstat(path.c_str(), st) == 0 && S_ISLNK(st->st_mode)) {
      return FileResult::Fail(EPERM, path + " is a link, not a folder");
    }
    return FileResult::Fail(ENOTDIR, path + " is not a folder");
  }
  FileResult result = FileResult::Ok();
  if (::fstat(*fd, st) != 0) {
    result = Errno("cannot inspect", path);
  } else if (st->st_uid != ::geteuid()) {
    result = NotOwned(path);
  }
  if (!result.ok) {
    ::close(*fd);
    *fd = -1;
  }
  return result;
}

}  // namespace

int FileExceptionCause(int err) {
  switch (err) {
    case ENOENT: return 2;  // fileNotFound
    case ENOTDIR:
    case ENAMETOOLONG: return 3;  // badPath
    case EMFILE:
    case ENFILE: return 4;  // tooManyOpenFiles
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return 5;  // accessDenied
    case EIO: return 10;   // hardIO
    case ENOSPC:
    case EDQUOT: return 13;  // diskFull
    default: return 1;       // genericException
  }
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void FsyncFolder(const std::string& folder) {
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

void SetTempSuffixSourceForTesting(std::function<uint64_t()> source) {
  LiveTemps& live = Live();
  MutexLock lock(&live.mu);
  live.suffix_source = std::move(source);
}

FileResult ReplaceFileAtomically(const std::string& path, const std::string& contents,
                                 mode_t mode) {
  RemoveStaleTemps(path);
  std::string temp;
  int fd = CreateTemp(path, mode, &temp);
  if (fd < 0) return Errno("cannot create", temp);
  // The temporary name stays listed until after the rename or unlink, so no
  // clean-up of another thread takes it for a stray in between.
  FileResult result = FileResult::Ok();
  if (::fchmod(fd, mode) != 0 || !WriteAll(fd, contents.data(), contents.size()) ||
      ::fsync(fd) != 0) {
    result = Errno("cannot write", temp);
    ::close(fd);
    ::unlink(temp.c_str());
  } else if (::close(fd) != 0) {
    result = Errno("cannot close", temp);
    ::unlink(temp.c_str());
  } else if (::rename(temp.c_str(), path.c_str()) != 0) {
    result = Errno("cannot replace", path);
    ::unlink(temp.c_str());
  }
  ForgetTemp(temp);
  // Without this the rename itself may not survive a power cut.
  if (result.ok) FsyncFolder(FolderOf(path));
  return result;
}

FileResult EnsurePrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) {
    // The umask may have taken bits away, never added any; make it exact.
    ::chmod(path.c_str(), 0700);
    FsyncFolder(FolderOf(path));
    return FileResult::Ok();
  }
  if (errno != EEXIST) return Errno("cannot create", path);
  int fd = -1;
  struct stat st;
  FileResult result = OpenOwnFolder(path, &fd, &st);
  if (!result.ok) return result;
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    result = Errno("cannot make owner-only", path);
  }
  ::close(fd);
  return result;
}

FileResult CheckOwnFolder(const std::string& path) {
  int fd = -1;
  struct stat st;
  FileResult result = OpenOwnFolder(path, &fd, &st);
  if (result.ok) ::close(fd);
  return result;
}

FileResult CheckOwnFolderOrOwnLink(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || st.st_uid != ::geteuid()) {
    return CheckOwnFolder(path);
  }
  char* target = ::realpath(path.c_str(), nullptr);
  if (target == nullptr) return Errno("cannot follow", path);
  const std::string folder(target);
  std::free(target);
  return CheckOwnFolder(folder);
}

FileResult OpenOwnFile(const std::string& path, bool append, int* fd) {
  *fd = -1;
  int folder = -1;
  struct stat st;
  FileResult result = OpenOwnFolder(FolderOf(path), &folder, &st);
  if (!result.ok) return result;
  // Non-blocking, or a FIFO at the name would hold the caller until a reader came.
  const int flags = (append ? O_WRONLY | O_APPEND : O_RDWR) | O_CREAT | O_NOFOLLOW | O_NONBLOCK |
                    O_CLOEXEC | O_NOCTTY;
  int file;
  do {
    file = ::openat(folder, BaseOf(path).c_str(), flags, 0600);
  } while (file < 0 && errno == EINTR);
  if (file < 0) {
    result = errno == ELOOP ? FileResult::Fail(EPERM, path + " is a link, not a file")
                            : Errno("cannot open", path);
  }
  ::close(folder);
  if (file < 0) return result;
  result = ::fstat(file, &st) == 0 ? CheckOwnRegularFile(st, path) : Errno("cannot inspect", path);
  // Blocking from here on, so that no write to it comes back with EAGAIN.
  if (result.ok && ::fcntl(file, F_SETFL, append ? O_APPEND : 0) != 0) {
    result = Errno("cannot open", path);
  }
  if (!result.ok) {
    ::close(file);
    return result;
  }
  *fd = file;
  return result;
}

FileResult ReadWholeFile(const std::string& path, std::string* contents) {
  contents->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Errno("cannot open", path);
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      FileResult r = Errno("cannot read", path);
      ::close(fd);
      return r;
    }
    if (n == 0) break;
    contents->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return FileResult::Ok();
}

FileResult CheckPrivateFile(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Errno("cannot find", path);
  FileResult own = CheckOwnRegularFile(st, path);
  if (!own.ok) return own;
  if ((st.st_mode & 077) != 0)
    return FileResult::Fail(EPERM, path + " can be read by others (it must be mode 0600)");
  return FileResult::Ok();
}

}  // namespace platform

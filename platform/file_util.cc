#include "platform/file_util.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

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

}  // namespace

int FileExceptionCause(int err) {
  switch (err) {
    case ENOENT: return 2;   // fileNotFound
    case ENOTDIR:
    case ENAMETOOLONG: return 3;  // badPath
    case EMFILE:
    case ENFILE: return 4;   // tooManyOpenFiles
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return 5;    // accessDenied
    case EIO: return 10;     // hardIO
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

FileResult ReplaceFileAtomically(const std::string& path, const std::string& contents,
                                 mode_t mode) {
  const std::string temp = path + ".tmp" + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Errno("cannot create", temp);
  if (::fchmod(fd, mode) != 0 || !WriteAll(fd, contents.data(), contents.size()) ||
      ::fsync(fd) != 0) {
    FileResult r = Errno("cannot write", temp);
    ::close(fd);
    ::unlink(temp.c_str());
    return r;
  }
  if (::close(fd) != 0) {
    FileResult r = Errno("cannot close", temp);
    ::unlink(temp.c_str());
    return r;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    FileResult r = Errno("cannot replace", path);
    ::unlink(temp.c_str());
    return r;
  }
  // Without this the rename itself may not survive a power cut.
  FsyncFolder(FolderOf(path));
  return FileResult::Ok();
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
  if (!S_ISREG(st.st_mode)) return FileResult::Fail(EINVAL, path + " is not a regular file");
  if (st.st_uid != ::geteuid())
    return FileResult::Fail(EPERM, path + " is not owned by the user running the host");
  if ((st.st_mode & 077) != 0)
    return FileResult::Fail(EPERM, path + " can be read by others (it must be mode 0600)");
  return FileResult::Ok();
}

}  // namespace platform

// Small file helpers over POSIX: atomic replacement of a whole file and the
// ownership and permission check for files that hold secrets.
#ifndef KVT_PLATFORM_FILE_UTIL_H_
#define KVT_PLATFORM_FILE_UTIL_H_

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace platform {

// Outcome of a file operation: ok, or an errno with a text that names the file.
struct FileResult {
  bool ok = true;
  int error = 0;
  std::string text;

  static FileResult Ok() { return {}; }
  static FileResult Fail(int err, std::string what) { return {false, err, std::move(what)}; }
};

// Replaces path with contents so that a reader sees the old file or the new one,
// never a mix: a temporary file beside it, fsync, rename, fsync of the folder.
// The new file gets exactly `mode` (no umask).
FileResult ReplaceFileAtomically(const std::string& path, const std::string& contents,
                                 mode_t mode);

// Reads a whole file.
FileResult ReadWholeFile(const std::string& path, std::string* contents);

// A regular file owned by this process's user, with no group or other access.
FileResult CheckPrivateFile(const std::string& path);

// The cause number a Windows file exception would carry for an errno (the
// numbers operators know from the log lines that report failed file writes).
int FileExceptionCause(int err);

// Writes all of data, retrying short writes and EINTR; false with errno set.
bool WriteAll(int fd, const char* data, size_t size);

// Makes a rename or create in folder durable; failures are ignored (the data
// itself was already synced).
void FsyncFolder(const std::string& folder);

}  // namespace platform

#endif  // KVT_PLATFORM_FILE_UTIL_H_

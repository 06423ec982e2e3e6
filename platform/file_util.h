// Small file helpers over POSIX: atomic replacement of a whole file and the
// ownership and permission check for files that hold secrets.
#ifndef KVT_PLATFORM_FILE_UTIL_H_
#define KVT_PLATFORM_FILE_UTIL_H_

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

}  // namespace platform

#endif  // KVT_PLATFORM_FILE_UTIL_H_

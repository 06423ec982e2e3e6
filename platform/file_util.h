// Small file helpers over POSIX: atomic replacement of a whole file, the
// owner-only folders the host keeps its files in, and the ownership and
// permission check for files that hold secrets.
//
// Thread-safe: any thread may call any of them; ReplaceFileAtomically takes a
// short process-wide lock around its list of temporary files in use.
#ifndef KVT_PLATFORM_FILE_UTIL_H_
#define KVT_PLATFORM_FILE_UTIL_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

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
//
// The temporary file is "<path>.tmp<pid>.<16 hex digits>", a fresh random name
// created with O_EXCL|O_NOFOLLOW (a planted link or file is skipped, never
// written through) and locked with flock while it is written; path itself is
// never opened, so a link there is replaced, not followed. Temporary files of
// this naming that no live writer holds (a writer killed before its rename)
// are removed first: they may hold the secret the file holds.
FileResult ReplaceFileAtomically(const std::string& path, const std::string& contents, mode_t mode);

// Where the random part of temporary names comes from; nullptr restores the
// system's random source. For tests that plant links at the names to be used.
void SetTempSuffixSourceForTesting(std::function<uint64_t()> source);

// Makes path an owner-only folder (0700): creates it, or accepts an existing
// folder that passes CheckOwnFolder after removing any group or other access.
FileResult EnsurePrivateFolder(const std::string& path);

// The rule for every folder the host keeps files in: a folder owned by this
// process's user, not reached through a link at its own name. A link or a
// folder of another user is refused with EPERM, anything else with ENOTDIR;
// the text names the path and what is wrong. Its mode is left as it is.
FileResult CheckOwnFolder(const std::string& path);

// The same rule for a folder the user names (the data directory): a link of
// this user's own at path may lead to it, as when the folder was moved; the
// folder it names must pass CheckOwnFolder. Any other link is refused.
FileResult CheckOwnFolderOrOwnLink(const std::string& path);

// Opens path read-write (or, with `append`, write-only at its end), creating
// it with mode 0600 when absent. Only a regular file of this user in a folder
// that passes CheckOwnFolder is opened; a link at the name is never followed
// and the open never blocks (a FIFO or device there is refused).
FileResult OpenOwnFile(const std::string& path, bool append, int* fd);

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

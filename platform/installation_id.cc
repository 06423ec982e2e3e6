/*
 * Keeps a random identifier in a one-line file in the data folder and hands the same text back at
 * each later start. LoadOrCreateDevId looks for the file first: one that exists is checked, read
 * and validated, and only a missing one leads to new random bytes and a write. MachineIdFrom reads
 * another file and falls back to the identifier passed in, so callers obtain that identifier
 * first.
 */
#include "platform/installation_id.h"

#include <openssl/rand.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/file_util.h"

namespace platform {
namespace {

constexpr size_t kDevIdBytes = 16;
constexpr size_t kMaxMachineIdFile = 256;

// Accepts exactly the form written below, so lower-case digits or a wrong length are refused.
bool IsDevIdText(const std::string& text) {
  if (text.size() != 2 * kDevIdBytes) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::string TrimLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

bool LoadOrCreateDevId(const std::string& data_dir, std::string* dev_id, std::string* error) {
  const std::string path = data_dir + "/" + kDevIdFileName;
  struct stat st;
  // lstat does not follow a symbolic link, so a dangling link counts as an existing file and goes
  // to the check instead of being taken for a missing one.
  if (::lstat(path.c_str(), &st) == 0) {
    FileResult checked = CheckPrivateFile(path);
    if (!checked.ok) {
      *error = checked.text;
      return false;
    }
    std::string contents;
    FileResult read = ReadWholeFile(path, &contents);
    if (!read.ok) {
      *error = read.text;
      return false;
    }
    contents = TrimLineEnd(contents);
    if (!IsDevIdText(contents)) {
      *error = path + ": not an installation identifier (32 hex digits)";
      return false;
    }
    *dev_id = contents;
    return true;
  }
  // errno still comes from the lstat above. A failure such as EACCES does not prove the file is
  // missing, so no new identity is made.
  if (errno != ENOENT) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  unsigned char bytes[kDevIdBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    *error = path + ": no random bytes for a new installation identifier";
    return false;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char b : bytes) {
    // High half first: the byte 0xA7 becomes "A7".
    text += kHex[b >> 4];
    text += kHex[b & 0x0F];
  }
  // The identifier is handed out only after it has been stored; otherwise the next start would
  // make a different one.
  FileResult written = ReplaceFileAtomically(path, text + "\n", 0600);
  if (!written.ok) {
    *error = written.text;
    return false;
  }
  *dev_id = text;
  return true;
}

std::string MachineIdFrom(const std::string& path, const std::string& dev_id) {
  std::string contents;
  struct stat st;
  // A missing, non-regular or over-long file (257 bytes or more) gives dev_id, without an error.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > static_cast<off_t>(kMaxMachineIdFile)) {
    return dev_id;
  }
  if (!ReadWholeFile(path, &contents).ok) return dev_id;
  contents = TrimLineEnd(contents);
  return contents.empty() ? dev_id : contents;
}

std::string MachineId(const std::string& dev_id) {
  return MachineIdFrom("/etc/machine-id", dev_id);
}

}  // namespace platform

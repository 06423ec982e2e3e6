/*
 * Keeps the slots in memory: Open parses the file into slots_, and reads are answered from there.
 * An update runs BeginUpdate, WriteSlot as often as needed, then CommitUpdate or AbandonUpdate,
 * and works on pending_ so that slots_ still shows the stored state meanwhile. CommitUpdate copies
 * pending_ into slots_ only once the file has been replaced.
 */
#include "core/file_slot_medium.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/file_util.h"

namespace kvt {
namespace {

bool Fail(int code, std::string text, CStoreError* error) {
  *error = CStoreError(code, std::move(text));
  return false;
}

bool Fail(const platform::FileResult& r, CStoreError* error) {
  return Fail(r.error, r.text, error);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

CFileSlotMedium::CFileSlotMedium(std::string path) : path_(std::move(path)) {}

CFileSlotMedium::~CFileSlotMedium() = default;

bool CFileSlotMedium::Open(CStoreError* error) {
  slots_ = {};
  updating_ = false;
  struct stat st;
  // lstat does not follow links, so a link to a missing target does not pass as a file never
  // written.
  if (::lstat(path_.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;  // never written
    // Saved first, since building the message may change errno.
    const int err = errno;
    return Fail(err, "cannot find " + path_ + ": " + std::strerror(err), error);
  }
  platform::FileResult r = platform::CheckPrivateFile(path_);
  if (!r.ok) return Fail(r, error);
  std::string contents;
  r = platform::ReadWholeFile(path_, &contents);
  if (!r.ok) return Fail(r, error);
  ParseFile(contents);
  return true;
}

void CFileSlotMedium::ParseFile(const std::string& contents) {
  std::array<bool, kChunkSlotCount> seen{};
  size_t start = 0;
  while (start < contents.size()) {
    size_t end = contents.find('\n', start);
    // A last line without a line end still counts; start then lands past the end and the loop
    // stops.
    if (end == std::string::npos) end = contents.size();
    const std::string line = contents.substr(start, end - start);
    start = end + 1;
    // Lines that name no slot are not ours; leave them out.
    if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || line[2] != '=') continue;
    const int index = ChunkSlotIndex((line[0] - '0') * 10 + (line[1] - '0'));
    if (index < 0) continue;
    Slot& slot = slots_[static_cast<size_t>(index)];
    slot.text = line.substr(3);
    // A repeated slot becomes unreadable even if both lines agree; the first line is not
    // preferred.
    slot.readable = !seen[static_cast<size_t>(index)] && slot.text.size() <= kChunkLength;
    seen[static_cast<size_t>(index)] = true;
  }
  for (Slot& slot : slots_) {
    // BeginUpdate copies text without looking at readable, so damaged text must be gone by then.
    if (!slot.readable) slot.text.clear();
  }
}

bool CFileSlotMedium::ReadSlot(int slot, std::string* text, CStoreError* error) {
  text->clear();
  const int index = ChunkSlotIndex(slot);
  if (index < 0) return Fail(EINVAL, "no chunk slot " + std::to_string(slot), error);
  const Slot& s = slots_[static_cast<size_t>(index)];
  if (!s.readable) {
    return Fail(EINVAL, "slot " + std::to_string(slot) + " of " + path_ + " is damaged", error);
  }
  *text = s.text;
  return true;
}

// Starting from the current text lets an update write some slots and keep the others.
bool CFileSlotMedium::BeginUpdate(CStoreError*) {
  // Damaged slots are rewritten as empty unless the update fills them.
  for (size_t i = 0; i < slots_.size(); ++i) pending_[i] = slots_[i].text;
  updating_ = true;
  return true;
}

bool CFileSlotMedium::WriteSlot(int slot, const std::string& text, CStoreError* error) {
  const int index = ChunkSlotIndex(slot);
  if (index < 0) return Fail(EINVAL, "no chunk slot " + std::to_string(slot), error);
  if (!updating_) return Fail(EINVAL, "chunk slot written outside an update", error);
  // A line end would split the slot's line in two.
  if (text.size() > kChunkLength || text.find('\n') != std::string::npos) {
    return Fail(EINVAL, "chunk for slot " + std::to_string(slot) + " cannot be stored", error);
  }
  pending_[static_cast<size_t>(index)] = text;
  return true;
}

bool CFileSlotMedium::CommitUpdate(CStoreError* error) {
  if (!updating_) return Fail(EINVAL, "no update to commit", error);
  // Cleared before the write, so a failed commit ends the update too; another try starts with
  // BeginUpdate.
  updating_ = false;
  std::string contents;
  for (int i = 0; i < kChunkSlotCount; ++i) {
    contents += std::to_string(kFirstChunkSlot + i) + "=" + pending_[static_cast<size_t>(i)] + "\n";
  }
  platform::FileResult r = platform::ReplaceFileAtomically(path_, contents, 0600);
  if (!r.ok) return Fail(r, error);
  // Damaged slots become readable again here, as the new file holds one valid line for each slot.
  for (size_t i = 0; i < slots_.size(); ++i) slots_[i] = Slot{pending_[i], true};
  return true;
}

void CFileSlotMedium::AbandonUpdate() { updating_ = false; }

}  // namespace kvt

// The settings store's medium on disk: one file holding the ten chunk slots,
// one line "NN=<chunk>" each (NN 10..19), nothing trimmed, so blanks at chunk
// edges, '=', '#' and ';' survive. Every update replaces the whole file
// atomically with mode 0600; the file holds the gateway's secret key, so a file
// that others can read, or that another user owns, is refused.
// Not thread-safe, like every medium: the store calls it under its lock.
#ifndef KVT_CORE_FILE_SLOT_MEDIUM_H_
#define KVT_CORE_FILE_SLOT_MEDIUM_H_

#include <array>
#include <string>

#include "core/slot_medium.h"

namespace kvt {

class CFileSlotMedium : public CSlotMedium {
 public:
  // `path` need not exist yet: a missing file is a medium never written.
  explicit CFileSlotMedium(std::string path);
  ~CFileSlotMedium() override;

  bool Open(CStoreError* error) override;
  // A slot whose line is over 50 characters, or appears twice, cannot be read.
  bool ReadSlot(int slot, std::string* text, CStoreError* error) override;
  bool BeginUpdate(CStoreError* error) override;
  // Chunks are kept in memory until CommitUpdate writes the file.
  bool WriteSlot(int slot, const std::string& text, CStoreError* error) override;
  bool CommitUpdate(CStoreError* error) override;
  void AbandonUpdate() override;

  const std::string& path() const { return path_; }

 private:
  struct Slot {
    std::string text;
    bool readable = true;
  };

  void ParseFile(const std::string& contents);

  const std::string path_;
  std::array<Slot, kChunkSlotCount> slots_;
  bool updating_ = false;
  std::array<std::string, kChunkSlotCount> pending_;
};

}  // namespace kvt

#endif  // KVT_CORE_FILE_SLOT_MEDIUM_H_

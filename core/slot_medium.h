// The persistent medium under the settings store: ten numbered chunk slots
// (10..19) of up to 50 characters each, read one by one and replaced together.
//
// A medium is not thread-safe: its owner (the settings store) calls it only
// under its own lock.
#ifndef KVT_CORE_SLOT_MEDIUM_H_
#define KVT_CORE_SLOT_MEDIUM_H_

#include <cstdint>
#include <string>

namespace kvt {

inline constexpr int kFirstChunkSlot = 10;
inline constexpr int kChunkSlotCount = 10;
inline constexpr int kLastChunkSlot = kFirstChunkSlot + kChunkSlotCount - 1;
inline constexpr size_t kChunkLength = 50;
inline constexpr size_t kMaxStorageTextLength = kChunkLength * kChunkSlotCount;

// A failure of the store or of its medium: a code and a text for the operator.
// Code 0 and empty text mean "none yet".
class CStoreError {
 public:
  CStoreError() = default;
  CStoreError(int32_t code, std::string text) : code_(code), text_(std::move(text)) {}

  int32_t GetCode() const { return code_; }
  std::string GetErrorText() const { return text_; }

 private:
  int32_t code_ = 0;
  std::string text_;
};

// Every operation returns false and fills *error when it fails.
class CSlotMedium {
 public:
  CSlotMedium() = default;
  virtual ~CSlotMedium();
  CSlotMedium(const CSlotMedium&) = delete;
  CSlotMedium& operator=(const CSlotMedium&) = delete;

  // Makes the stored slots readable; called before every load and every write,
  // so that a medium changed underneath is seen afresh.
  virtual bool Open(CStoreError* error) = 0;
  // The text of one slot; empty for a slot never written.
  virtual bool ReadSlot(int slot, std::string* text, CStoreError* error) = 0;

  // Writes are gathered between BeginUpdate and CommitUpdate, which makes all
  // of them visible at once or none of them: an update that fails part way
  // leaves the slots as they were.
  virtual bool BeginUpdate(CStoreError* error) = 0;
  virtual bool WriteSlot(int slot, const std::string& text, CStoreError* error) = 0;
  virtual bool CommitUpdate(CStoreError* error) = 0;
  // Drops the gathered writes.
  virtual void AbandonUpdate() = 0;
};

// The slot's index 0..9, or -1 for a number outside 10..19.
int ChunkSlotIndex(int slot);

}  // namespace kvt

#endif  // KVT_CORE_SLOT_MEDIUM_H_

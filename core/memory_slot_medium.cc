/*
 * Keeps the chunk slots in a shared Storage and changes them in all-or-nothing updates.
 * BeginUpdate copies the slots aside, WriteSlot changes only that copy, and CommitUpdate copies it
 * back, so ReadSlot shows the old text until the commit.
 */
#include "core/memory_slot_medium.h"

#include <cerrno>

namespace kvt {
namespace {

// Returns false so that a caller can report and fail in one statement.
bool BadSlot(int slot, CStoreError* error) {
  *error = CStoreError(EINVAL, "no chunk slot " + std::to_string(slot));
  return false;
}

}  // namespace

CMemorySlotMedium::CMemorySlotMedium() : storage_(std::make_shared<Storage>()) {}

CMemorySlotMedium::CMemorySlotMedium(std::shared_ptr<Storage> storage)
    : storage_(std::move(storage)) {}

CMemorySlotMedium::~CMemorySlotMedium() = default;

bool CMemorySlotMedium::Open(CStoreError*) { return true; }

bool CMemorySlotMedium::ReadSlot(int slot, std::string* text, CStoreError* error) {
  const int index = ChunkSlotIndex(slot);
  if (index < 0) return BadSlot(slot, error);
  *text = storage_->slots[static_cast<size_t>(index)];
  return true;
}

bool CMemorySlotMedium::BeginUpdate(CStoreError*) {
  // Starting from the stored slots keeps those the update does not write; it also drops leftovers
  // of an abandoned update.
  pending_ = storage_->slots;
  updating_ = true;
  return true;
}

bool CMemorySlotMedium::WriteSlot(int slot, const std::string& text, CStoreError* error) {
  const int index = ChunkSlotIndex(slot);
  if (index < 0) return BadSlot(slot, error);
  if (!updating_) {
    *error = CStoreError(EINVAL, "chunk slot written outside an update");
    return false;
  }
  if (text.size() > kChunkLength) {
    *error = CStoreError(EINVAL, "chunk for slot " + std::to_string(slot) + " is too long");
    return false;
  }
  pending_[static_cast<size_t>(index)] = text;
  return true;
}

bool CMemorySlotMedium::CommitUpdate(CStoreError* error) {
  if (!updating_) {
    *error = CStoreError(EINVAL, "no update to commit");
    return false;
  }
  storage_->slots = pending_;
  // Each commit needs its own BeginUpdate; a second call in a row fails with EINVAL.
  updating_ = false;
  return true;
}

void CMemorySlotMedium::AbandonUpdate() { updating_ = false; }

}  // namespace kvt

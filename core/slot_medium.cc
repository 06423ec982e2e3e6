/*
 * Range-checks slot numbers and turns them into indexes, slot 12 into 2.
 */
#include "core/slot_medium.h"

namespace kvt {

CSlotMedium::~CSlotMedium() = default;

int ChunkSlotIndex(int slot) {
  if (slot < kFirstChunkSlot || slot > kLastChunkSlot) return -1;
  return slot - kFirstChunkSlot;
}

}  // namespace kvt

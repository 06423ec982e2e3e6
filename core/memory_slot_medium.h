// A slot medium in memory, for tests that need a settings store without files:
//   g_SettingsStore.SetMedium(std::make_unique<CMemorySlotMedium>());
//   g_SettingsStore.LoadParams();          // the defaults
//   g_SettingsStore.StoreParams(my_set);   // MERCHANT ID, SECRET KEY, ...
// Not thread-safe, like every medium: the store calls it under its lock.
#ifndef KVT_CORE_MEMORY_SLOT_MEDIUM_H_
#define KVT_CORE_MEMORY_SLOT_MEDIUM_H_

#include <array>
#include <memory>
#include <string>

#include "core/slot_medium.h"

namespace kvt {

class CMemorySlotMedium : public CSlotMedium {
 public:
  // What the medium holds. Shared, so that a test can look at it after giving
  // the medium to a store, or hand it to a second medium to act as a restart.
  struct Storage {
    std::array<std::string, kChunkSlotCount> slots;
  };

  CMemorySlotMedium();
  explicit CMemorySlotMedium(std::shared_ptr<Storage> storage);
  ~CMemorySlotMedium() override;

  bool Open(CStoreError* error) override;
  bool ReadSlot(int slot, std::string* text, CStoreError* error) override;
  bool BeginUpdate(CStoreError* error) override;
  bool WriteSlot(int slot, const std::string& text, CStoreError* error) override;
  bool CommitUpdate(CStoreError* error) override;
  void AbandonUpdate() override;

  std::shared_ptr<Storage> GetStorage() const { return storage_; }

 private:
  std::shared_ptr<Storage> storage_;
  bool updating_ = false;
  std::array<std::string, kChunkSlotCount> pending_;
};

}  // namespace kvt

#endif  // KVT_CORE_MEMORY_SLOT_MEDIUM_H_

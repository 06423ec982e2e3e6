// The settings store: the one current merchant parameter set of the process,
// kept in a slot medium as the set's storage text cut into ten chunks of 50
// characters (slots 10..19).
//
// Any thread may call any public operation; each holds the store's one lock
// for its whole body, including the medium's reads and writes. The store calls
// only the parameter-set code and its medium under the lock: it never logs and
// takes no other lock. Readers get copies:
//   std::string id = g_SettingsStore.GetParamValue(kParamMerchantId);
#ifndef KVT_CORE_SETTINGS_STORE_H_
#define KVT_CORE_SETTINGS_STORE_H_

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "core/params.h"
#include "core/slot_medium.h"
#include "platform/mutex.h"

namespace kvt {

// The store's own failure codes (the medium's codes are errno values).
inline constexpr int32_t kStoreErrorNoMedium = 10001;
inline constexpr int32_t kStoreErrorOverflow = 10002;
inline constexpr int32_t kStoreErrorUnstorableValue = 10003;

class CSettingsStore {
 public:
  // No medium, an empty current set with version "2", no error.
  CSettingsStore();
  virtual ~CSettingsStore();
  CSettingsStore(const CSettingsStore&) = delete;
  CSettingsStore& operator=(const CSettingsStore&) = delete;

  // Puts the store on `medium` and starts over as built (empty current set,
  // no error); LoadParams reads it.
  void SetMedium(std::unique_ptr<CSlotMedium> medium);

  // A copy of the current set.
  CParamSettings GetParams();
  // The current value of one parameter, or empty text.
  std::string GetParamValue(int number);
  // The current values of `numbers`, in their order, all from one set (empty
  // text for an unknown number): a caller that needs a few values that belong
  // together gets them without copying the whole set.
  std::vector<std::string> GetParamValues(std::initializer_list<int> numbers);
  // Writes `set`; it becomes the current set only when the write succeeded.
  // A failed write leaves both the medium and the current set as they were.
  bool StoreParams(const CParamSettings& set);
  // Reads the stored text into the current set. A text that does not parse
  // (nothing stored, another version) gives the defaults, which are written.
  // False only when the medium cannot be opened.
  bool LoadParams();
  // The most recent failure; a later success does not clear it.
  CStoreError GetLastStoreError();

 private:
  bool OpenMedium() EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Persists the set's storage text in one update of the medium: all ten slots
  // or none. Refuses texts over 500 characters and values that would not read
  // back as themselves.
  bool WriteParams(const CParamSettings& set) EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Persists the defaults and makes them current.
  bool WriteDefaultParams() EXCLUSIVE_LOCKS_REQUIRED(mu_);
  bool Fail(int32_t code, std::string text) EXCLUSIVE_LOCKS_REQUIRED(mu_);

  platform::Mutex mu_;
  std::unique_ptr<CSlotMedium> medium_ GUARDED_BY(mu_);
  CStoreError last_error_ GUARDED_BY(mu_);
  CParamSettings current_ GUARDED_BY(mu_);
};

// The process-wide store, defined in globals/process_objects.cc.
extern CSettingsStore g_SettingsStore;

}  // namespace kvt

#endif  // KVT_CORE_SETTINGS_STORE_H_

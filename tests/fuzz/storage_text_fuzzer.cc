// The parameter set's storage text, and a set going through the settings store.
// Properties: a parsed set's text parses back to the same set; a set the store
// accepts reads back, after a restart of the store on the same medium, as
// exactly what was written.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/memory_slot_medium.h"
#include "core/params.h"
#include "core/settings_store.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  kvt::CParamSettings parsed;
  if (parsed.ParseStorageText(text)) {
    kvt::CParamSettings again;
    FUZZ_CHECK(again.ParseStorageText(parsed.ToStorageText()));
    FUZZ_CHECK(again.ToStorageText() == parsed.ToStorageText());
  }
  (void)parsed.ToDisplayText();

  // The input's '|'-separated pieces as values of the parameters in turn, set
  // directly (so values the text could never carry reach the store too).
  kvt::CParamSettings set;
  set.SetDefaults();
  uint32_t number = kvt::kParamMerchantId;
  size_t start = 0;
  while (start <= text.size() && number <= kvt::kParamLaneIds) {
    size_t end = text.find('|', start);
    if (end == std::string::npos) end = text.size();
    set.SetParamValue(number++, text.substr(start, end - start));
    start = end + 1;
  }

  auto storage = std::make_shared<kvt::CMemorySlotMedium::Storage>();
  kvt::CSettingsStore store;
  store.SetMedium(std::make_unique<kvt::CMemorySlotMedium>(storage));
  FUZZ_CHECK(store.LoadParams());
  const std::string before = store.GetParams().ToStorageText();
  const bool stored = store.StoreParams(set);

  kvt::CSettingsStore restarted;
  restarted.SetMedium(std::make_unique<kvt::CMemorySlotMedium>(storage));
  FUZZ_CHECK(restarted.LoadParams());
  const std::string after = restarted.GetParams().ToStorageText();
  if (stored) {
    FUZZ_CHECK(after == set.ToStorageText());
    FUZZ_CHECK(store.GetParams().ToStorageText() == set.ToStorageText());
  } else {
    // A refused set leaves the stored one as it was.
    FUZZ_CHECK(after == before);
    FUZZ_CHECK(store.GetParams().ToStorageText() == before);
  }
  return 0;
}

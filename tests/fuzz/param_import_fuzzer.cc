// The deployment service's parameter list through the importer, against the
// default definitions. Properties: a list is taken only when its items name
// the 17 distinct numbers 0 to 16 (besides the service's own items 500 and
// 510) and no service error came; what is taken holds exactly those 17, each
// with its definition's name and type and a value that type accepts; a refused
// list leaves nothing behind and says why; no text shows the secret key or the
// client/server password.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "core/memory_slot_medium.h"
#include "core/params.h"
#include "core/settings_store.h"
#include "provisioning/param_importer.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The number a key names: its leading digits (no blank, no sign), none giving
// 0; large enough runs stay large.
long KeyNumber(const std::string& key) {
  long value = 0;
  for (char c : key) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    value = value > 100000000 ? value : value * 10 + (c - '0');
  }
  return value;
}

std::string PieceAfterFourthBar(const std::string& value) {
  size_t start = 0;
  for (int bars = 0; bars < 4; ++bars) {
    const size_t bar = value.find('|', start);
    if (bar == std::string::npos) return "";
    start = bar + 1;
  }
  return value.substr(start);
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

const kvt::CParamTable& Definitions() {
  static const kvt::CParamTable* table = [] {
    kvt::CParamSettings set;
    set.SetDefaults();
    return new kvt::CParamTable(set.GetParamTable());
  }();
  return *table;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::QuietLogger();
  fuzz_support::ParamsInMemory();
  Definitions();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string payload(reinterpret_cast<const char*>(data), size);
  kvt::CParamImporter importer;
  kvt::CParamTable table;
  table.SetEntry(99, kvt::CParamEntry());  // left over from before: must go
  const bool taken = importer.ImportParamSet(payload, &table);

  // The items as the list carries them: ';' reads as ',', FS between items,
  // the key before the first '=', a later item of one key replacing an earlier.
  std::string list = payload;
  for (char& c : list) {
    if (c == ';') c = ',';
  }
  std::map<std::string, std::string> items;
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find('\x1C', start);
    if (end == std::string::npos) end = list.size();
    const std::string item = list.substr(start, end - start);
    const size_t eq = item.find('=');
    if (eq != std::string::npos) items[item.substr(0, eq)] = item.substr(eq + 1);
    start = end + 1;
  }
  items.erase("500");
  items.erase("510");

  if (taken) {
    FUZZ_CHECK(importer.GetServiceErrorText().empty() && importer.GetErrorText().empty());
    std::set<long> numbers;
    for (const auto& [key, value] : items) numbers.insert(KeyNumber(key));
    FUZZ_CHECK(items.size() == 17 && numbers.size() == 17 && *numbers.begin() == 0 &&
               *numbers.rbegin() == 16);
    FUZZ_CHECK(table.size() == 17);
    uint32_t expected_number = 0;
    for (const auto& [number, entry] : table.GetEntries()) {
      FUZZ_CHECK(number == expected_number++);
      kvt::CParamEntry definition;
      FUZZ_CHECK(Definitions().Lookup(number, &definition));
      FUZZ_CHECK(entry.GetName() == definition.GetName());
      const kvt::CParamType& type = entry.GetType();
      const kvt::CParamType& def_type = definition.GetType();
      FUZZ_CHECK(type.GetTypeCode() == def_type.GetTypeCode() &&
                 type.GetMinimum() == def_type.GetMinimum() &&
                 type.GetMaximum() == def_type.GetMaximum());
      FUZZ_CHECK(definition.ValidateValue(entry.GetValue()));
    }
    const long category =
        std::strtol(table.GetParamValue(kvt::kParamMerchantCategory).c_str(), nullptr, 10);
    FUZZ_CHECK(category == 0 || category == 1);
    // The set the importer took can be stored as it is.
    kvt::CParamSettings set;
    set.SetParamTable(table);
    FUZZ_CHECK(kvt::g_SettingsStore.StoreParams(set));
  } else {
    FUZZ_CHECK(table.empty());
    FUZZ_CHECK(!importer.GetErrorText().empty() || !importer.GetServiceErrorText().empty());
  }

  // The secret values (the piece after the fourth bar of items 2 and 5) never
  // show in the error text, unless the list carries them elsewhere too. Only a
  // value with a byte no fixed text or parameter name has is judged: anything
  // else could be part of the text's own words.
  for (const auto& [key, value] : items) {
    const long number = KeyNumber(key);
    if (number != static_cast<long>(kvt::kParamSecretKey) &&
        number != static_cast<long>(kvt::kParamClientServerPassword)) {
      continue;
    }
    const std::string secret = PieceAfterFourthBar(value);
    const bool marked = std::any_of(secret.begin(), secret.end(), [](char c) {
      return !std::isalnum(static_cast<unsigned char>(c)) &&
             std::string_view(" #:[]().*/-%").find(c) == std::string_view::npos;
    });
    if (marked && Occurrences(list, secret) == 1) {
      FUZZ_CHECK(importer.GetErrorText().find(secret) == std::string::npos);
    }
  }
  return 0;
}

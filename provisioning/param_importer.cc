/*
 * Turns the service's parameter list into a checked table. ImportParamSet cuts the payload into
 * key and value items, takes out the challenge answer and the service error, counts what is left,
 * and compares each item with the local definition before building its entry. Entries gather in a
 * working table and reach the caller's table after the last check. Small helpers read pieces and
 * numbers and hide secret values in the error texts; MaskSecretItems hides them in raw text and
 * needs no import to have run.
 */
#include "provisioning/param_importer.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string_view>

#include "core/constants.h"
#include "core/number_text.h"
#include "core/settings_store.h"
#include "core/text_split.h"
#include "provisioning/text_format.h"

namespace kvt {
namespace {

// An item's value is laid out as name, type code, minimum, maximum and value, and the pieces are
// counted from 1, so the value is piece 5.
constexpr char kPieceSeparator = '|';
// Numbers start at 0, so a last number of 16 makes 17 items.
constexpr int kExpectedItems = PARAM_LAST_NUMBER + 1;

bool IsSecret(int32_t number) {
  return number == static_cast<int32_t>(kParamSecretKey) ||
         number == static_cast<int32_t>(kParamClientServerPassword);
}

// The item's value as the texts show it: for a secret parameter everything
// after the fourth bar (the value piece) becomes one '*' per byte.
std::string ShownValue(int32_t number, const std::string& value) {
  if (!IsSecret(number)) return value;
  // Steps past four bars to where the value begins: "SECRET KEY|AN2|1|32|abc" is shown as "SECRET
  // KEY|AN2|1|32|***".
  size_t start = 0;
  for (int bars = 0; bars < 4; ++bars) {
    const size_t bar = value.find(kPieceSeparator, start);
    if (bar == std::string::npos) return value;
    start = bar + 1;
  }
  std::string shown = value.substr(0, start);
  shown.append(value.size() - start, '*');
  return shown;
}

// The leading-digits number of a key, as the texts print it.
int32_t ClampedNumber(const std::string& key) {
  // Without the limit a huge key could wrap into a real number when narrowed: 4294967298 would
  // become 2. Limited, it falls out of range and is refused.
  return static_cast<int32_t>(std::min<int64_t>(LeadingDigitsValue(key), INT32_MAX));
}

std::string Piece(const std::string& value, int number) {
  CTokenMap pieces;
  SplitByChar(kPieceSeparator, value, &pieces);
  return GetToken(pieces, number);
}

// A piece of a secret item echoed in a text: masked, since a list laid out
// wrongly can carry the value in any piece.
std::string ShownPiece(int32_t number, const std::string& piece) {
  return IsSecret(number) ? std::string(piece.size(), '*') : piece;
}

// Reads a key more loosely than the import does, so that doubtful items are hidden: "+2" counts as
// 2 here but as 0 there. "Len: 9\n5" is cut down to "5", while "25" is read whole and names no
// secret.
bool KeyNamesASecret(std::string_view key) {
  const size_t line_break = key.find_last_of("\r\n");
  if (line_break != std::string_view::npos) key.remove_prefix(line_break + 1);
  while (!key.empty() &&
         (key.front() == ' ' || key.front() == '\t' || key.front() == '+' || key.front() == '-')) {
    key.remove_prefix(1);
  }
  const int64_t number = LeadingDigitsValue(key);
  return number == kParamSecretKey || number == kParamClientServerPassword;
}

}  // namespace

std::string MaskSecretItems(const std::string& text) {
  std::string masked = text;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(kFs, start);
    if (end == std::string::npos) end = text.size();
    const size_t eq = text.find('=', start);
    // A missing '=' gives npos, which is not below end, and an '=' belonging to a later item is
    // past end; both leave this item as it is.
    if (eq < end && KeyNamesASecret(std::string_view(text).substr(start, eq - start))) {
      // One star replaces one byte, so positions found in text stay right for masked.
      for (size_t i = eq + 1; i < end; ++i) masked[i] = '*';
    }
    start = end + 1;
  }
  return masked;
}

CParamImporter::CParamImporter() = default;
CParamImporter::~CParamImporter() = default;

bool CParamImporter::ImportParamSet(const std::string& payload, CParamTable* table) {
  table->Clear();
  std::string list = payload;
  // Done before the split, so it also changes the challenge answer, the service error and the
  // secret values.
  std::replace(list.begin(), list.end(), ';', ',');

  CTokenMap pieces;
  SplitByChar(kFs, list, &pieces);
  std::map<std::string, std::string> items;
  // The map keeps the later of two equal keys, so the count below is of distinct keys. It also
  // sorts them as text, "10" before "2", which decides whose fault is reported first.
  for (const auto& [unused, item] : pieces) {
    const size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    items[item.substr(0, eq)] = item.substr(eq + 1);
  }

  // The two service items are erased so that they do not count as parameters. The answer is stored
  // before the refusals below, so it can be read after a failed import too.
  if (auto it = items.find(kImportChallengeKey); it != items.end()) {
    challenge_answer_ = Piece(it->second, 5);
    items.erase(it);
  }
  if (auto it = items.find(kImportServiceErrorKey); it != items.end()) {
    service_error_text_ = Piece(it->second, 5);
    items.erase(it);
    // An empty piece means no error. Otherwise the reason is in the service error text, and
    // error_text_ is not set here.
    if (!service_error_text_.empty()) return false;
  }

  const CParamTable definitions = g_SettingsStore.GetParams().GetParamTable();
  // Together with the range and duplicate checks below, this proves the list complete: 17 items
  // numbered 0 to 16, none twice, leave no parameter out.
  if (static_cast<int>(items.size()) != kExpectedItems) {
    error_text_ =
        StringPrintf("Expected %d Parms Got %d", kExpectedItems, static_cast<int>(items.size()));
    return false;
  }

  CParamTable working;
  for (const auto& [key, value] : items) {
    // A key that is not a number reads as its leading digits, none giving 0.
    const int32_t number = ClampedNumber(key);
    CParamEntry definition;
    if (number < PARAM_FIRST_NUMBER || number > PARAM_LAST_NUMBER ||
        !definitions.Lookup(static_cast<uint32_t>(number), &definition)) {
      error_text_ = StringPrintf("Parm#: %d is out of bounds.", number);
      return false;
    }
    // Two keys such as "6" and "06" name one parameter: the list would then
    // lack another one.
    if (working.Contains(static_cast<uint32_t>(number))) {
      error_text_ = StringPrintf("Parm#: %d is given twice.", number);
      return false;
    }
    const CParamType& def_type = definition.GetType();
    const std::string type_code = Piece(value, 2);
    // The order of type code, minimum, maximum and value fixes which fault is named when an item
    // has several.
    if (type_code != def_type.GetTypeCode()) {
      error_text_ =
          StringPrintf("Parm#: %d [%s] Receive Data Type: [%s] is incorrect expecting: [%s].",
                       number, definition.GetName().c_str(), ShownPiece(number, type_code).c_str(),
                       def_type.GetTypeCode().c_str());
      return false;
    }
    const std::string minimum = Piece(value, 3);
    if (LeadingDigitsValue(minimum) != def_type.GetMinimum()) {
      error_text_ = StringPrintf("Parm#: %d MinLen %s is incorrect [%d].", number,
                                 ShownPiece(number, minimum).c_str(),
                                 static_cast<int>(def_type.GetMinimum()));
      return false;
    }
    const std::string maximum = Piece(value, 4);
    if (LeadingDigitsValue(maximum) != def_type.GetMaximum()) {
      error_text_ = StringPrintf("Parm#: %d MaxLen %s is incorrect [%d].", number,
                                 ShownPiece(number, maximum).c_str(),
                                 static_cast<int>(def_type.GetMaximum()));
      return false;
    }
    // Built from the definition, which the received pieces have just been found to match. The
    // entry's name comes from there too, so the name sent is ignored.
    const CParamType type(def_type.GetTypeCode(), def_type.GetMinimum(), def_type.GetMaximum());
    const std::string new_value = Piece(value, 5);
    if (!type.ValidateValue(new_value)) {
      error_text_ = StringPrintf("Parm#: %d failed to Validate (1) [%s]", number,
                                 ShownValue(number, value).c_str());
      return false;
    }
    working.SetEntry(static_cast<uint32_t>(number),
                     CParamEntry(type, definition.GetName(), new_value));
    // The type accepts other numbers such as "3"; this narrows the category to 0 or 1.
    if (number == static_cast<int32_t>(kParamMerchantCategory)) {
      const int64_t category = LeadingDigitsValue(new_value);
      if (category != 0 && category != 1) {
        error_text_ = StringPrintf("Parm#: %d failed to Validate (2) [%s]", number, value.c_str());
        return false;
      }
    }
  }

  // The first write to *table since it was cleared. The refusals above return before it, which is
  // what keeps the table empty on failure.
  for (const auto& [number, entry] : working.GetEntries()) table->SetEntry(number, entry);
  return true;
}

}  // namespace kvt

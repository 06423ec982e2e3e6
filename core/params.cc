/*
 * Builds, checks and converts parameter sets from one table of definitions. SetDefaults turns each
 * definition into an entry with its own type, and later value changes pass from the set through
 * its table to the entry, whose type accepts or refuses them. Storage text carries the values
 * alone, so a value's position is its only link to its number; ParseStorageText relies on the
 * order ToStorageText writes. A new set has no entries until SetDefaults, SetParamTable or
 * ParseStorageText fills it.
 */
#include "core/params.h"

#include "core/constants.h"
#include "core/text_split.h"

namespace kvt {
namespace {

// The minimum and maximum limit the length of a value in characters, not its numeric size: 1 to 2
// on a digit type admits 0 to 99. They have no effect on yes/no types.
struct Definition {
  uint32_t number;
  const char* name;
  Word type_code;
  int32_t minimum;
  int32_t maximum;
  // Null where the type's own default applies.
  const char* fixed_default;
};

// NUMPARMS holds the highest parameter number, not the count.
constexpr Definition kDefinitions[] = {
    {0, "NUMPARMS", kParamTypeDigits, 1, 2, "16"},
    {1, "MERCHANT ID", kParamTypeAlnum, 12, 12, nullptr},
    {2, "SECRET KEY", kParamTypePrintable, 1, 32, nullptr},
    {3, "LOCAL DUPLICATE CHECK", kParamTypeYesNo, 0, 0, "N"},
    {4, "USE VORN CLIENT/SERVER PASSWORD", kParamTypeYesNo, 0, 0, nullptr},
    {5, "VORN CLIENT/SERVER PASSWORD", kParamTypePrintable, 0, 12, nullptr},
    {6, "MERCHANT CATEGORY", kParamTypeDigits, 1, 2, "0"},
    {7, "DO NOT CONNECT TO HOST ON STARTUP", kParamTypeYesNo, 0, 0, "N"},
    {8, "VERIFY SSL CERTIFICATE", kParamTypeYesNo, 0, 0, "Y"},
    {9, "GO TO SYSTEM TRAY WHEN MINIMIZED", kParamTypeYesNo, 0, 0, "N"},
    {10, "IP CONNECT TIMEOUT", kParamTypeDigits, 1, 2, "3"},
    {11, "EMV SUPPORT", kParamTypeDigits, 1, 1, "0"},
    {12, "EMV CVM", kParamTypeDigits, 1, 1, "0"},
    {13, "PARTNER NAME", kParamTypePrintable, 1, 40, " "},
    {14, "NUMBER OF LANES", kParamTypeDigits, 1, 2, "1"},
    {15, "LANE SPECIAL", kParamTypeAlnum, 2, 6, nullptr},
    {16, "LANE IDS", kParamTypePrintable, 1, 300, nullptr}};
// Catches a row added or removed without moving the number constants; it checks the count only,
// not that the numbers are distinct or in order.
static_assert(sizeof(kDefinitions) / sizeof(kDefinitions[0]) ==
              PARAM_LAST_NUMBER - PARAM_FIRST_NUMBER + 1);

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The upper bound takes in 0x7F (DEL); the lower one shuts out tabs, line breaks and NUL.
bool IsPrintable(unsigned char c) { return c >= 0x20 && c <= 0x7F; }

// True for empty text, so it is the length check that refuses an empty value where the minimum is
// above 0.
template <class Pred>
bool AllBytes(const std::string& value, Pred pred) {
  for (char c : value) {
    if (!pred(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// A parameter whose value must stay out of the display text has to be listed here; the others are
// shown as they are.
bool IsSecret(uint32_t number) {
  return number == kParamSecretKey || number == kParamClientServerPassword;
}

}  // namespace

// ---- CParamType ----

CParamType::CParamType() : CParamType("INV", 0, 0) {}

// Yes/no and unknown codes get no length check; ValidateValue compares the first with exact texts
// and refuses the second outright.
CParamType::CParamType(std::string_view type_code, int32_t minimum, int32_t maximum)
    : type_code_(type_code),
      minimum_(minimum),
      maximum_(maximum),
      length_checked_(type_code == kParamTypeDigits || type_code == kParamTypeAlnum ||
                      type_code == kParamTypePrintable) {}

CParamType::~CParamType() = default;

std::string CParamType::GetDefaultValue() const {
  if ((type_code_ == kParamTypeDigits || type_code_ == kParamTypeAlnum) && length_checked_) {
    return std::string(minimum_ > 1 ? static_cast<size_t>(minimum_) : 1, '0');
  }
  if (type_code_ == kParamTypePrintable && length_checked_ && minimum_ > 0) {
    return std::string(static_cast<size_t>(minimum_), '0');
  }
  if (type_code_ == kParamTypeYesNo) return "N";
  return std::string();
}

bool CParamType::LengthInRange(const std::string& value) const {
  if (!length_checked_) return true;
  const int64_t length = static_cast<int64_t>(value.size());
  return length >= minimum_ && length <= maximum_;
}

bool CParamType::ValidateValue(const std::string& value) const {
  if (type_code_ == kParamTypeDigits) {
    return LengthInRange(value) && AllBytes(value, IsDigit);
  }
  if (type_code_ == kParamTypeYesNo) return value == "Y" || value == "N";
  if (type_code_ == kParamTypeAlnum) {
    return LengthInRange(value) &&
           AllBytes(value, [](unsigned char c) { return IsLetter(c) || IsDigit(c); });
  }
  if (type_code_ == kParamTypePrintable) {
    return LengthInRange(value) && AllBytes(value, IsPrintable);
  }
  // Unknown codes, "INV" among them, accept nothing, not even empty text.
  return false;
}

// ---- CParamEntry ----

CParamEntry::CParamEntry() = default;

CParamEntry::CParamEntry(const CParamType& type, std::string name, std::string value)
    : name_(std::move(name)), value_(std::move(value)), type_(type) {}

CParamEntry::~CParamEntry() = default;

bool CParamEntry::SetValue(const std::string& value) {
  if (!type_.ValidateValue(value)) return false;
  value_ = value;
  return true;
}

// ---- CParamTable ----

CParamTable::CParamTable() = default;
CParamTable::~CParamTable() = default;

std::string CParamTable::GetParamValue(uint32_t number) const {
  auto it = entries_.find(number);
  return it == entries_.end() ? std::string() : it->second.GetValue();
}

bool CParamTable::Lookup(uint32_t number, CParamEntry* entry) const {
  auto it = entries_.find(number);
  if (it == entries_.end()) {
    *entry = CParamEntry();
    return false;
  }
  *entry = it->second;
  return true;
}

void CParamTable::SetEntry(uint32_t number, const CParamEntry& entry) {
  entries_.insert_or_assign(number, entry);
}

// Changes existing entries only; a number without an entry has no type to check the value against.
bool CParamTable::SetParamValue(uint32_t number, const std::string& value) {
  auto it = entries_.find(number);
  return it != entries_.end() && it->second.SetValue(value);
}

// ---- CParamSettings ----

CParamSettings::CParamSettings() : version_(kParamSetVersion) {}
CParamSettings::~CParamSettings() = default;

void CParamSettings::SetDefaults() {
  table_.Clear();
  version_ = std::string(kParamSetVersion);
  for (const Definition& d : kDefinitions) {
    CParamType type(d.type_code, d.minimum, d.maximum);
    // Parameter 1 has no fixed default, so its type with minimum 12 supplies twelve zeros;
    // parameter 13 takes its single blank from the row.
    std::string value = d.fixed_default != nullptr ? d.fixed_default : type.GetDefaultValue();
    table_.SetEntry(d.number, CParamEntry(type, d.name, std::move(value)));
  }
}

bool CParamSettings::SetParamTable(const CParamTable& table) {
  table_ = table;
  return true;
}

std::string CParamSettings::ToStorageText() const {
  // Always this system's version, whatever the set's version text says.
  std::string text(kParamSetVersion);
  text += ';';
  for (int32_t n = PARAM_FIRST_NUMBER; n <= PARAM_LAST_NUMBER; ++n) {
    const uint32_t number = static_cast<uint32_t>(n);
    // An absent number leaves no empty place, so the values after a gap move up and would be read
    // back under lower numbers.
    if (!table_.Contains(number)) continue;
    text += table_.GetParamValue(number);
    text += ';';
  }
  return text;
}

bool CParamSettings::ParseStorageText(const std::string& text) {
  CTokenMap tokens;
  SplitByChar(';', text, &tokens);
  const std::string version = GetToken(tokens, 1);
  // Comes before the version test for two reasons: a refused text must leave the full defaults,
  // and SetParamValue can only fill entries that exist. It also resets version_, which the test
  // then compares with.
  SetDefaults();
  if (version != version_) return false;
  // Token 1 is the version, so parameter 0 is token 2 and parameter 16 is token 18; later tokens
  // are not looked at.
  for (int32_t n = PARAM_FIRST_NUMBER; n <= PARAM_LAST_NUMBER; ++n) {
    // A refused token leaves the default in place.
    table_.SetParamValue(static_cast<uint32_t>(n), GetToken(tokens, n + 2));
  }
  return true;
}

std::string CParamSettings::ToDisplayText() const {
  std::string text = "Param Settings:\n";
  text += "Ver=";
  text += kParamSetVersion;
  text += "\n";
  for (int32_t n = PARAM_FIRST_NUMBER; n <= PARAM_LAST_NUMBER; ++n) {
    const uint32_t number = static_cast<uint32_t>(n);
    CParamEntry entry;
    if (!table_.Lookup(number, &entry)) continue;
    const CParamType& type = entry.GetType();
    text += "No." + std::to_string(number) + " " + entry.GetName() + "." + type.GetTypeCode() +
            "." + std::to_string(type.GetMinimum()) + "." + std::to_string(type.GetMaximum()) + ".";
    text += IsSecret(number) ? std::string(entry.GetValue().size(), '*') : entry.GetValue();
    text += "\n";
  }
  return text;
}

}  // namespace kvt

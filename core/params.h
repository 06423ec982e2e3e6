// The merchant parameter set: the 17 numbered parameters that govern the host,
// their types and validation, and the two texts made from a set (the storage
// text the settings store persists, the display text start-up logs).
//
// Everything here is a plain value, copied freely and used by one thread at a
// time; nothing locks. The one shared, current set lives in the settings store
// (core/settings_store.h); read a setting through a copy:
//   CParamSettings set = g_SettingsStore.GetParams();
//   std::string id = set.GetParamTable().GetParamValue(kParamMerchantId);
#ifndef KVT_CORE_PARAMS_H_
#define KVT_CORE_PARAMS_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kvt {

// Parameter numbers (PARAM_FIRST_NUMBER..PARAM_LAST_NUMBER in core/constants.h).
inline constexpr uint32_t kParamNumParms = 0;
inline constexpr uint32_t kParamMerchantId = 1;
inline constexpr uint32_t kParamSecretKey = 2;
inline constexpr uint32_t kParamLocalDuplicateCheck = 3;
inline constexpr uint32_t kParamUseClientServerPassword = 4;
inline constexpr uint32_t kParamClientServerPassword = 5;
inline constexpr uint32_t kParamMerchantCategory = 6;
inline constexpr uint32_t kParamDoNotConnectOnStartup = 7;
inline constexpr uint32_t kParamVerifySslCertificate = 8;
inline constexpr uint32_t kParamSystemTrayWhenMinimized = 9;
inline constexpr uint32_t kParamIpConnectTimeout = 10;
inline constexpr uint32_t kParamEmvSupport = 11;
inline constexpr uint32_t kParamEmvCvm = 12;
inline constexpr uint32_t kParamPartnerName = 13;
inline constexpr uint32_t kParamNumberOfLanes = 14;
inline constexpr uint32_t kParamLaneSpecial = 15;
inline constexpr uint32_t kParamLaneIds = 16;

// The parameter-set version of this system.
inline constexpr std::string_view kParamSetVersion = "2";

// The type of a parameter: a type code and length limits.
class CParamType {
 public:
  // The blank type of a scratch entry: "INV", 0, 0.
  CParamType();
  CParamType(std::string_view type_code, int32_t minimum, int32_t maximum);
  virtual ~CParamType();
  CParamType(const CParamType&) = default;
  CParamType& operator=(const CParamType&) = default;

  // '0' repeated to the minimum length for digit and letter types, "N" for
  // yes/no, empty otherwise.
  std::string GetDefaultValue() const;
  // True when `value` is acceptable for this type and its limits. Byte ranges
  // are tested directly (no locale).
  bool ValidateValue(const std::string& value) const;

  const std::string& GetTypeCode() const { return type_code_; }
  int32_t GetMinimum() const { return minimum_; }
  int32_t GetMaximum() const { return maximum_; }
  // True for "NS1", "AN1" and "AN2": their values' lengths are checked.
  bool IsLengthChecked() const { return length_checked_; }

 private:
  bool LengthInRange(const std::string& value) const;

  std::string type_code_;
  int32_t minimum_;
  int32_t maximum_;
  bool length_checked_;
};

// One parameter: its name, its current value and its type.
class CParamEntry {
 public:
  // The blank entry: type "INV", empty name and value.
  CParamEntry();
  // Stores the three as given, without validating the value.
  CParamEntry(const CParamType& type, std::string name, std::string value);
  virtual ~CParamEntry();
  CParamEntry(const CParamEntry&) = default;
  CParamEntry& operator=(const CParamEntry&) = default;

  bool ValidateValue(const std::string& value) const { return type_.ValidateValue(value); }
  // Takes `value` when the type accepts it; otherwise keeps the old value and
  // returns false.
  bool SetValue(const std::string& value);

  const std::string& GetName() const { return name_; }
  const std::string& GetValue() const { return value_; }
  const CParamType& GetType() const { return type_; }

 private:
  std::string name_;
  std::string value_;
  CParamType type_;
};

// Parameter entries by number, held by value.
class CParamTable {
 public:
  using Map = std::map<uint32_t, CParamEntry>;

  CParamTable();
  virtual ~CParamTable();
  CParamTable(const CParamTable&) = default;
  CParamTable& operator=(const CParamTable&) = default;

  // The value of parameter `number`, or empty text when it is absent.
  std::string GetParamValue(uint32_t number) const;
  // Copies the entry for `number` into `*entry` and returns true; when absent,
  // leaves a blank entry there and returns false.
  bool Lookup(uint32_t number, CParamEntry* entry) const;
  bool Contains(uint32_t number) const { return entries_.count(number) != 0; }
  // Puts `entry` under `number`, replacing any entry already there.
  void SetEntry(uint32_t number, const CParamEntry& entry);
  // SetValue on the entry for `number`; false when it is absent or refuses.
  bool SetParamValue(uint32_t number, const std::string& value);
  void Clear() { entries_.clear(); }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // Entries in ascending number order.
  const Map& GetEntries() const { return entries_; }

 private:
  Map entries_;
};

// The merchant parameter set: a table and a version text.
class CParamSettings {
 public:
  // An empty table and version "2".
  CParamSettings();
  virtual ~CParamSettings();
  CParamSettings(const CParamSettings&) = default;
  CParamSettings& operator=(const CParamSettings&) = default;

  // Version "2" and exactly the 17 definitions, each at its default.
  void SetDefaults();
  // A copy of the table.
  CParamTable GetParamTable() const { return table_; }
  // Replaces the entries by copies of `table`'s; the version stays. Always true.
  bool SetParamTable(const CParamTable& table);
  std::string GetVersion() const { return version_; }

  // Shorthands for the table's operations, for callers that build a set.
  std::string GetParamValue(uint32_t number) const { return table_.GetParamValue(number); }
  bool SetParamValue(uint32_t number, const std::string& value) {
    return table_.SetParamValue(number, value);
  }

  // "2;" and then each present parameter's value followed by ";", in number
  // order. Nothing is escaped: see CSettingsStore for the values it refuses.
  std::string ToStorageText() const;
  // Resets to the defaults, then takes the values of `text` (a storage text).
  // False, leaving the defaults, when the text is empty or of another version;
  // a value that fails validation leaves that parameter at its default.
  bool ParseStorageText(const std::string& text);
  // One line per parameter for the log; SECRET KEY and the client/server
  // password appear only as one '*' per character.
  std::string ToDisplayText() const;

 private:
  CParamTable table_;
  std::string version_;
};

}  // namespace kvt

#endif  // KVT_CORE_PARAMS_H_

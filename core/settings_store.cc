/*
 * Keeps one parameter set in memory and mirrors it to a slot medium as text. Storing turns the set
 * into text, checks it, cuts it into pieces and commits them as one update; the copy in memory is
 * replaced only after that. Loading joins the slots and parses the result, with the defaults as
 * the fallback. The private helpers run under the lock their public caller already holds and leave
 * their failures in one shared last error.
 */
#include "core/settings_store.h"

#include "core/constants.h"

namespace kvt {
namespace {

// The storage text has no escapes: a ';' would shift every later token, and a
// byte outside 0x20..0x7F would not survive the medium's lines or validation.
bool StorableValue(const std::string& value) {
  for (char c : value) {
    // As unsigned char, byte 0x80 compares as 128 whether or not plain char is signed.
    const unsigned char b = static_cast<unsigned char>(c);
    if (b == ';' || b < 0x20 || b > 0x7F) return false;
  }
  return true;
}

}  // namespace

CSettingsStore::CSettingsStore() = default;
CSettingsStore::~CSettingsStore() = default;

void CSettingsStore::SetMedium(std::unique_ptr<CSlotMedium> medium) {
  // Medium, set and error change under one lock, so no reader sees the old set with the new
  // medium.
  platform::MutexLock lock(&mu_);
  medium_ = std::move(medium);
  current_ = CParamSettings();
  last_error_ = CStoreError();
}

CParamSettings CSettingsStore::GetParams() {
  platform::MutexLock lock(&mu_);
  return current_;
}

std::string CSettingsStore::GetParamValue(int number) {
  // Answered before the cast, which would turn -1 into 4294967295.
  if (number < 0) return std::string();
  platform::MutexLock lock(&mu_);
  return current_.GetParamValue(static_cast<uint32_t>(number));
}

std::vector<std::string> CSettingsStore::GetParamValues(std::initializer_list<int> numbers) {
  std::vector<std::string> values;
  values.reserve(numbers.size());
  platform::MutexLock lock(&mu_);
  for (int number : numbers) {
    values.push_back(number < 0 ? std::string()
                                : current_.GetParamValue(static_cast<uint32_t>(number)));
  }
  return values;
}

bool CSettingsStore::StoreParams(const CParamSettings& set) {
  platform::MutexLock lock(&mu_);
  if (!WriteParams(set)) return false;
  // Taken whole, including entries above PARAM_LAST_NUMBER that WriteParams skipped; those last
  // only until the set is replaced or reloaded.
  current_ = set;
  return true;
}

bool CSettingsStore::LoadParams() {
  platform::MutexLock lock(&mu_);
  if (!OpenMedium()) return false;
  std::string text;
  // Ascending order matters: a cut can fall in the middle of a value.
  for (int slot = kFirstChunkSlot; slot <= kLastChunkSlot; ++slot) {
    std::string chunk;
    CStoreError ignored;
    if (medium_->ReadSlot(slot, &chunk, &ignored)) text += chunk;
  }
  if (!current_.ParseStorageText(text)) {
    // current_ already holds the defaults; a failed write leaves them in use.
    WriteDefaultParams();
  }
  // True even if writing the defaults failed; only last_error_ shows that.
  return true;
}

CStoreError CSettingsStore::GetLastStoreError() {
  platform::MutexLock lock(&mu_);
  return last_error_;
}

bool CSettingsStore::Fail(int32_t code, std::string text) {
  last_error_ = CStoreError(code, std::move(text));
  return false;
}

bool CSettingsStore::OpenMedium() {
  if (medium_ == nullptr) return Fail(kStoreErrorNoMedium, "Param Settings have no medium");
  // A local error keeps an earlier last_error_ intact when the open succeeds.
  CStoreError error;
  if (!medium_->Open(&error)) {
    last_error_ = error;
    return false;
  }
  return true;
}

bool CSettingsStore::WriteParams(const CParamSettings& set) {
  const std::string text = set.ToStorageText();
  // The length and value checks come before OpenMedium, so a refused set never touches the medium.
  // 500 characters pass, 501 do not.
  if (text.size() > kMaxStorageTextLength) {
    return Fail(kStoreErrorOverflow, "Param Settings would overflow");
  }
  const CParamTable table = set.GetParamTable();
  for (const auto& [number, entry] : table.GetEntries()) {
    if (number > static_cast<uint32_t>(PARAM_LAST_NUMBER)) continue;  // never written
    if (!StorableValue(entry.GetValue())) {
      // The message gives the parameter's number and leaves its value out.
      return Fail(kStoreErrorUnstorableValue, "Param Settings value No." + std::to_string(number) +
                                                  " holds ';' or a byte outside 0x20..0x7F");
    }
  }
  if (!OpenMedium()) return false;
  CStoreError error;
  if (!medium_->BeginUpdate(&error)) {
    last_error_ = error;
    return false;
  }
  // Every slot is written, the ones past the text's end as empty, so that no
  // older chunk is read back as part of this text.
  for (int k = 0; k < kChunkSlotCount; ++k) {
    const size_t start = kChunkLength * static_cast<size_t>(k);
    // With 120 characters, k = 2 starts at 100 and takes 20, and k = 3 starts at 150 and takes
    // nothing. Without the test, substr would throw for a start past the end.
    const std::string piece = start < text.size() ? text.substr(start, kChunkLength) : "";
    if (!medium_->WriteSlot(kFirstChunkSlot + k, piece, &error)) {
      medium_->AbandonUpdate();
      last_error_ = error;
      return false;
    }
  }
  // No AbandonUpdate follows a failed commit, so the medium must drop the gathered writes itself.
  if (!medium_->CommitUpdate(&error)) {
    last_error_ = error;
    return false;
  }
  return true;
}

bool CSettingsStore::WriteDefaultParams() {
  CParamSettings defaults;
  defaults.SetDefaults();
  if (!WriteParams(defaults)) return false;
  current_ = defaults;
  return true;
}

}  // namespace kvt

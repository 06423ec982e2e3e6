/*
 * Judges a parameter set against a freshly built default set. An untouched table with the default
 * version is not set, a differing version is refused, and the rest is usable. CheckConfiguration
 * applies this to the store's current set and turns a refusal into a message and false.
 */
#include "app/shell/configuration_check.h"

#include "app/shell/message_box.h"
#include "core/settings_store.h"

namespace kvt {

bool ParamMapsEqual(const CParamTable& first, const CParamTable& second) {
  if (first.size() != second.size()) return false;
  // One pass is enough: the sizes are equal and numbers are unique, so if each number of first is
  // in second, second has no others.
  for (const auto& [number, a] : first.GetEntries()) {
    CParamEntry b;
    if (!second.Lookup(number, &b)) return false;
    const CParamType& ta = a.GetType();
    const CParamType& tb = b.GetType();
    if (ta.GetTypeCode() != tb.GetTypeCode() || ta.GetMinimum() != tb.GetMinimum() ||
        ta.GetMaximum() != tb.GetMaximum() || ta.IsLengthChecked() != tb.IsLengthChecked() ||
        a.GetName() != b.GetName() || a.GetValue() != b.GetValue()) {
      return false;
    }
  }
  return true;
}

ConfigurationVerdict JudgeConfiguration(const CParamTable& current_table,
                                        const std::string& current_version) {
  CParamSettings defaults;
  defaults.SetDefaults();
  // Both must match: a default table under another version falls through to kOtherVersion.
  if (ParamMapsEqual(defaults.GetParamTable(), current_table) &&
      defaults.GetVersion() == current_version) {
    return ConfigurationVerdict::kNotSet;
  }
  if (current_version != defaults.GetVersion()) return ConfigurationVerdict::kOtherVersion;
  return ConfigurationVerdict::kUsable;
}

bool CheckConfiguration() {
  // Works on one copy, so the table and the version come from the same set.
  const CParamSettings current = g_SettingsStore.GetParams();
  switch (JudgeConfiguration(current.GetParamTable(), current.GetVersion())) {
    case ConfigurationVerdict::kNotSet: AfxMessageBox(kConfigurationNotSet, kMbOk, 0); return false;
    case ConfigurationVerdict::kOtherVersion:
      AfxMessageBox(kProblemReadingConfiguration, kMbOk, 0);
      return false;
    case ConfigurationVerdict::kUsable: break;
  }
  return true;
}

}  // namespace kvt

// The check the traffic view runs before it starts the interfaces: nothing
// starts while every merchant parameter still has its default value, or while
// the current set carries a version other than this program's.
//
// Threads: the user-interface thread (CheckConfiguration shows a message);
// the rest are plain functions.
#ifndef KVT_APP_SHELL_CONFIGURATION_CHECK_H_
#define KVT_APP_SHELL_CONFIGURATION_CHECK_H_

#include <string>

#include "core/params.h"

namespace kvt {

inline constexpr char kConfigurationNotSet[] =
    "Configuration not Set! - Use Setup | Merchant Parameters";
inline constexpr char kProblemReadingConfiguration[] =
    "Problem reading Configuration File - Use Setup | Merchant Parameters";

// True when the tables hold the same numbers with entries equal in type code,
// minimum, maximum, length-checked flag, name and value.
bool ParamMapsEqual(const CParamTable& first, const CParamTable& second);

enum class ConfigurationVerdict { kUsable, kNotSet, kOtherVersion };

// The decision on a current set, given by its table and version.
ConfigurationVerdict JudgeConfiguration(const CParamTable& current_table,
                                        const std::string& current_version);

// Judges the settings store's current set; shows the verdict's message and
// returns false unless it is usable.
bool CheckConfiguration();

}  // namespace kvt

#endif  // KVT_APP_SHELL_CONFIGURATION_CHECK_H_

// Where the host keeps its files: the runtime directory (the single-instance
// lock), the data directory (merchant parameters, key container) and the host
// configuration file. Each can come from the command line or the environment;
// the defaults follow the XDG base directories under "Corvane Applications".
//
// - data: --data-dir DIR or KVT_DATA_DIR, default $XDG_DATA_HOME/Corvane Applications
// - configuration: --config FILE or KVT_HOST_CONFIG, default
//   $XDG_CONFIG_HOME/Corvane Applications/kvt-host.conf
// - runtime: $XDG_RUNTIME_DIR, else /tmp/kvt-host-<uid>
//
// Start-up uses the data and runtime directories only as folders of the user
// running the host (the runtime one also made or set to 0700).
//
// Plain functions; no state.
#ifndef KVT_APP_SHELL_HOST_PATHS_H_
#define KVT_APP_SHELL_HOST_PATHS_H_

#include <functional>
#include <string>
#include <vector>

namespace kvt {

inline constexpr char kSettingsLocation[] = "Corvane Applications";
inline constexpr char kConfigFileName[] = "kvt-host.conf";
// The merchant parameter file, in the data directory.
inline constexpr char kParamsFileName[] = "merchant-params";

struct HostPaths {
  std::string runtime_dir;
  std::string data_dir;
  std::string config_file;
};

// Reads an environment variable; empty when unset.
using EnvReader = std::function<std::string(const char* name)>;
std::string ReadProcessEnv(const char* name);

// Fills *paths from the arguments (without the program name) and the
// environment. False with *error naming the bad argument when an argument is
// not one of the two options.
bool ResolveHostPaths(const std::vector<std::string>& args, const EnvReader& env, HostPaths* paths,
                      std::string* error);

// Makes `dir` (and missing parents) with mode 0700 for what it creates; true
// when it exists as a directory afterwards.
bool MakePrivateDirs(const std::string& dir);

// The usage text for a refused command line.
std::string HostUsage();

}  // namespace kvt

#endif  // KVT_APP_SHELL_HOST_PATHS_H_

/*
 * Works out where the host's files are and makes the folders for them. For the data folder and the
 * configuration file, an argument wins over the KVT_ variable, which wins over the XDG variable
 * and then the default under HOME. The environment is read through a function passed in, so a test
 * can supply its own values. Resolving creates nothing on disk; MakePrivateDirs does that as a
 * separate step.
 */
#include "app/shell/host_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kvt {
namespace {

std::string HomeDir(const EnvReader& env) {
  std::string home = env("HOME");
  return home.empty() ? std::string("/tmp") : home;
}

// $NAME when it is an absolute path (the XDG rule), else HOME/fallback.
std::string XdgDir(const EnvReader& env, const char* name, const char* fallback) {
  std::string dir = env(name);
  if (!dir.empty() && dir[0] == '/') return dir;
  return HomeDir(env) + "/" + fallback;
}

}  // namespace

std::string ReadProcessEnv(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The variables are read first and the arguments overwrite them, so a repeated option takes its
// last value. *paths is filled only at the end and stays untouched on failure.
bool ResolveHostPaths(const std::vector<std::string>& args, const EnvReader& env, HostPaths* paths,
                      std::string* error) {
  std::string data_dir = env("KVT_DATA_DIR");
  std::string config_file = env("KVT_HOST_CONFIG");
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string* target = nullptr;
    std::string value;
    for (const auto& [option, dest] :
         {std::pair<std::string, std::string*>{"--data-dir", &data_dir},
          std::pair<std::string, std::string*>{"--config", &config_file}}) {
      if (arg == option) {
        if (i + 1 >= args.size()) {
          *error = option + " needs a value";
          return false;
        }
        target = dest;
        value = args[++i];
      } else if (arg.rfind(option + "=", 0) == 0) {
        target = dest;
        // For "--config=/b.conf" the option has 8 characters, so the value starts at index 9:
        // "/b.conf".
        value = arg.substr(option.size() + 1);
      }
      if (target != nullptr) break;
    }
    if (target == nullptr || value.empty()) {
      *error = "unknown or empty argument: " + arg;
      return false;
    }
    *target = value;
  }
  if (data_dir.empty()) {
    data_dir = XdgDir(env, "XDG_DATA_HOME", ".local/share") + "/" + kSettingsLocation;
  }
  if (config_file.empty()) {
    config_file =
        XdgDir(env, "XDG_CONFIG_HOME", ".config") + "/" + kSettingsLocation + "/" + kConfigFileName;
  }
  std::string runtime = env("XDG_RUNTIME_DIR");
  struct stat st {};
  // The variable counts only when it is an absolute path to an existing folder. Otherwise the user
  // id keeps the fallback under /tmp separate for each user.
  if (runtime.empty() || runtime[0] != '/' || stat(runtime.c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    runtime = "/tmp/kvt-host-" + std::to_string(getuid());
  }
  paths->data_dir = data_dir;
  paths->config_file = config_file;
  paths->runtime_dir = runtime;
  return true;
}

bool MakePrivateDirs(const std::string& dir) {
  if (dir.empty()) return false;
  // Makes each leading part in turn: "/a/b" gives "/a", then "/a/b". Starting at 1 skips the root
  // slash.
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    const std::string part = dir.substr(0, pos);
    // EEXIST is also reported for a plain file, so the stat at the end checks that the result
    // really is a folder.
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string HostUsage() {
  return "usage: kvt-host [--data-dir DIR] [--config FILE]\n"
         "  DIR also from KVT_DATA_DIR (default $XDG_DATA_HOME/Corvane Applications),\n"
         "  FILE also from KVT_HOST_CONFIG (default "
         "$XDG_CONFIG_HOME/Corvane Applications/kvt-host.conf)\n";
}

}  // namespace kvt

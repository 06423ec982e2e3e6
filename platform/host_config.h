// The host configuration file: the fixed settings of the installation that are
// not merchant parameters (gateway host, deployment hosts, key container, pass
// phrases, card-reader base-key components, RSA length, CA file, session ceiling).
//
// Format: one "name=value" per line; the value is the rest of the line, taken
// as it stands (pass phrases may hold blanks, '=' and '#'). Lines that are empty
// or begin with '#' are skipped. The file must be mode 0600 and owned by the
// user running the host, since it holds secrets.
//
// A loaded HostConfig is immutable and may be read from any thread.
#ifndef KVT_PLATFORM_HOST_CONFIG_H_
#define KVT_PLATFORM_HOST_CONFIG_H_

#include <initializer_list>
#include <map>
#include <optional>
#include <string>

namespace platform {

// Setting names.
inline constexpr char kCfgGatewayHost[] = "gateway_host";
inline constexpr char kCfgDeployHostPrimary[] = "deploy_host_primary";
inline constexpr char kCfgDeployHostSecondary[] = "deploy_host_secondary";
inline constexpr char kCfgKeyContainer[] = "key_container";
inline constexpr char kCfgLoginPhrase[] = "login_phrase";
inline constexpr char kCfgAltLoginPhrase[] = "alt_login_phrase";
inline constexpr char kCfgServicePhrase[] = "service_phrase";
inline constexpr char kCfgReaderKeyInfinite1[] = "reader_key_infinite_1";
inline constexpr char kCfgReaderKeyInfinite2[] = "reader_key_infinite_2";
inline constexpr char kCfgReaderKeyOther1[] = "reader_key_other_1";
inline constexpr char kCfgReaderKeyOther2[] = "reader_key_other_2";
inline constexpr char kCfgRsaBits[] = "rsa_bits";
inline constexpr char kCfgCaFile[] = "ca_file";
inline constexpr char kCfgSessionCeiling[] = "session_ceiling";
inline constexpr char kCfgClientPort[] = "client_port";
inline constexpr char kCfgGatewayPort[] = "gateway_port";
inline constexpr char kCfgDeployPort[] = "deploy_port";
inline constexpr char kCfgMaxGatewayWorkers[] = "max_gateway_workers";

class HostConfig {
 public:
  HostConfig() = default;

  // Reads and checks the file. On failure returns false and sets *error to a
  // text that names the file and what is wrong (never a value from it).
  bool Load(const std::string& path, std::string* error);

  // Builds a configuration from values in memory (tests).
  static HostConfig FromValues(std::map<std::string, std::string> values);

  std::optional<std::string> Get(const std::string& name) const;
  // A number setting: true, with *value untouched, when the setting is absent;
  // true with *value set when it is a number from low to high (digits only);
  // otherwise false and an *error that names the file and the setting.
  bool GetNumber(const std::string& name, long low, long high, long* value,
                 std::string* error) const;
  // The same for a setting that takes one of a few numbers.
  bool GetNumberOf(const std::string& name, std::initializer_list<long> allowed, long* value,
                   std::string* error) const;
  std::string GetOr(const std::string& name, const std::string& fallback) const;
  const std::string& path() const { return path_; }

 private:
  // True with *number for a text of 1 to 9 digits and nothing else.
  static bool ReadDigits(const std::string& text, long* number);
  std::string SettingError(const std::string& name, const std::string& must_be) const;

  std::string path_;
  std::map<std::string, std::string> values_;
};

}  // namespace platform

#endif  // KVT_PLATFORM_HOST_CONFIG_H_

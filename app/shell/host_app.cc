/*
 * Starts and stops the host, and explains to the operator what to correct when a start fails.
 * InitInstance goes through lock, log folder, stored parameters, configuration file, crypto,
 * security package and window in that order; apart from the log folder, a failed step ends the
 * start. config_ is loaded and checked for missing values and a valid RSA size before the crypto
 * service, the security package and the window receive it. One table of configuration lines feeds
 * both the template in the messages and the check for missing values.
 */
#include "app/shell/host_app.h"

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>

#include "app/shell/message_box.h"
#include "core/constants.h"
#include "core/crypto_service.h"
#include "core/file_slot_medium.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "platform/file_util.h"

namespace kvt {

CMainWindowHost::~CMainWindowHost() = default;

namespace {

// The lines of a host configuration file, as the messages show them.
struct ConfigLine {
  const char* name;
  // Placeholder text for the template in the messages, never used as a default value.
  const char* value;
  bool required;  // the host does not start without it
};

// ConfigTemplate prints every row, while IncompleteConfigMessage looks only at rows marked
// required, so a file without the three host names still passes that check. A new required key
// needs just a row here to be both explained and enforced. The order of the rows is the order in
// the messages.
constexpr ConfigLine kConfigLines[] = {
    {platform::kCfgGatewayHost, "<the BluePay gateway's HTTPS host name>", false},
    {platform::kCfgDeployHostPrimary, "<host name of the first deployment server>", false},
    {platform::kCfgDeployHostSecondary, "<host name of the second deployment server>", false},
    {platform::kCfgKeyContainer,
     "<a folder name for the server's RSA key pair, made at the "
     "first start>",
     true},
    {platform::kCfgLoginPhrase, "<pass phrase of the lanes' login key>", true},
    {platform::kCfgAltLoginPhrase, "<pass phrase of the lanes' alternate login key>", true},
    {platform::kCfgServicePhrase, "<pass phrase of the service key>", true},
    {platform::kCfgReaderKeyInfinite1,
     "<32 hex digits: first base-key component of "
     "InfiniteKvt readers>",
     true},
    {platform::kCfgReaderKeyInfinite2, "<32 hex digits: second component>", true},
    {platform::kCfgReaderKeyOther1,
     "<32 hex digits: first base-key component of every other "
     "reader>",
     true},
    {platform::kCfgReaderKeyOther2, "<32 hex digits: second component>", true}};

// Used only for the mkdir command in the template. "/etc/kvt/host.conf" gives "/etc/kvt";
// "host.conf" and "/host.conf" have no folder to make and give ".", which mkdir -p accepts as
// already there.
std::string ConfigFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string(".") : path.substr(0, slash);
}

// What to write in the file, line by line.
std::string ConfigTemplate(const std::string& path) {
  // The install command makes an empty file with mode 600 first, so the phrases and key components
  // are never written to a file others can read. The single quotes keep a path with spaces in one
  // piece.
  std::string text = "Make it, readable by you only:\r\n  mkdir -p '" + ConfigFolder(path) +
                     "' && install -m 600 /dev/null '" + path +
                     "'\r\nthen write in it these lines, each value after the '=' as it stands "
                     "(the pass phrases and base-key components are those your lanes and card "
                     "readers were set up with):\r\n";
  for (const ConfigLine& line : kConfigLines) {
    text += std::string(line.name) + "=" + line.value + "\r\n";
  }
  text +=
      "Optional lines, with their defaults: rsa_bits=2048 (or 1024), ca_file=<a PEM file of "
      "extra CA certificates>, client_port=9000, session_ceiling=250, gateway_port=443, "
      "deploy_port=443, max_gateway_workers=256.";
  return text;
}

}  // namespace

std::string MissingConfigMessage(const std::string& path) {
  return "The host configuration file " + path + " does not exist.\r\n" + ConfigTemplate(path);
}

// Returns an empty string when nothing is missing, which LoadHostConfig takes as success. A key
// that is absent and a key with nothing after the '=' are treated alike, since GetOr gives "" for
// both.
std::string IncompleteConfigMessage(const platform::HostConfig& config) {
  std::string missing;
  for (const ConfigLine& line : kConfigLines) {
    if (!line.required || !config.GetOr(line.name, "").empty()) continue;
    // The separator goes in front of every name but the first, so two missing keys read "a, b".
    missing += std::string(missing.empty() ? "" : ", ") + line.name;
  }
  if (missing.empty()) return "";
  return "The host configuration file " + config.path() + " has no value for: " + missing +
         ".\r\n" + ConfigTemplate(config.path());
}

CKVTBluePayIP_HostApp::CKVTBluePayIP_HostApp(Options options) : options_(std::move(options)) {}

bool CKVTBluePayIP_HostApp::InitInstance() {
  KVT_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  // No message here, because AcquireInstanceLock shows its own. Being first, it turns a second
  // instance away before the log folder, the parameters or the keys are touched.
  if (!AcquireInstanceLock()) return false;
  // Sockets: a lane or gateway that goes away mid-send must not end the host.
  std::signal(SIGPIPE, SIG_IGN);
  // Has no result to test: the host also starts without a log folder, after telling the operator.
  MakeLogDirectory();
  if (!LoadParameters()) return false;
  if (!LoadHostConfig()) return false;
  if (!StartCrypto()) return false;
  // Needs config_ from LoadHostConfig. The stop after a failed start lets the package drop
  // whatever it had already set up, so StopSspi must accept a partial start.
  if (options_.security == nullptr || !options_.security->StartSspi(config_)) {
    if (options_.security != nullptr) options_.security->StopSspi();
    AfxMessageBox(kSspiFatal, kMbOk, 0);
    return false;
  }
  // Unlike the steps above, this one shows no message of its own when the window host is absent or
  // refuses.
  if (options_.window == nullptr || !options_.window->CreateMainWindow(config_)) return false;
  options_.window->ShowMainWindow();
  Log(GetLogger(), "Server Startup %s", ("Halvora " + std::string(kVersionLabel)).c_str());
  return true;
}

// Stops security before crypto, the reverse of the start, and holds the lock until both are down
// so that another instance cannot overlap with them. The null check covers a host that was given
// no security package.
int CKVTBluePayIP_HostApp::ExitInstance() {
  KVT_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  if (options_.security != nullptr) options_.security->StopSspi();
  g_CryptoService.StopCrypto();
  lock_.Release();
  Log(GetLogger(), "Server Shutdown . . .");
  return 0;
}

bool CKVTBluePayIP_HostApp::AcquireInstanceLock() {
  const std::string& dir = options_.paths.runtime_dir;
  // Only a lock in a folder no other user can reach means anything.
  platform::FileResult folder = platform::EnsurePrivateFolder(dir);
  // Tells two failures apart. Text from the folder check or from Acquire means the lock could not
  // be tried properly and is shown with advice; a failure that leaves error empty means another
  // instance holds the lock.
  std::string error = folder.text;
  // Acquire is not attempted when the folder was refused.
  if (folder.ok && lock_.Acquire(dir, &error)) return true;
  if (error.empty()) {
    AfxMessageBox(kOnlyOneInstance, kMbOk, 0);
  } else {
    AfxMessageBox("The single-instance lock cannot be taken: " + error +
                      ".\r\nRemove that, or set XDG_RUNTIME_DIR to a folder of your own with mode "
                      "0700.",
                  kMbOk, 0);
  }
  return false;
}

void CKVTBluePayIP_HostApp::MakeLogDirectory() {
  std::string dir(kLogDirectory);
  if (!options_.log_base.empty()) dir = options_.log_base + "/" + dir;
  const platform::FileResult made = platform::EnsurePrivateFolder(dir);
  if (!made.ok) {
    // Not in the log: that is what cannot be written.
    std::fprintf(stderr, "kvt-host: no log: %s\n", made.text.c_str());
    AfxMessageBox(kNoLogDirectory, kMbOk, 0);
  }
}

bool CKVTBluePayIP_HostApp::LoadParameters() {
  // The data directory holds the parameter file and the key container.
  const std::string& data_dir = options_.paths.data_dir;
  // The result is not tested here; the ownership check that follows decides whether the folder is
  // used.
  MakePrivateDirs(data_dir);
  const platform::FileResult own = platform::CheckOwnFolderOrOwnLink(data_dir);
  if (!own.ok) {
    Log(GetLogger(), "Data directory: %s", own.text.c_str());
    AfxMessageBox("The data directory cannot be used: " + own.text +
                      ".\r\nRemove it, or give a folder of your own with --data-dir or "
                      "KVT_DATA_DIR.",
                  kMbOk, 0);
    return false;
  }
  // Must follow the folder check, since the medium's path lies inside that folder, and precede
  // LoadParams, which reads through it.
  g_SettingsStore.SetMedium(
      std::make_unique<CFileSlotMedium>(options_.paths.data_dir + "/" + kParamsFileName));
  if (!g_SettingsStore.LoadParams()) {
    AfxMessageBox("Failed ->" + g_SettingsStore.GetLastStoreError().GetErrorText(), kMbOk, 0);
    return false;
  }
  const std::string display = g_SettingsStore.GetParams().ToDisplayText();
  Log(GetLogger(), "%s", display.c_str());
  return true;
}

bool CKVTBluePayIP_HostApp::LoadHostConfig() {
  const std::string& path = options_.paths.config_file;
  struct stat st {};
  // Any stat failure other than ENOENT is left to Load, so a file that exists but cannot be
  // reached is not reported as missing.
  if (stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    Log(GetLogger(), "Host configuration file %s does not exist", path.c_str());
    AfxMessageBox(MissingConfigMessage(path), kMbOk, 0);
    return false;
  }
  std::string error;
  if (!config_.Load(path, &error)) {
    // An unreadable or unsafe file fails the start on the crypto service's
    // fatal path, with the reason in the log.
    Log(GetLogger(), "%s", error.c_str());
    // StartCrypto has not run yet at this point, so StopCrypto must tolerate a service that never
    // started.
    g_CryptoService.StopCrypto();
    AfxMessageBox(kCryptoFatal, kMbOk, 0);
    return false;
  }
  // Runs only on a file that loaded, so an empty value here means the key was left out or left
  // blank. The names of the missing keys go to the box; the log gets just the path.
  const std::string incomplete = IncompleteConfigMessage(config_);
  if (!incomplete.empty()) {
    Log(GetLogger(), "Host configuration file %s is incomplete", path.c_str());
    AfxMessageBox(incomplete, kMbOk, 0);
    return false;
  }
  // The crypto service's number, before it starts; the window's interfaces
  // check theirs as they are made.
  int rsa_bits = 0;
  // Only the check matters: rsa_bits is dropped afterwards, and the crypto service gets its
  // settings from config_. Checking here shows the operator the exact reason instead of the
  // general crypto message.
  if (!LoadRsaBits(config_, &rsa_bits, &error)) {
    Log(GetLogger(), "%s", error.c_str());
    AfxMessageBox(error, kMbOk, 0);
    return false;
  }
  return true;
}

bool CKVTBluePayIP_HostApp::StartCrypto() {
  // Configure hands over the settings and the data directory that StartCrypto works with, so it
  // has to come first. When the start fails, the service is stopped again before the message, so
  // nothing half started stays behind while the box is open.
  g_CryptoService.Configure(config_, options_.paths.data_dir);
  if (!g_CryptoService.StartCrypto()) {
    g_CryptoService.StopCrypto();
    AfxMessageBox(kCryptoFatal, kMbOk, 0);
    return false;
  }
  return true;
}

}  // namespace kvt

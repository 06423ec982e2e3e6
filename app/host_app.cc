/*
 * Brings the host up and takes it down again. InitInstance runs the start-up steps in a fixed
 * order, and a step that fails ends the start with false, except the log folder, whose failure is
 * only shown. LoadHostConfig fills config_, which the crypto service, the security package and the
 * main window then receive, so it must run before them. ExitInstance stops security and crypto and
 * then gives up the instance lock.
 */
#include "app/host_app.h"

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <memory>

#include "app/message_box.h"
#include "core/constants.h"
#include "core/crypto_service.h"
#include "core/file_slot_medium.h"
#include "core/log.h"
#include "core/settings_store.h"

namespace kvt {

CMainWindowHost::~CMainWindowHost() = default;

std::string MissingConfigMessage(const std::string& path) {
  return "The host configuration file " + path +
         " does not exist.\r\n"
         "Create it (mode 0600, owned by the user who runs the host) with one name=value "
         "line for each of:\r\n"
         "gateway_host, deploy_host_primary, deploy_host_secondary, key_container, "
         "login_phrase, alt_login_phrase, service_phrase, and the four card-reader base-key "
         "components reader_key_infinite_1, reader_key_infinite_2, reader_key_other_1, "
         "reader_key_other_2 (32 hex digits each).\r\n"
         "Optional: rsa_bits (2048 or 1024), ca_file, client_port, gateway_port, "
         "deploy_port, max_gateway_workers.";
}

CKVTBluePayIP_HostApp::CKVTBluePayIP_HostApp(Options options) : options_(std::move(options)) {}

bool CKVTBluePayIP_HostApp::InitInstance() {
  // Taken before the parameter store and the key container are touched, so a second instance
  // leaves without disturbing the first.
  if (!AcquireInstanceLock()) {
    AfxMessageBox(kOnlyOneInstance, kMbOk, 0);
    return false;
  }
  // Sockets: a lane or gateway that goes away mid-send must not end the host.
  std::signal(SIGPIPE, SIG_IGN);
  MakeLogDirectory();
  if (!LoadParameters()) return false;
  if (!LoadHostConfig()) return false;
  if (!StartCrypto()) return false;
  // A missing security package counts as a failed start. StopSspi also runs after a StartSspi that
  // returned false, so an implementation must accept a stop after a partial start.
  if (options_.security == nullptr || !options_.security->StartSspi(config_)) {
    if (options_.security != nullptr) options_.security->StopSspi();
    AfxMessageBox(kSspiFatal, kMbOk, 0);
    return false;
  }
  if (options_.window == nullptr || !options_.window->CreateMainWindow(config_)) return false;
  options_.window->ShowMainWindow();
  Log(GetLogger(), "Server Startup %s", ("Halvora " + std::string(kVersionLabel)).c_str());
  return true;
}

// The lock goes last of the three, so a new instance cannot get in while this one still has crypto
// running.
int CKVTBluePayIP_HostApp::ExitInstance() {
  if (options_.security != nullptr) options_.security->StopSspi();
  g_CryptoService.StopCrypto();
  lock_.Release();
  Log(GetLogger(), "Server Shutdown . . .");
  return 0;
}

bool CKVTBluePayIP_HostApp::AcquireInstanceLock() {
  const std::string& dir = options_.paths.runtime_dir;
  // The check comes after the creation, so a folder that was already there is judged too. An empty
  // path is refused before anything is created.
  if (dir.empty() || !MakePrivateDirs(dir) || !IsPrivateDir(dir)) return false;
  return lock_.Acquire(dir);
}

void CKVTBluePayIP_HostApp::MakeLogDirectory() {
  std::string dir(kLogDirectory);
  if (!options_.log_base.empty()) dir = options_.log_base + "/" + dir;
  // A folder left by an earlier run gives EEXIST and counts as success. mkdir makes one level
  // only, so log_base itself must already exist.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    AfxMessageBox(kNoLogDirectory, kMbOk, 0);
  }
}

bool CKVTBluePayIP_HostApp::LoadParameters() {
  // The data directory holds the parameter file and the key container.
  MakePrivateDirs(options_.paths.data_dir);
  // The store needs its medium before LoadParams can read; it takes ownership of it here.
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
  // Only a file that is not there gets the instructions for making one. Other stat failures, such
  // as EACCES, go on to Load, which supplies the reason for the log.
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
    // Reached before StartCrypto has ever run, so StopCrypto must cope with a service that was not
    // started.
    g_CryptoService.StopCrypto();
    AfxMessageBox(kCryptoFatal, kMbOk, 0);
    return false;
  }
  return true;
}

bool CKVTBluePayIP_HostApp::StartCrypto() {
  g_CryptoService.Configure(config_, options_.paths.data_dir);
  if (!g_CryptoService.StartCrypto()) {
    g_CryptoService.StopCrypto();
    AfxMessageBox(kCryptoFatal, kMbOk, 0);
    return false;
  }
  return true;
}

}  // namespace kvt

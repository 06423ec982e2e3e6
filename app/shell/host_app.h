// The application object: the single-instance guard and the start-up sequence
// that brings up the log directory, the merchant parameter set, the crypto
// service and the security package before the main window is created, and the
// shut-down sequence after the main window has closed.
//
// The window is created through CMainWindowHost so that the sequence runs in
// tests without a display. Every message goes through AfxMessageBox.
//
// Threads: the user-interface thread only.
#ifndef KVT_APP_SHELL_HOST_APP_H_
#define KVT_APP_SHELL_HOST_APP_H_

#include <string>

#include "app/shell/host_paths.h"
#include "app/shell/instance_lock.h"
#include "app/shell/interface_seams.h"
#include "platform/host_config.h"
#include "platform/thread_checker.h"

namespace kvt {

inline constexpr char kOnlyOneInstance[] =
    "Only one instance of KVT ZozoVed-UzudA may be run at a time!";
inline constexpr char kNoLogDirectory[] = "Unable to create Log Directory - logging disabled!";
inline constexpr char kCryptoFatal[] =
    "Could Not Start Crypto API \r\nEnsure that 128 bit encryption is installed.- FATAL Error!!";
inline constexpr char kSspiFatal[] =
    "Could Not Start SSPI \r\nEnsure that 128 bit encryption is installed.- FATAL Error!!";

// Creates the document, the main frame and the traffic view, and shows them.
class CMainWindowHost {
 public:
  virtual ~CMainWindowHost();
  // False when the window cannot be created (start-up then ends).
  virtual bool CreateMainWindow(const platform::HostConfig& config) = 0;
  virtual void ShowMainWindow() = 0;
};

// The one message for a missing host configuration file: names the file, how
// to make it and the lines to write in it.
std::string MissingConfigMessage(const std::string& path);
// The same for a file without a value the host cannot start without (names
// them); empty when nothing is missing.
std::string IncompleteConfigMessage(const platform::HostConfig& config);

class CKVTBluePayIP_HostApp {
 public:
  struct Options {
    HostPaths paths;
    // The folder in which CORVANE_LOGS is made; empty means the working
    // directory (where the log writes).
    std::string log_base;
    CSecurityPackage* security = nullptr;
    CMainWindowHost* window = nullptr;
  };

  explicit CKVTBluePayIP_HostApp(Options options);
  CKVTBluePayIP_HostApp(const CKVTBluePayIP_HostApp&) = delete;
  CKVTBluePayIP_HostApp& operator=(const CKVTBluePayIP_HostApp&) = delete;

  // True to run the event loop; false to end (ExitInstance still runs).
  bool InitInstance();
  // Stops the security package and the crypto service, releases the instance
  // lock and logs "Server Shutdown . . .". Returns the exit code (0).
  int ExitInstance();

  const platform::HostConfig& host_config() const { return config_; }
  const HostPaths& paths() const { return options_.paths; }
  bool holds_instance_lock() const { return lock_.held(); }

 private:
  // Shows its own message when it fails.
  bool AcquireInstanceLock();
  void MakeLogDirectory();
  bool LoadParameters();
  bool LoadHostConfig();
  bool StartCrypto();

  Options options_;
  CInstanceLock lock_;
  platform::HostConfig config_;
  platform::ThreadChecker thread_checker_;
};

}  // namespace kvt

#endif  // KVT_APP_SHELL_HOST_APP_H_

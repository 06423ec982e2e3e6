// The parameter download behind the setup dialog's Load New Parameters: the
// provisioning client runs on a worker thread while this thread waits and
// keeps the event loop running, and a failure asks "Try Again?" until the
// operator says No or a download succeeds. A successful download has already
// stored the new set; the lane description file is then emptied, since its
// descriptions belong to the lane ids they were written for. The window's part
// (the Please-Wait box, the cursor, the controls) stays with the dialog.
//
// The download's sockets answer to this object's own cancel event, not to the
// shutdown event of the stopped interfaces.
//
// Threads: the user-interface thread, except the download itself, which only
// touches its own provisioning client until the worker has been joined.
#ifndef KVT_APP_SHELL_PARAM_DOWNLOAD_H_
#define KVT_APP_SHELL_PARAM_DOWNLOAD_H_

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/event.h"
#include "platform/thread_checker.h"
#include "provisioning/lane_descriptions.h"

namespace kvt {

class CProvisionClient;

inline constexpr char kRetrievingParamsText[] = "Attempting to Retrieve Parameters from QRNS...";
inline constexpr char kParamsLoadedText[] =
    "Parameters Successfully Loaded\r\nSome Changes may not take effect until you 'OK' the Setup "
    "Screen.";
inline constexpr char kParamLoadFailedText[] = "Parameter Load Failed - ";
inline constexpr char kTryAgainText[] = "\r\n\r\n  Try Again?";
inline constexpr char kThreadNotStartedText[] =
    "The Thread could NOT be started.\r\nThis error is FATAL!";

class CParamDownload {
 public:
  struct Options {
    // Makes the provisioning client for one press of Load New Parameters,
    // its sockets cut short by `cancel`; null, with *error saying why, when it
    // cannot be made.
    std::function<std::unique_ptr<CProvisionClient>(const platform::Event& cancel,
                                                    std::string* error)>
        make_client;
    // The lane description file, emptied after every successful download.
    std::string lane_file = kLaneDescriptionFileName;
    // Starts the download worker; throws std::system_error when it cannot.
    // Empty: a std::thread.
    std::function<std::thread(std::function<void()>)> start_worker;
  };

  // What the window shows around the loop.
  struct Surface {
    // The wait message, before every attempt.
    std::function<void(const std::string&)> set_wait_message;
    // A new set is stored: the window shows it, before the success box.
    std::function<void()> loaded;
  };

  explicit CParamDownload(Options options);
  CParamDownload(const CParamDownload&) = delete;
  CParamDownload& operator=(const CParamDownload&) = delete;

  // The download with the Try Again loop; the boxes go through AfxMessageBox.
  void Run(const Surface& surface);

 private:
  // Runs procedure on a new worker thread and waits for its end while the
  // event loop runs. False (after the fatal message) when the thread could
  // not be started.
  bool RunInWorkerThread(const std::function<void()>& procedure);
  static void RetrieveParamsThreadProc(CProvisionClient* client);

  const Options options_;
  platform::ThreadChecker thread_checker_;
  // Nothing sets it yet: a download ends by its budgets.
  platform::Event cancel_{platform::Event::Mode::kManual};
};

}  // namespace kvt

#endif  // KVT_APP_SHELL_PARAM_DOWNLOAD_H_

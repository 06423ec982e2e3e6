// kvt-host: the payment host's program. Builds the Qt application, resolves
// where the host's files are, runs the application object's start-up, the
// event loop and its shut-down, and ends with the log flushed.
#include <malloc.h>

#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/host_app.h"
#include "app/shell/host_paths.h"
#include "app/shell/message_box.h"
#include "app/shell/pumping.h"
#include "app/shell/signal_stop.h"
#include "app/ui/host_interfaces.h"
#include "app/ui/main_frame.h"
#include "app/ui/qt_message_box.h"
#include "app/ui/setup_dlg.h"
#include "core/log.h"

namespace {

// Creates the main window for the application object and hands stop requests
// to it once it exists.
class QtWindowHost : public kvt::CMainWindowHost {
 public:
  explicit QtWindowHost(std::string data_dir) : data_dir_(std::move(data_dir)) {}

  bool CreateMainWindow(const platform::HostConfig& config) override {
    interfaces_ = kvt::MakeHostInterfaces(config, data_dir_);
    if (interfaces_ == nullptr) return false;
    kvt::CMainFrame::Options options;
    options.interfaces = interfaces_.get();
    options.lane_port = kvt::ConfiguredLanePort(config);
    options.setup_dialog = [setup = kvt::SetupOptionsFromConfig(config, data_dir_)](
                               QWidget* parent) { return kvt::RunSetupDialog(parent, setup); };
    frame_ = std::make_unique<kvt::CMainFrame>(std::move(options));
    return true;
  }

  void ShowMainWindow() override {
    frame_->ShowAndStart();
    if (stop_requested_) RequestStop();
  }

  // SIGTERM / SIGINT: File > Exit with Yes to the lane question.
  void RequestStop() {
    stop_requested_ = true;
    if (frame_ != nullptr) frame_->RequestClose(true);
  }

  kvt::CMainFrame* frame() const { return frame_.get(); }

  // The view's destructor deletes the listener and stops the gateway link.
  void DestroyMainWindow() {
    frame_.reset();
    interfaces_.reset();
  }

 private:
  const std::string data_dir_;
  std::unique_ptr<kvt::CHostInterfaces> interfaces_;
  std::unique_ptr<kvt::CMainFrame> frame_;
  bool stop_requested_ = false;
};

// The event loop as the pumping waits see it, before and after the window.
class QtPump : public kvt::CEventPump {
 public:
  explicit QtPump(QtWindowHost* window) : window_(window) {}
  void PumpEvents() override { QCoreApplication::processEvents(QEventLoop::AllEvents); }
  bool QuitPending() override { return window_->frame() != nullptr && window_->frame()->closing(); }

 private:
  QtWindowHost* const window_;
};

// A machine without a display still serves lanes: the window then runs on
// Qt's offscreen platform.
bool UseOffscreenWhenHeadless() {
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  if (set("QT_QPA_PLATFORM")) {
    if (std::string(std::getenv("QT_QPA_PLATFORM")) != "offscreen") return false;
  } else if (set("DISPLAY") || set("WAYLAND_DISPLAY")) {
    return false;
  } else {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::fprintf(stderr, "kvt-host: no display found.\n");
  }
  std::fprintf(stderr,
               "kvt-host: the window runs on Qt's offscreen platform; messages are written "
               "here, and SIGTERM or Ctrl-C stops the host\n");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Every thread that allocates would get an arena of its own, up to eight per
  // core, and each keeps what it once held: with a thread per lane that is
  // tens of MiB after a burst. A few arenas carry this load.
  mallopt(M_ARENA_MAX, 4);
  const bool offscreen = UseOffscreenWhenHeadless();
  QApplication qt(argc, argv);
  QApplication::setApplicationName(kvt::kAppTitle);
  QApplication::setQuitOnLastWindowClosed(false);

  // Qt has taken its own options out; what is left is ours.
  std::vector<std::string> args;
  const QStringList arguments = QCoreApplication::arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i) args.push_back(arguments[i].toStdString());
  kvt::HostPaths paths;
  std::string error;
  if (!kvt::ResolveHostPaths(args, kvt::ReadProcessEnv, &paths, &error)) {
    std::fprintf(stderr, "kvt-host: %s\n%s", error.c_str(), kvt::HostUsage().c_str());
    return 2;
  }

  kvt::CQtMessageBox boxes(offscreen);
  kvt::SetMessageBoxAdapter(&boxes);
  QtWindowHost window(paths.data_dir);
  QtPump pump(&window);
  kvt::SetEventPump(&pump);
  kvt::CSignalStop stop_signals([&] {
    boxes.AnswerAllFromNow();
    window.RequestStop();
  });

  std::unique_ptr<kvt::CSecurityPackage> security = kvt::MakeSecurityPackage();
  kvt::CKVTBluePayIP_HostApp::Options options;
  options.paths = paths;
  options.security = security.get();
  options.window = &window;
  // Built after every process-wide object and destroyed before them.
  kvt::CKVTBluePayIP_HostApp theApp(std::move(options));

  const bool started = theApp.InitInstance();
  if (started) QApplication::exec();
  window.DestroyMainWindow();
  const int code = theApp.ExitInstance();
  kvt::SetEventPump(nullptr);
  kvt::SetMessageBoxAdapter(nullptr);
  kvt::GetLogger()->Stop();
  // A start that failed must not look like a clean run to whatever started us.
  return started ? code : 1;
}

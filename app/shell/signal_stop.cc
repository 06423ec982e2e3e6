#include "app/shell/signal_stop.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace kvt {
namespace {

// The write end, read by the handler (async-signal-safe use only). Stays beside
// the handler, the only code that may read it; constant-initialised.
volatile sig_atomic_t g_write_fd = -1;

void OnSignal(int /*signo*/) {
  const int saved = errno;
  const int fd = g_write_fd;
  if (fd >= 0) {
    const char byte = 1;
    // Full pipe: a stop is already waiting.
    [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

CSignalStop::CSignalStop(std::function<void()> on_stop) : on_stop_(std::move(on_stop)) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_fd_ = fds[0];
  g_write_fd = fds[1];
  notifier_ = std::make_unique<QSocketNotifier>(read_fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Drain(); });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

CSignalStop::~CSignalStop() {
  if (read_fd_ < 0) return;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  const int write_fd = g_write_fd;
  g_write_fd = -1;
  notifier_.reset();
  close(write_fd);
  close(read_fd_);
}

void CSignalStop::Drain() {
  char bytes[16];
  int signals = 0;
  ssize_t n;
  while ((n = read(read_fd_, bytes, sizeof(bytes))) > 0) signals += static_cast<int>(n);
  if (signals > 0 && on_stop_) on_stop_();
}

}  // namespace kvt

// SIGTERM and SIGINT lead to the orderly stop of File > Exit: the handler
// only writes a byte to a pipe, and the event loop runs the stop when it
// reads it.
//
// Threads: built, used and destroyed on the user-interface thread; the
// handler itself runs on whichever thread takes the signal.
#ifndef KVT_APP_SHELL_SIGNAL_STOP_H_
#define KVT_APP_SHELL_SIGNAL_STOP_H_

#include <functional>
#include <memory>

class QSocketNotifier;

namespace kvt {

class CSignalStop {
 public:
  // Installs the handlers; `on_stop` runs from the event loop, once for each batch of signals it
  // reads.
  explicit CSignalStop(std::function<void()> on_stop);
  // Puts the default handlers back.
  ~CSignalStop();
  CSignalStop(const CSignalStop&) = delete;
  CSignalStop& operator=(const CSignalStop&) = delete;

  bool installed() const { return notifier_ != nullptr; }

 private:
  void Drain();

  std::function<void()> on_stop_;
  int read_fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace kvt

#endif  // KVT_APP_SHELL_SIGNAL_STOP_H_

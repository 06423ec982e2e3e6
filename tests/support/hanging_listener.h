// A loopback listener whose connects hang: its accept queue is filled and
// never accepted from, so Linux drops the SYNs of further connects and they
// neither complete nor fail until their time-out (a gateway that never
// completes the TCP handshake).
#ifndef KVT_TESTS_SUPPORT_HANGING_LISTENER_H_
#define KVT_TESTS_SUPPORT_HANGING_LISTENER_H_

#include <vector>

namespace testing_support {

class HangingListener {
 public:
  HangingListener();
  ~HangingListener();
  HangingListener(const HangingListener&) = delete;
  HangingListener& operator=(const HangingListener&) = delete;

  // False when the queue could not be filled (a further connect would be
  // answered).
  bool full() const { return full_; }
  int port() const { return port_; }

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
  bool full_ = false;
};

}  // namespace testing_support

#endif  // KVT_TESTS_SUPPORT_HANGING_LISTENER_H_

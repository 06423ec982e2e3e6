/*
 * Fills a loopback listener's accept queue from its own constructor and keeps those sockets open
 * until destruction.
 */
#include "tests/support/hanging_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

HangingListener::HangingListener() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  // Linux still queues one connection at backlog 0, so a few fillers are enough.
  listen(listen_fd_, 0);
  socklen_t len = sizeof(addr);
  // Fetches the port the kernel chose; the connects below reuse addr.
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Connects until one hangs: that one is left hanging too.
  for (int i = 0; i < 16; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    fillers_.push_back(fd);
    pollfd p{fd, POLLOUT, 0};
    // No event within 100 ms means the connect is neither accepted nor refused: the queue is full.
    if (poll(&p, 1, 100) == 0) {
      full_ = true;
      return;
    }
  }
}

HangingListener::~HangingListener() {
  for (int fd : fillers_) close(fd);
  if (listen_fd_ >= 0) close(listen_fd_);
}

}  // namespace testing_support

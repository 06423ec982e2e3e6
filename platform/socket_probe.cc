/*
 * Asks poll for the socket's state without waiting, then peeks at one byte, and judges the
 * connection from both answers together.
 */
#include "platform/socket_probe.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/socket_errors.h"

namespace platform {

bool IsSocketAlive(int fd, int* wsa_error) {
  pollfd p{fd, POLLIN, 0};
  const int r = ::poll(&p, 1, 0);
  if (r < 0) {
    *wsa_error = wsa::FromErrno(errno);
    // Other poll failures, such as an interrupted call, go on to the peek, which then decides.
    if (*wsa_error == wsa::kEnotsock || *wsa_error == wsa::kEnetdown ||
        *wsa_error == wsa::kNotInitialised) {
      return false;
    }
  }
  if (r > 0 && (p.revents & POLLNVAL) != 0) return false;
  // Readable with nothing to read is the peer's orderly close.
  const bool readable = r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  char byte;
  // MSG_PEEK leaves the byte for the real reader, and MSG_DONTWAIT keeps an idle socket from
  // blocking the caller.
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return true;
  if (n == 0) return !readable;
  *wsa_error = wsa::FromErrno(errno);
  switch (*wsa_error) {
    // The usual idle connection: poll saw nothing and the peek found nothing. The result is true
    // although *wsa_error now holds 10035.
    case wsa::kEwouldblock: return !readable;
    case wsa::kEintr:
    case wsa::kEfault:
    case wsa::kEinval:
    case wsa::kEnotsock:
    case wsa::kEmsgsize:
    case wsa::kEopnotsupp:
    case wsa::kEnetdown:
    case wsa::kEnetreset:
    case wsa::kEconnaborted:
    case wsa::kEisconn:
    case wsa::kEshutdown:
    case wsa::kEtimedout:
    case wsa::kEconnreset:
    case wsa::kEnotconn: return false;
    default: return true;  // counts as a read
  }
}

}  // namespace platform

/*
 * Translates errno values to Windows Sockets numbers with one switch that holds no state. The
 * mapping is not one to one: EBADF and ENOTSOCK both give 10038, and EPIPE and ESHUTDOWN both give
 * 10058, so a result cannot be turned back into its errno.
 */
#include "clients/socket_errors.h"

#include <cerrno>

namespace kvt {

int WsaErrorFromErrno(int err) {
  switch (err) {
    case EINTR: return kWsaEintr;
    case EBADF: return kWsaEnotsock;  // a closed descriptor is "not a socket" on Windows
    case EACCES: return kWsaEacces;
    case EFAULT: return kWsaEfault;
    case EINVAL: return kWsaEinval;
    case EMFILE: return kWsaEmfile;
#if EAGAIN != EWOULDBLOCK
    // Compiled only where the two values differ; where they are equal, as on Linux, a second case
    // label with the same value would not compile.
    case EAGAIN: return kWsaEwouldblock;
#endif
    case EWOULDBLOCK: return kWsaEwouldblock;
    case EINPROGRESS: return kWsaEinprogress;
    case ENOTSOCK: return kWsaEnotsock;
    case EMSGSIZE: return kWsaEmsgsize;
    case EOPNOTSUPP: return kWsaEopnotsupp;
    case EADDRINUSE: return kWsaEaddrinuse;
    case ENETDOWN: return kWsaEnetdown;
    case ENETUNREACH: return kWsaEnetunreach;
    case ENETRESET: return kWsaEnetreset;
    case ECONNABORTED: return kWsaEconnaborted;
    case ECONNRESET: return kWsaEconnreset;
    case ENOBUFS: return kWsaEnobufs;
    case EISCONN: return kWsaEisconn;
    case ENOTCONN: return kWsaEnotconn;
    case EPIPE: return kWsaEshutdown;  // writing after shutdown
    case ESHUTDOWN: return kWsaEshutdown;
    case ETIMEDOUT: return kWsaEtimedout;
    case ECONNREFUSED: return kWsaEconnrefused;
    case EHOSTUNREACH: return kWsaEhostunreach;
    // Zero also ends up here and stays zero.
    default: return err;
  }
}

}  // namespace kvt

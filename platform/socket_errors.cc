/*
 * Translates errno values and getaddrinfo results into Windows Sockets numbers with two switches.
 * The resolver mapping hands over to the errno mapping when the resolver reports a system error,
 * so both give the same number for the same cause.
 */
#include "platform/socket_errors.h"

#include <netdb.h>

#include <cerrno>

namespace platform {
namespace wsa {

int FromErrno(int err) {
  switch (err) {
    case EINTR: return kEintr;
    case EBADF: return kEnotsock;  // a closed descriptor is "not a socket" on Windows
    case EACCES: return kEacces;
    case EFAULT: return kEfault;
    case EINVAL: return kEinval;
    case EMFILE: return kEmfile;
#if EAGAIN != EWOULDBLOCK
    // Where the two names share one value, as on Linux, a second case label for it would not
    // compile.
    case EWOULDBLOCK: return kEwouldblock;
#endif
    case EAGAIN: return kEwouldblock;
    case EINPROGRESS: return kEinprogress;
    case EALREADY: return kEalready;
    case ENOTSOCK: return kEnotsock;
    case EMSGSIZE: return kEmsgsize;
    case EOPNOTSUPP: return kEopnotsupp;
    case EAFNOSUPPORT: return kEafnosupport;
    case EADDRINUSE: return kEaddrinuse;
    case EADDRNOTAVAIL: return kEaddrnotavail;
    case ENETDOWN: return kEnetdown;
    case ENETUNREACH: return kEnetunreach;
    case ENETRESET: return kEnetreset;
    case ECONNABORTED: return kEconnaborted;
    case ECONNRESET: return kEconnreset;
    case ENOBUFS: return kEnobufs;
    case EISCONN: return kEisconn;
    case ENOTCONN: return kEnotconn;
    case EPIPE: return kEshutdown;  // writing after shutdown
    case ESHUTDOWN: return kEshutdown;
    case ETIMEDOUT: return kEtimedout;
    case ECONNREFUSED: return kEconnrefused;
    case EHOSTDOWN: return kEhostdown;
    case EHOSTUNREACH: return kEhostunreach;
    // ENOENT, for example, has no case here and is returned as it is.
    default: return err;
  }
}

int FromResolverError(int eai, int err) {
  switch (eai) {
    case EAI_NONAME: return kHostNotFound;
    case EAI_AGAIN: return kTryAgain;
    case EAI_NODATA: return kNoData;
    // A host without addresses in the requested family is reported like a host without any address
    // data.
    case EAI_ADDRFAMILY: return kNoData;
    // Only this case reads err, so it must be the errno saved right after the failing call:
    // EAI_SYSTEM with ECONNREFUSED gives 10061.
    case EAI_SYSTEM: return FromErrno(err);
    // Other results, such as EAI_FAIL, become 11003.
    default: return kNoRecovery;
  }
}

}  // namespace wsa
}  // namespace platform

// The Windows Sockets error numbers that reach log lines, lane texts and the
// gateway's error texts, and the one mapping from errno (and from getaddrinfo
// results) to them.
//
// Stateless: any thread.
#ifndef KVT_PLATFORM_SOCKET_ERRORS_H_
#define KVT_PLATFORM_SOCKET_ERRORS_H_

namespace platform {
namespace wsa {

inline constexpr int kEintr = 10004;
inline constexpr int kEbadf = 10009;
inline constexpr int kEacces = 10013;
inline constexpr int kEfault = 10014;
inline constexpr int kEinval = 10022;
inline constexpr int kEmfile = 10024;
inline constexpr int kEwouldblock = 10035;
inline constexpr int kEinprogress = 10036;
inline constexpr int kEalready = 10037;
inline constexpr int kEnotsock = 10038;
inline constexpr int kEmsgsize = 10040;
inline constexpr int kEopnotsupp = 10045;
inline constexpr int kEafnosupport = 10047;
inline constexpr int kEaddrinuse = 10048;
inline constexpr int kEaddrnotavail = 10049;
inline constexpr int kEnetdown = 10050;
inline constexpr int kEnetunreach = 10051;
inline constexpr int kEnetreset = 10052;
inline constexpr int kEconnaborted = 10053;
inline constexpr int kEconnreset = 10054;
inline constexpr int kEnobufs = 10055;
inline constexpr int kEisconn = 10056;
inline constexpr int kEnotconn = 10057;
inline constexpr int kEshutdown = 10058;
inline constexpr int kEtimedout = 10060;
inline constexpr int kEconnrefused = 10061;
inline constexpr int kEhostdown = 10064;
inline constexpr int kEhostunreach = 10065;
inline constexpr int kNotInitialised = 10093;
inline constexpr int kHostNotFound = 11001;
inline constexpr int kTryAgain = 11002;
inline constexpr int kNoRecovery = 11003;
inline constexpr int kNoData = 11004;

// The Windows Sockets number of an errno value; values without a counterpart
// come back unchanged (all below 10000, so never mistaken for one).
int FromErrno(int err);
// The Windows Sockets number of a getaddrinfo result (EAI_*); err is the errno
// that came with EAI_SYSTEM.
int FromResolverError(int eai, int err);

}  // namespace wsa
}  // namespace platform

#endif  // KVT_PLATFORM_SOCKET_ERRORS_H_

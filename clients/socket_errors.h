// The Windows Sockets error numbers that reach log lines and lane texts, and
// the one mapping from errno to them.
//
// Stateless: any thread.
#ifndef KVT_CLIENTS_SOCKET_ERRORS_H_
#define KVT_CLIENTS_SOCKET_ERRORS_H_

namespace kvt {

inline constexpr int kWsaEintr = 10004;
inline constexpr int kWsaEbadf = 10009;
inline constexpr int kWsaEacces = 10013;
inline constexpr int kWsaEfault = 10014;
inline constexpr int kWsaEinval = 10022;
inline constexpr int kWsaEmfile = 10024;
inline constexpr int kWsaEwouldblock = 10035;
inline constexpr int kWsaEinprogress = 10036;
inline constexpr int kWsaEnotsock = 10038;
inline constexpr int kWsaEmsgsize = 10040;
inline constexpr int kWsaEopnotsupp = 10045;
inline constexpr int kWsaEaddrinuse = 10048;
inline constexpr int kWsaEnetdown = 10050;
inline constexpr int kWsaEnetunreach = 10051;
inline constexpr int kWsaEnetreset = 10052;
inline constexpr int kWsaEconnaborted = 10053;
inline constexpr int kWsaEconnreset = 10054;
inline constexpr int kWsaEnobufs = 10055;
inline constexpr int kWsaEisconn = 10056;
inline constexpr int kWsaEnotconn = 10057;
inline constexpr int kWsaEshutdown = 10058;
inline constexpr int kWsaEtimedout = 10060;
inline constexpr int kWsaEconnrefused = 10061;
inline constexpr int kWsaEhostunreach = 10065;
inline constexpr int kWsaNotInitialised = 10093;

// The Windows Sockets number of an errno value; errno values without a
// counterpart come back unchanged (they are below 10000, so never mistaken).
int WsaErrorFromErrno(int err);

}  // namespace kvt

#endif  // KVT_CLIENTS_SOCKET_ERRORS_H_

// Whether the peer of a connected TCP socket is still there, without taking
// any of its input: a poll and a peek, as the lane service and the gateway
// client both ask it.
//
// Stateless: any thread, on a socket the caller owns.
#ifndef KVT_PLATFORM_SOCKET_PROBE_H_
#define KVT_PLATFORM_SOCKET_PROBE_H_

namespace platform {

// True while the connection is open, with or without input waiting; false
// once the peer has closed or reset it, for a descriptor that is no socket,
// and when the network is down. *wsa_error gets the Windows Sockets number of
// a failing call (it is left alone when none failed).
bool IsSocketAlive(int fd, int* wsa_error);

}  // namespace platform

#endif  // KVT_PLATFORM_SOCKET_PROBE_H_

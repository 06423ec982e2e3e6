/*
 * Probes one end of a real loopback connection while the test controls the other end: idle, with
 * input waiting, closed, reset, and finally with a closed descriptor. The fixture makes a new pair
 * for each test and closes what is still open afterwards.
 */
#include "platform/socket_probe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/socket_errors.h"

namespace platform {
namespace {

// A connected loopback TCP pair: ours and the peer's end.
class SocketProbeTest : public ::testing::Test {
 protected:
  // Port 0 in the zeroed address lets the system choose a free port, and getsockname reads it back
  // for connect. The connection completes in the listen queue, so connect and accept can run one
  // after the other on one thread.
  void SetUp() override {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ours_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(ours_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    peer_ = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    ASSERT_GE(peer_, 0);
  }
  void TearDown() override {
    if (ours_ >= 0) ::close(ours_);
    if (peer_ >= 0) ::close(peer_);
  }
  // Waits until our end has something to report (input, close or reset).
  void WaitInput() {
    // The limit of 2000 ms turns an event that never arrives into a failure instead of a hang.
    pollfd p{ours_, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
  }

  // -1 marks an end that TearDown must not close.
  int ours_ = -1;
  int peer_ = -1;
  int wsa_error_ = 0;
};

TEST_F(SocketProbeTest, OpenConnectionIsAliveAndKeepsItsInput) {
  EXPECT_TRUE(IsSocketAlive(ours_, &wsa_error_));
  ASSERT_EQ(::send(peer_, "x", 1, 0), 1);
  WaitInput();
  EXPECT_TRUE(IsSocketAlive(ours_, &wsa_error_));
  char byte = 0;
  EXPECT_EQ(::recv(ours_, &byte, 1, MSG_DONTWAIT), 1);  // the peek took nothing
  EXPECT_EQ(byte, 'x');
}

TEST_F(SocketProbeTest, ClosedOrResetPeerAndBadDescriptorAreGone) {
  ::close(peer_);
  // Without this, TearDown would close the same number again, which might belong to another file
  // by then.
  peer_ = -1;
  WaitInput();
  EXPECT_FALSE(IsSocketAlive(ours_, &wsa_error_));
  ::close(ours_);

  // A second pair is needed, because the first connection has been used up.
  SetUp();
  // Lingering switched on with zero seconds makes close send a reset instead of an orderly end.
  linger hard{1, 0};
  ASSERT_EQ(::setsockopt(peer_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
  ::close(peer_);
  peer_ = -1;
  WaitInput();
  EXPECT_FALSE(IsSocketAlive(ours_, &wsa_error_));
  EXPECT_EQ(wsa_error_, wsa::kEconnreset);

  // The number is kept after the close, so that the probe gets a descriptor that is no longer
  // open.
  const int closed = ours_;
  ::close(ours_);
  ours_ = -1;
  EXPECT_FALSE(IsSocketAlive(closed, &wsa_error_));
}

}  // namespace
}  // namespace platform

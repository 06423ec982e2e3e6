#include "net/socket_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/event.h"
#include "tests/support/hanging_listener.h"

namespace kvt {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A listening loopback socket on a free port.
class Listener {
 public:
  explicit Listener(int backlog = 16) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    listen(fd_, backlog);
    socklen_t len = sizeof(addr);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() { Close(); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int Accept() { return accept(fd_, nullptr, nullptr); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

in_addr Loopback() {
  in_addr a;
  a.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

class SocketClientTest : public ::testing::Test {
 protected:
  platform::Event cancel_{platform::Event::Mode::kManual};
};

TEST_F(SocketClientTest, NewClientHasNoError) {
  CSocketClient client(cancel_);
  EXPECT_EQ(client.GetSocketErrorCode(), kSocketNoError);
  EXPECT_EQ(client.GetSocketErrorText(), "");
  EXPECT_FALSE(client.IsConnected());
  char buf[4];
  EXPECT_EQ(client.ReceiveWithTimeout(buf, sizeof(buf), 100), 0);
}

TEST_F(SocketClientTest, RefusedConnectFailsAtOnceWith3006) {
  int port;
  {
    Listener gone;
    port = gone.port();
  }
  CSocketClient client(cancel_);
  auto start = steady_clock::now();
  EXPECT_FALSE(client.ConnectByAddress(Loopback(), port, 5000));
  EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
  EXPECT_EQ(client.GetSocketErrorCode(), kSocketConnectError);
  EXPECT_EQ(client.GetSocketErrorText(), "Socket Error Trying to Connect BluePay Error 3006");
  EXPECT_FALSE(client.IsConnected());
}

TEST_F(SocketClientTest, NameLookupFailures) {
  struct Case {
    int eai;
    int code;
  };
  for (const Case& c : {Case{EAI_NONAME, 11001}, Case{EAI_AGAIN, 11002}, Case{EAI_FAIL, 11003}}) {
    CSocketClient client(cancel_);
    client.SetResolverForTesting([&](const std::string&, in_addr*, int*) { return c.eai; });
    EXPECT_FALSE(client.ConnectByName("gateway.invalid", 443, 1000));
    EXPECT_EQ(client.GetSocketErrorCode(), c.code);
    EXPECT_EQ(client.GetSocketErrorText(),
              "DNS Lookup of 'gateway.invalid' Failed with Error " + std::to_string(c.code) + ".");
    EXPECT_FALSE(client.IsConnected());
  }
}

// With an address book the name is looked up once while connects to its
// address work; a failed connect looks it up again at once.
TEST_F(SocketClientTest, AKeptAddressServesUntilAConnectFails) {
  Listener listener;  // on 127.0.0.1 only: 127.0.0.2 refuses
  CAddressBook book;
  int lookups = 0;
  CSocketClient client(cancel_);
  client.SetResolverForTesting([&](const std::string&, in_addr* address, int*) {
    ++lookups;
    *address = Loopback();
    return 0;
  });
  client.UseAddressBook(&book);
  in_addr kept{};
  ASSERT_TRUE(client.ConnectByName("gw", listener.port(), 1000));
  ASSERT_TRUE(client.ConnectByName("gw", listener.port(), 1000));
  EXPECT_EQ(lookups, 1);
  client.ForgetAddress();
  ASSERT_TRUE(client.ConnectByName("gw", listener.port(), 1000));
  EXPECT_EQ(lookups, 2);

  // The name has moved: the old address fails, the new one is tried at once.
  in_addr old{};
  inet_pton(AF_INET, "127.0.0.2", &old);
  book.Keep("gw", old);
  ASSERT_TRUE(client.ConnectByName("gw", listener.port(), 1000));
  EXPECT_EQ(lookups, 3);
  ASSERT_TRUE(book.Find("gw", &kept));
  EXPECT_EQ(kept.s_addr, Loopback().s_addr);

  // The same address again: one failure, and the next connect looks up.
  listener.Close();
  EXPECT_FALSE(client.ConnectByName("gw", listener.port(), 1000));
  EXPECT_EQ(lookups, 4);
  EXPECT_EQ(client.GetSocketErrorText(), "Socket Error Trying to Connect BluePay Error 3006");
  EXPECT_FALSE(book.Find("gw", &kept));
}

// Bytes written on loopback reach the other end soon, not at once: a busy
// machine may take a while to deliver them.
bool WaitForData(CSocketClient& client) {
  const auto until = steady_clock::now() + std::chrono::seconds(10);
  while (!client.HasData()) {
    if (steady_clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

TEST_F(SocketClientTest, ConnectsByNameAndReceives) {
  Listener listener;
  CSocketClient client(cancel_);
  // "localhost" comes from the hosts file: no name server is asked.
  ASSERT_TRUE(client.ConnectByName("localhost", listener.port(), 1000));
  int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  EXPECT_TRUE(client.IsAlive());
  char buf[16];
  // Nothing waiting and no budget: 0 at once.
  EXPECT_EQ(client.ReceiveWithTimeout(buf, sizeof(buf), 0), 0);
  ASSERT_EQ(write(peer, "abc", 3), 3);
  EXPECT_TRUE(WaitForData(client));
  // Data waiting, budget 0: it is read.
  EXPECT_EQ(client.ReceiveWithTimeout(buf, sizeof(buf), 0), 3);
  EXPECT_EQ(client.SendData("", 0), 0);
  EXPECT_EQ(client.GetSocketErrorCode(), kSocketNoError);
  EXPECT_EQ(client.SendData("hello", 5), 5);
  EXPECT_EQ(read(peer, buf, sizeof(buf)), 5);

  // A receive that waits ends as soon as data arrives.
  std::thread writer([&] {
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(write(peer, "z", 1), 1);
  });
  auto start = steady_clock::now();
  EXPECT_EQ(client.ReceiveWithTimeout(buf, sizeof(buf), 5000), 1);
  EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
  writer.join();

  // The peer closes while a receive waits: 0 at once, and no longer alive.
  std::thread closer([&] {
    std::this_thread::sleep_for(milliseconds(50));
    close(peer);
  });
  start = steady_clock::now();
  EXPECT_EQ(client.ReceiveWithTimeout(buf, sizeof(buf), 5000), 0);
  EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
  closer.join();
  EXPECT_FALSE(client.IsAlive());
}

TEST_F(SocketClientTest, CancelEventCutsAReceiveShort) {
  Listener listener;
  CSocketClient client(cancel_);
  ASSERT_TRUE(client.ConnectByAddress(Loopback(), listener.port(), 1000));
  int peer = listener.Accept();
  char buf[16];
  std::thread stopper([this] {
    std::this_thread::sleep_for(milliseconds(50));
    cancel_.Set();
  });
  auto start = steady_clock::now();
  EXPECT_EQ(client.ReceiveWithTimeout(buf, sizeof(buf), 10000), 0);
  EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
  stopper.join();
  // Already set: 0 at once.
  start = steady_clock::now();
  EXPECT_EQ(client.ReceiveWithTimeout(buf, sizeof(buf), 10000), 0);
  EXPECT_LT(steady_clock::now() - start, milliseconds(100));
  // A reply already in the socket is still read: the gateway has charged the card.
  ASSERT_EQ(write(peer, "reply", 5), 5);
  ASSERT_TRUE(WaitForData(client));
  EXPECT_EQ(client.ReceiveWithTimeout(buf, sizeof(buf), 10000), 5);
  close(peer);
}

TEST_F(SocketClientTest, CancelEventCutsAHangingConnectShort) {
  testing_support::HangingListener gateway;
  ASSERT_TRUE(gateway.full());
  std::thread stopper([this] {
    std::this_thread::sleep_for(milliseconds(100));
    cancel_.Set();
  });
  CSocketClient client(cancel_);
  const auto start = steady_clock::now();
  EXPECT_FALSE(client.ConnectByAddress(Loopback(), gateway.port(), 10000));
  EXPECT_LT(steady_clock::now() - start, milliseconds(2000));
  stopper.join();
  EXPECT_EQ(client.GetSocketErrorCode(), kSocketConnectError);
  EXPECT_FALSE(client.IsConnected());
}

TEST_F(SocketClientTest, SendToAResetPeerFailsWith3003) {
  Listener listener;
  CSocketClient client(cancel_);
  ASSERT_TRUE(client.ConnectByAddress(Loopback(), listener.port(), 1000));
  int peer = listener.Accept();
  linger hard{1, 0};
  setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  close(peer);
  // Sends go into the buffers until the reset has arrived.
  std::string block(65536, 'x');
  int result = 0;
  for (const auto until = steady_clock::now() + std::chrono::seconds(10);
       result >= 0 && steady_clock::now() < until;) {
    result = client.SendData(block.data(), 65536);
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(client.GetSocketErrorCode(), kSocketSendError);
  EXPECT_EQ(client.GetSocketErrorText(), "Socket Error Sending 3003");
}

}  // namespace
}  // namespace kvt

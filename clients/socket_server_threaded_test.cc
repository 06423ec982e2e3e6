// The server framework with the real lane listener: the connection limit and
// the ceiling under load, the owner's calls, and connection threads reused
// from one client to the next.
#include "clients/socket_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "clients/client_listener.h"
#include "tests/peers/lane_session.h"
#include "tests/support/crypto_fixture.h"
#include "tests/support/settings_fixture.h"

namespace kvt {
namespace {

using lane_peer::CmdResult;
using lane_peer::LaneSession;
using lane_peer::LoginPlan;
using namespace std::chrono_literals;

// A server whose sessions only hold the socket until told to stop.
class HoldingServer : public CSocketServer {
 public:
  // Stops and waits here, not just in the base destructor: by then the counters below and
  // CreateConnection's override would be gone while sessions might still use them.
  ~HoldingServer() override {
    SetShuttingDown();
    StopAcceptThread();
    WaitForConnections();
  }
  std::atomic<int> served{0};
  std::atomic<int> over_limit{0};

 protected:
  // Counts which of the two entry points the server chose, then keeps its place occupied, so tests
  // can fill the limit and the ceiling exactly.
  class Holder : public CSocketConnection {
   public:
    explicit Holder(HoldingServer* s) : s_(s) {}
    void Serve() override {
      s_->served++;
      Hold();
    }
    void ServeOverLimit() override {
      s_->over_limit++;
      Hold();
    }
    // Looks at the flag every 20 ms and never at the socket, so a client that closes does not free
    // its place.
    void Hold() {
      while (!server()->IsShuttingDown()) std::this_thread::sleep_for(20ms);
    }
    HoldingServer* s_;
  };
  std::unique_ptr<CSocketConnection> CreateConnection() override {
    return std::make_unique<Holder>(this);
  }
};

// A blocking connect: it succeeds once the system has queued the client in the backlog, which may
// be before the server accepts it.
int ConnectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Polls every 5 ms, with one last look after the limit, so a condition that came true during the
// final sleep still counts.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

TEST(SocketServerTest, OwnerCalls) {
  HoldingServer server;
  EXPECT_EQ(server.GetPort(), -1);
  EXPECT_EQ(server.StopAcceptThread(), 0) << "not running";
  for (int bad : {0, -1, 32001}) EXPECT_EQ(server.SetMaxConnections(bad), -1) << bad;
  for (int good : {1, 32000}) EXPECT_EQ(server.SetMaxConnections(good), good);
  // Listen has not been called yet, so there is no socket to poll.
  EXPECT_EQ(server.StartAcceptThread(), 1) << "nothing to accept on";
  ASSERT_EQ(server.Listen(0), kListenOk);
  EXPECT_GT(server.GetPort(), 0);
  EXPECT_EQ(server.StartAcceptThread(), 0);
  EXPECT_EQ(server.StartAcceptThread(), 1) << "already running";
  EXPECT_EQ(server.StopAcceptThread(), 0);
  EXPECT_EQ(server.StopAcceptThread(), 0) << "a second stop touches nothing";
  // The stop connects to its own port to wake the loop; that client must reach neither Serve nor
  // ServeOverLimit.
  EXPECT_EQ(server.served + server.over_limit, 0) << "the wake-up is never served";

  // The first server's accept thread has stopped but its socket still listens, so the port stays
  // taken despite SO_REUSEADDR.
  HoldingServer second;
  EXPECT_EQ(second.Listen(server.GetPort()), kListenBindFailed) << "port in use";
  CClientListener listener;
  EXPECT_EQ(listener.StartListening(server.GetPort()), kListenBindFailed);
}

// A server whose sessions end at once, each noting how many sessions its
// thread has run.
class CountingServer : public CSocketServer {
 public:
  ~CountingServer() override {
    SetShuttingDown();
    StopAcceptThread();
    WaitForConnections();
  }
  std::atomic<int> served{0};
  std::atomic<int> most_on_one_thread{0};

 protected:
  class Counter : public CSocketConnection {
   public:
    explicit Counter(CountingServer* s) : s_(s) {}
    void Serve() override {
      // One counter per thread, kept between sessions: it passes 1 only when a thread is used
      // again.
      thread_local int sessions_here = 0;
      ++sessions_here;
      if (sessions_here > s_->most_on_one_thread) s_->most_on_one_thread = sessions_here;
      s_->served++;
    }
    void ServeOverLimit() override { Serve(); }
    CountingServer* s_;
  };
  std::unique_ptr<CSocketConnection> CreateConnection() override {
    return std::make_unique<Counter>(this);
  }
};

TEST(SocketServerTest, ClientsOneAfterAnotherAreServedOnOneReusedThread) {
  CountingServer server;
  ASSERT_EQ(server.Listen(0), kListenOk);
  ASSERT_EQ(server.StartAcceptThread(), 0);
  for (int i = 1; i <= 5; ++i) {
    const int fd = ConnectLoopback(server.GetPort());
    // served goes up while the session is still running. Waiting for the busy count as well makes
    // sure the thread is idle before the next client comes; otherwise a second thread could be
    // needed.
    ASSERT_TRUE(WaitFor([&] { return server.served == i && server.GetBusyThreadCount() == 0; }));
    ::close(fd);
  }
  // Five sessions on one thread bring its counter to 5; a fresh thread for any of them would leave
  // the maximum lower.
  EXPECT_EQ(server.most_on_one_thread, 5);
}

TEST(SocketServerTest, StoppingTheAcceptThreadKeepsSessions) {
  HoldingServer server;
  ASSERT_EQ(server.Listen(0), kListenOk);
  ASSERT_EQ(server.StartAcceptThread(), 0);
  const int fd = ConnectLoopback(server.GetPort());
  // The connection is registered on its own thread, some time after connect has returned.
  ASSERT_TRUE(WaitFor([&] { return server.GetConnectionCount() == 1; }));
  EXPECT_EQ(server.StopAcceptThread(), 0);
  EXPECT_EQ(server.GetConnectionCount(), 1);
  // Accepting again on the same listening socket.
  ASSERT_EQ(server.StartAcceptThread(), 0);
  const int fd2 = ConnectLoopback(server.GetPort());
  // A count of 2 shows both that the restarted loop accepts and that the first session outlived
  // the stop.
  ASSERT_TRUE(WaitFor([&] { return server.GetConnectionCount() == 2; }));
  ::close(fd);
  ::close(fd2);
}

// Holding sessions free no place, so the outcome of 400 connects is fixed: the first 200 admitted
// are served, the next 50 are over the limit, and the remaining 150 are refused.
TEST(SocketServerTest, BurstNeverServesBeyondTheLimitAndTheCeilingClosesAtOnce) {
  HoldingServer server;
  server.SetMaxConnections(200);
  server.SetSessionCeiling(250);
  ASSERT_EQ(server.Listen(0), kListenOk);
  ASSERT_EQ(server.StartAcceptThread(), 0);
  std::vector<int> fds;
  for (int i = 0; i < 400; ++i) fds.push_back(ConnectLoopback(server.GetPort()));
  // First waits until the accept loop has decided on all 400, then until the 250 admitted sessions
  // have really begun, since a client counts as started before its Serve runs.
  ASSERT_TRUE(WaitFor([&] { return server.GetStartedCount() + server.GetRefusedCount() == 400; }));
  ASSERT_TRUE(WaitFor([&] { return server.served + server.over_limit == 250; }));
  EXPECT_EQ(server.served, 200);
  EXPECT_EQ(server.over_limit, 50);
  EXPECT_EQ(server.GetStartedCount(), 250u) << "no thread for a socket past the ceiling";
  EXPECT_EQ(server.GetRefusedCount(), 150u);
  // The refused ones are closed at once.
  int closed = 0;
  for (int fd : fds) {
    char c;
    timeval tv{0, 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // A closed connection gives 0; one that is held sends nothing, so its receive fails after 1 ms
    // and is not counted.
    if (::recv(fd, &c, 1, 0) == 0) ++closed;
  }
  EXPECT_EQ(closed, 150);
  for (int fd : fds) ::close(fd);
}

TEST(SocketServerTest, TwoHundredLanesThenTheNextGets2006) {
  testing_support::ScopedTestCrypto crypto;
  ASSERT_TRUE(crypto.started());
  testing_support::UseTestParams();
  CClientListener listener;
  ASSERT_EQ(listener.StartListening(0), 0);
  LoginPlan plan;
  plan.phrase = testing_support::kTestLoginPhrase;
  std::vector<std::unique_ptr<LaneSession>> lanes;
  for (int i = 0; i < 200; ++i) {
    lanes.push_back(std::make_unique<LaneSession>());
    LaneSession& lane = *lanes.back();
    ASSERT_TRUE(lane.Connect(listener.GetPort()));
    ASSERT_TRUE(lane.ReadGreeting(20000)) << i;
    CmdResult answer;
    ASSERT_TRUE(lane.Login(plan, &answer)) << i;
    ASSERT_EQ(answer.code, 2000) << i;
  }
  // The extra lane must find the 200 places taken by registered sessions.
  ASSERT_TRUE(WaitFor([&] { return listener.GetConnectionCount() == 200; }));
  LaneSession extra;
  ASSERT_TRUE(extra.Connect(listener.GetPort()));
  ASSERT_TRUE(extra.ReadGreeting(20000));
  CmdResult answer;
  ASSERT_TRUE(extra.Login(plan, &answer));
  // The lane over the limit is still greeted and may log in; the refusal comes as the answer to
  // its login.
  EXPECT_EQ(answer.code, 2006);
  // One lane leaves; the next is served again.
  lanes.back()->Close();
  extra.Close();
  // The extra lane was registered too, so 201 sessions less the two that closed make 199. The
  // server notices the closes on its own threads, hence the wait before the next lane connects.
  ASSERT_TRUE(WaitFor([&] { return listener.GetConnectionCount() == 199; }));
  LaneSession next;
  ASSERT_TRUE(next.Connect(listener.GetPort()));
  ASSERT_TRUE(next.ReadGreeting(20000));
  ASSERT_TRUE(next.Login(plan, &answer));
  EXPECT_EQ(answer.code, 2000);
}

}  // namespace
}  // namespace kvt

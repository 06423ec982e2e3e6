/*
 * Runs the gateway client against local TLS peers whose certificate, reply, timing and way of
 * closing each test chooses. Most tests follow one path: start a peer, connect to localhost, build
 * the post, transact, then compare the client's result and error with what the peer counted. The
 * CA and the credential provider are shared by a whole suite, and with them the session cache, so
 * the resumption tests empty that cache first and put its clock back afterwards.
 */
#include "gateway/tls_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "core/params.h"
#include "net/sspi_provider.h"
#include "net/tls_session_cache.h"
#include "platform/event.h"
#include "tests/peers/tls_gateway_peer.h"
#include "tests/support/settings_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace kvt {
namespace {

using gateway_peer::Behaviour;
using gateway_peer::Ending;
using gateway_peer::TlsGatewayPeer;
using testing_support::LeafOptions;
using testing_support::TestCertFiles;

// One test CA and its leaves for the whole suite; a provider that trusts it.
class GatewayTlsTest : public ::testing::Test {
 protected:
  // Runs once for each suite, so again for the derived resumption suite, which makes its own set
  // after TearDownTestSuite has deleted the first. The order counts: the CA writes under dir_, the
  // leaf comes from the CA, and the provider is told the CA file before it starts.
  static void SetUpTestSuite() {
    dir_ = new testing_support::TempDir;
    ca_ = new testing_support::TestCa(dir_->path());
    good_ = ca_->IssueLeaf("good", {});
    provider_ = new CSspiProvider;
    provider_->SetCaFile(ca_->ca_file());
    ASSERT_TRUE(provider_->StartSspi());
  }
  static void TearDownTestSuite() {
    delete provider_;
    delete ca_;
    delete dir_;
  }

  void SetUp() override { testing_support::UseTestParams(); }

  // The behaviour is set before Start, so it holds from the first connection. A failed start is
  // reported with EXPECT because ASSERT cannot be used in a function that returns a value.
  std::unique_ptr<TlsGatewayPeer> StartPeer(const TestCertFiles& files, Behaviour behaviour = {}) {
    auto peer = std::make_unique<TlsGatewayPeer>(files.cert, files.key);
    peer->SetBehaviour(behaviour);
    EXPECT_TRUE(peer->Start());
    return peer;
  }

  // Connects, posts `body` and runs the exchange; the client stays for checks.
  bool Exchange(TlsGatewayPeer& peer, CGatewaySslClient& client, const std::string& body) {
    // A failed connect also returns false, so a test that expects false has to look at the error
    // text or code to know which stage failed. BuildPost follows Connect because the Host line
    // needs the host name.
    if (!client.Connect("localhost", peer.port(), 3000)) return false;
    CTransaction tran;
    tran.HostReply.GatewayRequestBody = body;
    EXPECT_TRUE(client.BuildPost(tran));
    return client.Transact();
  }

  // The sessions the shared credential keeps for localhost and the port.
  static size_t Kept(int port) {
    // Reads the same cache that the clients use, since they are all given this provider's
    // credential.
    return provider_->GetCredential()->sessions.Count("localhost", port);
  }

  // Waits until the peer has counted n handshakes.
  static bool WaitForHandshakes(const TlsGatewayPeer& peer, int n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The peer counts on its own side, perhaps after the client's call has returned, so this polls
    // every 2 ms for up to 10 seconds. The count is read once more at the end, so a handshake that
    // arrives just at the limit still counts.
    while (peer.handshakes() < n && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return peer.handshakes() >= n;
  }

  // No test sets this event, so a wait that ends early was ended by the peer or by a budget, not
  // by cancelling.
  platform::Event cancel_{platform::Event::Mode::kManual};
  static testing_support::TempDir* dir_;
  static testing_support::TestCa* ca_;
  static TestCertFiles good_;
  static CSspiProvider* provider_;
};

testing_support::TempDir* GatewayTlsTest::dir_ = nullptr;
testing_support::TestCa* GatewayTlsTest::ca_ = nullptr;
TestCertFiles GatewayTlsTest::good_;
CSspiProvider* GatewayTlsTest::provider_ = nullptr;

TEST_F(GatewayTlsTest, CertificateTable) {
  struct Case {
    const char* stem;
    LeafOptions options;
    const char* text;  // empty: the connect succeeds
  };
  // The texts print the 32-bit error as a signed decimal: 0x800B010F becomes -2146762481. An
  // untrusted root and a self-signed leaf are expected to give the same number and text.
  const Case cases[] = {
      {"t-good", {}, ""},
      {"t-name",
       {.name = "other.example"},
       "VerifyCertificateChain Failed (F) - Error = -2146762481 more: SSL Certificate Common "
       "Name Does Not Match."},
      {"t-expired",
       {.expired = true},
       "VerifyCertificateChain Failed (F) - Error = -2146762495 more: SSL Certificate is "
       "Expired."},
      {"t-untrusted",
       {.untrusted_root = true},
       "VerifyCertificateChain Failed (F) - Error = -2146762487 more: SSL Certificate - "
       "Untrusted Root"},
      {"t-self",
       {.self_signed = true},
       "VerifyCertificateChain Failed (F) - Error = -2146762487 more: SSL Certificate - "
       "Untrusted Root"},
      {"t-purpose",
       {.wrong_purpose = true},
       "VerifyCertificateChain Failed (F) - Error = -2146762490 more: CERT_E_PURPOSE"}};
  // The merchant's "do not verify" setting changes nothing.
  for (const char* verify : {"Y", "N"}) {
    // Both settings go through the whole table with the same expected texts, which makes twelve
    // connects, each to a peer of its own.
    testing_support::UseTestParams({{kParamVerifySslCertificate, verify}});
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.stem) + " verify=" + verify);
      auto peer = StartPeer(ca_->IssueLeaf(c.stem, c.options));
      CGatewaySslClient client(provider_->GetCredential(), cancel_);
      bool ok = client.Connect("localhost", peer->port(), 3000);
      if (*c.text == '\0') {
        EXPECT_TRUE(ok) << client.GetSocketErrorText();
        EXPECT_TRUE(client.IsSecure());
        // A successful connect leaves the connection open, so it is closed here before the peer's
        // close notifications are counted. A failed Connect has already closed its own.
        client.Disconnect();
      } else {
        EXPECT_FALSE(ok);
        EXPECT_EQ(client.GetSocketErrorCode(), kTlsPolicyError);
        EXPECT_EQ(client.GetSocketErrorText(), c.text);
        EXPECT_FALSE(client.IsConnected());
      }
      peer->Stop();
      // One close notification before the socket closes, failure or not.
      EXPECT_EQ(peer->close_notifies(), 1);
    }
  }
}

TEST_F(GatewayTlsTest, CertErrorNames) {
  EXPECT_STREQ(GetCertErrorName(0x800B010C), "SSL Certificate Has Been Revoked.");
  EXPECT_STREQ(GetCertErrorName(0x800B0110), "CERT_E_WRONG_USAGE");
  EXPECT_STREQ(GetCertErrorName(0x80096004), "CERT_E_UNKNOWN");
  // Here the input is OpenSSL's verify result, not a Windows error number as in the lines above.
  EXPECT_EQ(CertErrorFromVerifyResult(23 /* X509_V_ERR_CERT_REVOKED */), kCertRevoked);
}

TEST_F(GatewayTlsTest, NoCredentialFailsTheFirstHandshakeCall) {
  // The peer is a working one with a good leaf, so the TCP connect succeeds and only the null
  // credential can fail the handshake. The status in the text is 0x80090304 as a signed number.
  auto peer = StartPeer(good_);
  CGatewaySslClient client(nullptr, cancel_);
  EXPECT_FALSE(client.Connect("localhost", peer->port(), 3000));
  EXPECT_EQ(client.GetSocketErrorCode(), kTlsHandshakeCallError);
  EXPECT_EQ(client.GetSocketErrorText(),
            "InitializeSecurityContext Failed (A) - Status = -2146893052");
}

TEST_F(GatewayTlsTest, ServerSilentInTheHandshakeIsGivenUp) {
  // Accepts (in its backlog) but never says a word.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  // The kernel completes TCP connects for a listening socket even though accept is never called,
  // so the client gets past the connect and waits in the handshake.
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof(addr);
  // The port was left at 0, so bind picked a free one; it is read back here for the client to use.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  CGatewaySslClient client(provider_->GetCredential(), cancel_);
  // The handshake has its own budget, apart from the 3000 ms connect time-out. The upper bound of
  // 2000 ms below would fail if the longer one were applied.
  client.SetHandshakeBudgetForTesting(300);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.Connect("localhost", ntohs(addr.sin_port), 3000));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(290));
  EXPECT_LT(took, std::chrono::milliseconds(2000));
  EXPECT_EQ(client.GetSocketErrorCode(), kTlsHandshakeIoError);
  // A handshake that runs out of time reports the same text as a server that hangs up.
  EXPECT_EQ(client.GetSocketErrorText(), "Server disconnected unexpectedly.");
  EXPECT_FALSE(client.IsConnected());
  close(fd);
}

TEST_F(GatewayTlsTest, PostLines) {
  CGatewaySslClient client(provider_->GetCredential(), cancel_);
  CTransaction tran;
  // Two characters are one too few, and the request text stays empty. The body "abc" at the end is
  // the shortest that is accepted.
  tran.HostReply.GatewayRequestBody = "ab";
  EXPECT_FALSE(client.BuildPost(tran));
  EXPECT_EQ(client.GetRequestText(), "");
  tran.HostReply.GatewayRequestBody = std::string(120, 'x');
  ASSERT_TRUE(client.BuildPost(tran));
  // Connect was never called, so the host name is empty and the Host line carries no value. The
  // length counts the 120 body bytes alone, without the header.
  EXPECT_EQ(client.GetRequestText(),
            "POST /interfaces/bp10emu HTTP/1.0\r\nHost: \r\n"
            "Content-type: application/x-www-form-urlencoded\r\nContent-length: 120\r\n\r\n" +
                std::string(120, 'x'));
  tran.HostReply.GatewayRequestBody = "abc";
  EXPECT_TRUE(client.BuildPost(tran));
}

TEST_F(GatewayTlsTest, ReplyTable) {
  struct Case {
    const char* name;
    std::string reply;
    Ending ending;
    bool ok;
    // Holds the expected Location value when ok is true and the expected error text when it is
    // false.
    const char* location_or_error;
  };
  // The rows show that Content-Length is matched in either case but Location only as written. The
  // last two replies stop before the empty line, so reading ends when the peer closes, and the
  // parser still takes the unfinished Location line.
  const Case cases[] = {
      {"302 with Content-Length 0",
       "HTTP/1.1 302 Found\r\nLocation: https://g.test/r?Result=APPROVED\r\nContent-Length: "
       "0\r\n\r\n",
       Ending::kCloseNotify, true, "https://g.test/r?Result=APPROVED"},
      {"302 without Content-Length", "HTTP/1.1 302 Found\r\nLocation: https://g.test/a\r\n\r\n",
       Ending::kCloseNotify, true, "https://g.test/a"},
      {"lower-case content-length with its body",
       "HTTP/1.1 302 Found\r\ncontent-length: 5\r\nLocation: L1\r\n\r\nabcde", Ending::kCloseNotify,
       true, "L1"},
      {"one digit without a blank reads as 0",
       "HTTP/1.1 302 Found\r\nContent-Length:5\r\nLocation: L2\r\n\r\n", Ending::kCloseNotify, true,
       "L2"},
      {"two Location lines: the second wins",
       "HTTP/1.1 302 Found\r\nLocation: first\r\nLocation: second\r\n\r\n", Ending::kCloseNotify,
       true, "second"},
      {"lower-case location", "HTTP/1.1 302 Found\r\nlocation: x\r\n\r\n", Ending::kCloseNotify,
       false, "No Parsible Response from Bluepay"},
      {"200", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", Ending::kCloseNotify, false,
       "-BluePay: HTTP Status not '302' status =200"},
      {"not HTTP", "FTP/1.0 302 Found\r\n\r\n", Ending::kCloseNotify, false,
       "-no 'HTTP' in first line!"},
      {"empty header", "\r\n\r\n", Ending::kCloseNotify, false, "-HTTP Header is empty!"},
      {"close notification before the empty line", "HTTP/1.1 302 Found\r\nLocation: cut",
       Ending::kCloseNotify, true, "cut"},
      {"FIN at a record boundary", "HTTP/1.1 302 Found\r\nLocation: fin", Ending::kFinAtBoundary,
       true, "fin"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Behaviour behaviour;
    behaviour.reply = c.reply;
    behaviour.ending = c.ending;
    auto peer = StartPeer(good_, behaviour);
    CGatewaySslClient client(provider_->GetCredential(), cancel_);
    bool ok = Exchange(*peer, client, "a=1&b=2");
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(client.GetReply().GetLocationValue(), c.location_or_error);
    } else {
      EXPECT_EQ(client.GetSocketErrorText(), c.location_or_error);
    }
  }
}

TEST_F(GatewayTlsTest, LargestMessageIsPostedAndOneByteMoreIsRefused) {
  auto peer = StartPeer(good_);
  for (size_t total : {size_t{16384}, size_t{16385}}) {
    SCOPED_TRACE(total);
    CGatewaySslClient client(provider_->GetCredential(), cancel_);
    ASSERT_TRUE(client.Connect("localhost", peer->port(), 3000));
    CTransaction tran;
    tran.HostReply.GatewayRequestBody = "xyz";
    ASSERT_TRUE(client.BuildPost(tran));
    // The three bytes of "xyz" are taken off to get the header's size. For localhost that is 122
    // bytes with a one-digit length; a five-digit length adds 4, so a total of 16384 needs a body
    // of 16384 - 122 - 4 = 16258 bytes.
    size_t head = client.GetRequestText().size() - 3;
    // The Content-length line grows with the body's digits.
    size_t body = total - head - 4;
    tran.HostReply.GatewayRequestBody = std::string(body, 'b');
    client.BuildPost(tran);
    // Guards the sum above: if the header's lines change, the test stops here instead of trying
    // sizes that miss the limit.
    ASSERT_EQ(client.GetRequestText().size(), total);
    bool ok = client.Transact();
    if (total == kTlsMaxMessage) {
      EXPECT_TRUE(peer->WaitForRequests(1, std::chrono::seconds(5)));
      EXPECT_EQ(peer->requests().back().body.size(), body);
      // The peer refuses the seal, but it did answer.
      EXPECT_TRUE(ok) << client.GetSocketErrorText();
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(client.GetSocketErrorCode(), kTlsMessageTooLarge);
      EXPECT_EQ(client.GetSocketErrorText(), "Message too large to Send!.");
    }
  }
  peer->Stop();
  // Two clients connected but one request arrived, so the message that was too large was refused
  // before any of it became a request at the peer.
  EXPECT_EQ(peer->requests().size(), 1u);
}

TEST_F(GatewayTlsTest, RenegotiationInTheMiddleOfTheReply) {
  Behaviour behaviour;
  behaviour.renegotiate = true;
  behaviour.reply = "HTTP/1.1 302 Found\r\nX-Pad: " + std::string(2000, 'p') +
                    "\r\nLocation: https://g.test/after-renegotiation\r\n\r\n";
  auto peer = StartPeer(good_, behaviour);
  CGatewaySslClient client(provider_->GetCredential(), cancel_);
  ASSERT_TRUE(Exchange(*peer, client, "a=1")) << client.GetSocketErrorText();
  EXPECT_EQ(client.GetReply().GetLocationValue(), "https://g.test/after-renegotiation");
  // Comparing the whole text shows that no byte was lost, doubled or mixed with handshake data
  // when the renegotiation cut in.
  EXPECT_EQ(client.GetReceivedText(), behaviour.reply);
}

TEST_F(GatewayTlsTest, ResetWithoutReply) {
  Behaviour behaviour;
  behaviour.reset_at_once = true;
  auto peer = StartPeer(good_, behaviour);
  CGatewaySslClient client(provider_->GetCredential(), cancel_);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Exchange(*peer, client, "a=1"));
  // The reply budget is still 40000 ms here, so ending within 5 seconds shows that the reset
  // itself stopped the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(client.GetSocketErrorText(), "No Response (no Data) from Bluepay");
}

TEST_F(GatewayTlsTest, SilentAndDribblingPeersEndAtTheDeadline) {
  for (int dribble_ms : {0, 100}) {
    SCOPED_TRACE(dribble_ms);
    Behaviour behaviour;
    // The loop value picks the peer: 0 makes it say nothing at all, 100 makes it dribble at that
    // interval in milliseconds.
    behaviour.silent = dribble_ms == 0;
    behaviour.dribble_ms = dribble_ms;
    auto peer = StartPeer(good_, behaviour);
    CGatewaySslClient client(provider_->GetCredential(), cancel_);
    client.SetReplyBudget(1000);
    ASSERT_TRUE(client.Connect("localhost", peer->port(), 3000));
    CTransaction tran;
    tran.HostReply.GatewayRequestBody = "a=1";
    client.BuildPost(tran);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.Transact());
    auto took = std::chrono::steady_clock::now() - start;
    // The lower bound leaves 10 ms of slack below the 1000 ms budget, as the client measures with
    // a different clock from the test.
    EXPECT_GE(took, std::chrono::milliseconds(990));
    // Well before the connect time-out, with room for a busy machine.
    EXPECT_LT(took, std::chrono::milliseconds(2500));
    EXPECT_EQ(client.GetSocketErrorText(), "No Response (no Data) from Bluepay");
    // The dribbler's bytes were cut inside a record.
    if (dribble_ms != 0) {
      // The engine's code is still readable because Transact replaced only the text.
      EXPECT_EQ(client.GetSocketErrorCode(), kTlsReadError);
    }
  }
}

// Each record arrives well within the budget; the reply as a whole does not.
TEST_F(GatewayTlsTest, OneDeadlineAcrossManySmallRecords) {
  Behaviour behaviour;
  // Four bytes every 200 ms come to about five records, or 20 bytes, in the 1000 ms budget. No
  // single gap comes near the budget, so a budget that began again at each record would let the
  // whole reply through.
  behaviour.record_every_ms = 200;
  behaviour.record_bytes = 4;
  auto peer = StartPeer(good_, behaviour);
  CGatewaySslClient client(provider_->GetCredential(), cancel_);
  client.SetReplyBudget(1000);
  ASSERT_TRUE(client.Connect("localhost", peer->port(), 3000));
  CTransaction tran;
  tran.HostReply.GatewayRequestBody = "a=1";
  ASSERT_TRUE(client.BuildPost(tran));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.Transact());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(990));
  EXPECT_LT(took, std::chrono::milliseconds(2500)) << "the budget restarted at each record";
  // The deadline does not throw away what has arrived: the received text is cleared only when
  // ReceiveReply starts.
  EXPECT_FALSE(client.GetReceivedText().empty()) << "some records were read";
}

TEST_F(GatewayTlsTest, ATls11OnlyGatewayIsRefused) {
  Behaviour behaviour;
  behaviour.tls11_only = true;
  auto peer = StartPeer(good_, behaviour);
  CGatewaySslClient client(provider_->GetCredential(), cancel_);
  EXPECT_FALSE(client.Connect("localhost", peer->port(), 3000));
  // The peer counts no finished handshake, so the refusal came during the version negotiation and
  // no request could be sent.
  EXPECT_EQ(peer->handshakes(), 0);
  EXPECT_FALSE(client.GetSocketErrorText().empty());
}

TEST_F(GatewayTlsTest, ReceivedTextIsCapped) {
  Behaviour behaviour;
  // The reply is 5023 bytes long and has no empty line, so it never counts as complete. Reading
  // can therefore run past the cap of 4096, which has to end it with an error.
  behaviour.reply = "HTTP/1.1 302 Found\r\nX: " + std::string(5000, 'x');
  auto peer = StartPeer(good_, behaviour);
  CGatewaySslClient client(provider_->GetCredential(), cancel_);
  client.SetReceiveCapForTesting(4096);
  EXPECT_FALSE(Exchange(*peer, client, "a=1"));
  EXPECT_EQ(client.GetSocketErrorCode(), kTlsReadError);
  EXPECT_EQ(client.GetSocketErrorText(), "No Response (no Data) from Bluepay");
}

// TLS 1.3 tickets and TLS 1.2 sessions both.
class GatewayResumptionTest : public GatewayTlsTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    GatewayTlsTest::SetUp();
    // The provider outlives each test and a new peer may be given a port used before, so sessions
    // left by an earlier test could be offered and upset the counts.
    provider_->ForgetSessions();
  }
  void TearDown() override {
    // Some tests install a clock that reads one of their local variables. That variable is gone
    // once the test body ends, so the real clock must be back before the cache is used again.
    provider_->GetCredential()->sessions.SetClockForTesting(&TlsSessionCache::Clock::now);
  }

  // Hides the base version, so every peer started through it in these tests follows the parameter:
  // true holds it to TLS 1.2, false leaves the version open.
  std::unique_ptr<TlsGatewayPeer> StartPeer(const TestCertFiles& files) {
    Behaviour behaviour;
    behaviour.tls12_only = GetParam();
    return GatewayTlsTest::StartPeer(files, behaviour);
  }
};

INSTANTIATE_TEST_SUITE_P(Tls, GatewayResumptionTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls12" : "Tls13"; });

TEST_P(GatewayResumptionTest, TheNextConnectsToTheSameHostAndPortResume) {
  auto peer = StartPeer(good_);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    CGatewaySslClient client(provider_->GetCredential(), cancel_);
    // A full exchange is needed, not just a connect: TLS 1.3 tickets come after the handshake, and
    // the client takes them in while it reads the reply.
    ASSERT_TRUE(Exchange(*peer, client, "a=1")) << client.GetSocketErrorText();
    EXPECT_EQ(client.IsResumed(), i > 0) << "the certificate check passed on it too";
    EXPECT_EQ(peer->resumed(), i);
  }
  // Resumed handshakes are counted too: one full and three resumed make four. The first client had
  // no session to offer, hence three offers.
  EXPECT_EQ(peer->handshakes(), 4);
  EXPECT_EQ(peer->sessions_offered(), 3);
}

TEST_P(GatewayResumptionTest, TwoConnectsAtOnceBothResume) {
  auto peer = StartPeer(good_);
  {
    // This client fills the cache and is destroyed at the end of the block, before the other two
    // connect.
    CGatewaySslClient first(provider_->GetCredential(), cancel_);
    ASSERT_TRUE(Exchange(*peer, first, "a=1")) << first.GetSocketErrorText();
  }
  CGatewaySslClient a(provider_->GetCredential(), cancel_);
  CGatewaySslClient b(provider_->GetCredential(), cancel_);
  // The first of the pair is still connected when the second starts, so the second cannot count on
  // anything that is handed back only at disconnect.
  ASSERT_TRUE(a.Connect("localhost", peer->port(), 3000));
  ASSERT_TRUE(b.Connect("localhost", peer->port(), 3000));
  // TLS 1.3 tickets are used once each: the server sent two. A resumed TLS
  // 1.2 session goes back to the cache.
  EXPECT_TRUE(a.IsResumed());
  EXPECT_TRUE(b.IsResumed());
}

TEST_P(GatewayResumptionTest, NoSessionIsOfferedOnceItsCertificateRunsOut) {
  // The leaf runs out within the session lifetime; sessions resumed from it
  // carry its end on.
  auto peer = StartPeer(ca_->IssueLeaf("r-short", {.valid_for_seconds = 1800}));
  auto now = TlsSessionCache::Clock::now();
  // Only the cache's clock is replaced, and it moves only when the test adds to now. The
  // certificate check does not use it, so the full handshakes still succeed after the leaf's end
  // has passed on the cache's clock.
  provider_->GetCredential()->sessions.SetClockForTesting([&now] { return now; });
  struct Step {
    std::chrono::seconds later;
    bool resumed;
  };
  // With a leaf valid for 1800 seconds, the steps fall at 0, 1700, 1900 and 1900. The second still
  // has 100 seconds left and resumes; the third is past the end and makes a full handshake, and
  // the session this leaves serves the fourth.
  const Step steps[] = {{std::chrono::seconds(0), false},
                        {std::chrono::seconds(1700), true},
                        {std::chrono::seconds(200), false},
                        {std::chrono::seconds(0), true}};
  for (const Step& step : steps) {
    now += step.later;
    CGatewaySslClient client(provider_->GetCredential(), cancel_);
    ASSERT_TRUE(Exchange(*peer, client, "a=1")) << client.GetSocketErrorText();
    EXPECT_EQ(client.IsResumed(), step.resumed);
  }
  // The two offers belong to the second and fourth steps. In the third the old session was held
  // back by the client, not offered and turned down by the peer.
  EXPECT_EQ(peer->sessions_offered(), 2);
}

TEST_P(GatewayResumptionTest, AHandshakeWhoseCertificateFailedIsNeverResumed) {
  auto peer = StartPeer(ca_->IssueLeaf("r-other-name", {.name = "other.example"}));
  // The second round is the one that would offer a session if the first had left one behind.
  for (int i = 0; i < 2; ++i) {
    CGatewaySslClient client(provider_->GetCredential(), cancel_);
    EXPECT_FALSE(client.Connect("localhost", peer->port(), 3000));
    EXPECT_EQ(client.GetSocketErrorCode(), kTlsPolicyError);
    EXPECT_EQ(Kept(peer->port()), 0u);
  }
  // The client gives up on the certificate while the peer may still be finishing its side. Without
  // this wait, the zero below could merely mean that the peer had not counted yet.
  ASSERT_TRUE(WaitForHandshakes(*peer, 2));
  EXPECT_EQ(peer->sessions_offered(), 0);
}

TEST_P(GatewayResumptionTest, AFailedConnectForgetsTheSessionsOfItsHostAndPort) {
  auto peer = StartPeer(good_);
  // Kept apart from the peer, because the number is needed after that peer has been stopped and
  // replaced.
  const int port = peer->port();
  auto other = StartPeer(good_);
  for (TlsGatewayPeer* p : {peer.get(), other.get()}) {
    CGatewaySslClient client(provider_->GetCredential(), cancel_);
    ASSERT_TRUE(Exchange(*p, client, "a=1")) << client.GetSocketErrorText();
  }
  ASSERT_GT(Kept(port), 0u);
  // With the listener gone the next connect fails, and that failure must clear the entries for
  // this port alone.
  peer->Stop();
  {
    CGatewaySslClient client(provider_->GetCredential(), cancel_);
    EXPECT_FALSE(client.Connect("localhost", port, 3000));
  }
  EXPECT_EQ(Kept(port), 0u);
  EXPECT_GT(Kept(other->port()), 0u) << "another port keeps its sessions";
  // The same gateway back on its port: nothing is offered to it.
  peer = std::make_unique<TlsGatewayPeer>(good_.cert, good_.key);
  Behaviour behaviour;
  behaviour.tls12_only = GetParam();
  peer->SetBehaviour(behaviour);
  // The same port is required: sessions are kept by host and port, so a peer on a new port would
  // be offered nothing in any case. StartPeer takes no port, which is why this one is set up by
  // hand.
  ASSERT_TRUE(peer->Start(port));
  CGatewaySslClient client(provider_->GetCredential(), cancel_);
  ASSERT_TRUE(Exchange(*peer, client, "a=1")) << client.GetSocketErrorText();
  EXPECT_EQ(peer->sessions_offered(), 0);
}

TEST_P(GatewayResumptionTest, ASessionPastItsLifetimeIsNotOffered) {
  auto peer = StartPeer(good_);
  auto now = TlsSessionCache::Clock::now();
  provider_->GetCredential()->sessions.SetClockForTesting([&now] { return now; });
  {
    CGatewaySslClient client(provider_->GetCredential(), cancel_);
    ASSERT_TRUE(Exchange(*peer, client, "a=1")) << client.GetSocketErrorText();
  }
  // Moves the clock by exactly the lifetime, so the limit itself counts as expired.
  now += TlsSessionCache::kLifetime;
  CGatewaySslClient client(provider_->GetCredential(), cancel_);
  ASSERT_TRUE(Exchange(*peer, client, "a=1")) << client.GetSocketErrorText();
  EXPECT_FALSE(client.IsResumed());
  // Zero offers shows that the client held the session back, which a failed resumption alone would
  // not prove.
  EXPECT_EQ(peer->sessions_offered(), 0);
}

}  // namespace
}  // namespace kvt

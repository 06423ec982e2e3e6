/*
 * Runs a real CBluePayInterface, with its processing thread and workers, against TLS peers on the
 * loopback address. A test puts records straight into g_RequestQueue, starts the interface and
 * polls the queue until a record reaches its end state, then compares it with what the peer saw.
 * The settings store, the queue, the shutdown event, the endpoint list and the TLS provider are
 * process-wide, so the fixture sets the per-test ones anew before each test and points both
 * endpoints at a fresh peer. Timing is steered by shortened options, by peers that hold, delay or
 * withhold replies, and by a ticket list that can stop a worker just before it gives its ticket
 * back.
 */
#include "gateway/gateway_interface.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto_service.h"
#include "core/log.h"
#include "core/params.h"
#include "core/settings_store.h"
#include "gateway/gateway_endpoints.h"
#include "net/address_book.h"
#include "net/sspi_provider.h"
#include "tests/peers/lane_crypto.h"
#include "tests/peers/tls_gateway_peer.h"
#include "tests/support/crypto_fixture.h"
#include "tests/support/free_port.h"
#include "tests/support/settings_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "transactions/gateway_reply.h"
#include "transactions/intake.h"
#include "transactions/stores.h"

namespace kvt {
namespace {

using gateway_peer::Behaviour;
using gateway_peer::TlsGatewayPeer;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// SetUp stores these two as parameters and StartPeer gives the same values to the peer, so both
// ends of an exchange agree on them.
constexpr char kMerchant[] = "100200300400";
constexpr char kSecret[] = "SECRETKEY0123456789ABCDEFGHIJKLM";

// A string of its own because a hex escape takes in every hex digit that follows: written in one
// literal with ClientID, the C would become part of the escape.
const std::string FS = "\x1C";

// Notices arrive on worker threads while the test thread reads, so both sides take mu_ and
// events() hands out a copy.
class RecordingTraffic : public CTrafficNotices {
 public:
  void PostTrafficSent() override { Add("sent"); }
  void PostTrafficReceived() override { Add("received"); }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }

 private:
  void Add(const char* what) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(what);
  }
  std::mutex mu_;
  std::vector<std::string> events_;
};

// A test's gateway is a local of the test body, so its destructor has stopped the thread and
// joined the workers before the fixture's peer_ and traffic_ go.
class GatewayInterfaceTest : public ::testing::Test {
 protected:
  // The certificates are issued once for the suite. The provider gets the test CA's file, so that
  // a peer with a leaf from this CA fails verification only for another reason, such as its name.
  static void SetUpTestSuite() {
    dir_ = new testing_support::TempDir;
    ca_ = new testing_support::TestCa(dir_->path());
    good_ = ca_->IssueLeaf("good", {});
    g_SspiProvider.SetCaFile(ca_->ca_file());
    ASSERT_TRUE(g_SspiProvider.StartSspi());
  }
  // In reverse order of creation, as ca_ was built on the path of dir_.
  static void TearDownTestSuite() {
    g_SspiProvider.StopSspi();
    delete ca_;
    delete dir_;
  }

  void SetUp() override {
    // An "N" for the start-up test means that StartInterface makes one connection to the peer
    // before any request does. A connect time-out of "3" becomes 3000 ms.
    testing_support::UseTestParams({{kParamMerchantId, kMerchant},
                                    {kParamSecretKey, kSecret},
                                    {kParamDoNotConnectOnStartup, "N"},
                                    {kParamIpConnectTimeout, "3"}});
    // Records left by the test before would be dispatched again or abort this test's requests, and
    // the stop that ended that test left the shutdown event set.
    g_RequestQueue.ClearQueue();
    g_ShutdownEvent.Reset();
    peer_ = StartPeer({});
    UsePorts(peer_->port(), peer_->port());
  }

  // Port 0 leaves the choice to the peer, so callers ask port() afterwards; a fixed port brings a
  // peer back where an earlier one listened. The start is checked with EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  std::unique_ptr<TlsGatewayPeer> StartPeer(Behaviour behaviour, int port = 0) {
    behaviour.merchant_id = kMerchant;
    behaviour.secret_key = kSecret;
    auto peer = std::make_unique<TlsGatewayPeer>(good_.cert, good_.key);
    peer->SetBehaviour(behaviour);
    EXPECT_TRUE(peer->Start(port));
    return peer;
  }

  // The merchant and a short connect time-out, and no connect test at start.
  static void UseParamsWithoutStartUpTest() {
    testing_support::UseTestParams({{kParamMerchantId, kMerchant},
                                    {kParamSecretKey, kSecret},
                                    {kParamDoNotConnectOnStartup, "Y"},
                                    {kParamIpConnectTimeout, "3"}});
  }

  // Both host names are localhost, so only the port tells the endpoints apart. With equal ports
  // the second connect attempt reaches the same peer as the first.
  static void UsePorts(int primary, int backup) {
    g_GatewayEndpoints.SetEndpoints(CGatewayEndpoint("localhost", std::to_string(primary)),
                                    CGatewayEndpoint("localhost", std::to_string(backup)));
  }

  // Only the reply budget and the stop step are shortened: the stop wait stays at 20000 ms and the
  // cycle at 50 ms unless a test changes them. The smaller step lets a stop see the last returned
  // ticket after about 20 ms instead of 500.
  CBluePayInterface::Options FastOptions() {
    CBluePayInterface::Options options;
    options.traffic = traffic_;
    options.reply_budget_ms = 2000;
    options.stop_step_ms = 20;
    return options;
  }

  // A keyed credit sale as the lane's connection queues it.
  static CTransaction KeyedSale(const std::string& label, const std::string& invoice = "INV1") {
    // DispatchPass takes only records that are both parsed and queued; the label is what AbortPass
    // compares.
    CTransaction tran;
    tran.TStream = "Transaction";
    tran.TranCode = kTranCreditSale;
    tran.IntakeState = kIntakeParsed;
    tran.ProcessingState = kProcQueued;
    tran.ClientLabel = label;
    tran.MerchantID = kMerchant;
    tran.InvoiceNo = invoice;
    tran.AcctNo = "4111111111111111";
    tran.ExpDate = "1229";
    tran.Total = "100";
    tran.Purchase = "100";
    tran.CardType = "VISA";
    return tran;
  }

  // The sequence number is read after Enqueue, from the same record that was passed in.
  static int32_t Queue(CTransaction tran) {
    g_RequestQueue.Enqueue(tran);
    return tran.SequenceNumber;
  }

  // Gives a copy and leaves the record in the queue, so the same number can be asked for
  // repeatedly. An unknown number gives a default record.
  static CTransaction Get(int32_t seq) {
    std::list<CTransaction> out;
    int32_t seqs[] = {seq};
    g_RequestQueue.CollectBySeq(seqs, out);
    return out.empty() ? CTransaction() : out.front();
  }

  // Waits until the record's processing state is `state`.
  static bool WaitForState(int32_t seq, int32_t state, milliseconds timeout = milliseconds(10000)) {
    // Polling every 5 ms can miss a state that a record only passes through, so wait only for
    // states in which it comes to rest, such as kProcReplyIn or kProcCancelled, not
    // kProcDispatched.
    auto until = steady_clock::now() + timeout;
    while (steady_clock::now() < until) {
      if (Get(seq).ProcessingState == state) return true;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
  }

  // Pointers, so that the suite's hooks decide when the directory and the CA are made and removed,
  // not static initialization.
  static testing_support::TempDir* dir_;
  static testing_support::TestCa* ca_;
  static testing_support::TestCertFiles good_;
  // Shared with the options and with each worker's context, which may outlast a stop.
  std::shared_ptr<RecordingTraffic> traffic_ = std::make_shared<RecordingTraffic>();
  // Assigning a new peer starts it before the old one is destroyed, so the port changes and
  // UsePorts has to follow.
  std::unique_ptr<TlsGatewayPeer> peer_;
};

testing_support::TempDir* GatewayInterfaceTest::dir_ = nullptr;
testing_support::TestCa* GatewayInterfaceTest::ca_ = nullptr;
testing_support::TestCertFiles GatewayInterfaceTest::good_;

// Follows one sale the whole way: encrypted lane text, parsed record, gateway form, redirect text
// and the encrypted answer for the lane.
TEST_F(GatewayInterfaceTest, KeyedSaleFromTheLaneReachesTheGatewayAndBack) {
  testing_support::ScopedTestCrypto crypto;
  ASSERT_TRUE(crypto.started());
  lane_peer::LaneCrypto lane;
  ASSERT_TRUE(lane.SetServerPublicKeyText(g_CryptoService.GetPublicKeyText()));
  ASSERT_TRUE(lane.NewSessionKey());
  const std::string body = "TStream=Transaction" + FS + "MerchantID=lane" + FS + "ClientID=7" + FS +
                           "TranType=Credit" + FS + "InvoiceNo=INV77" + FS + "RefNo=R1" + FS +
                           "TranCode=Sale" + FS + "AcctNo=4111111111111111" + FS + "ExpDate=1229" +
                           FS + "Purchase=12.34";
  CTransaction tran;
  tran.ListeningPort = kCreditListeningPort;
  tran.ClientLabel = "127.0.0.1:0001";
  ParseRequest(&tran,
               "trace" + FS + "200\x02\x11" + lane.BlobHex() + "\x12" + lane.EncryptToHex(body));
  ASSERT_EQ(tran.IntakeState, kIntakeParsed) << tran.ReturnCode;
  // Set here in place of the lane's connection; ForDispatch would pass over the record otherwise.
  tran.ProcessingState = kProcQueued;
  const int32_t seq = Queue(tran);

  std::mutex mu;
  std::vector<std::string> lines;
  // Log lines come from the processing thread and the worker as well, hence the lock. The tap
  // refers to locals of this test, so it is taken off before they go, but only after the stop,
  // when the worker's lines are in.
  SetLogTapForTesting([&](const std::string& line) {
    std::lock_guard<std::mutex> lock(mu);
    lines.push_back(line);
  });
  CBluePayInterface gateway(FastOptions());
  ASSERT_TRUE(gateway.StartInterface()) << gateway.GetLastErrorText();
  ASSERT_TRUE(WaitForState(seq, kProcReplyIn));
  gateway.StopInterface();
  SetLogTapForTesting(nullptr);
  {
    // The gateway's reply never reaches the log.
    std::lock_guard<std::mutex> lock(mu);
    // The start-up connect test logs no response, so the single sale accounts for the one line
    // expected.
    int responses = 0;
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find("secure.gateway.test"), std::string::npos) << line;
      if (line.find("RESPONSE from BluePay ->[{Truncated}] for 127.0.0.1:0001") !=
          std::string::npos) {
        ++responses;
      }
    }
    EXPECT_EQ(responses, 1);
  }

  CTransaction done = Get(seq);
  // Position 0 means that the redirect text starts with this address, not merely that it contains
  // it.
  EXPECT_EQ(done.HostReply.RawReply.find("https://secure.gateway.test/"), 0u);
  // The start-up test also connected to this peer but posted nothing, so only the sale counts as a
  // request.
  ASSERT_EQ(peer_->requests().size(), 1u);
  const gateway_peer::SeenRequest seen = peer_->requests()[0];
  EXPECT_EQ(seen.problem, "");
  EXPECT_EQ(seen.fields.at("AMOUNT"), "12.34");
  EXPECT_EQ(seen.fields.at("INVOICE_ID"), "INV77");
  // The lane sent MerchantID=lane; what reaches the gateway is the stored parameter.
  EXPECT_EQ(seen.fields.at("MERCHANT"), kMerchant);
  EXPECT_EQ(traffic_->events(), (std::vector<std::string>{"sent", "received"}));
  // The worker keeps only the raw redirect text. The approval and the authorization code are
  // filled in by this call, which the test makes itself.
  ParseHostReply(done);
  EXPECT_TRUE(done.HostReply.ApprovedFlag);
  EXPECT_EQ(done.HostReply.AuthCode, "OK1234");
  std::string answer;
  const std::string& framed = done.GetResponse();
  ASSERT_GT(framed.size(), 6u);
  // The encrypted hex begins after 5 characters and ends before the last one, so a framed answer
  // of 106 characters carries 100 of hex. A size of 6 or less would leave nothing to decrypt.
  ASSERT_TRUE(lane.DecryptHex(framed.substr(5, framed.size() - 6), &answer));
  EXPECT_NE(answer.find("Approved"), std::string::npos) << answer;
}

// Only an exact "Y" skips the connect test: a lower-case "y" connects just as "N" does.
TEST_F(GatewayInterfaceTest, StartUpConnectTestFollowsParameterSeven) {
  struct Case {
    const char* value;
    int connections;
  };
  for (const Case& c : {Case{"Y", 0}, Case{"y", 1}, Case{"N", 1}}) {
    SCOPED_TRACE(c.value);
    // The set as stored, without the validation of a download (which
    // refuses "y"): what matters is how the interface reads it.
    testing_support::UseTestParams();
    CParamSettings set = g_SettingsStore.GetParams();
    CParamTable table = set.GetParamTable();
    table.SetEntry(kParamDoNotConnectOnStartup,
                   CParamEntry(CParamType("AN2", 0, 1), "DO NOT CONNECT", c.value));
    set.SetParamTable(table);
    ASSERT_TRUE(g_SettingsStore.StoreParams(set));
    // Makes sure the store kept the value as given; a "y" turned into "Y" would make the second
    // case test the wrong thing.
    ASSERT_EQ(g_SettingsStore.GetParamValue(kParamDoNotConnectOnStartup), c.value);
    // A new peer for each case lets its connection count start at zero.
    auto peer = StartPeer({});
    UsePorts(peer->port(), peer->port());
    CBluePayInterface gateway(FastOptions());
    EXPECT_TRUE(gateway.StartInterface());
    // The stop in the round before left the event set, so this also shows that a start clears it.
    EXPECT_FALSE(g_ShutdownEvent.IsSet());
    gateway.StopInterface();
    peer->Stop();
    EXPECT_EQ(peer->connections(), c.connections);
  }
}

TEST_F(GatewayInterfaceTest, FailedStartUpTestNamesBothAttempts) {
  // Nothing listens on these ports, so both connects fail.
  UsePorts(testing_support::FreeLoopbackPort(), testing_support::FreeLoopbackPort());
  int waits = 0;
  CBluePayInterface::Options options = FastOptions();
  options.wait_for_events = [&](int count, platform::Event* const* events) {
    ++waits;
    EXPECT_EQ(count, 3);
    // The order of the events is part of the contract with StartInterface: 0 is failed, 1 is
    // running, 2 is stop. Here the failed event ends the wait with 0.
    return platform::Event::WaitAny({events[0], events[1], events[2]});
  };
  CBluePayInterface gateway(options);
  EXPECT_FALSE(gateway.StartInterface());
  EXPECT_EQ(waits, 1);
  // One line for each attempt; a worker's error, by contrast, carries only the text of its last
  // attempt.
  EXPECT_EQ(gateway.GetLastErrorText(),
            "Failed to Connect to BluePay!\nSocket Error Trying to Connect BluePay Error 3006\n"
            "Socket Error Trying to Connect BluePay Error 3006");
  // A failed start goes through StopInterface, which sets the event.
  EXPECT_TRUE(g_ShutdownEvent.IsSet());
}

// The peer's certificate comes from the accepted CA but carries another name, so the start would
// succeed only if the "N" switched verification off.
TEST_F(GatewayInterfaceTest, DoNotVerifySettingOnlyWarns) {
  testing_support::UseTestParams({{kParamVerifySslCertificate, "N"},
                                  {kParamDoNotConnectOnStartup, "N"},
                                  {kParamIpConnectTimeout, "3"}});
  std::mutex mu;
  std::vector<std::string> lines;
  SetLogTapForTesting([&](const std::string& line) {
    std::lock_guard<std::mutex> lock(mu);
    lines.push_back(line);
  });
  testing_support::LeafOptions other_name;
  other_name.name = "other.example";
  // Built directly because StartPeer uses the good leaf.
  auto wrong = std::make_unique<TlsGatewayPeer>(ca_->IssueLeaf("wrong", other_name).cert,
                                                dir_->File("wrong.key"));
  ASSERT_TRUE(wrong->Start());
  UsePorts(wrong->port(), wrong->port());
  CBluePayInterface gateway(FastOptions());
  EXPECT_FALSE(gateway.StartInterface());
  SetLogTapForTesting(nullptr);
  const std::string mismatch =
      "VerifyCertificateChain Failed (F) - Error = -2146762481 more: SSL Certificate Common Name "
      "Does Not Match.";
  // The same text twice: both endpoints are this peer, and each attempt fails on the name.
  EXPECT_EQ(gateway.GetLastErrorText(),
            "Failed to Connect to BluePay!\n" + mismatch + "\n" + mismatch);
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_FALSE(lines.empty());
  // The warning is logged before the connect test begins, which makes it the first line.
  EXPECT_NE(lines[0].find("VERIFY SSL CERTIFICATE is 'N': setting ignored"), std::string::npos)
      << lines[0];
}

// The wait returns -1 at once, whatever the thread is doing. StartInterface then sets the stop
// event before it joins, so a thread that still reaches its loop leaves it after one cycle.
TEST_F(GatewayInterfaceTest, QuittingWhileStartingStopsTheThread) {
  CBluePayInterface::Options options = FastOptions();
  options.wait_for_events = [](int, platform::Event* const*) { return -1; };
  CBluePayInterface gateway(options);
  EXPECT_FALSE(gateway.StartInterface());
  EXPECT_TRUE(g_ShutdownEvent.IsSet());
}

TEST_F(GatewayInterfaceTest, AbortCancelsOnlyItsOwnConnectionsQueuedRequests) {
  testing_support::UseTestParams({{kParamMerchantId, kMerchant},
                                  {kParamSecretKey, kSecret},
                                  {kParamDoNotConnectOnStartup, "Y"}});
  // The four records are queued before the start, so the first snapshot holds them together.
  const int32_t mine = Queue(KeyedSale("10.0.0.1:0001", "MINE"));
  const int32_t other = Queue(KeyedSale("10.0.0.2:0002", "OTHER"));
  // Already with a worker: an abort comes too late for it.
  CTransaction in_flight = KeyedSale("10.0.0.1:0001", "FLIGHT");
  in_flight.ProcessingState = kProcDispatched;
  const int32_t dispatched = Queue(in_flight);
  CTransaction abort;
  abort.IntakeState = kIntakeAbort;
  abort.ProcessingState = kProcQueued;
  abort.ClientLabel = "10.0.0.1:0001";
  const int32_t abort_seq = Queue(abort);

  CBluePayInterface gateway(FastOptions());
  ASSERT_TRUE(gateway.StartInterface());
  // AbortPass comes before DispatchPass in a cycle, so once this request has its reply the
  // cancelled one and the abort have been settled too.
  ASSERT_TRUE(WaitForState(other, kProcReplyIn));
  EXPECT_EQ(Get(mine).ProcessingState, kProcCancelled);
  EXPECT_EQ(Get(abort_seq).ProcessingState, kProcAnswered);
  EXPECT_EQ(Get(dispatched).ProcessingState, kProcDispatched);
  // Queued after the abort, while the abort is still in the queue.
  const int32_t later = Queue(KeyedSale("10.0.0.1:0001", "LATER"));
  // ForDispatch selects an abort record by its intake state alone, even when it is already
  // answered. As long as it stays in the queue it cancels newly queued requests with the same
  // label in each cycle.
  EXPECT_TRUE(WaitForState(later, kProcCancelled));
  gateway.StopInterface();
  // Neither the cancelled requests nor the one marked as dispatched got to the peer.
  ASSERT_EQ(peer_->requests().size(), 1u);
  EXPECT_EQ(peer_->requests()[0].fields.at("INVOICE_ID"), "OTHER");
}

// A sale the gateway is answering when its lane's abort comes keeps the
// gateway's answer.
TEST_F(GatewayInterfaceTest, AnAbortLeavesARequestAtTheGatewayToItsAnswer) {
  Behaviour held;
  held.hold = true;
  peer_ = StartPeer(held);
  UsePorts(peer_->port(), peer_->port());
  CBluePayInterface::Options options = FastOptions();
  // The reply waits for the test, however long a busy machine takes.
  options.reply_budget_ms = 40000;
  CBluePayInterface gateway(options);
  ASSERT_TRUE(gateway.StartInterface());
  const int32_t sale = Queue(KeyedSale("10.0.0.1:0001", "HELD"));
  // Once the peer has the request, the queue shows the sale as dispatched and the abort can no
  // longer cancel it.
  ASSERT_TRUE(peer_->WaitForRequests(1, milliseconds(10000)));
  CTransaction abort;
  abort.IntakeState = kIntakeAbort;
  abort.ProcessingState = kProcQueued;
  abort.ClientLabel = "10.0.0.1:0001";
  const int32_t abort_seq = Queue(abort);
  ASSERT_TRUE(WaitForState(abort_seq, kProcAnswered));
  // The abort is answered while the sale is still out, so AbortPass has seen this label and left
  // the sale alone.
  EXPECT_EQ(Get(sale).ProcessingState, kProcDispatched);
  peer_->ReleaseHeld();
  ASSERT_TRUE(WaitForState(sale, kProcReplyIn));
  CTransaction done = Get(sale);
  ParseHostReply(done);
  EXPECT_TRUE(done.HostReply.ApprovedFlag);
  gateway.StopInterface();
}

TEST_F(GatewayInterfaceTest, LocalAnswersAndRequestsWithoutAForm) {
  CBluePayInterface gateway(FastOptions());
  ASSERT_TRUE(gateway.StartInterface());
  // Taken after the start because the connect test has already made a connection.
  const int connections_after_start = peer_->connections();

  CTransaction download;
  download.TStream = "Admin";
  download.TranCode = kTranEmvParamDownload;
  download.IntakeState = kIntakeParsed;
  download.ProcessingState = kProcQueued;
  const int32_t download_seq = Queue(download);
  ASSERT_TRUE(WaitForState(download_seq, kProcReplyIn));
  // The test never sets RequestKind. It has to be in the worker's copy, since that copy replaces
  // the queued record.
  EXPECT_EQ(Get(download_seq).RequestKind, kRequestEmvDownload);
  EXPECT_EQ(peer_->connections(), connections_after_start);

  // This worker does connect, as the form is built only after the connection stands; BuildPost
  // then refuses and the exchange ends there.
  CTransaction adjust = KeyedSale("10.0.0.1:0001");
  adjust.TranCode = kTranEmvAdjust;
  const int32_t adjust_seq = Queue(adjust);
  ASSERT_TRUE(WaitForState(adjust_seq, kProcGatewayError));
  EXPECT_EQ(Get(adjust_seq).HostReply.GatewayErrorText, kNoGatewayFormText);
  gateway.StopInterface();
  EXPECT_TRUE(peer_->requests().empty());
  // The sent notice follows a successful BuildPost, and the download returns before any notice, so
  // neither request leaves a trace.
  EXPECT_TRUE(traffic_->events().empty());
}

// The shutdown event alone does not end the processing thread, which waits on the stop event. Its
// passes go on, and with no ticket to be had a queued request gets 4027.
TEST_F(GatewayInterfaceTest, NoTicketWhileShuttingDown) {
  CBluePayInterface gateway(FastOptions());
  ASSERT_TRUE(gateway.StartInterface());
  // The first step of a stop.
  g_ShutdownEvent.Set();
  const int32_t seq = Queue(KeyedSale("10.0.0.1:0001"));
  ASSERT_TRUE(WaitForState(seq, kProcNotDispatched));
  EXPECT_EQ(Get(seq).ReturnCode, kRcShuttingDown);
  gateway.StopInterface();
}

TEST_F(GatewayInterfaceTest, StopWithASilentGatewayThenStartAgain) {
  Behaviour silent;
  silent.silent = true;
  peer_ = StartPeer(silent);
  UsePorts(peer_->port(), peer_->port());
  CBluePayInterface::Options options = FastOptions();
  options.reply_budget_ms = 40000;
  options.stop_step_ms = 500;
  CBluePayInterface gateway(options);
  ASSERT_TRUE(gateway.StartInterface());
  std::vector<int32_t> seqs;
  for (int i = 0; i < 5; ++i) seqs.push_back(Queue(KeyedSale("10.0.0.1:0001")));
  // All five workers must be waiting for a reply before the stop, or some requests would end as
  // not dispatched instead.
  ASSERT_TRUE(peer_->WaitForRequests(5, milliseconds(10000)));
  auto start = steady_clock::now();
  EXPECT_EQ(gateway.StopInterface(), 1);
  // Far from the stop wait and the reply budget.
  EXPECT_LT(steady_clock::now() - start, milliseconds(10000));
  // No waiting is needed here: a worker writes its record back before it returns its ticket, and
  // the stop waited for the tickets.
  for (int32_t seq : seqs) {
    CTransaction t = Get(seq);
    EXPECT_EQ(t.ProcessingState, kProcGatewayError);
    EXPECT_EQ(t.HostReply.GatewayErrorText, "No Response (no Data) from Bluepay");
  }

  peer_ = StartPeer({});
  UsePorts(peer_->port(), peer_->port());
  // The same object is started a second time, so events left set by the stop must not end the new
  // run.
  ASSERT_TRUE(gateway.StartInterface());
  EXPECT_FALSE(g_ShutdownEvent.IsSet());
  EXPECT_TRUE(WaitForState(Queue(KeyedSale("10.0.0.1:0001")), kProcReplyIn));
  gateway.StopInterface();
}

// A ticket list that notes what the queue holds for each record whose worker
// gives its ticket back, and can hold the worker there.
class WatchedTickets : public CWorkerTicketList {
 public:
  // Notes the state of every record in the queue at each release, so one entry per release needs a
  // queue of one record. The base class is called last: while the worker is held, its ticket still
  // counts and the worker is still in flight.
  bool ReleaseTicket(uint32_t ticket) override {
    {
      std::list<CTransaction> all;
      g_RequestQueue.SnapshotAll(all);
      std::unique_lock<std::mutex> lock(mu_);
      for (const CTransaction& t : all) states_at_release_.push_back(t.ProcessingState);
      entered_ = true;
      changed_.notify_all();
      // The wait gives up mu_ while it sleeps, so Hold can still get in to let the worker go.
      changed_.wait(lock, [this] { return !hold_; });
    }
    return CWorkerTicketList::ReleaseTicket(ticket);
  }
  void Hold(bool hold) {
    std::lock_guard<std::mutex> lock(mu_);
    hold_ = hold;
    changed_.notify_all();
  }
  // entered_ is never cleared, so this tells only that some worker has arrived, not how many.
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return entered_; });
  }
  std::vector<int32_t> states_at_release() {
    std::lock_guard<std::mutex> lock(mu_);
    return states_at_release_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool hold_ = false;
  bool entered_ = false;
  std::vector<int32_t> states_at_release_;
};

// An EMV parameter download: a worker without any connection.
CTransaction EmvDownload() {
  CTransaction download;
  download.TStream = "Admin";
  download.TranCode = kTranEmvParamDownload;
  download.IntakeState = kIntakeParsed;
  download.ProcessingState = kProcQueued;
  return download;
}

// Requests the cap kept queued are answered too when the stop comes.
TEST_F(GatewayInterfaceTest, DuringTheStopEachRequestBeyondTheCapGets4027) {
  testing_support::UseTestParams({{kParamDoNotConnectOnStartup, "Y"}});
  auto tickets = std::make_shared<WatchedTickets>();
  tickets->Hold(true);
  CBluePayInterface::Options options = FastOptions();
  options.tickets = tickets;
  options.max_workers = 2;
  CBluePayInterface gateway(options);
  ASSERT_TRUE(gateway.StartInterface());
  Queue(EmvDownload());
  Queue(EmvDownload());
  ASSERT_TRUE(tickets->WaitEntered());
  // WaitEntered proves only the first worker; the cap of 2 is reached when both are in flight.
  auto in_flight = [&] { return gateway.GetWorkersInFlight() == 2; };
  for (auto until = steady_clock::now() + milliseconds(10000);
       !in_flight() && steady_clock::now() < until;) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_TRUE(in_flight());
  std::vector<int32_t> beyond;
  // With both places taken, DispatchPass breaks off at the first of these and they stay queued
  // until the shutdown event lifts the cap check.
  for (int i = 0; i < 5; ++i) beyond.push_back(Queue(EmvDownload()));
  // The stop waits for the two held tickets meanwhile.
  std::thread stop([&] { gateway.StopInterface(); });
  // One pass takes them in queue order.
  EXPECT_TRUE(WaitForState(beyond.back(), kProcNotDispatched));
  for (int32_t seq : beyond) {
    EXPECT_EQ(Get(seq).ProcessingState, kProcNotDispatched);
    EXPECT_EQ(Get(seq).ReturnCode, kRcShuttingDown);
  }
  // Must come before the join. With the workers held, the stop would last its full 20 s, and the
  // destructor would then wait for them without end.
  tickets->Hold(false);
  stop.join();
}

TEST_F(GatewayInterfaceTest, AWorkerWritesBackBeforeItGivesItsTicketBack) {
  testing_support::UseTestParams({{kParamDoNotConnectOnStartup, "Y"}});
  auto tickets = std::make_shared<WatchedTickets>();
  CBluePayInterface::Options options = FastOptions();
  options.tickets = tickets;
  CBluePayInterface gateway(options);
  ASSERT_TRUE(gateway.StartInterface());
  const int32_t seq = Queue(EmvDownload());
  ASSERT_TRUE(tickets->WaitEntered());
  gateway.StopInterface();
  EXPECT_EQ(Get(seq).ProcessingState, kProcReplyIn);
  // The queue holds one record, so one release notes one state. A ticket given back before the
  // write-back would have noted kProcDispatched.
  EXPECT_EQ(tickets->states_at_release(), std::vector<int32_t>{kProcReplyIn})
      << "a stop that finds no tickets must find every result in the queue";
}

TEST_F(GatewayInterfaceTest, TicketsAreClearedAfterTheStopWait) {
  testing_support::UseTestParams({{kParamDoNotConnectOnStartup, "Y"}});
  auto tickets = std::make_shared<WatchedTickets>();
  tickets->Hold(true);
  CBluePayInterface::Options options = FastOptions();
  options.tickets = tickets;
  // Short enough to run out while the worker is held, so that the stop takes the path that clears
  // the tickets.
  options.stop_wait_ms = 300;
  CBluePayInterface gateway(options);
  ASSERT_TRUE(gateway.StartInterface());
  Queue(EmvDownload());
  ASSERT_TRUE(tickets->WaitEntered());
  const auto start = steady_clock::now();
  gateway.StopInterface();
  EXPECT_GE(steady_clock::now() - start, milliseconds(300));
  EXPECT_LT(steady_clock::now() - start, milliseconds(10000));
  // StopInterface does not join workers; that is left to the destructor.
  EXPECT_EQ(gateway.GetWorkersInFlight(), 1) << "the worker still holds its ticket";
  EXPECT_EQ(tickets->GetTicketCount(), 0);
  // Lets the worker finish, as the destructor of gateway joins it on leaving the test.
  tickets->Hold(false);
}

TEST_F(GatewayInterfaceTest, FailoverToTheBackupAndBack) {
  UseParamsWithoutStartUpTest();
  auto primary = StartPeer({});
  auto backup = StartPeer({});
  // The port numbers are kept because the primary is later started again on the same one.
  const int primary_port = primary->port();
  const int backup_port = backup->port();
  UsePorts(primary_port, backup_port);
  primary->Stop();
  CBluePayInterface gateway(FastOptions());
  ASSERT_TRUE(gateway.StartInterface());

  // The connect to the stopped primary fails, which makes the backup active, and the same worker's
  // second attempt succeeds there.
  ASSERT_TRUE(WaitForState(Queue(KeyedSale("a:0001")), kProcReplyIn));
  EXPECT_EQ(backup->requests().size(), 1u);
  EXPECT_EQ(g_GatewayEndpoints.GetCurrentEndpoint().GetPortNumber(), backup_port);

  // The backup goes, the primary is back: the next worker switches again.
  backup->Stop();
  primary = StartPeer({}, primary_port);
  ASSERT_TRUE(WaitForState(Queue(KeyedSale("a:0001")), kProcReplyIn));
  EXPECT_EQ(primary->requests().size(), 1u);
  EXPECT_EQ(g_GatewayEndpoints.GetCurrentEndpoint().GetPortNumber(), primary_port);

  // Both down: two failures leave the first attempt's endpoint active.
  primary->Stop();
  const int32_t seq = Queue(KeyedSale("a:0001"));
  ASSERT_TRUE(WaitForState(seq, kProcGatewayError));
  // The worker reports the failure of its second endpoint as well, which switches the list back to
  // the primary. The record carries only the second attempt's text.
  EXPECT_EQ(Get(seq).HostReply.GatewayErrorText,
            "Socket Error Trying to Connect BluePay Error 3006");
  EXPECT_EQ(g_GatewayEndpoints.GetCurrentEndpoint().GetPortNumber(), primary_port);
  gateway.StopInterface();
}

TEST_F(GatewayInterfaceTest, AFailoverToAnotherPortStartsWithAFullHandshake) {
  UseParamsWithoutStartUpTest();
  auto primary = StartPeer({});
  auto backup = StartPeer({});
  UsePorts(primary->port(), backup->port());
  // Sessions kept from earlier tests would upset the counts below.
  g_SspiProvider.ForgetSessions();
  CBluePayInterface gateway(FastOptions());
  ASSERT_TRUE(gateway.StartInterface());
  // One after the other on purpose: the first sale makes a full handshake and leaves a session,
  // the second resumes it, hence a count of 1.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(WaitForState(Queue(KeyedSale("a:0001")), kProcReplyIn));
  EXPECT_EQ(primary->resumed(), 1);

  primary->Stop();
  ASSERT_TRUE(WaitForState(Queue(KeyedSale("a:0001")), kProcReplyIn));
  EXPECT_EQ(backup->handshakes(), 1);
  // Sessions are kept by host and port. Both hosts are localhost, so the primary's session would
  // be offered here if the port were left out.
  EXPECT_EQ(backup->sessions_offered(), 0);
  ASSERT_TRUE(WaitForState(Queue(KeyedSale("a:0001")), kProcReplyIn));
  EXPECT_EQ(backup->resumed(), 1) << "the backup's own session is resumed";
  gateway.StopInterface();
}

TEST_F(GatewayInterfaceTest, StoppingTheInterfaceDropsTheKeptSessions) {
  UseParamsWithoutStartUpTest();
  g_SspiProvider.ForgetSessions();
  auto kept = [this] {
    return g_SspiProvider.GetCredential()->sessions.Count("localhost", peer_->port());
  };
  CBluePayInterface gateway(FastOptions());
  ASSERT_TRUE(gateway.StartInterface());
  ASSERT_TRUE(WaitForState(Queue(KeyedSale("a:0001")), kProcReplyIn));
  EXPECT_GT(kept(), 0u);
  gateway.StopInterface();
  EXPECT_EQ(kept(), 0u);

  ASSERT_TRUE(gateway.StartInterface());
  ASSERT_TRUE(WaitForState(Queue(KeyedSale("a:0001")), kProcReplyIn));
  // With no start-up test the two sales are the only handshakes, and neither offered a session, as
  // the stop between them dropped what was kept.
  EXPECT_EQ(peer_->handshakes(), 2);
  EXPECT_EQ(peer_->sessions_offered(), 0);
  gateway.StopInterface();
}

// The gateway's address is looked up again after any failed connect (a
// refused handshake too) and after a stop.
TEST_F(GatewayInterfaceTest, TheKeptGatewayAddressGoesWithAFailureOrAStop) {
  UseParamsWithoutStartUpTest();
  // Only receives the result; the test cares whether an entry is found, not which address it
  // holds.
  in_addr address{};
  CBluePayInterface gateway(FastOptions());
  ASSERT_TRUE(gateway.StartInterface());
  ASSERT_TRUE(WaitForState(Queue(KeyedSale("a:0001")), kProcReplyIn));
  EXPECT_TRUE(g_GatewayAddresses.Find("localhost", &address));

  Behaviour old_tls;
  old_tls.tls11_only = true;
  auto refusing = StartPeer(old_tls);
  UsePorts(refusing->port(), refusing->port());
  // Both endpoints are this peer, so both attempts fail in the handshake, after the name was
  // resolved, and the kept address must still go.
  ASSERT_TRUE(WaitForState(Queue(KeyedSale("a:0001")), kProcGatewayError));
  EXPECT_FALSE(g_GatewayAddresses.Find("localhost", &address));

  UsePorts(peer_->port(), peer_->port());
  ASSERT_TRUE(WaitForState(Queue(KeyedSale("a:0001")), kProcReplyIn));
  EXPECT_TRUE(g_GatewayAddresses.Find("localhost", &address));
  gateway.StopInterface();
  EXPECT_FALSE(g_GatewayAddresses.Find("localhost", &address));
}

TEST_F(GatewayInterfaceTest, WorkerCapHoldsWithAThousandQueued) {
  // The program's own time limits: a busy machine slows the exchanges, and
  // one that ran out would end as a gateway error.
  testing_support::UseTestParams({{kParamMerchantId, kMerchant},
                                  {kParamSecretKey, kSecret},
                                  {kParamDoNotConnectOnStartup, "Y"},
                                  {kParamIpConnectTimeout, "30"}});
  Behaviour slow;
  // The delay makes exchanges overlap, so that the cap is really reached for.
  slow.delay_ms = 20;
  peer_ = StartPeer(slow);
  UsePorts(peer_->port(), peer_->port());
  CBluePayInterface::Options options = FastOptions();
  options.reply_budget_ms = 40000;
  options.max_workers = 16;
  CBluePayInterface gateway(options);
  std::vector<int32_t> seqs;
  // Queued before the start, so the first snapshot already holds far more than the cap. If each
  // pass starts 16, the 1000 take 63 passes, a little over 3 s at 50 ms a cycle, well within the
  // 60 s allowed.
  for (int i = 0; i < 1000; ++i) seqs.push_back(Queue(KeyedSale("a:0001")));
  ASSERT_TRUE(gateway.StartInterface());
  int most = 0;
  auto until = steady_clock::now() + milliseconds(60000);
  while (steady_clock::now() < until && peer_->requests_seen() < static_cast<int>(seqs.size())) {
    most = std::max(most, gateway.GetWorkersInFlight());
    std::this_thread::sleep_for(milliseconds(2));
  }
  // The loop above ends when the peer has seen the last request; replies may still be on their
  // way.
  for (int32_t seq : seqs) ASSERT_TRUE(WaitForState(seq, kProcReplyIn));
  gateway.StopInterface();
  // The sampling every 2 ms could miss a short peak, so the peer's own maximum is compared with
  // the cap too.
  EXPECT_LE(most, 16);
  // Without some overlap the upper bound would hold even if requests ran one at a time.
  EXPECT_GT(most, 1);
  // A connection the peer is still closing may outlast its worker.
  EXPECT_LE(peer_->max_answering(), 16);
}

}  // namespace
}  // namespace kvt

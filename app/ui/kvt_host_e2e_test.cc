// The whole program: kvt-host on a virtual X display with a provisioned
// parameter set, the loopback TLS gateway peer and a lane peer. A keyed sale
// goes from the lane through the host to the gateway and back; a screenshot of
// the main window is kept as the test's artefact; SIGTERM stops the host in
// order; the log holds no card number.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/file_slot_medium.h"
#include "core/params.h"
#include "core/settings_store.h"
#include "platform/file_util.h"
#include "tests/peers/lane_session.h"
#include "tests/peers/tls_gateway_peer.h"
#include "tests/support/crypto_fixture.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace {

using testing::HasSubstr;

// Both values go into the gateway peer's behaviour and into the host's stored parameters; the two
// sides have to agree on them.
constexpr char kMerchant[] = "100200300400";
constexpr char kSecret[] = "SECRETKEY0123456789ABCDEFGHIJKLM";

// A missing directory gives an empty text, so the test can poll before the host has written any
// log. Files are joined in readdir's order, which is not by time: search the result for text, not
// for sequence.
std::string ReadLogs(const std::string& dir) {
  std::string all;
  DIR* d = opendir((dir + "/CORVANE_LOGS").c_str());
  if (d == nullptr) return all;
  while (dirent* e = readdir(d)) {
    std::string text;
    if (e->d_name[0] != '.' &&
        platform::ReadWholeFile(dir + "/CORVANE_LOGS/" + e->d_name, &text).ok) {
      all += text;
    }
  }
  closedir(d);
  return all;
}

// Check digit test for card numbers, counted from the right. For 4111111111111111 the eight even
// positions give 8, seven doubled ones give 14 and the doubled 4 gives 8; the sum 30 divides by
// 10, so it passes.
bool Luhn(const std::string& digits) {
  int sum = 0;
  for (size_t i = 0; i < digits.size(); ++i) {
    int d = digits[digits.size() - 1 - i] - '0';
    // Taking 9 off a two-digit product equals adding its digits: 7 becomes 14, then 5.
    if (i % 2 == 1) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
    sum += d;
  }
  return sum % 10 == 0;
}

// This process plays both the gateway and the lane, while the host runs as a child under xvfb-run.
// Everything the host reads has to be on disk before the fork.
TEST(KvtHostEndToEndTest, KeyedSaleThroughTheWholeProgram) {
  testing_support::TempDir dir;
  testing_support::TestCa ca(dir.path());
  const testing_support::TestCertFiles leaf = ca.IssueLeaf("gateway", {});
  gateway_peer::TlsGatewayPeer gateway(leaf.cert, leaf.key);
  gateway_peer::Behaviour behaviour;
  behaviour.merchant_id = kMerchant;
  behaviour.secret_key = kSecret;
  gateway.SetBehaviour(behaviour);
  ASSERT_TRUE(gateway.Start());
  const int lane_port = testing_support::FreeLoopbackPort();

  std::string config;
  for (const auto& [name, value] : testing_support::TestCryptoSettings(1024)) {
    config += name + "=" + value + "\n";
  }
  config += "gateway_host=localhost\ngateway_port=" + std::to_string(gateway.port()) +
            "\nca_file=" + ca.ca_file() + "\nclient_port=" + std::to_string(lane_port) + "\n";
  testing_support::WriteTestFile(dir.File("kvt-host.conf"), config);

  // The provisioned parameter set, in the host's data directory.
  ASSERT_EQ(mkdir(dir.File("data").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.File("run").c_str(), 0700), 0);
  // This is the test process's own store, pointed at a file in the directory that the child gets
  // as KVT_DATA_DIR. The host shares nothing with it but that file.
  kvt::g_SettingsStore.SetMedium(
      std::make_unique<kvt::CFileSlotMedium>(dir.File("data/merchant-params")));
  ASSERT_TRUE(kvt::g_SettingsStore.LoadParams());
  kvt::CParamSettings set;
  set.SetDefaults();
  ASSERT_TRUE(set.SetParamValue(kvt::kParamMerchantId, kMerchant));
  ASSERT_TRUE(set.SetParamValue(kvt::kParamSecretKey, kSecret));
  ASSERT_TRUE(kvt::g_SettingsStore.StoreParams(set));

  const std::string display_file = dir.File("display");
  const pid_t pid = fork();
  if (pid == 0) {
    // The logs are looked for under this directory, so the host has to run in it. The child leaves
    // with _exit, which skips the exit handlers and buffers copied from the test process.
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    // An inherited platform choice, such as offscreen, would keep the window off the virtual
    // display.
    unsetenv("QT_QPA_PLATFORM");
    setenv("XDG_RUNTIME_DIR", dir.File("run").c_str(), 1);
    setenv("KVT_DATA_DIR", dir.File("data").c_str(), 1);
    setenv("KVT_HOST_CONFIG", dir.File("kvt-host.conf").c_str(), 1);
    // The shell's pid becomes the host's with exec.
    const std::string script = "echo \"$DISPLAY\" > '" + display_file + "'; echo $$ > '" +
                               dir.File("host.pid") + "'; exec \"$0\"";
    // The first argument after a bash -c script becomes $0, so the script's exec starts
    // KVT_HOST_BINARY, under the pid just written to host.pid.
    execlp("xvfb-run", "xvfb-run", "-a", "-f", dir.File("xauth").c_str(), "-s",
           "-screen 0 1024x768x24", "bash", "-c", script.c_str(), KVT_HOST_BINARY,
           static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  const std::string started =
      "TCP/IP Server (" + std::to_string(lane_port) + ") initialized successfully.";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The log line is the sign that the lane port is open. After the deadline the loop just ends,
  // and the assertion below it fails with the log's text.
  while (ReadLogs(dir.path()).find(started) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_THAT(ReadLogs(dir.path()), HasSubstr(started));

  lane_peer::LaneSession lane;
  ASSERT_TRUE(lane.Connect(lane_port));
  ASSERT_TRUE(lane.ReadGreeting());
  lane_peer::LoginPlan login;
  login.phrase = testing_support::kTestLoginPhrase;
  lane_peer::CmdResult answer;
  ASSERT_TRUE(lane.Login(login, &answer));
  ASSERT_EQ(answer.code, 2000);
  const std::vector<std::string> sale = {
      "TStream=Transaction", "MerchantID=" + std::string(kMerchant),
      "ClientID=7",          "TranType=Credit",
      "InvoiceNo=E2E1",      "RefNo=R1",
      "TranCode=Sale",       "AcctNo=4111111111111111",
      "ExpDate=1229",        "Purchase=1.00"};
  ASSERT_TRUE(lane.SendRaw(lane.BuildRequest("e2e", lane_peer::JoinPairs(sale))));
  lane_peer::CmdResult ack;
  ASSERT_TRUE(lane.ReadCmd(&ack));
  // A search with rfind from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(ack.text.rfind("Queued:", 0), 0u) << ack.text;
  lane_peer::HostFrame frame;
  ASSERT_TRUE(lane.ReadFrame(&frame, 20000));
  ASSERT_EQ(frame.flag, '2');
  std::string plain;
  ASSERT_TRUE(lane.Decrypt(frame, &plain));
  lane_peer::CmdResult result;
  ASSERT_TRUE(lane_peer::ParseCmdResponse(plain, &result)) << plain;
  EXPECT_EQ(result.status, "Approved") << plain;
  // Exactly one request: a sale sent twice would fail here even though the lane saw an approval.
  ASSERT_EQ(gateway.requests().size(), 1u);
  EXPECT_EQ(gateway.requests()[0].problem, "");

  // The window with its two traffic lines.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  std::string display;
  // The shell's echo ends the file with a newline, which would otherwise land inside the quoted
  // DISPLAY value of the command.
  platform::ReadWholeFile(display_file, &display);
  while (!display.empty() && display.back() == '\n') display.pop_back();
  const std::string artefacts = std::string(KVT_ARTEFACT_DIR);
  mkdir(artefacts.c_str(), 0755);
  // The authority file is the one given to xvfb-run with -f; a client without its cookie would be
  // turned away by the display.
  const std::string shot = "XAUTHORITY='" + dir.File("xauth") + "' DISPLAY='" + display +
                           "' QT_QPA_PLATFORM=xcb " KVT_SCREEN_GRAB " '" + artefacts +
                           "/kvt-host-sale.png'";
  EXPECT_EQ(std::system(shot.c_str()), 0) << shot;

  // SIGTERM: the orderly stop of File > Exit.
  const auto stop_start = std::chrono::steady_clock::now();
  std::string host_pid;
  ASSERT_TRUE(platform::ReadWholeFile(dir.File("host.pid"), &host_pid).ok);
  // The signal goes to the host itself. The forked pid belongs to xvfb-run, which is only waited
  // for.
  ASSERT_EQ(kill(static_cast<pid_t>(std::stol(host_pid)), SIGTERM), 0);
  int status = 0;
  // Waits longer than the 30 seconds allowed below, so a stop that takes 35 seconds is still
  // reaped and then reported as too slow.
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  bool ended = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(ended);  // xvfb-run ends when the host has ended
  // xvfb-run passes on the exit status of its command, so 0 here means the host itself ended with
  // 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_LT(std::chrono::steady_clock::now() - stop_start, std::chrono::seconds(30));
  const std::string log = ReadLogs(dir.path());
  EXPECT_THAT(log, HasSubstr("Interfaces Stopped."));
  EXPECT_THAT(log, HasSubstr("Server Shutdown . . ."));
  // No card number anywhere in the log.
  std::smatch m;
  std::string rest = log;
  // Long digit runs are only candidates, since other numbers can be as long; Luhn picks out those
  // that could be cards. The suffix becomes a new string before rest is overwritten, which matters
  // because m points into rest.
  while (std::regex_search(rest, m, std::regex("[0-9]{13,19}"))) {
    EXPECT_FALSE(Luhn(m.str())) << "card number in the log: " << m.str();
    rest = m.suffix();
  }
  gateway.Stop();
}

}  // namespace

// Load New Parameters: the download on its worker thread with the Please-Wait
// box, the Try Again loop, the lane file emptied after a success (with the
// shutdown event of stopped interfaces set), and the restart of the interfaces
// that the press asks for when the dialog closes. The success runs against the
// deployment-service peer over TLS with the options the program builds from
// its configuration.
#include "app/ui/setup_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell/app_test_support.h"
#include "app/shell/message_box.h"
#include "app/shell/pumping.h"
#include "app/ui/dialog_test_support.h"
#include "app/ui/main_frame.h"
#include "app/ui/please_wait_dlg.h"
#include "app/ui/qt_test_support.h"
#include "core/constants.h"
#include "core/params.h"
#include "core/settings_store.h"
#include "net/sspi_provider.h"
#include "platform/file_util.h"
#include "platform/host_config.h"
#include "platform/installation_id.h"
#include "provisioning/provision_client.h"
#include "tests/peers/deploy_service.h"
#include "tests/support/crypto_fixture.h"
#include "tests/support/scripted_provision_channel.h"
#include "tests/support/settings_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "transactions/stores.h"

namespace kvt {
namespace {

using testing_support::PumpUntil;
using testing_support::QtPump;

constexpr char kOldSecret[] = "old secret";

const std::string kRefusedQuestion =
    "Parameter Load Failed - Socket Error Trying to Connect BluePay Error 10061\r\n\r\n  Try "
    "Again?";

class SetupDownloadTest : public testing::Test {
 protected:
  // Builds the state that a failed download must leave alone: a stored set with a known merchant
  // id, and a lane file with one line. The pump, the shutdown event and the settings store are
  // shared by the whole process, so each test puts them into a known state before it starts.
  void SetUp() override {
    testing_support::EnsureQtApplication();
    SetEventPump(&pump_);
    g_ShutdownEvent.Reset();
    testing_support::UseTestParams();
    CParamSettings old = g_SettingsStore.GetParams();
    ASSERT_TRUE(old.SetParamValue(kParamMerchantId, "OLDMERCHANT1"));
    ASSERT_TRUE(old.SetParamValue(kParamSecretKey, kOldSecret));
    ASSERT_TRUE(old.SetParamValue(kParamLaneIds, "1$2"));
    ASSERT_TRUE(g_SettingsStore.StoreParams(old));
    before_ = g_SettingsStore.GetParams().ToStorageText();
    lane_file_ = dir_.File("LanesInfo.dat");
    testing_support::WriteTestFile(lane_file_, lane_lines_);
  }
  void TearDown() override {
    g_ShutdownEvent.Reset();
    // The pump is a member of the fixture and is about to be destroyed, so the global pointer to
    // it must not remain.
    SetEventPump(nullptr);
  }

  // Options whose clients can never reach the service.
  CSetupDlg::Options RefusedOptions() {
    CSetupDlg::Options options;
    options.lane_file = lane_file_;
    // The lambda works on the fixture's counter and record, so the fixture must outlive a dialog
    // made with these options. Each client gets a channel of its own, but the channels share one
    // record, which lets a test count the connects after the client is gone.
    options.make_client = [this](const platform::Event&, std::string*) {
      ++clients_made_;
      auto channel = std::make_unique<testing_support::ScriptedProvisionChannel>(channel_);
      channel->connect_ok = false;  // a deployment service that cannot be reached
      return std::make_unique<CProvisionClient>(std::move(channel), CProvisionClient::Options{});
    };
    return options;
  }

  std::string ReadLaneFile() {
    std::string contents;
    // EXPECT and not ASSERT, because a failed ASSERT returns without a value and this function
    // returns a string. A file that cannot be read fails the test and does not pass as an empty
    // one.
    EXPECT_TRUE(platform::ReadWholeFile(lane_file_, &contents).ok);
    return contents;
  }

  // Nothing was stored and the descriptions stay.
  void ExpectUnchanged() {
    EXPECT_EQ(g_SettingsStore.GetParams().ToStorageText(), before_);
    EXPECT_EQ(ReadLaneFile(), lane_lines_);
  }

  QtPump pump_;
  testing_support::TempDir dir_;
  testing_support::ScriptedOperator operator_;
  std::string lane_file_;
  const std::string lane_lines_ = std::string("1") + kFs + "front\r\n";
  std::string before_;
  std::shared_ptr<testing_support::ChannelRecord> channel_ =
      std::make_shared<testing_support::ChannelRecord>();
  int clients_made_ = 0;
};

// The first failure is answered Yes, which starts another round, and the second No, which ends the
// loop. Two rounds against two hosts give four connects, while clients_made_ stays at 1: the
// client is made once and kept across Try Again.
TEST_F(SetupDownloadTest, TryAgainRetriesWithTheSameClientWhileThePleaseWaitBoxIsUp) {
  CSetupDlg dialog(RefusedOptions());
  dialog.show();
  int checks = 0;
  auto while_open = [&] {
    const CPleaseWaitDlg* wait = testing_support::OpenTopLevel<CPleaseWaitDlg>();
    ASSERT_NE(wait, nullptr);
    EXPECT_EQ(wait->message(), kRetrievingParamsText);
    EXPECT_FALSE(dialog.isEnabled());
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    // Reached only if the Please-Wait box was found, since a failed ASSERT leaves the lambda. A
    // count of 2 after the click therefore shows that the box was up at both questions.
    ++checks;
  };
  operator_.Expect(kIdYes, while_open);
  operator_.Expect(kIdNo, while_open);
  dialog.load_button()->click();

  EXPECT_EQ(checks, 2);
  EXPECT_EQ(operator_.texts(), (std::vector<std::string>{kRefusedQuestion, kRefusedQuestion}));
  EXPECT_EQ(operator_.boxes()[0].type, kMbYesNo | kMbIconQuestion);
  EXPECT_EQ(clients_made_, 1);
  EXPECT_EQ(channel_->connects.size(), 4u);  // primary and secondary, twice
  EXPECT_TRUE(dialog.load_pressed());
  EXPECT_TRUE(dialog.isEnabled());
  EXPECT_EQ(testing_support::OpenTopLevel<CPleaseWaitDlg>(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  ExpectUnchanged();
}

TEST_F(SetupDownloadTest, WorkerThatCannotStartCountsAsAFailedDownload) {
  CSetupDlg::Options options = RefusedOptions();
  // The return type is spelled out because a lambda that just throws would otherwise return void
  // and could not be stored as a function that gives a std::thread. The exception is the one
  // std::thread itself throws when no thread can be had.
  options.start_worker = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  CSetupDlg dialog(std::move(options));
  operator_.Expect(kIdOk);
  operator_.Expect(kIdNo);
  dialog.OnLoadNewParameters();
  // A failed start brings two boxes: the notice, answered OK, and then the usual question. The
  // question's reason is empty, so nothing stands between the dash and the line break.
  EXPECT_EQ(operator_.texts(),
            (std::vector<std::string>{"The Thread could NOT be started.\r\nThis error is FATAL!",
                                      "Parameter Load Failed - \r\n\r\n  Try Again?"}));
  EXPECT_TRUE(channel_->connects.empty());
  EXPECT_TRUE(dialog.load_pressed());
  ExpectUnchanged();
}

TEST_F(SetupDownloadTest, AnInstallationIdThatCannotBeReadFailsTheDownload) {
  testing_support::WriteTestFile(dir_.File(platform::kDevIdFileName), "not an id\n");
  CSetupDlg dialog(SetupOptionsFromConfig(platform::HostConfig::FromValues({}), dir_.path()));
  // Yes asks for a second attempt, which must fail on the same file: the retry may not get past
  // the unusable text by creating a new id.
  operator_.Expect(kIdYes);
  operator_.Expect(kIdNo);
  dialog.OnLoadNewParameters();
  ASSERT_EQ(operator_.texts().size(), 2u);
  for (const std::string& text : operator_.texts()) {
    EXPECT_EQ(text.rfind("Parameter Load Failed - ", 0), 0u) << text;
    EXPECT_NE(text.find(platform::kDevIdFileName), std::string::npos) << text;
  }
  ExpectUnchanged();
}

// The program's dialog against the deployment service over TLS: the new set
// is stored and shown (masked), and the lane descriptions are gone. The
// interfaces are stopped, so the shutdown event is set: the download's
// sockets do not answer to it, and it stays set.
TEST_F(SetupDownloadTest, SuccessStoresTheSetShowsItAndEmptiesTheLaneFile) {
  g_ShutdownEvent.Set();
  testing_support::ScopedTestCrypto crypto;
  ASSERT_TRUE(crypto.started());
  testing_support::TempDir certs;
  testing_support::TestCa ca(certs.path());
  const testing_support::TestCertFiles leaf = ca.IssueLeaf("deploy", {});
  deploy_peer::DeployServicePeer::Tls tls;
  ASSERT_TRUE(platform::ReadWholeFile(leaf.cert, &tls.cert_chain_pem).ok);
  ASSERT_TRUE(platform::ReadWholeFile(leaf.key, &tls.key_pem).ok);
  deploy_peer::DeployServicePeer peer(testing_support::kTestServicePhrase, deploy_peer::Script{},
                                      &tls);
  // Names the CA that issued the peer's certificate before the provider starts, so that the
  // handshake can verify the peer.
  g_SspiProvider.SetCaFile(ca.ca_file());
  ASSERT_TRUE(g_SspiProvider.StartSspi());

  const platform::HostConfig config = platform::HostConfig::FromValues({
      {platform::kCfgDeployHostPrimary, "localhost"},
      {platform::kCfgDeployHostSecondary, "localhost"},
      {platform::kCfgDeployPort, std::to_string(peer.port())},
  });
  // A fresh directory holds no DEVID yet. One is created on the way to the request, and the
  // LoadOrCreateDevId call further down reads it back, so the test can compare it with what the
  // peer received.
  testing_support::TempDir data;
  CSetupDlg::Options options = SetupOptionsFromConfig(config, data.path());
  options.lane_file = lane_file_;
  CSetupDlg dialog(std::move(options));
  dialog.show();
  ASSERT_EQ(dialog.merchant_id_edit()->text().toStdString(), "OLDMERCHANT1");
  operator_.Expect(kIdOk);
  dialog.load_button()->click();
  const deploy_peer::Seen seen = peer.WaitDone();
  g_SspiProvider.StopSspi();

  EXPECT_EQ(operator_.texts(), std::vector<std::string>{kParamsLoadedText});
  const CParamSettings now = g_SettingsStore.GetParams();
  for (const auto& [number, value] : deploy_peer::GoodValues()) {
    EXPECT_EQ(now.GetParamValue(number), value) << number;
  }
  EXPECT_EQ(seen.finals, std::vector<std::string>{"OK"});
  std::string dev_id, error;
  ASSERT_TRUE(platform::LoadOrCreateDevId(data.path(), &dev_id, &error)) << error;
  EXPECT_EQ(seen.request.at("DEVID"), dev_id);
  EXPECT_EQ(seen.request.at("MACHINE_ID"), platform::MachineId(dev_id));

  // The dialog shows the new set.
  const std::string merchant = deploy_peer::GoodValues().at(kParamMerchantId);
  EXPECT_EQ(dialog.merchant_id_edit()->text().toStdString(), merchant);
  EXPECT_EQ(dialog.secret_key_edit()->text().toStdString(),
            std::string(std::string(deploy_peer::kGoodSecretKey).size(), '*'));
  for (const std::string& text : testing_support::WidgetTreeTexts(&dialog)) {
    EXPECT_EQ(text.find(deploy_peer::kGoodSecretKey), std::string::npos) << text;
    EXPECT_EQ(text.find(deploy_peer::kGoodPassword), std::string::npos) << text;
  }
  // ReadLaneFile also expects the read to succeed, so the file must be empty but still there, not
  // deleted.
  EXPECT_EQ(ReadLaneFile(), "");
  EXPECT_TRUE(dialog.load_pressed());
  EXPECT_TRUE(dialog.isEnabled());
  EXPECT_TRUE(g_ShutdownEvent.IsSet());
}

// Setup > Setup Information in the main window: which ways of closing the
// dialog restart the interfaces.
TEST_F(SetupDownloadTest, ClosingTheDialogRestartsTheInterfacesAfterOkOrALoad) {
  // Each row opens the dialog once, presses Load New Parameters if load is set, and then sends the
  // key. The third row is the telling one: the load fails and Esc rejects the dialog, yet the
  // interfaces restart because the button was pressed.
  struct Case {
    const char* name;
    bool load;
    int key;
    bool restarts;
  };
  const std::vector<Case> cases = {{"EscWithoutALoad", false, Qt::Key_Escape, false},
                                   {"EnterIsOk", false, Qt::Key_Return, true},
                                   {"EscAfterAFailedLoad", true, Qt::Key_Escape, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::FakeInterfaces interfaces;
    CMainFrame::Options frame_options;
    frame_options.interfaces = &interfaces;
    frame_options.lane_port = 9321;
    frame_options.timing.drain_step_ms = 1;
    frame_options.timing.drain_grace_ms = 5;
    frame_options.timing.grace_sleep_ms = 1;
    frame_options.setup_dialog = [this](QWidget* parent) {
      return RunSetupDialog(parent, RefusedOptions());
    };
    CMainFrame frame(std::move(frame_options));
    frame.ShowAndStart();
    ASSERT_TRUE(PumpUntil([&] { return frame.view()->StatusTimerRunning(); }));
    // The wait above lets the start get as far as the status timer. Without clearing the log
    // afterwards, calls from this first start could be taken for a restart.
    interfaces.log.calls.clear();

    // An answer is queued just for the row that loads; its No ends the Try Again loop so that the
    // click returns.
    if (c.load) operator_.Expect(kIdNo);
    bool driven = false;
    // Armed before OnSetupInformation, which blocks in the modal dialog, so the lambda runs inside
    // that dialog's event loop. A load click comes back after its question has been answered, so
    // the key reaches a dialog that is enabled again.
    QTimer::singleShot(10, [&] {
      auto* dialog = dynamic_cast<CSetupDlg*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      if (c.load) dialog->load_button()->click();
      QKeyEvent key(QEvent::KeyPress, c.key, Qt::NoModifier);
      QCoreApplication::sendEvent(dialog, &key);
      driven = true;
    });
    frame.OnSetupInformation();
    // Without this, a lambda that left early at its ASSERT could go unnoticed in the row that
    // expects no restart.
    EXPECT_TRUE(driven);
    EXPECT_EQ(interfaces.log.Has("gateway stop"), c.restarts);
    EXPECT_EQ(interfaces.log.Has("gateway start"), c.restarts);
    if (c.load) {
      EXPECT_EQ(operator_.texts().back(), kRefusedQuestion);
    }
  }
}

}  // namespace
}  // namespace kvt

// The application object's start-up and shut-down with a window that records
// its creation, a fake security package and a scripted operator.
#include "app/shell/host_app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/app_test_support.h"
#include "app/shell/instance_lock.h"
#include "app/shell/message_box.h"
#include "core/crypto_service.h"
#include "core/file_slot_medium.h"
#include "core/log.h"
#include "core/params.h"
#include "core/settings_store.h"
#include "platform/host_config.h"
#include "tests/support/crypto_fixture.h"
#include "tests/support/temp_dir.h"

namespace kvt {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Writes into the vector that FakeSecurity and the log tap also fill, so one list holds the order
// of window, security and log events and a test can compare their positions.
class RecordingWindow : public CMainWindowHost {
 public:
  explicit RecordingWindow(std::vector<std::string>* events) : events_(events) {}
  bool CreateMainWindow(const platform::HostConfig&) override {
    // Recorded before the result is returned, so "window created" means that creation was asked
    // for. Its absence proves that start-up ended earlier.
    events_->push_back("window created");
    return create_result;
  }
  void ShowMainWindow() override { events_->push_back("window shown"); }
  bool create_result = true;

 private:
  std::vector<std::string>* const events_;
};

// Shares the event vector with RecordingWindow. StopSspi is recorded even when StartSspi was never
// called, which lets a test see that shut-down stops the package without a start.
class FakeSecurity : public CSecurityPackage {
 public:
  explicit FakeSecurity(std::vector<std::string>* events) : events_(events) {}
  bool StartSspi(const platform::HostConfig&) override {
    events_->push_back("sspi start");
    return start_result;
  }
  void StopSspi() override { events_->push_back("sspi stop"); }
  // StartSspi returns this after recording its event, so a refused start still leaves "sspi start"
  // in the list.
  bool start_result = true;

 private:
  std::vector<std::string>* const events_;
};

// Writes one name=value line for each entry, in the name order of the map: {a:1, b:2} gives
// "a=1\nb=2\n". An empty value still gives its line, "a=", which is a different case from leaving
// the name out.
std::string ConfigText(const std::map<std::string, std::string>& settings =
                           testing_support::TestCryptoSettings(1024)) {
  std::string text;
  for (const auto& [name, value] : settings) text += name + "=" + value + "\n";
  return text;
}

class HostAppTest : public testing::Test {
 public:
  // Leaves a state from which a start succeeds: a private runtime folder and a complete
  // configuration file. The data folder is deliberately not made here, so a plain start has to
  // create it. The log tap holds this fixture's address, so it must be taken out before the
  // fixture goes away.
  void SetUp() override {
    mkdir(runtime_dir().c_str(), 0700);
    testing_support::WriteTestFile(config_file(), ConfigText());
    SetLogTapForTesting([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mu_);
      // Keeps only what follows the first "]", so the varying prefix does not matter: "[x]Server
      // Shutdown . . ." becomes "log Server Shutdown . . .". A line without a bracket is kept
      // whole.
      const size_t end = line.find("]");
      events_.push_back("log " + (end == std::string::npos ? line : line.substr(end + 1)));
    });
  }
  // The tap goes first, because its lambda writes to members that are about to be destroyed. The
  // crypto service is a global object, so it is stopped here as well in case a failed ASSERT left
  // a test before ExitInstance.
  void TearDown() override {
    SetLogTapForTesting(nullptr);
    g_CryptoService.StopCrypto();
  }

  std::string runtime_dir() const { return dir_.File("run"); }
  std::string data_dir() const { return dir_.File("data"); }
  std::string config_file() const { return dir_.File("kvt-host.conf"); }

  // The options point at members of the fixture, so an application object must not outlive the
  // test. Each call gives the same paths, so several starts in one test find the files that the
  // earlier ones left behind.
  CKVTBluePayIP_HostApp::Options MakeOptions() {
    CKVTBluePayIP_HostApp::Options options;
    options.paths = {runtime_dir(), data_dir(), config_file()};
    options.log_base = dir_.path();
    options.security = &security_;
    options.window = &window_;
    return options;
  }

  // Returns a copy taken under the lock, so a caller can walk through it while further log lines
  // are added.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  // Index of the first event starting with `prefix`, or -1.
  int IndexOf(const std::string& prefix) {
    const std::vector<std::string> events = Events();
    for (size_t i = 0; i < events.size(); ++i) {
      // rfind with position 0 looks for a match only at the start of the event, so text in the
      // middle of a log line is not found.
      if (events[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    }
    return -1;
  }
  // The text must begin the message but need not be all of it. Events pile up during a test, so a
  // line from an earlier start in the same test also counts.
  bool Logged(const std::string& text) { return IndexOf("log " + text) >= 0; }

  // Members are destroyed in reverse order: the folder, declared first, goes last, and events_
  // outlives the window and the security package that hold its address.
  testing_support::TempDir dir_;
  std::mutex mu_;
  std::vector<std::string> events_;
  RecordingWindow window_{&events_};
  FakeSecurity security_{&events_};
  // Serves the tests with a single start. Those that run several starts create an operator of
  // their own for each round, so that the number of boxes is counted for that round alone.
  testing_support::ScriptedOperator operator_;
};

// Follows one complete run: files made, order of the start-up steps, then the order of the
// shut-down steps and the release of the lock.
TEST_F(HostAppTest, FirstStartWritesTheDefaultsAndLogsStartupAfterTheWindowIsShown) {
  CKVTBluePayIP_HostApp app(MakeOptions());
  ASSERT_TRUE(app.InitInstance());
  EXPECT_TRUE(operator_.boxes().empty());
  struct stat st {};
  ASSERT_EQ(stat((data_dir() + "/" + kParamsFileName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  struct stat logs {};
  EXPECT_EQ(stat(dir_.File("CORVANE_LOGS").c_str(), &logs), 0);
  EXPECT_TRUE(S_ISDIR(logs.st_mode));

  const int display = IndexOf("log Param Settings:");
  const int created = IndexOf("window created");
  const int shown = IndexOf("window shown");
  const int startup = IndexOf("log Server Startup Halvora QX 5.10");
  // IndexOf gives -1 for a missing event, which would pass as "earlier". With the first position
  // known to be 0 or more, each strict comparison that follows also proves that the later event is
  // there.
  ASSERT_GE(display, 0);
  EXPECT_LT(display, IndexOf("sspi start"));
  EXPECT_LT(IndexOf("sspi start"), created);
  EXPECT_LT(created, shown);
  EXPECT_LT(shown, startup);
  EXPECT_FALSE(g_CryptoService.GetPublicKeyText().empty());

  EXPECT_EQ(app.ExitInstance(), 0);
  const std::vector<std::string> events = Events();
  // Looks at the very end of the list: the shutdown line comes last and nothing is logged between
  // it and the stop of the security package.
  EXPECT_THAT(std::vector<std::string>(events.end() - 2, events.end()),
              ElementsAre("sspi stop", "log Server Shutdown . . ."));
  // The application object still exists here, so it is ExitInstance that gives the lock back and
  // not the destructor.
  CInstanceLock next;
  EXPECT_TRUE(next.Acquire(runtime_dir()));
}

// Stores a parameter set through the global store before the application starts, then reads the
// logged settings text. The values are picked so that a changed or unmasked text shows.
TEST_F(HostAppTest, DisplayTextIsLoggedUnchangedAndMasked) {
  // The same file that the application will use, so the start has to find these values in it
  // instead of writing defaults.
  g_SettingsStore.SetMedium(std::make_unique<CFileSlotMedium>(data_dir() + "/" + kParamsFileName));
  mkdir(data_dir().c_str(), 0700);
  ASSERT_TRUE(g_SettingsStore.LoadParams());
  CParamSettings set = g_SettingsStore.GetParams();
  // The percent signs would be taken as conversions if the settings text were passed to a
  // printf-style call as its format. They must come out as typed.
  ASSERT_TRUE(set.SetParamValue(kParamPartnerName, "50%s off %d"));
  ASSERT_TRUE(set.SetParamValue(kParamSecretKey, "TOPSECRET"));
  ASSERT_TRUE(g_SettingsStore.StoreParams(set));

  CKVTBluePayIP_HostApp app(MakeOptions());
  ASSERT_TRUE(app.InitInstance());
  const std::vector<std::string> events = Events();
  const auto display = std::find_if(events.begin(), events.end(), [](const std::string& e) {
    return e.rfind("log Param Settings:", 0) == 0;
  });
  ASSERT_NE(display, events.end());
  EXPECT_THAT(*display, HasSubstr("50%s off %d"));
  // Nine asterisks for the nine letters of TOPSECRET. A substring match would accept a longer run
  // too, so the next check makes sure that the word itself is gone.
  EXPECT_THAT(*display, HasSubstr("*********"));
  EXPECT_THAT(*display, testing::Not(HasSubstr("TOPSECRET")));
  app.ExitInstance();
}

// The test holds the lock itself in place of a running first instance, so the application's own
// attempt has to fail.
TEST_F(HostAppTest, SecondInstanceIsRefusedAndStillLogsShutdown) {
  CInstanceLock first;
  ASSERT_TRUE(first.Acquire(runtime_dir()));
  operator_.Expect(kIdOk);
  CKVTBluePayIP_HostApp app(MakeOptions());
  EXPECT_FALSE(app.InitInstance());
  EXPECT_THAT(operator_.texts(), ElementsAre(kOnlyOneInstance));
  app.ExitInstance();
  // The whole list, not just a part: a refused start logs nothing and starts nothing, yet
  // ExitInstance still runs both of its visible steps.
  EXPECT_THAT(Events(), ElementsAre("sspi stop", "log Server Shutdown . . ."));
  // The first instance keeps its lock.
  EXPECT_TRUE(first.held());
  // held() only tells what the first object believes. A fresh attempt shows that the refused
  // application's shut-down did not free the lock for others.
  CInstanceLock third;
  EXPECT_FALSE(third.Acquire(runtime_dir()));
}

TEST_F(HostAppTest, OwnRuntimeDirectoryOpenToOthersIsMadePrivate) {
  // Undoes the 0700 from SetUp. Since the folder belongs to the user running the test, start-up
  // corrects the mode and goes on, without showing a box.
  ASSERT_EQ(chmod(runtime_dir().c_str(), 0755), 0);
  CKVTBluePayIP_HostApp app(MakeOptions());
  EXPECT_TRUE(app.InitInstance());
  EXPECT_TRUE(operator_.boxes().empty());
  struct stat st {};
  ASSERT_EQ(lstat(runtime_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  app.ExitInstance();
}

// What another user may have left in the lock's place: the start ends with a
// message that names it and what to do, not with the one-instance message.
void ExpectLockRefusedNaming(HostAppTest* t, const std::string& named) {
  testing_support::ScriptedOperator op;
  op.Expect(kIdOk);
  CKVTBluePayIP_HostApp app(t->MakeOptions());
  EXPECT_FALSE(app.InitInstance());
  ASSERT_EQ(op.boxes().size(), 1u);
  EXPECT_THAT(op.boxes()[0].text,
              testing::StartsWith("The single-instance lock cannot be taken: " + named));
  EXPECT_THAT(op.boxes()[0].text, HasSubstr("XDG_RUNTIME_DIR"));
  // Searches the events of the whole test, not only of this start, so this helper must be called
  // before any start in the same test that creates a window.
  EXPECT_EQ(t->IndexOf("window created"), -1);
  app.ExitInstance();
}

// Puts four wrong things in turn where the lock should go, two in place of the folder and two in
// place of the lock file, and expects the message to name the exact path at fault.
TEST_F(HostAppTest, LockInAPlaceThatIsNoPrivateFolderEndsTheStartNamingIt) {
  const std::string lock_file = runtime_dir() + "/" + kInstanceLockName;
  const std::string elsewhere = dir_.File("elsewhere");
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string named;
  } cases[] = {
      {"a file", [&] { testing_support::WriteTestFile(runtime_dir(), ""); },
       runtime_dir() + " is not a folder"},
      {"a link to a folder",
       [&] { ASSERT_EQ(symlink(elsewhere.c_str(), runtime_dir().c_str()), 0); },
       runtime_dir() + " is a link, not a folder"},
      {"a link at the lock file",
       [&] {
         // The folder itself is made properly here, so that the check of the folder passes and the
         // link at the lock file is what gets refused.
         ASSERT_EQ(mkdir(runtime_dir().c_str(), 0700), 0);
         ASSERT_EQ(symlink(dir_.File("victim").c_str(), lock_file.c_str()), 0);
       },
       lock_file + " is a link, not a file"},
      {"a FIFO at the lock file",
       [&] {
         ASSERT_EQ(mkdir(runtime_dir().c_str(), 0700), 0);
         ASSERT_EQ(mkfifo(lock_file.c_str(), 0600), 0);
       },
       lock_file + " is not a regular file"},
  };
  // Made once before the loop, as the link case points to it and the check after the loop needs it
  // to exist.
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what SetUp or the previous case left, since each arrangement makes the path anew. For
    // a link this removes the link and not the folder behind it.
    std::filesystem::remove_all(runtime_dir());
    c.arrange();
    ExpectLockRefusedNaming(this, c.named);
  }
  // Neither target may have been touched: no lock file inside the linked folder, and no "victim"
  // file, which creating the lock through the link would have made.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("victim")));
}

// Goes through the runtime, log and data folders in that order. Each part first restores the
// folder refused before it, so that the next start gets as far as the folder under test.
TEST_F(HostAppTest, FoldersOfAnotherUserAreNotUsed) {
  // Gives the parent folder the mode usual for /tmp: anyone may write there, and the sticky bit
  // limits who may remove entries.
  ASSERT_EQ(chmod(dir_.path().c_str(), 01777), 0);
  if (!testing_support::GiveToAnotherUser(runtime_dir())) {
    GTEST_SKIP() << "making folders of another user needs root";
  }
  // With 0700 the mode is exactly what start-up wants, so the refusal must come from the owner
  // alone. The check at the end of the round shows that the mode of a foreign folder is left as it
  // was.
  for (mode_t mode : {0777, 0700}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod(runtime_dir().c_str(), mode), 0);
    ExpectLockRefusedNaming(this, runtime_dir() + " is not owned by the user running the host");
    struct stat st {};
    ASSERT_EQ(lstat(runtime_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode);
  }
  std::filesystem::remove_all(runtime_dir());
  ASSERT_EQ(mkdir(runtime_dir().c_str(), 0700), 0);

  // Their log folder, with the day's file ready for us to fill: the start
  // goes on without a log and says why on standard error.
  const std::string logs = dir_.File("CORVANE_LOGS");
  ASSERT_EQ(mkdir(logs.c_str(), 0777), 0);
  // mkdir has its mode cut by the umask, for example 0777 to 0755 under 022. chmod sets the full
  // mode that the last check of this part expects.
  ASSERT_EQ(chmod(logs.c_str(), 0777), 0);
  ASSERT_TRUE(testing_support::GiveToAnotherUser(logs));
  {
    testing_support::ScriptedOperator op;
    op.Expect(kIdOk);
    CKVTBluePayIP_HostApp app(MakeOptions());
    // With the log folder refused there is no log file to hold the reason, so it is looked for on
    // standard error, while the box carries only the short message.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(app.InitInstance());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_THAT(op.texts(), ElementsAre(kNoLogDirectory));
    EXPECT_THAT(said, HasSubstr(logs + " is not owned by the user running the host"));
    app.ExitInstance();
    struct stat st {};
    ASSERT_EQ(lstat(logs.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0777u);
  }

  // Their data folder: nothing of ours goes into it.
  std::filesystem::remove_all(logs);
  std::filesystem::remove_all(data_dir());
  ASSERT_EQ(mkdir(data_dir().c_str(), 0755), 0);
  ASSERT_TRUE(testing_support::GiveToAnotherUser(data_dir()));
  testing_support::ScriptedOperator op;
  op.Expect(kIdOk);
  CKVTBluePayIP_HostApp app(MakeOptions());
  EXPECT_FALSE(app.InitInstance());
  ASSERT_EQ(op.boxes().size(), 1u);
  EXPECT_THAT(op.boxes()[0].text,
              testing::StartsWith("The data directory cannot be used: " + data_dir() +
                                  " is not owned by the user running the host.\r\n"));
  EXPECT_THAT(op.boxes()[0].text, HasSubstr("--data-dir"));
  EXPECT_TRUE(
      Logged("Data directory: " + data_dir() + " is not owned by the user running the host"));
  // The refusal has to come before the parameter file or the key container is written.
  EXPECT_TRUE(std::filesystem::is_empty(data_dir()));
  app.ExitInstance();
}

TEST_F(HostAppTest, MissingConfigurationFileIsOneMessageNamingItAndItsContents) {
  ASSERT_EQ(unlink(config_file().c_str()), 0);
  operator_.Expect(kIdOk);
  CKVTBluePayIP_HostApp app(MakeOptions());
  EXPECT_FALSE(app.InitInstance());
  ASSERT_EQ(operator_.boxes().size(), 1u);
  const std::string& text = operator_.boxes()[0].text;
  EXPECT_THAT(text, HasSubstr(config_file()));
  // How to make it, and every line to write in it.
  EXPECT_THAT(text, HasSubstr("install -m 600 /dev/null '" + config_file() + "'"));
  EXPECT_THAT(text, HasSubstr("mkdir -p '" + dir_.path() + "'"));
  for (const auto& [name, value] : testing_support::TestCryptoSettings(1024)) {
    // rsa_bits may be left out of the file, so the message is not required to list it.
    if (name != "rsa_bits") {
      // The line break in front and the "=<" behind make sure that the name begins a line to be
      // filled in. A mention within a sentence would not match.
      EXPECT_THAT(text, HasSubstr("\r\n" + name + "=<")) << name;
    }
  }
  for (const char* line : {"\r\ngateway_host=<", "\r\ndeploy_host_primary=<",
                           "\r\ndeploy_host_secondary=<", "client_port=9000"}) {
    EXPECT_THAT(text, HasSubstr(line));
  }
  EXPECT_TRUE(Logged("Host configuration file " + config_file() + " does not exist"));
  EXPECT_EQ(IndexOf("window created"), -1);
  app.ExitInstance();
  EXPECT_TRUE(Logged("Server Shutdown . . ."));
}

// Three causes, each with exactly one box, no window and a normal shut-down. The first two share
// the crypto message; the last has its own.
TEST_F(HostAppTest, StartupFailuresEndWithTheirMessage) {
  struct Case {
    const char* what;
    std::function<void(HostAppTest*)> arrange;
    std::string message;
  } cases[] = {{"configuration readable by others",
                [](HostAppTest* t) { chmod(t->config_file().c_str(), 0644); }, kCryptoFatal},
               {"reader key that is not hex",
                [](HostAppTest* t) {
                  std::string text;
                  for (auto [name, value] : testing_support::TestCryptoSettings(1024)) {
                    // The loop takes a copy of each pair, so the value can be replaced. All other
                    // settings stay good, which leaves this key as the only reason to fail.
                    if (name == "reader_key_other_1") value = "not hex";
                    text += name + "=" + value + "\n";
                  }
                  testing_support::WriteTestFile(t->config_file(), text);
                },
                kCryptoFatal},
               {"security package refuses",
                [](HostAppTest* t) { t->security_.start_result = false; }, kSspiFatal}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts back both things a case may have changed, so that each round fails for its own reason
    // and not for the one before.
    testing_support::WriteTestFile(config_file(), ConfigText());
    security_.start_result = true;
    c.arrange(this);
    testing_support::ScriptedOperator op;
    op.Expect(kIdOk);
    CKVTBluePayIP_HostApp app(MakeOptions());
    EXPECT_FALSE(app.InitInstance());
    EXPECT_THAT(op.texts(), ElementsAre(c.message));
    // The events are not cleared between rounds, so this covers the earlier rounds as well.
    EXPECT_EQ(IndexOf("window created"), -1);
    app.ExitInstance();
    EXPECT_TRUE(Logged("Server Shutdown . . ."));
    EXPECT_FALSE(Logged("Server Startup Halvora QX 5.10"));
  }
  // The refusing security package was stopped before the message.
  const std::vector<std::string> events = Events();
  EXPECT_GE(std::count(events.begin(), events.end(), "sspi stop"), 2);
}

// rsa_bits is checked like every other number: a value that is not 1024 or
// 2048, an empty one included, ends the start with a box that names the file
// and the setting, before the crypto service starts; without the line the
// host starts (with 2048 bits).
TEST_F(HostAppTest, RsaBitsOtherThanTheTwoLengthsEndsTheStartByName) {
  struct Case {
    const char* what;
    std::optional<std::string> value;  // none: no line
  } cases[] = {{"empty", ""},          {"not a number", "abc"},    {"too long a key", "4096"},
               {"in between", "2047"}, {"leading blank", " 1024"}, {"no line", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> settings = testing_support::TestCryptoSettings(1024);
    // Removed first, so that the case without a value really has no such line. The empty string
    // instead gives "rsa_bits=", which must be refused.
    settings.erase(platform::kCfgRsaBits);
    if (c.value.has_value()) settings[platform::kCfgRsaBits] = *c.value;
    testing_support::WriteTestFile(config_file(), ConfigText(settings));
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Drops the events of the previous round. Otherwise an earlier round's log line would
      // satisfy the check for the named setting in this one.
      events_.clear();
    }
    testing_support::ScriptedOperator op;
    if (c.value.has_value()) op.Expect(kIdOk);
    CKVTBluePayIP_HostApp app(MakeOptions());
    const bool started = app.InitInstance();
    // Called before the results are examined, so the round that starts successfully is also shut
    // down before the loop goes on.
    app.ExitInstance();
    if (!c.value.has_value()) {
      EXPECT_TRUE(started);
      EXPECT_TRUE(op.boxes().empty());
      continue;
    }
    const std::string named =
        "Host configuration " + config_file() + ": setting rsa_bits must be 1024 or 2048";
    EXPECT_FALSE(started);
    EXPECT_THAT(op.texts(), ElementsAre(named));
    EXPECT_TRUE(Logged(named));
    // The first line logged by the crypto start is absent, so the value was refused before that
    // step.
    EXPECT_EQ(IndexOf("log Trying ::CtAcCt('A')"), -1);
    EXPECT_EQ(IndexOf("window created"), -1);
  }
}

// A first start that cannot make the key container (a read-only or full data
// folder; here a name the file system refuses) keeps the fatal message and
// logs which file and what is wrong.
TEST_F(HostAppTest, KeyContainerThatCannotBeMadeLogsTheFileAndWhatIsWrong) {
  // 300 characters are more than the 255 bytes that common file systems allow for one name. Unlike
  // a read-only folder, this also fails for root.
  const std::string container(300, 'k');
  std::string text;
  for (auto [name, value] : testing_support::TestCryptoSettings(1024)) {
    if (name == "key_container") value = container;
    text += name + "=" + value + "\n";
  }
  testing_support::WriteTestFile(config_file(), text);
  operator_.Expect(kIdOk);
  CKVTBluePayIP_HostApp app(MakeOptions());
  EXPECT_FALSE(app.InitInstance());
  EXPECT_THAT(operator_.texts(), ElementsAre(kCryptoFatal));
  EXPECT_TRUE(Logged("Key container: cannot open " + data_dir() + "/" + container +
                     ": File name too long"));
  EXPECT_EQ(IndexOf("window created"), -1);
  app.ExitInstance();
}

TEST_F(HostAppTest, ConfigurationWithoutARequiredValueNamesWhatIsMissing) {
  std::string text;
  for (const auto& [name, value] : testing_support::TestCryptoSettings(1024)) {
    // Two names are left out altogether, and service_phrase is added below with nothing after its
    // equals sign. All three must be reported, so an empty value counts as missing.
    if (name != "login_phrase" && name != "reader_key_other_2") text += name + "=" + value + "\n";
  }
  testing_support::WriteTestFile(config_file(), text + "service_phrase=\n");
  operator_.Expect(kIdOk);
  CKVTBluePayIP_HostApp app(MakeOptions());
  EXPECT_FALSE(app.InitInstance());
  ASSERT_EQ(operator_.boxes().size(), 1u);
  EXPECT_THAT(operator_.boxes()[0].text,
              testing::StartsWith("The host configuration file " + config_file() +
                                  " has no value for: login_phrase, service_phrase, "
                                  "reader_key_other_2.\r\n"));
  EXPECT_THAT(operator_.boxes()[0].text, HasSubstr("\r\nlogin_phrase=<"));
  EXPECT_EQ(IndexOf("window created"), -1);
  EXPECT_FALSE(Logged("Trying ::CtAcCt('A')"));  // the crypto service was not started
  app.ExitInstance();
  EXPECT_TRUE(Logged("Server Shutdown . . ."));
}

TEST_F(HostAppTest, UnsafeConfigurationIsLoggedWithItsFile) {
  chmod(config_file().c_str(), 0644);
  operator_.Expect(kIdOk);
  CKVTBluePayIP_HostApp app(MakeOptions());
  EXPECT_FALSE(app.InitInstance());
  const std::vector<std::string> events = Events();
  // Searches the whole line, because the path may stand anywhere in it; IndexOf would match only
  // at the beginning.
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [this](const std::string& e) {
    return e.rfind("log ", 0) == 0 && e.find(config_file()) != std::string::npos;
  }));
  app.ExitInstance();
}

TEST_F(HostAppTest, UnreadableParameterFileShowsFailedAndTheStoreError) {
  mkdir(data_dir().c_str(), 0700);
  testing_support::WriteTestFile(data_dir() + "/" + kParamsFileName, "10=2;\n", 0644);
  operator_.Expect(kIdOk);
  CKVTBluePayIP_HostApp app(MakeOptions());
  EXPECT_FALSE(app.InitInstance());
  ASSERT_EQ(operator_.boxes().size(), 1u);
  EXPECT_THAT(operator_.boxes()[0].text, testing::StartsWith("Failed ->"));
  // More text than the bare prefix means that the error from the store was added after it.
  EXPECT_GT(operator_.boxes()[0].text.size(), std::string("Failed ->").size());
  app.ExitInstance();
  EXPECT_TRUE(Logged("Server Shutdown . . ."));
}

TEST_F(HostAppTest, LogDirectoryThatCannotBeMadeIsReportedAndStartupGoesOn) {
  testing_support::WriteTestFile(dir_.File("not-a-folder"), "");
  CKVTBluePayIP_HostApp::Options options = MakeOptions();
  // A regular file as the base: no folder can be made beneath it, whatever rights the test runs
  // with. Start-up must show the box and still return true.
  options.log_base = dir_.File("not-a-folder");
  operator_.Expect(kIdOk);
  CKVTBluePayIP_HostApp app(std::move(options));
  EXPECT_TRUE(app.InitInstance());
  EXPECT_THAT(operator_.texts(), ElementsAre(kNoLogDirectory));
  app.ExitInstance();
}

// The log folder sits in the working folder, which others may share: no link
// is followed there. The data folder is the user's own choice: a link of their
// own may lead to it, a link of anyone else's may not.
TEST_F(HostAppTest, LinksAtTheLogAndDataDirectories) {
  const std::string elsewhere = dir_.File("elsewhere");
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  const std::string logs = dir_.File("CORVANE_LOGS");
  ASSERT_EQ(symlink(elsewhere.c_str(), logs.c_str()), 0);
  {
    testing_support::ScriptedOperator op;
    op.Expect(kIdOk);
    CKVTBluePayIP_HostApp app(MakeOptions());
    testing::internal::CaptureStderr();
    EXPECT_TRUE(app.InitInstance());
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr(logs + " is a link, not a folder"));
    EXPECT_THAT(op.texts(), ElementsAre(kNoLogDirectory));
    app.ExitInstance();
  }
  // Nothing was written through the link, although the start itself went on.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  // Frees the name, so that the next start can make a real log folder and shows no box.
  ASSERT_EQ(unlink(logs.c_str()), 0);

  std::filesystem::remove_all(data_dir());
  ASSERT_EQ(symlink(elsewhere.c_str(), data_dir().c_str()), 0);
  {
    CKVTBluePayIP_HostApp app(MakeOptions());
    EXPECT_TRUE(app.InitInstance());
    app.ExitInstance();
  }
  // The parameter file turned up behind the user's own link, so that link was followed.
  EXPECT_TRUE(std::filesystem::exists(elsewhere + "/" + kParamsFileName));
  // Taken away again, so that its absence at the end proves that the refused start wrote none.
  std::filesystem::remove(elsewhere + "/" + kParamsFileName);

  if (!testing_support::GiveToAnotherUser(data_dir())) {
    GTEST_SKIP() << "making a link of another user needs root";
  }
  testing_support::ScriptedOperator op;
  op.Expect(kIdOk);
  CKVTBluePayIP_HostApp app(MakeOptions());
  EXPECT_FALSE(app.InitInstance());
  EXPECT_THAT(op.texts(),
              ElementsAre(testing::StartsWith("The data directory cannot be used: " + data_dir() +
                                              " is a link, not a folder")));
  app.ExitInstance();
  EXPECT_FALSE(std::filesystem::exists(elsewhere + "/" + kParamsFileName));
}

TEST_F(HostAppTest, ExistingLogDirectoryGivesNoMessage) {
  // The normal case from the second start onwards: the folder is already there, and that must not
  // be reported as a failure to create it.
  mkdir(dir_.File("CORVANE_LOGS").c_str(), 0700);
  CKVTBluePayIP_HostApp app(MakeOptions());
  EXPECT_TRUE(app.InitInstance());
  EXPECT_TRUE(operator_.boxes().empty());
  app.ExitInstance();
}

}  // namespace
}  // namespace kvt

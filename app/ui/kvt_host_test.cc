// The kvt-host program itself, on Qt's offscreen platform: a first start with
// nothing stored stays off line and stops in order on SIGTERM; a second start
// while one runs is refused and leaves the first undisturbed; a missing
// configuration file is reported and ends the start by itself.
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file_util.h"
#include "tests/support/crypto_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using testing::HasSubstr;
using testing::Not;

class HostProcess {
 public:
  HostProcess(const testing_support::TempDir& dir, const std::vector<std::string>& extra_env) {
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(err[1], 2);
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      // No display: the host picks the offscreen platform by itself.
      unsetenv("QT_QPA_PLATFORM");
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      setenv("XDG_RUNTIME_DIR", dir.File("run").c_str(), 1);
      setenv("KVT_DATA_DIR", dir.File("data").c_str(), 1);
      setenv("KVT_HOST_CONFIG", dir.File("kvt-host.conf").c_str(), 1);
      for (const std::string& kv : extra_env) putenv(const_cast<char*>(kv.c_str()));
      execl(KVT_HOST_BINARY, KVT_HOST_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(err[1]);
    err_fd_ = err[0];
  }
  ~HostProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (err_fd_ >= 0) close(err_fd_);
  }

  // Reads standard error until it holds `text` or `ms` have passed.
  bool WaitForStderr(const std::string& text, int ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (stderr_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{err_fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(err_fd_, buffer, sizeof(buffer));
      if (n <= 0) return stderr_.find(text) != std::string::npos;
      stderr_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  // Sends SIGTERM and waits for the exit; the exit status, or -1 after `ms`.
  int Terminate(int ms = 15000) {
    kill(pid_, SIGTERM);
    return WaitForExit(ms);
  }

  // Waits for the host to end by itself; the exit status, or -1 after `ms`.
  int WaitForExit(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  bool Running() {
    int status = 0;
    return waitpid(pid_, &status, WNOHANG) == 0;
  }

  const std::string& err() const { return stderr_; }

 private:
  pid_t pid_ = -1;
  int err_fd_ = -1;
  bool exited_ = false;
  std::string stderr_;
};

class KvtHostTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string config;
    for (const auto& [name, value] : testing_support::TestCryptoSettings(1024)) {
      config += name + "=" + value + "\n";
    }
    testing_support::WriteTestFile(dir_.File("kvt-host.conf"), config);
  }

  // Every log file's text.
  std::string LogText() {
    std::string all;
    const std::string logs = dir_.File("CORVANE_LOGS");
    DIR* d = opendir(logs.c_str());
    if (d == nullptr) return all;
    while (dirent* e = readdir(d)) {
      std::string text;
      if (e->d_name[0] != '.' && platform::ReadWholeFile(logs + "/" + e->d_name, &text).ok) {
        all += text;
      }
    }
    closedir(d);
    return all;
  }

  testing_support::TempDir dir_;
};

TEST_F(KvtHostTest, FirstStartStaysOfflineAndStopsInOrderOnSigterm) {
  HostProcess host(dir_, {});
  ASSERT_TRUE(host.WaitForStderr("Configuration not Set! - Use Setup | Merchant Parameters"))
      << host.err();
  EXPECT_THAT(host.err(), HasSubstr("offscreen"));
  EXPECT_EQ(host.Terminate(), 0) << host.err();
  const std::string log = LogText();
  EXPECT_THAT(log, HasSubstr("Server Startup Halvora QX 5.10"));
  EXPECT_THAT(log, HasSubstr("Interfaces Stopped."));
  EXPECT_THAT(log, HasSubstr("Server Shutdown . . ."));
  EXPECT_LT(log.find("Server Startup"), log.find("Interfaces Stopped."));
  EXPECT_LT(log.find("Interfaces Stopped."), log.find("Server Shutdown"));
}

TEST_F(KvtHostTest, SecondStartIsRefusedAndLeavesTheFirstUndisturbed) {
  HostProcess first(dir_, {});
  ASSERT_TRUE(first.WaitForStderr("Configuration not Set!")) << first.err();
  HostProcess second(dir_, {});
  ASSERT_TRUE(second.WaitForStderr("Only one instance of KVT ZozoVed-UzudA may be run at a time!"))
      << second.err();
  // Its message is answered at once without a screen, so it ends by itself; a
  // SIGTERM here could land after its handler is gone and kill it instead.
  EXPECT_EQ(second.WaitForExit(10000), 1) << second.err();
  EXPECT_TRUE(first.Running());
  const std::string log = LogText();
  EXPECT_EQ(log.find("Server Shutdown . . ."), log.rfind("Server Shutdown . . ."));
  EXPECT_NE(log.find("Server Shutdown . . ."), std::string::npos);
  EXPECT_EQ(first.Terminate(), 0) << first.err();
}

TEST_F(KvtHostTest, MissingConfigurationFileNamesIt) {
  unlink(dir_.File("kvt-host.conf").c_str());
  HostProcess host(dir_, {});
  ASSERT_TRUE(host.WaitForStderr("reader_key_other_2=")) << host.err();
  EXPECT_THAT(host.err(), HasSubstr("install -m 600 /dev/null '" + dir_.File("kvt-host.conf")));
  // Without a screen the message is not waited on: the start ends by itself,
  // and says it failed.
  EXPECT_EQ(host.WaitForExit(10000), 1) << host.err();
  EXPECT_THAT(LogText(), HasSubstr("Server Shutdown . . ."));
  EXPECT_THAT(LogText(), Not(HasSubstr("Server Startup")));
}

}  // namespace

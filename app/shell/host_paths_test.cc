// Where the host's files are found: command line, environment, defaults.
#include "app/shell/host_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "app/shell/instance_lock.h"
#include "tests/support/temp_dir.h"

namespace kvt {
namespace {

// Each row adds or changes a source, from the defaults under HOME up to the command line, which is
// given once as two arguments and once with an equals sign.
TEST(HostPathsTest, Table) {
  // A real folder is needed, because a runtime path that does not exist would be replaced by the
  // fallback under /tmp.
  testing_support::TempDir run;
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string data_dir;
    std::string config_file;
  } cases[] = {{"defaults under HOME",
                {},
                {{"HOME", "/home/u"}},
                "/home/u/.local/share/Corvane Applications",
                "/home/u/.config/Corvane Applications/kvt-host.conf"},
               {"XDG folders",
                {},
                {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}},
                "/d/Corvane Applications",
                "/c/Corvane Applications/kvt-host.conf"},
               {"relative XDG folders are ignored",
                {},
                {{"HOME", "/h"}, {"XDG_DATA_HOME", "rel"}},
                "/h/.local/share/Corvane Applications",
                "/h/.config/Corvane Applications/kvt-host.conf"},
               {"environment",
                {},
                {{"KVT_DATA_DIR", "/e/data"}, {"KVT_HOST_CONFIG", "/e/host.conf"}},
                "/e/data",
                "/e/host.conf"},
               {"command line beats environment",
                {"--data-dir", "/a", "--config=/b.conf"},
                {{"KVT_DATA_DIR", "/e/data"}, {"KVT_HOST_CONFIG", "/e/host.conf"}},
                "/a",
                "/b.conf"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> env = c.env;
    env["XDG_RUNTIME_DIR"] = run.path();
    HostPaths paths;
    std::string error;
    // The lookup checks count first, so asking for an unset name does not add an empty entry to
    // the map.
    ASSERT_TRUE(ResolveHostPaths(
        c.args, [&env](const char* name) { return env.count(name) ? env[name] : ""; }, &paths,
        &error))
        << error;
    EXPECT_EQ(paths.data_dir, c.data_dir);
    EXPECT_EQ(paths.config_file, c.config_file);
    EXPECT_EQ(paths.runtime_dir, run.path());
  }
}

TEST(HostPathsTest, RefusedArguments) {
  auto no_env = [](const char*) { return std::string(); };
  // In turn: an unknown option, an option without its value at the end, an empty value after the
  // equals sign, and a word that is no option.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--verbose"}, {"--config"}, {"--data-dir="}, {"extra"}}) {
    HostPaths paths;
    std::string error;
    EXPECT_FALSE(ResolveHostPaths(args, no_env, &paths, &error)) << args[0];
    EXPECT_FALSE(error.empty());
  }
}

TEST(HostPathsTest, RuntimeFallbackIsPerUserUnderTmp) {
  HostPaths paths;
  std::string error;
  // With every variable empty, the runtime folder can only be the fallback, whose name ends in the
  // user id.
  ASSERT_TRUE(ResolveHostPaths(
      {}, [](const char*) { return std::string(); }, &paths, &error));
  EXPECT_EQ(paths.runtime_dir, "/tmp/kvt-host-" + std::to_string(getuid()));
}

TEST(HostPathsTest, PrivateDirectories) {
  testing_support::TempDir dir;
  const std::string nested = dir.File("a/b/c");
  ASSERT_TRUE(MakePrivateDirs(nested));
  // Missing parents must be as private as the last folder, so each level is checked and not just
  // the deepest one.
  for (const std::string& made : {dir.File("a"), dir.File("a/b"), nested}) {
    struct stat st {};
    ASSERT_EQ(lstat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
  }
  testing_support::WriteTestFile(dir.File("file"), "");
  // Making "file" reports that it exists, which is tolerated, but making "file/sub" then fails
  // because its parent is no folder.
  EXPECT_FALSE(MakePrivateDirs(dir.File("file/sub")));
}

// Two lock objects in one process are enough to show that a second holder is refused. Releasing
// the object that never got the lock must not free it for others; only the holder's own Release
// does.
TEST(InstanceLockTest, OneHolderAtATime) {
  testing_support::TempDir dir;
  CInstanceLock first, second;
  ASSERT_TRUE(first.Acquire(dir.path()));
  EXPECT_FALSE(second.Acquire(dir.path()));
  second.Release();  // not held: no effect
  EXPECT_TRUE(first.held());
  first.Release();
  EXPECT_TRUE(second.Acquire(dir.path()));
  struct stat st {};
  // The lock file stays readable and writable for its owner alone, checked while the second object
  // holds it.
  ASSERT_EQ(stat(dir.File(kInstanceLockName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace kvt

/*
 * Runs the built crvconf and crvlink as child processes and checks exit code, console output and
 * the files they leave. EditorMainTest gives each test an empty scratch directory, RunProgram
 * starts a program there and captures its output, and ExpectNewInstallation compares what a first
 * start wrote. Several tests pass an unknown command on purpose: it creates the whole installation
 * without needing a terminal and then ends with exit code 1.
 */
#include "confeditor/editormain.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/systemconfig.h"
#include "tests/msgbase_testutil.h"

// POSIX leaves this declaration to the program.
extern char** environ;

namespace crv {
namespace {

namespace fs = std::filesystem;

using testutil::ReadFileBytes;

// exitCode stays -1 when the program could not be started or was ended by a signal, so neither can
// pass for an expected 0 or 1.
struct RunResult {
  int exitCode = -1;
  std::string out;
};

// Starts one of the built programs in Dir with Args; Env entries ("NAME=value", or "NAME=" to
// remove it) change its environment.
RunResult RunProgram(const std::string& program, const fs::path& dir,
                     std::vector<std::string> args, const std::vector<std::string>& env = {}) {
  std::string exe = std::string(CRV_BINARY_DIR) + "/bin/" + program;
  // The output goes beside dir, not into it, so that the checks for an empty directory see only
  // what the program wrote: /tmp/x gives /tmp/x.out.
  fs::path outFile = dir / ".." / (dir.filename().string() + ".out");
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    // A CRVLINK set in the tester's shell could lead the program to another configuration.
    if (entry.rfind("CRVLINK=", 0) == 0) continue;
    envs.push_back(entry);
  }
  for (const std::string& e : env)
    if (e.back() != '=') envs.push_back(e);
  args.insert(args.begin(), exe);
  // argv and envp point into args and envs, which must not change from here until the spawn.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  // Neither standard input nor output is a terminal, even when the tests are started from one; the
  // test of the missing terminal relies on it.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  RunResult r;
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return r;
  int status = 0;
  waitpid(pid, &status, 0);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadFileBytes(outFile);
  fs::remove(outFile);
  return r;
}

class EditorMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run in parallel apart.
    dir_ = fs::temp_directory_path() /
           ("crvconf-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Dir() const { return dir_.string() + "/"; }
  fs::path dir_;
};

// Has to follow kProductName and kVersion; the empty line is RunConfEditor's second Console call.
const char kBanner[] = "Carvelink/2 Conf v2.92.6 (32bit)\n\n";

// The files a first start leaves, with their heads and sizes.
void ExpectNewInstallation(const fs::path& dir) {
  // 25 bytes is a bare head: a database without records. crvcfg.tdb and grpdescr.tdb carry data
  // from the start, 7543 and 8090 bytes in all.
  struct File {
    const char* name;
    const char* head;
    size_t size;
  } files[] = {
      {"crvcfg.tdb", "CrvLink Config 27", 26 + 7517},
      {"areabase.tdb", "CrvLink AreaBase 09", 25},
      {"subscrip.tdb", "CrvLink SubscrBase 01", 25},
      {"userbase.tdb", "CrvLink UserBase 14", 25},
      {"grpdescr.tdb", "CrvLink GroupDescr 03", 26 + 128 * 63},
      {"listuser.tdb", "CrvLink ListUser 02", 25},
  };
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    std::string data = ReadFileBytes(dir / f.name);
    EXPECT_EQ(data.size(), f.size);
    // The head is a length byte, the text and filler up to 25 bytes: for areabase.tdb 1 + 19 + 5.
    std::string head(1, static_cast<char>(std::strlen(f.head)));
    head += f.head;
    head.resize(25, '\x1a');
    EXPECT_EQ(data.substr(0, 25), head);
  }
  std::string flex = ReadFileBytes(dir / "config.tdb");
  // config.tdb has a plain text head without a length byte, and nothing follows it yet.
  EXPECT_EQ(flex, std::string("Carvelink Flex Config v01\x1a"));
  std::string cmd = std::string("python3 ") + CRV_SOURCE_DIR + "/tests/check_config_layout.py " +
                    "defaults '" + (dir / "crvcfg.tdb").string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST_F(EditorMainTest, UnknownCommandInAnEmptyDirectoryCreatesTheInstallation) {
  RunResult r = RunProgram("crvconf", dir_, {"-x"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, std::string(kBanner) + "+ Loaded " + Dir() + "crvcfg.tdb\n" +
                       "+ System directory is " + Dir() + "\n\n" +
                       "Unknown commandline option \"-X\" found.\n");
  ExpectNewInstallation(dir_);

  // A second start finds it all and changes nothing.
  std::string before = ReadFileBytes(dir_ / "crvcfg.tdb");
  r = RunProgram("crvconf", dir_, {"whatever"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("Unknown commandline option \"WHATEVER\" found."), std::string::npos);
  EXPECT_EQ(ReadFileBytes(dir_ / "crvcfg.tdb"), before);
}

TEST_F(EditorMainTest, WithoutATerminalTheFullScreenEditorSaysSoAndFails) {
  RunResult r = RunProgram("crvconf", dir_, {});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("# The full-screen editor needs a terminal"), std::string::npos) << r.out;
}

TEST_F(EditorMainTest, UsageLoadsNothing) {
  // The lower-case words show that the command is upper-cased before it is compared.
  for (const char* cmd : {"?", "help", "-h", "--help", "-?", "/?"}) {
    SCOPED_TRACE(cmd);
    RunResult r = RunProgram("crvconf", dir_, {cmd});
    EXPECT_EQ(r.exitCode, 0);
    std::string expected = kBanner;
    for (const std::string& line : ConfEditorUsage()) expected += line + "\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_TRUE(fs::is_empty(dir_));
  }
  std::vector<std::string> usage = ConfEditorUsage();
  // Four characters and 26 spaces make the 30 columns of the indent. The fixed indexes shift when
  // a usage line is added above.
  EXPECT_EQ(usage[5], "\xFE ? " + std::string(26, ' ') + "Show this information.");
  EXPECT_EQ(usage[8], std::string(30, ' ') + "or to <filename> if you define one.");
}

TEST_F(EditorMainTest, IgnoreSystemDirOpensTheDatabasesHere) {
  // A configuration whose system directory is elsewhere.
  fs::create_directories(dir_ / "sys");
  ASSERT_EQ(RunProgram("crvconf", dir_ / "sys", {"-x"}).exitCode, 1);
  fs::create_directories(dir_ / "work");
  fs::copy_file(dir_ / "sys" / "crvcfg.tdb", dir_ / "work" / "crvcfg.tdb");
  std::string cfg = ReadFileBytes(dir_ / "work" / "crvcfg.tdb");
  ASSERT_EQ(cfg[26], 0);  // the system path is stored empty
  // Removed so that an areabase.tdb found in sys later can only come from the second run.
  for (const char* f : {"areabase.tdb", "subscrip.tdb", "userbase.tdb", "grpdescr.tdb",
                        "listuser.tdb", "config.tdb"})
    fs::remove(dir_ / "sys" / f);

  // The system directory is printed empty because it is cleared after the load; the databases then
  // go to work, the current directory.
  RunResult r = RunProgram("crvconf", dir_ / "work", {"ignore_systemdir"});
  EXPECT_NE(r.out.find("+ Loaded " + Dir() + "work/crvcfg.tdb\n+ System directory is \n\n"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(dir_ / "work" / "areabase.tdb"));
  EXPECT_TRUE(fs::exists(dir_ / "work" / "config.tdb"));
  EXPECT_FALSE(fs::exists(dir_ / "sys" / "areabase.tdb"));
}

TEST_F(EditorMainTest, DamagedConfigurationEndsWithExitCode1) {
  // A correct head of another database, 19 being its text's length, in a file of the
  // configuration's size: only the type is wrong.
  std::string bad = std::string(1, 19) + "CrvLink AreaBase 09";
  bad.resize(26 + 7517, '\x1a');
  {
    std::ofstream(dir_ / "crvcfg.tdb", std::ios::binary) << bad;
  }
  RunResult r = RunProgram("crvconf", dir_, {"-x"});
  EXPECT_EQ(r.exitCode, 1);
  // The first message comes from the load, the rest from RunConfEditor. There is no Loaded line,
  // since that needs a successful load.
  EXPECT_EQ(r.out, std::string(kBanner) + "# Incompatible database type for CRVCFG.TDB\a\n" +
                       "\n# Unable to open/create configuration files\n\n");
  // The damaged file is left as it was and nothing else is created.
  EXPECT_EQ(ReadFileBytes(dir_ / "crvcfg.tdb"), bad);
  EXPECT_FALSE(fs::exists(dir_ / "areabase.tdb"));
}

// The gateway does not create a configuration: without one it says so and fails.
TEST_F(EditorMainTest, GatewayWithoutConfigurationEndsWithExitCode1) {
  const std::string missing = "Carvelink/2 v2.92.6 (32bit)\nCopyright (c) The Carvelink/2 developers\n\n"
                              "# Could not find CRVCFG.TDB. Please run CrvConf.\a\n";
  RunResult r = RunProgram("crvlink", dir_, {});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, missing);

  fs::create_directories(dir_ / "empty");
  fs::create_directories(dir_ / "cwd");
  // An empty directory named by CRVLINK gives the same answer, and the program writes to neither
  // directory.
  r = RunProgram("crvlink", dir_ / "cwd", {}, {"CRVLINK=" + Dir() + "empty"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, missing);
  EXPECT_TRUE(fs::is_empty(dir_ / "empty"));
  EXPECT_TRUE(fs::is_empty(dir_ / "cwd"));

  // With the editor's installation in the CRVLINK directory the configuration loads; the gateway
  // then wants the character sets, which the editor does not install.
  ASSERT_EQ(RunProgram("crvconf", dir_ / "empty", {"-x"}).exitCode, 1);
  r = RunProgram("crvlink", dir_ / "cwd", {}, {"CRVLINK=" + Dir() + "empty"});
  EXPECT_EQ(r.out.find("Could not find CRVCFG.TDB"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("charsets.tdb"), std::string::npos) << r.out;
  EXPECT_EQ(r.exitCode, 1);
}

}  // namespace
}  // namespace crv

/*
 * Checks the path, name, rename, lock, limit and process helpers against the real file system and
 * real programs. The functions that only rework text are tested from tables of input and wanted
 * result. Most other tests share a fixture that gives them a fresh directory with a log file
 * inside, so they can compare both the files left behind and the lines logged. Several tests build
 * on names reserved by their own earlier calls, so the order of their steps matters.
 */
#include "foundation/filetools.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/systemconfig.h"
#include "platform/console.h"
#include "platform/process.h"
#include "ui/screen.h"

namespace crv {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// alike to the comparisons.
std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void Touch(const std::string& path, const std::string& data = "") {
  std::ofstream f(path, std::ios::binary);
  f << data;
}

class FileToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the directory name over the X's, so the template has to be a writable array.
    char tmpl[] = "/tmp/crvftXXXXXX";
    dir_ = std::string(mkdtemp(tmpl)) + "/";
    saved_ = SysCfg;
    SysCfg.LogFilePath = dir_ + "test.log";
    SysCfg.AdminAddressType = 0;
    SysCfg.Debug = 0;
    NoFullScreen = false;
    // With Quiet set ExecProgram opens no window, so tests that prepare no console can run it.
    Quiet = true;
    Log_Init();
  }
  void TearDown() override {
    CloseLogFile();
    SysCfg = saved_;
    Quiet = false;
    Log_Init();
    fs::remove_all(dir_);
  }
  std::string Log() {
    // Closing first gets what the log still holds into the file. It is read from its start, so the
    // text covers the test so far and not just the last call.
    CloseLogFile();
    return Slurp(dir_ + "test.log");
  }
  std::string dir_;
  SystemConfig saved_;
};

TEST(PathForms, Table) {
  std::string cwd = fs::current_path().string();
  struct Case {
    std::string got, want;
  } cases[] = {
      {NormalizeDirName("  /var/ spool /in  "), "/var/spool/in/"},
      {NormalizeDirName("/var/spool/in/"), "/var/spool/in/"},
      {NormalizeDirName(""), ""},
      {NormalizeDirName("   "), ""},
      {NormalizeDirName("sub"), cwd + "/sub/"},
      {NormalizeDirName("/a/b/../c/./d"), "/a/c/d/"},
      {ExpandPath("/a/../../b"), "/b"},
      {ExpandPath("/"), "/"},
      {PathToDir("/mail/in"), "/mail/in/"},
      {PathToDir("/mail/in.pkt"), "/mail/"},
      {PathToDir("/mail/in."), "/mail/"},
      {PathToDir("/mail/in/"), "/mail/in/"},
      {PathToDir("in.pkt"), ""},
      {ChangeFileExt("/in/0000abcd.pkt", ".err"), "/in/0000abcd.err"},
      {ChangeFileExt("/in.d/noext", ".err"), "/in.d/noext.err"},
      {ChangeFileExt("/in/a.b.c", ".x"), "/in/a.b.x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(MakeValid83Name, Table) {
  // "a b.txt" is short enough, but its replaced blank counts as a change and gives "a_b~0.txt".
  // ".." splits into the base "." and the extension ".", the base becomes "_", and the result is
  // "_~0.".
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"C:\\x\\Report.final.txt", "report~0.txt"},
      {"readme.txt", "readme.txt"},
      {"longfilename.html", "longfi~0.htm"},
      {"a b.txt", "a_b~0.txt"},
      {"README", "readme"},
      {"/etc/passwd", "passwd"},
      {"../../.ssh/authorized_keys", "author~0"},
      {"..\\..\\evil.exe", "evil.exe"},
      {"a/b\\c.txt", "c.txt"},
      {"..", "_~0."},
      {"x\xE4y.txt", "x_y~0.txt"},
      {"a;b*c?.t", "a_b_c_~0.t"},
  };
  for (const auto& c : cases) {
    std::string got = MakeValid83Name(c.in);
    EXPECT_EQ(got, c.want) << c.in;
    EXPECT_EQ(got.find('/'), std::string::npos) << c.in;
  }
}

TEST_F(FileToolsTest, MakeUniqueFileNameReservesNames) {
  EXPECT_EQ(MakeUniqueFileName(dir_, "pic.gif"), dir_ + "pic.gif");  // free: reserved as it is
  EXPECT_TRUE(fs::exists(dir_ + "pic.gif"));
  EXPECT_EQ(MakeUniqueFileName(dir_, "pic.gif"), dir_ + "pic-0.gif");
  EXPECT_EQ(MakeUniqueFileName(dir_, "pic.gif"), dir_ + "pic-1.gif");
  // For a name with "-0" the counter starts at 1; pic-1 was taken by the call before, which leaves
  // pic-2.
  EXPECT_EQ(MakeUniqueFileName(dir_, "pic-0.gif"), dir_ + "pic-2.gif");
  // Takes the remaining one-character counters, so that the next call has to reach counter 36,
  // whose digits are 36 % 36 = 0 and 36 / 36 = 1.
  for (char c = '3'; c <= '9'; ++c) Touch(dir_ + "pic-" + c + ".gif");
  for (char c = 'A'; c <= 'Z'; ++c) Touch(dir_ + "pic-" + c + ".gif");
  EXPECT_EQ(MakeUniqueFileName(dir_, "pic.gif"), dir_ + "pic-01.gif");
  EXPECT_EQ(MakeUniqueFileName(dir_, "photograph.gif"), dir_ + "photograph.gif");
  // A long name that is taken has no counter form: refused, never handed out again.
  EXPECT_EQ(MakeUniqueFileName(dir_, "photograph.gif"), "");
  EXPECT_NE(Log().find("Cannot find a free file name for " + dir_ + "photograph.gif"), std::string::npos);
  EXPECT_EQ(MakeUniqueFileName(dir_ + "missing/", "a.txt"), "");
}

TEST_F(FileToolsTest, MakeUniqueFileNameGivesUpWhenAllAreTaken) {
  Touch(dir_ + "a.txt");
  // Builds the same 1296 names as the function, low digit first, so that no candidate is left.
  for (int counter = 0; counter <= 1295; ++counter) {
    const char* d = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string n = std::string("a-") + d[counter % 36];
    if (counter >= 36) n += d[counter / 36];
    Touch(dir_ + n + ".txt");
  }
  EXPECT_EQ(MakeUniqueFileName(dir_, "a.txt"), "");
}

TEST_F(FileToolsTest, GetUniqueFileName) {
  EXPECT_EQ(GetUniqueFileName(dir_, ".TXT"), dir_ + "00000001.TXT");
  EXPECT_TRUE(fs::exists(dir_ + "00000001.TXT"));
  Touch(dir_ + "00000007.TXT");
  Touch(dir_ + "12.TXT");
  Touch(dir_ + "99.DMP");
  Touch(dir_ + "abc.TXT");
  // The highest number among the .TXT files is 12, so 13 follows. The gap from 2 to 6 is not
  // filled, and neither 99.DMP nor abc.TXT counts.
  EXPECT_EQ(GetUniqueFileName(dir_, ".TXT"), dir_ + "00000013.TXT");
  EXPECT_EQ(GetUniqueFileName(dir_, ".TXT"), dir_ + "00000014.TXT");
  EXPECT_EQ(GetUniqueFileName(dir_, ".DMP"), dir_ + "00000100.DMP");
  EXPECT_EQ(GetUniqueFileName(dir_ + "nothere", ".TXT"), "");
  std::string log = Log();
  EXPECT_NE(log.find("! Failed to create unique filename: directory does not exist!\n"), std::string::npos);
  EXPECT_NE(log.find("            " + dir_ + "nothere/00000001.TXT\n"), std::string::npos);
}

TEST_F(FileToolsTest, RenameWithCounterNeverReplaces) {
  Touch(dir_ + "a.pkt", "A");
  Touch(dir_ + "x.err", "old");
  std::string newName = dir_ + "x.err";
  EXPECT_TRUE(RenameWithCounter(dir_ + "a.pkt", newName));
  EXPECT_EQ(newName, dir_ + "x.er0");
  EXPECT_EQ(Slurp(dir_ + "x.err"), "old");
  EXPECT_EQ(Slurp(dir_ + "x.er0"), "A");

  // x.er0 exists from the step before; with 1 to 9 added the one-digit forms are used up, and the
  // digits take one more character of the name.
  for (int i = 1; i <= 9; ++i) Touch(dir_ + "x.er" + std::to_string(i));
  Touch(dir_ + "b.pkt", "B");
  newName = dir_ + "x.err";
  EXPECT_TRUE(RenameWithCounter(dir_ + "b.pkt", newName));
  EXPECT_EQ(newName, dir_ + "x.e10");

  // x.e10 is there already, so now all 100 variants are taken. The rename has to fail with the
  // source untouched and newName unchanged.
  for (int i = 11; i <= 99; ++i) Touch(dir_ + "x.e" + std::to_string(i));
  Touch(dir_ + "c.pkt", "C");
  newName = dir_ + "x.err";
  EXPECT_FALSE(RenameWithCounter(dir_ + "c.pkt", newName));
  EXPECT_EQ(Slurp(dir_ + "c.pkt"), "C");
  EXPECT_EQ(newName, dir_ + "x.err");
}

TEST_F(FileToolsTest, MakeDirTree) {
  EXPECT_EQ(MakeDirTree(dir_ + "a/b/c/"), 0);
  EXPECT_TRUE(fs::is_directory(dir_ + "a/b/c"));
  EXPECT_EQ(MakeDirTree(dir_ + "a/b/c"), 0);  // exists already
  EXPECT_EQ(MakeDirTree(dir_ + "a/b/d/e"), 0);  // upper levels exist
  EXPECT_EQ(MakeDirTree("/"), 0);
  Touch(dir_ + "file");
  EXPECT_EQ(MakeDirTree(dir_ + "file/sub"), 3);  // a file is in the way: path not found
  EXPECT_TRUE(FileExists(dir_ + "a/b"));
  EXPECT_TRUE(FileExists(dir_ + "file"));
  EXPECT_FALSE(FileExists(dir_ + "nothing"));
  EXPECT_FALSE(FileExists(""));
}

TEST_F(FileToolsTest, ByteLockBetweenDescriptions) {
  Touch(dir_ + "base.tdb", "0123456789");
  // These are two separate opens in one process. Classic POSIX record locks belong to the process,
  // so b would get the lock as well, and closing some other descriptor of the file would drop it.
  // The test needs a lock that belongs to the open file description.
  int a = ::open((dir_ + "base.tdb").c_str(), O_RDWR);
  int b = ::open((dir_ + "base.tdb").c_str(), O_RDWR);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_TRUE(LockFileByte(a));
  EXPECT_FALSE(LockFileByte(b));
  // Closing another descriptor of the file keeps the lock.
  ::close(::open((dir_ + "base.tdb").c_str(), O_RDONLY));
  EXPECT_FALSE(LockFileByte(b));
  EXPECT_TRUE(UnlockFileByte(a));
  EXPECT_TRUE(LockFileByte(b));
  ::close(a);
  ::close(b);
}

TEST(HandleLimit, RaisesOnceAndNeverLowers) {
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max < 500) GTEST_SKIP() << "hard limit below 500";
  auto setSoft = [&](rlim_t v) {
    // Starts from the saved values so that the hard limit stays as it was; once lowered, an
    // ordinary process could not raise it again.
    struct rlimit rl = saved;
    rl.rlim_cur = v;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
  };
  auto soft = [] {
    struct rlimit rl {};
    getrlimit(RLIMIT_NOFILE, &rl);
    return rl.rlim_cur;
  };
  setSoft(50);
  HandleLimit_Init();
  EXPECT_EQ(soft(), 100u);
  // 60 is below 100 but has to stay, as the raise counts as done until it is reset.
  setSoft(60);
  HandleLimit_Raise();  // already raised: nothing
  EXPECT_EQ(soft(), 60u);
  HandleLimit_Reset();
  HandleLimit_Raise();
  EXPECT_EQ(soft(), 100u);
  setSoft(500);
  HandleLimit_Reset();
  HandleLimit_Raise();
  EXPECT_EQ(soft(), 500u);
  // The limit belongs to the whole process, so it is put back for the tests that follow.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(FileHandleAvailable());
}

// Debian's zip and unzip on a file whose name would do harm in a shell.
TEST_F(FileToolsTest, ExecProgramRunsZipAndUnzipWithoutAShell) {
  const std::string name = "a b;c $(touch PWNED) `touch PWNED2`.txt";
  Touch(dir_ + name, "hello archive\n");
  const std::string zip = dir_ + "out.zip";
  ExecProgram("zip -j -q", {zip, dir_ + name}, "Packing");
  EXPECT_EQ(ExecResult, 0);
  ASSERT_TRUE(fs::exists(zip));

  fs::create_directory(dir_ + "unpacked");
  ExecProgram("unzip -o -j -qq -d " + dir_ + "unpacked", {zip}, "Unpacking");
  EXPECT_EQ(ExecResult, 0);
  EXPECT_EQ(Slurp(dir_ + "unpacked/" + name), "hello archive\n");
  // A shell would have run the touch commands in the directory it was started in, so the current
  // directory is searched too.
  for (const std::string& d : {dir_, dir_ + "unpacked/", fs::current_path().string() + "/"}) {
    EXPECT_FALSE(fs::exists(d + "PWNED")) << d;
    EXPECT_FALSE(fs::exists(d + "PWNED2")) << d;
  }
  std::string log = Log();
  EXPECT_NE(log.find("% Executing \"" + platform::FindInPath("zip") + " -j -q " + zip + " " + dir_ + name + "\""), std::string::npos) << log;

  // unzip of a damaged archive fails with its own exit code.
  Touch(dir_ + "bad.zip", "not a zip");
  ExecProgram("unzip -o -j -qq -d " + dir_ + "unpacked", {dir_ + "bad.zip"}, "Unpacking");
  EXPECT_EQ(ExecResult, 9);
}

TEST_F(FileToolsTest, ExecProgramFailures) {
  const std::string sh = platform::FindInPath("sh"), cat = platform::FindInPath("cat");
  // A start that fails with ENOENT gives 2 shl 8 = 0x0200, and so does an empty command. Exit code
  // 5 stays 5 and a kill gives 0xFFFF. The $$ is expanded by the sh that runs as the program, not
  // by ExecProgram.
  struct Case {
    const char* prog;
    std::vector<std::string> args;
    uint16_t want;
    std::string logged;
  } cases[] = {
      {"no-such-program-crv", {}, 0x0200, "failed: error $0200"},
      {"sh -c", {"exit 5"}, 5, "\"" + sh + " -c exit 5\" failed: error $0005"},
      {"sh -c", {"kill -KILL $$"}, 0xFFFF, "failed: error $FFFF"},
      {"", {}, 0x0200, "failed: error $0200"},
      // A name that begins with '-' is a file, not an option: cat gets ./-n and finds no such file.
      {"cat", {"-n"}, 1, "\"" + cat + " ./-n\" failed: error $0001"},
      {"true", {}, 0, ""},
  };
  for (const auto& c : cases) {
    ExecProgram(c.prog, c.args, "");
    EXPECT_EQ(ExecResult, c.want) << c.prog;
    std::string log = Log();
    if (!c.logged.empty()) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << c.prog << "\n" << log;
    }
  }
  // A successful run logs its start but no failure. The blank after true is the one the logged
  // form adds when there are no parameters.
  EXPECT_EQ(Log().find("true \" failed"), std::string::npos);
}

TEST_F(FileToolsTest, ExecProgramScreenInFullScreenMode) {
  platform::UseHeadlessConsole();
  ResetPalette();
  InitScreen();
  // Switches on the window branch of ExecProgram, which draws on the console and screen prepared
  // above. The cell set next lies in the area the window covers and shows whether closing it
  // restores what was there.
  Quiet = false;
  platform::PutCell(40, 12, {'Q', 0x4F});
  ExecProgram("sh -c", {"echo this goes nowhere; exit 0"}, "Packing mail");
  EXPECT_EQ(ExecResult, 0);
  // The screen behind the program's window is back.
  EXPECT_EQ(platform::GetCell(40, 12), (platform::Cell{'Q', 0x4F}));
  std::string log = Log();
  EXPECT_NE(log.find("Executing \"" + platform::FindInPath("sh") + " -c echo this goes nowhere; exit 0\""),
            std::string::npos);
}

}  // namespace
}  // namespace crv

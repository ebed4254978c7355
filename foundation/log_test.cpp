/*
 * Checks the log and the crash report by letting them write real files in a temporary directory
 * and comparing what is left there. The LogTest fixture points the global SysCfg at such a file,
 * freezes the clock and re-arms the log, because all of that state is shared by the whole process.
 * A typical test then writes lines, closes the log and reads the file back. Crashes happen in
 * forked children, which the parent judges by exit status and log contents. The terminal test goes
 * further and starts this program again, where an environment variable makes TerminalCrashChild
 * crash before any test runs.
 */
#include "foundation/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/globals.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "tests/msgbase_testutil.h"
#include "ui/desktop.h"
#include "ui/screen.h"

namespace crv {
namespace {

namespace fs = std::filesystem;

using testutil::ReadFileBytes;

// A closing newline adds no extra element, but blank lines count. A fresh log begins with a blank
// line and the start line, so the first line a test writes is at index 2 and two such lines give a
// size of 4.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) lines.push_back(line);
  return lines;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/crvlogXXXXXX";
    dir_ = mkdtemp(tmpl);
    log_ = dir_ + "/crvlink.log";
    // SysCfg is global, so the whole structure is copied here and put back in TearDown; otherwise
    // settings would leak into later tests.
    saved_ = SysCfg;
    SysCfg.LogFilePath = log_;
    SysCfg.Debug = 0;
    SysCfg.AdminAddressType = 0;
    SysCfg.SendCopyOfPartAddedToLog = 0;
    NoFullScreen = false;
    Quiet = false;
    // Fri 25 Dec 2026 09:05:03 on the local clock.
    std::tm tm{};
    tm.tm_year = 126;
    tm.tm_mon = 11;
    tm.tm_mday = 25;
    tm.tm_hour = 9;
    tm.tm_min = 5;
    tm.tm_sec = 3;
    // timegm reads the fields as UTC, so the number does not depend on the time zone of the
    // machine running the test.
    platform::SetLocalSecondsOverride(timegm(&tm));
    // Log_Init leaves the program tag alone, so a tag set by an earlier test has to be cleared
    // separately.
    Log_SetProgramTag("");
    Log_Init();
  }
  void TearDown() override {
    // Closed while the directory still exists and before the settings go back, so that no later
    // line lands in this test's file through the old descriptor.
    CloseLogFile();
    platform::SetLocalSecondsOverride(-1);
    platform::SetFreeMemoryOverride(-1);
    SysCfg = saved_;
    NoFullScreen = false;
    Log_Init();
    fs::remove_all(dir_);
  }
  std::string dir_, log_;
  SystemConfig saved_;
};

// An empty text skips stamp and level and leaves a bare newline. A continuation has a nine-blank
// stamp plus blank, level character and blank, so its text starts after 12 columns, one further
// right than after "09:05:03 - " with its 11.
TEST_F(LogTest, StartLineLevelsAndContinuation) {
  WriteLog(0, "x");
  WriteLogCont("y");
  for (uint8_t level = 1; level <= 9; ++level) WriteLog(level, "L" + std::to_string(level));
  WriteLog(4, "");
  CloseLogFile();
  WriteLog(6, "again");  // reopens, no second start line
  EXPECT_EQ(ReadFileBytes(log_),
            "\n"
            "09:05:03 - Starting Carvelink/2 v2.92.6 (32bit) on Fri 25 Dec 2026\n"
            "09:05:03 * x ** PLEASE REPORT **\n"
            "            y\n"
            "09:05:03 ! L1\n09:05:03 # L2\n09:05:03 % L3\n09:05:03 + L4\n09:05:03 + L5\n"
            "09:05:03 - L6\n09:05:03 - L7\n09:05:03 = L8\n09:05:03   L9\n"
            "\n"
            "09:05:03 - again\n");
}

TEST_F(LogTest, LineBreaksInATextStayInItsLineAndControlBytesShowAsQuestionMarks) {
  WriteLog(1, "Subject: x\n09:05:03 * forged\rline");
  // The length is given because the text holds a NUL, which would otherwise end it after "Added
  // jo". Bytes from 0x80 up are not control bytes here and pass unchanged, while the tab becomes a
  // question mark.
  WriteLog(4, std::string("Added jo\0e@x\x01y\x1b[2J\ttab\x7f\x80\xfe", 25));
  CloseLogFile();
  auto lines = Lines(ReadFileBytes(log_));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "09:05:03 ! Subject: x 09:05:03 * forged line");
  EXPECT_EQ(lines[3], "09:05:03 + Added jo?e@x?y?[2J?tab?\x80\xfe");
}

TEST_F(LogTest, ProgramTagsInStartLine) {
  const std::map<std::string, std::string> cases = {
      {"Test", "Starting Carvelink/2 Test v2.92.6 (32bit) on "},
      {"Conf", "Starting Carvelink/2 Conf v2.92.6 (32bit) on "},
      {"Util", "Starting Carvelink/2 Util v2.92.6 (32bit) on "},
  };
  for (const auto& [tag, start] : cases) {
    // Log_Init closes the file of the previous round and makes a start line due again. The tag
    // must be set before the first write, since that write opens the log and composes the start
    // line.
    Log_Init();
    fs::remove(log_);
    Log_SetProgramTag(tag);
    WriteLog(6, "x");
    CloseLogFile();
    auto lines = Lines(ReadFileBytes(log_));
    ASSERT_EQ(lines.size(), 3u) << tag;
    EXPECT_EQ(lines[1], "09:05:03 - " + start + "Fri 25 Dec 2026") << tag;
  }
  Log_SetProgramTag("");
}

TEST_F(LogTest, IoErrorLines) {
  WriteLogIoError(4, "Error opening x");
  WriteLogIoError(2, "a");
  WriteLogIoError(77, "b");
  CloseLogFile();
  auto lines = Lines(ReadFileBytes(log_));
  // Two opening lines, three errors and the extra hint that only code 4 brings make six.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2], "09:05:03 ! Error opening x (code 4:Too many open files)");
  EXPECT_EQ(lines[3], "            Try lowering \"Max. open handles\" in CrvConf!!");
  EXPECT_EQ(lines[4], "09:05:03 ! a (code 2:File not found)");
  EXPECT_EQ(lines[5], "09:05:03 ! b (code 77)");
}

TEST_F(LogTest, IoErrorCodesFromErrno) {
  EXPECT_EQ(IoErrorCode(ENOENT), 2);
  EXPECT_EQ(IoErrorCode(ENOTDIR), 3);
  EXPECT_EQ(IoErrorCode(EMFILE), 4);
  EXPECT_EQ(IoErrorCode(EACCES), 5);
  EXPECT_EQ(IoErrorCode(EIO), 100);
  // EINTR is 4 on Linux, the same number as the code for too many open files, so unmapped values
  // below 6 are turned into 255.
  EXPECT_EQ(IoErrorCode(EINTR), 255);  // must not read as "Too many open files"
}

TEST_F(LogTest, DebugColumnOfFreeMemory) {
  platform::SetFreeMemoryOverride(1234567);
  // The column width is measured here, while free memory reads 1234567: seven digits plus one
  // blank make 8. The later value 99 is therefore padded with six blanks.
  Log_Init();
  SysCfg.Debug = 1;
  platform::SetFreeMemoryOverride(99);
  WriteLog(6, "x");
  CloseLogFile();
  auto lines = Lines(ReadFileBytes(log_));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "99      09:05:03 - x");
}

TEST_F(LogTest, ConsoleInLineModeAndNoFile) {
  SysCfg.LogFilePath.clear();
  NoFullScreen = true;
  testing::internal::CaptureStdout();
  WriteLog(5, "shown on the console");
  // With its 11-character prefix this line is 111 long, well past the 78 at which a terminal line
  // would be cut.
  WriteLog(1, std::string(100, 'z'));
  std::string out = testing::internal::GetCapturedStdout();
  // Standard output is a file here, not the screen: the line stays whole.
  EXPECT_EQ(out, "09:05:03 + shown on the console\n09:05:03 ! " + std::string(100, 'z') + "\n");
  EXPECT_FALSE(fs::exists(log_));
  EXPECT_FALSE(LogFileIsOpen());

  NoFullScreen = false;
  testing::internal::CaptureStdout();
  WriteLog(1, "full screen: not on the console");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(LogTest, LogWindowShowsAllButLevels357) {
  platform::UseHeadlessConsole();
  ResetPalette();
  InitScreen();
  OpenDesktop("Carvelink/2", "2.92.6 (32bit)");
  // The desktop must be open already, or no window is created. This call also opens the log, and
  // the window is made before the file, so the start line shows up in it too.
  SetLogWindowRows(6);  // rows 20..25 minus the frame: lines land on row 23
  WriteLog(6, "first");
  WriteLog(5, "file only");
  WriteLog(3, "file only");
  WriteLog(1, "second");
  // Drops the frame character in the first column and keeps the 78 columns inside.
  auto row = [](int r) { return platform::ScreenRowText(r).substr(1, 78); };
  EXPECT_EQ(row(23), PadRight(78, "09:05:03 ! second"));
  EXPECT_EQ(row(22), PadRight(78, "09:05:03 - first"));
  EXPECT_EQ(row(21), PadRight(78, "09:05:03 - Starting Carvelink/2 v2.92.6 (32bit) on Fri 25 Dec 2026"));
  EXPECT_EQ(platform::ScreenRowText(19)[0], '\xDA');  // the frame's top left corner
  EXPECT_EQ(platform::ScreenRowText(24)[0], '\xC0');
  EXPECT_EQ(platform::ScreenRowAttrs(23)[1], static_cast<char>(PaletteAttribute(kPalText)));
  Log_CloseWindow();
  CloseDesktop();
  CloseLogFile();
  // The blank line, the start line and the four lines written above.
  EXPECT_EQ(Lines(ReadFileBytes(log_)).size(), 6u);  // every level reached the file
}

TEST_F(LogTest, AdminReportCollectedThenAddedToLog) {
  WriteLog(6, "before");  // the real log, report off
  // An open log keeps its descriptor whatever the settings say, so it must be closed before the
  // switch to the report file can take effect.
  CloseLogFile();
  SysCfg.AdminAddressType = 1;
  SysCfg.SendCopyOfPartAddedToLog = 1;
  const std::string adm = dir_ + "/crvlink.adm";
  EXPECT_EQ(CurrentLogFileName(), adm);
  WriteLog(6, "during the run");
  EXPECT_EQ(Lines(ReadFileBytes(log_)).size(), 3u);  // nothing reached the real log
  SendAdminLogReport();
  CloseLogFile();
  auto lines = Lines(ReadFileBytes(log_));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2], "09:05:03 - before");
  EXPECT_EQ(lines[3], "09:05:03 - during the run");
  EXPECT_EQ(lines[4], "09:05:03 + Sending log file to administrator");
  EXPECT_EQ(lines[5], "            ... Log entries after this point will follow on next run");
  // What is logged after the merge starts the next report.
  auto next = Lines(ReadFileBytes(adm));
  // The merge deletes the report file. With no mailer installed, the message saying so is then
  // logged, which creates the file anew with this one line; the start line is not due a second
  // time.
  ASSERT_EQ(next.size(), 1u);
  EXPECT_NE(next[0].find("not available"), std::string::npos);
}

TEST(LogFileNames, AdminReportName) {
  EXPECT_EQ(AdminReportFileName("/var/log/crvlink.log"), "/var/log/crvlink.adm");
  EXPECT_EQ(AdminReportFileName("/var/log/CRVLINK.LOG"), "/var/log/CRVLINK.adm");
  // The dot in the directory name is not taken for the start of an extension, so the new one is
  // appended.
  EXPECT_EQ(AdminReportFileName("/var/log.d/crvlink"), "/var/log.d/crvlink.adm");
}

// Two processes appending at once must leave whole lines.
TEST_F(LogTest, TwoProcessesAppendWholeLines) {
  WriteLog(6, "parent");
  CloseLogFile();
  constexpr int kLines = 3000;
  std::vector<pid_t> children;
  for (char id : {'A', 'B'}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Makes a start line due in each child as well, which is why the count below skips blank and
      // "Starting" lines.
      Log_Init();
      for (int i = 0; i < kLines; ++i) WriteLog(6, std::string(200, id) + std::to_string(i));
      CloseLogFile();
      // Leaves without returning to the test runner, which would otherwise go on in the child and
      // remove the directory in TearDown.
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::map<char, int> counts;
  for (const auto& line : Lines(ReadFileBytes(log_))) {
    if (line.empty() || line.find("Starting") != std::string::npos || line.find("parent") != std::string::npos)
      continue;
    // The prefix takes 11 characters and the repeated letter 200. Checking the length first also
    // keeps the index and the substrings below in range.
    ASSERT_GE(line.size(), 211u) << line;
    char id = line[11];
    ASSERT_TRUE(id == 'A' || id == 'B') << line;
    EXPECT_EQ(line.substr(0, 11), "09:05:03 - ");
    EXPECT_EQ(line.substr(11, 200), std::string(200, id));
    ++counts[id];
  }
  EXPECT_EQ(counts['A'], kLines);
  EXPECT_EQ(counts['B'], kLines);
}

TEST_F(LogTest, CrashEndsWith99AndWritesTheReport) {
  struct Case {
    const char* kind;
    uint8_t errorLevelBefore;
    int wantExit;
    // Ends at "@" where the address depends on the build. An uncaught exception has no address, so
    // its text can be given in full with NIL.
    const char* wantCode;
  } cases[] = {
      {"segv", 0, 99, "!CRASHED! Report this code: 216@"},
      {"segv", 2, 2, "!CRASHED! Report this code: 216@"},
      {"throw", 0, 99, "!CRASHED! Report this code: 217@NIL [0] (2.92.6 (32bit))"},
      {"abort", 0, 99, "!CRASHED! Report this code: 217@"},
  };
  for (const auto& c : cases) {
    fs::remove(log_);
    // Empties the buffer before the fork, so pending output does not exist in both processes.
    std::fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int devnull = ::open("/dev/null", O_WRONLY);
      dup2(devnull, STDOUT_FILENO);
      Log_Init();
      Crash_Init();
      // The crash report sets 99 only when this is 0, so the case that starts with 2 must end with
      // 2.
      ErrorLevel = c.errorLevelBefore;
      WriteLog(6, "working");
      Crash_TestTrigger(c.kind);
      _exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << c.kind << " ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), c.wantExit) << c.kind;
    std::string log = ReadFileBytes(log_);
    EXPECT_NE(log.find("09:05:03 ! " + std::string(c.wantCode)), std::string::npos) << c.kind << "\n" << log;
    EXPECT_NE(log.find("] (2.92.6 (32bit))\n"), std::string::npos) << log;
  }
}

// The child of CrashRestoresTheTerminal: a fresh run of this test program (so no test before it has
// switched the console to its headless back end) that crashes in full-screen mode on a terminal.
class TerminalCrashChild : public ::testing::Environment {
 public:
  // The variable is set only in the child started by the terminal test; an ordinary run returns at
  // once. Exit codes 3, 4 and 5 tell apart a failed full-screen start, a crash that did not end
  // the process and a failed exec.
  void SetUp() override {
    const char* log = std::getenv("CRV_TERMINAL_CRASH_LOG");
    if (log == nullptr) return;
    SysCfg.LogFilePath = log;
    Log_Init();
    Crash_Init();
    if (!platform::BeginFullScreen()) _exit(3);
    platform::PutChar(1, 1, 'X');
    platform::ConsoleFlush();
    Crash_TestTrigger("segv");
    _exit(4);
  }
};
::testing::Environment* const kTerminalCrashChild = ::testing::AddGlobalTestEnvironment(new TerminalCrashChild);

// On a real terminal in full-screen mode: the crash report is written after the terminal got its
// own screen and modes back.
TEST_F(LogTest, CrashRestoresTheTerminal) {
  int master = -1;
  std::fflush(stdout);
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("CRV_TERMINAL_CRASH_LOG", log_.c_str(), 1);
    // The filter picks one small test, but the environment crashes before it starts.
    execl("/proc/self/exe", "foundation_tests", "--gtest_filter=CrashReport.AddressText", nullptr);
    _exit(5);
  }
  std::string out;
  char buf[4096];
  // The output is drained before waiting for the child, which could otherwise block on a full
  // terminal buffer and never exit.
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;  // EIO once the child is gone
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 99);
  size_t enter = out.find("\x1b[?1049h");
  size_t leave = out.find("\x1b[?1049l");
  size_t report = out.find("The program had to abort due to an unresolvable error.");
  ASSERT_NE(enter, std::string::npos) << out;
  ASSERT_NE(leave, std::string::npos) << out;
  ASSERT_NE(report, std::string::npos) << out;
  EXPECT_LT(enter, leave);
  EXPECT_LT(leave, report);
  EXPECT_NE(out.find("This error information has been written to the logfile."), std::string::npos);
  // Canonical input and echo must be on again in the terminal's modes, read here through the
  // master side after the child has ended.
  struct termios tio {};
  ASSERT_EQ(tcgetattr(master, &tio), 0);
  EXPECT_TRUE(tio.c_lflag & ICANON);
  EXPECT_TRUE(tio.c_lflag & ECHO);
  close(master);
  EXPECT_NE(ReadFileBytes(log_).find("!CRASHED! Report this code: 216@"), std::string::npos);
}

TEST(CrashReport, AddressText) {
  EXPECT_EQ(FormatCrashAddress(0), "NIL");
  // Addresses are padded to eight hex digits; zero stands for no address and gives NIL.
  EXPECT_EQ(FormatCrashAddress(0x1A2B), "00001A2B");
  EXPECT_EQ(GetCrashSubCode(), 0);
}

}  // namespace
}  // namespace crv

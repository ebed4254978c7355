/*
 * Checks the gateway at three levels: direct calls of its parser and helpers, the built programs
 * run as child processes, and RunGateway called inside the test process. The program tests each
 * get a fresh demonstration installation from mkdemo, change its files or configuration record on
 * disk, run the program there, and then judge exit code, console text, log and files left behind.
 * The in-process tests queue keystrokes before the run and photograph the screen at key reads,
 * since nobody can type once the menu has control. Option flags, overrides and the current
 * directory belong to the whole process, so tests that change them put them back.
 */
#include "delivery/gateway.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "delivery/rundriver.h"
#include "foundation/globals.h"
#include "foundation/systemconfig.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "tests/installation.h"
#include "tests/msgbase_testutil.h"
#include "tests/pktgen.h"
#include "tests/roadfixture.h"

// POSIX leaves this declaration to the program; RunSplit hands it to posix_spawn so that the child
// inherits the test's environment.
extern char** environ;

namespace crv {
namespace {

namespace fs = std::filesystem;
using testutil::ConsoleCapture;
using testutil::ReadFileBytes;
using testutil::RunProgram;
using testutil::ScratchDir;
using testutil::WriteFileBytes;

// Points into the build tree, so the child-process tests run the programs just built and not
// installed ones.
const std::string kBin = std::string(CRV_BINARY_DIR) + "/bin/";
const std::string kBanner = "Carvelink/2 v2.92.6 (32bit)\n";
// Compared as a prefix of the console text in the table test and directly joined to kBanner in the
// scan test, so both the wording and the closing newline matter.
const std::string kSimpleNotice =
    "** Command-line is present. Switching to NoFullScreen mode\n"
    "   You can use -fullscreen to force FullScreen mode\n";

// ---------------------------------------------------------------------------------------------
// Command line

struct FlagState {
  // The rows below fill these by position, so inserting or reordering a field shifts the meaning
  // of each brace list without a compile error.
  bool noFullScreen, quiet, debug, noLocal, noEchoScan, sqHeader;
};

// Also filled by position: parameters, request bits, command seen, unknown parameter, usage,
// target, no-dupe, flags.
struct ParseCase {
  std::vector<std::string> params;
  uint16_t requests;
  bool hasCommand;
  std::string unknown;
  bool usage;
  std::string notifyTarget;
  bool noDupe;
  FlagState flags;
};

// A table row gives the complete expected state after parsing, so an option that sets a flag of
// its neighbour fails as well as one that does nothing.
TEST(GatewayCommandLine, ParsesOptionsAndCommandsAsATable) {
  // The state after any row with parameters but no option that alters these flags: a bare "scan"
  // is enough to turn full screen off.
  const FlagState simple{true, false, false, false, false, false};
  // Requests are bits ORed together, so the order of commands does not show in them. TOSS with
  // UUCP gives 0x6, TOSSUSE alone sets two bits, 0xC, and the five commands of the 0xF8 row
  // account for its five bits.
  const ParseCase cases[] = {
      {{}, 0, false, "", false, "", false, {false, false, false, false, false, false}},
      {{"scan"}, ReqScan, true, "", false, "", false, simple},
      {{"SCANFIDO", "tossfido"}, ReqScan | ReqToss, true, "", false, "", false, simple},
      {{"TOSS", "UUCP"}, 0x6, true, "", false, "", false, simple},
      {{"TOSSUSE"}, 0xC, true, "", false, "", false, simple},
      {{"bag", "smtp", "pop3", "soup", "tossbad"}, 0xF8, true, "", false, "", false, simple},
      {{"NOTIFY"}, ReqNotify, true, "", false, "", false, simple},
      {{"NOTIFY", "2:280/1.5", "SCAN"}, ReqNotify | ReqScan, true, "", false, "2:280/1.5", false, simple},
      // The target is taken as it comes, upper-cased and cut to 30; "SCAN" after it is not a target.
      {{"notify", std::string(40, 'x')}, ReqNotify, true, "", false, std::string(30, 'X'), false, simple},
      {{"notify", "scan"}, ReqNotify, true, "", false, "SCAN", false, simple},
      // An option after it is no target.
      {{"NOTIFY", "-NOFULLSCREEN"}, ReqNotify, true, "", false, "", false, simple},
      {{"-DEBUG"}, 0, false, "", false, "", false, {true, false, true, false, false, false}},
      {{"-FULLSCREEN"}, 0, false, "", false, "", false, {false, false, false, false, false, false}},
      {{"-QUIET", "-FULLSCREEN"}, 0, false, "", false, "", false, {false, true, false, false, false, false}},
      {{"-fullscreen", "-nofullscreen", "scan"}, ReqScan, true, "", false, "", false, simple},
      {{"-NODUPE", "-NOLOCAL", "-NOES", "SCAN"}, ReqScan, true, "", false, "", true,
       {true, false, false, true, true, false}},
      {{"-OVR25K", "-ovr50k", "-SQHEADER", "toss"}, ReqToss, true, "", false, "", false,
       {true, false, false, false, false, true}},
      {{"?"}, 0, false, "", true, "", false, simple},
      {{"-QUIET", "help"}, 0, false, "", true, "", false, {true, true, false, false, false, false}},
      {{"/?"}, 0, false, "", true, "", false, simple},
      {{"-h"}, 0, false, "", true, "", false, simple},
      {{"--help"}, 0, false, "", true, "", false, simple},
      // Parsing ends at the first parameter that matches nothing, even after valid commands.
      {{"SCAN", "-bogus", "TOSS"}, ReqScan, true, "-BOGUS", false, "", false, simple},
      {{"tosss"}, 0, false, "TOSSS", false, "", false, simple},
  };
  for (const ParseCase& c : cases) {
    // The joined parameters name the failing row in the test output, since the checks below share
    // their line numbers across rows.
    std::string trace;
    for (const std::string& p : c.params) trace += p + " ";
    SCOPED_TRACE(trace);
    // Earlier rows leave these two set. The test clears them itself so that, for example, the "?"
    // row after "-SQHEADER" starts from false.
    NoFullScreen = false;
    SqHeader = false;
    std::string out;
    GatewayCommandLine cl;
    {
      // The capture lives just for the call, and its text is copied out before the block ends; the
      // checks then run with the console released.
      ConsoleCapture capture;
      cl = ParseGatewayCommandLine(c.params);
      out = capture.Text();
    }
    EXPECT_EQ(cl.Requests, c.requests);
    EXPECT_EQ(cl.HasCommand, c.hasCommand);
    EXPECT_EQ(cl.Unknown, c.unknown);
    EXPECT_EQ(cl.Usage, c.usage);
    EXPECT_EQ(cl.NotifyTarget, c.notifyTarget);
    // The target is delivered twice, in the result and in the global of the same name. An empty
    // expectation also proves that the global from the previous NOTIFY row was cleared.
    EXPECT_EQ(NotifyTarget, c.notifyTarget);
    EXPECT_EQ(cl.NoDupe, c.noDupe);
    EXPECT_EQ(NoFullScreen, c.flags.noFullScreen);
    EXPECT_EQ(Quiet, c.flags.quiet);
    EXPECT_EQ(DebugOption, c.flags.debug);
    EXPECT_EQ(NoLocal, c.flags.noLocal);
    EXPECT_EQ(NoEchoScan, c.flags.noEchoScan);
    EXPECT_EQ(SqHeader, c.flags.sqHeader);
    // A quiet run says nothing on standard output.
    EXPECT_EQ(out.rfind(kSimpleNotice, 0) == 0, !c.params.empty() && !c.flags.quiet) << out;
  }
  // These are globals of the process, and the in-process tests further down would otherwise start
  // with the last row's options.
  NoFullScreen = Quiet = DebugOption = NoLocal = NoEchoScan = SqHeader = false;
}

// Three menu codes with a job, the two without one, and 9, which is no menu item and must also
// give 0 rather than a stray bit.
TEST(GatewayCommandLine, MainMenuItemsGiveTheirRequests) {
  EXPECT_EQ(MainMenuRequest(0x82), ReqScan);
  EXPECT_EQ(MainMenuRequest(0x83), ReqToss);
  EXPECT_EQ(MainMenuRequest(0x88), ReqSoup);
  EXPECT_EQ(MainMenuRequest(kMainMenuAbout), 0);
  EXPECT_EQ(MainMenuRequest(kMainMenuExit), 0);
  EXPECT_EQ(MainMenuRequest(9), 0);
}

TEST(GatewayStartupChecks, DirectoryExists) {
  ScratchDir dir("gwdirs");
  EXPECT_TRUE(DirectoryExists(dir.path()));
  // The scratch path ends in '/', so cutting its last character tests the same directory without
  // the slash.
  EXPECT_TRUE(DirectoryExists(dir.path().substr(0, dir.path().size() - 1)));
  EXPECT_TRUE(DirectoryExists("/"));
  EXPECT_FALSE(DirectoryExists(dir.path() + "missing/"));
  // A plain file of that name exists, so a check for mere existence would wrongly pass here.
  ASSERT_TRUE(WriteFileBytes(dir.path() + "file", "x"));
  EXPECT_FALSE(DirectoryExists(dir.path() + "file"));
}

// ---------------------------------------------------------------------------------------------
// The program on a demonstration installation

class GatewayProgramTest : public ::testing::Test {
 protected:
  GatewayProgramTest() : scratch_("gwprog") {}

  // Ends in '/', which lets the tests append file names directly. It lies one level below the
  // scratch directory, leaving room beside it for a copy and for captured error output.
  std::string Dir() const { return scratch_.path() + "demo/"; }

  // A fatal failure here keeps the test body from running, so no test works on a half-made
  // installation. The output of mkdemo is shown as the reason.
  void SetUp() override {
    std::string out;
    ASSERT_EQ(RunProgram({kBin + "mkdemo", Dir(), std::string(CRV_SOURCE_DIR) + "/data/charsets.tdb"}, &out), 0)
        << out;
  }

  // The child starts with the installation as its current directory, which is how it finds its
  // configuration without being told a path.
  int Run(const std::vector<std::string>& params, std::string* out) {
    std::vector<std::string> argv{kBin + "crvlink"};
    argv.insert(argv.end(), params.begin(), params.end());
    return RunProgram(argv, out, Dir());
  }

  std::string Log() const { return ReadFileBytes(Dir() + "crvlink.log"); }

  // Rewrites one field of the installation's configuration record.
  template <typename Change>
  void ChangeConfig(Change change) {
    // The record is decoded, changed and encoded in place inside the file's bytes, so the head
    // before it stays as it was. The size is checked first because the pointer is formed from a
    // fixed offset. The change takes effect at the next run and stays for later runs of the same
    // test.
    std::string file = ReadFileBytes(Dir() + "crvcfg.tdb");
    ASSERT_EQ(file.size(), kSystemConfigFileSize);
    auto* record = reinterpret_cast<uint8_t*>(file.data() + kTdbHeadSize);
    SystemConfig cfg = DecodeSystemConfig(record);
    change(cfg);
    EncodeSystemConfig(cfg, record);
    ASSERT_TRUE(WriteFileBytes(Dir() + "crvcfg.tdb", file));
  }

  ScratchDir scratch_;
};

// Each text must be found after the one before it.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& parts) {
  // The search resumes behind the previous match, so parts cannot overlap and a text listed twice
  // must occur twice. The ASSERT leaves just this helper: the calling test is marked failed but
  // goes on.
  size_t pos = 0;
  for (const std::string& p : parts) {
    const size_t found = text.find(p, pos);
    ASSERT_NE(found, std::string::npos) << "\"" << p << "\" missing after offset " << pos << " in:\n" << text;
    pos = found + p.size();
  }
}

TEST_F(GatewayProgramTest, ScanRunLoadsEverythingInOrderAndEndsWithZero) {
  std::string out;
  EXPECT_EQ(Run({"SCAN", "-NOFULLSCREEN"}, &out), 0) << out;
  // The language file was missing: written with the built-in texts, then loaded.
  EXPECT_TRUE(fs::exists(Dir() + "crvlink.lng"));
  // Parts that end in a newline also pin the end of the log line, so extra words after "Requested
  // SCAN" would fail.
  ExpectInOrder(Log(), {
                           "Starting Carvelink/2 v2.92.6 (32bit) on ",
                           "Using swapfile " + Dir() + "crvlink.swp",
                           "Reading " + Dir() + "route.tdb",
                           "+ Requested SCAN\n",
                           "Initial memory: ",
                           "- Completed all requests\n",
                           "= Totals of this run: no input or output\n",
                           "- Ending program\n",
                       });
  // Simple mode: the log on the console, no "Ending" line, no error level.
  ExpectInOrder(out, {kSimpleNotice + kBanner, "Completed all requests", "Ending program"});
  // The leading newline matters: the log line "Ending program" is expected in the same output, but
  // there a level sign stands before the word.
  EXPECT_EQ(out.find("\nEnding "), std::string::npos);
  EXPECT_EQ(out.find("errorlevel"), std::string::npos);
  // The statistics file and the duplicate base are opened (created) for the run.
  EXPECT_TRUE(fs::exists(Dir() + "crvlink.stx"));
  EXPECT_TRUE(fs::exists(Dir() + "dupebase.tdb"));
}

// With the report on, a run mails its log lines to the administrator: here by netmail to an own
// AKA, so it lands in the primary netmail base; the log holds them, then the note.
TEST_F(GatewayProgramTest, TossRunMailsTheAdministratorReportIntoThePrimaryNetmailBase) {
  std::string netmail;
  // The lambda also carries the netmail path out of the decoded record, so the test later reads
  // the directory the program was really told to use.
  ChangeConfig([&netmail](SystemConfig& cfg) {
    cfg.AdminAddressType = 1;
    cfg.AdminFtnUsername = "Demo Sysop";
    cfg.AdminFtnAddress = cfg.Aka[0];
    cfg.SendCopyOfPartAddedToLog = 1;
    netmail = cfg.NetmailPath;
  });
  std::string out;
  EXPECT_EQ(Run({"TOSS", "-NOFULLSCREEN"}, &out), 0) << out;
  std::vector<testutil::StoredNetmail> got = testutil::ReadMsgDirectory(netmail);
  ASSERT_EQ(got.size(), 1u) << Log();
  EXPECT_EQ(got[0].subject, "Carvelink Admin Log Report");
  EXPECT_EQ(got[0].fromName, "Carvelink");
  EXPECT_EQ(got[0].toName, "Demo Sysop");
  // The same lines end in a carriage return inside the message and in a newline in the log file.
  ExpectInOrder(got[0].text, {"Requested TOSS\r", "Sending log file to administrator\r"});
  ExpectInOrder(Log(), {"Requested TOSS\n", "Sending log file to administrator\n",
                        "... Log entries after this point will follow on next run\n"});
}

TEST_F(GatewayProgramTest, DebugLogsTheCommandLineAsTyped) {
  std::string out;
  // The parameters are matched without regard to case, yet the log must show "scan -Debug" and not
  // the upper-cased forms.
  EXPECT_EQ(Run({"scan", "-Debug"}, &out), 0) << out;
  ExpectInOrder(Log(), {"Command line: scan -Debug", "Requested SCAN", "Completed all requests"});
}

TEST_F(GatewayProgramTest, MemUsageLogsWhatTheTablesTake) {
  std::string out;
  EXPECT_EQ(Run({"SCAN", "-MEMUSAGE"}, &out), 0) << out;
  const std::string log = Log();
  ExpectInOrder(log, {"Memory usage for Language = ", "Memory usage for TdbCache = ", "Requested SCAN"});
  // The built-in language texts were loaded: far more than nothing.
  const size_t at = log.find("Memory usage for Language = ") + 28;
  // The 28 added above is the length of the label, so the piece cut out runs from the first digit
  // to the end of the line. std::stol throws if no number stands there.
  EXPECT_GT(std::stol(log.substr(at, log.find('\n', at) - at)), 1000);
}

TEST_F(GatewayProgramTest, SemaphoreFileAddsItsJobAndIsDeleted) {
  // The file is empty: its presence alone asks for the job. The log order below shows that it is
  // picked up after the requested SCAN has begun.
  ASSERT_TRUE(WriteFileBytes(Dir() + "toss.now", ""));
  std::string out;
  EXPECT_EQ(Run({"SCAN"}, &out), 0) << out;
  EXPECT_FALSE(fs::exists(Dir() + "toss.now"));
  ExpectInOrder(Log(), {"Requested SCAN\n", "Found semaphore file TOSS.NOW", "Added TOSS to work list",
                        "Completed all requests"});
}

// Without a terminal (a pipe here) the whole usage comes at once, options included.
TEST_F(GatewayProgramTest, UsageEndsWithZero) {
  for (const std::vector<std::string>& params :
       std::vector<std::vector<std::string>>{{"?"}, {"--help"}, {"-h"}, {"-QUIET", "?"}}) {
    SCOPED_TRACE(params.back());
    std::string out;
    EXPECT_EQ(Run(params, &out), 0);
    ExpectInOrder(out, {kBanner, "\nUsage: crvlink <command/option> [<command/option>..]\n\nCommands:\n\n",
                        " SCAN  Scans local message bases for outgoing messages.\n",
                        " BAG   Process received BAG files.\n",
                        "\n NOTIFY [aka/uucpname]  Send notification to all users.\n",
                        " TOSSBAD  Re-toss from BAD area.\n\nOptions:",
                        " -NODUPE         Turn off dupe checking.\n",
                        " -QUIET          No output at all (scan/toss/... must be present).\n"});
    EXPECT_EQ(out.find("press enter"), std::string::npos);
  }
  // Usage ends the run before a log is opened, even when -QUIET comes first.
  EXPECT_FALSE(fs::exists(Dir() + "crvlink.log"));
}

// Standard output read through a pipe, standard error kept apart.
struct SplitOutput {
  // Stays -1 when the pipe, the spawn or the wait fails, or when a signal ends the child, so it
  // cannot be mistaken for a real exit code.
  int exitCode = -1;
  std::string out, err;
};

// Needs a directory that exists and ends in '/'. The program's standard output comes back through
// a pipe and its standard error through a file, so one loop can read the first without the second
// filling up.
SplitOutput RunSplit(const std::string& dir, const std::vector<std::string>& params) {
  SplitOutput r;
  // Placed beside the installation, not in it, so the capture adds no file to the directory under
  // test. Each run truncates it.
  const std::string errFile = dir + "../stderr.txt";
  std::vector<std::string> argv{kBin + "crvlink"};
  argv.insert(argv.end(), params.begin(), params.end());
  // These pointers lead into the strings of argv, which must stay unchanged until the spawn; the
  // list ends with a null pointer as exec requires.
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int pipefd[2];
  if (::pipe(pipefd) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child performs the actions in the order added. Input from /dev/null means a stray prompt
  // gets end of file instead of hanging the test, and the directory change comes last, after the
  // error file is open.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  posix_spawn_file_actions_addclose(&fa, pipefd[1]);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  pid_t pid = 0;
  // The result is an error number, not -1 with errno, hence the test for 0 before waiting on pid.
  const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  // The parent then closes its own write end too. While that stayed open, the read loop would
  // never see end of file.
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipefd[1]);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  // Waiting comes after the pipe is drained: a child with more output than the pipe holds would
  // block in write, and both sides would wait for each other.
  if (rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  r.err = ReadFileBytes(errFile);
  return r;
}

// -QUIET is for cron: nothing on standard output, and on standard error only what went wrong.
TEST_F(GatewayProgramTest, QuietRunsWriteOnlyFailuresToStandardError) {
  SplitOutput r = RunSplit(Dir(), {"TOSS", "SCAN", "-QUIET"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_NE(Log().find("Completed all requests"), std::string::npos);

  // An error line of the log, and the exit code.
  ChangeConfig([this](SystemConfig& c) { c.SwapFilePath = Dir() + "no/such/dir/crvlink.swp"; });
  // The swap path now names a directory that does not exist, and the changed record stays in place
  // for the runs that follow.
  r = RunSplit(Dir(), {"SCAN", "-QUIET"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  ExpectInOrder(r.err, {" ! Swapfile not open; aborting\n", "\n # Exiting with errorlevel 2\n"});
  EXPECT_EQ(r.err.find("Ending program"), std::string::npos) << r.err;

  // A start-up check that fails, and an unknown option.
  fs::remove_all(Dir() + "outbound");
  // The swap path is still broken, yet the result is 1 and not 2: the start-up checks come before
  // the swap file is opened.
  r = RunSplit(Dir(), {"SCAN", "-QUIET"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  ExpectInOrder(r.err, {" # FTN outbound directory does not exist! (" + Dir() + "outbound/)\n",
                        " # Exiting with errorlevel 1\n"});
  r = RunSplit(Dir(), {"-QUIET", "SCAN", "-FOO"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Unknown command line option \"-FOO\" found."), std::string::npos) << r.err;

  // Without -QUIET the same failure is on standard output.
  r = RunSplit(Dir(), {"SCAN"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find(" # FTN outbound directory does not exist!"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

// A copied installation still names the directory it came from: every program says so, and
// which one it works on.
TEST_F(GatewayProgramTest, ACopiedInstallationSaysItWorksOnTheOriginal) {
  const std::string copy = scratch_.path() + "copy/";
  fs::copy(Dir(), copy, fs::copy_options::recursive);
  // The run in the copy must name both directories, since its configuration record, copied byte
  // for byte, still holds the original's System path.
  const std::string line = "! The configuration " + copy + "crvcfg.tdb names another System path, " + Dir() +
                           ": the files there are used, not those in " + copy + "\n";
  SplitOutput r = RunSplit(copy, {"SCAN"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
  // The log written is the original's.
  EXPECT_NE(Log().find(line), std::string::npos) << Log();
  std::string out;
  RunProgram({kBin + "crvconf", "-x"}, &out, copy);
  const std::string log = Log();
  EXPECT_NE(log.find("Starting Carvelink/2 Conf"), std::string::npos) << log;
  // The search starts at the configuration program's own start line; from the top it would find
  // the line left by the gateway run before it.
  EXPECT_NE(log.find(line, log.find("Starting Carvelink/2 Conf")), std::string::npos) << log;

  // At home nothing is said.
  r = RunSplit(Dir(), {"SCAN"});
  EXPECT_EQ(r.out.find("names another System path"), std::string::npos) << r.out;
}

// A new installation checks its inbounds: an echomail packet from a system it does not know is
// set aside, not tossed into the area and sent on.
TEST_F(GatewayProgramTest, AStrangersPacketIsRefusedByANewInstallation) {
  // Zone, net and node here read as 2:999/1, the form the log line at the end of the test uses.
  const FtnAddress stranger{2, 999, 1, 0, ""};
  const FtnAddress us{2, 280, 100, 0, ""};
  testutil::PktMessage m;
  m.from = stranger;
  m.to = us;
  m.subject = "Hello";
  m.text = testutil::EchoText("DEMO.GENERAL", stranger, "1234567", {"From nowhere"}, "999/1 280/100", "999/1");
  // The same packet name goes into both inbounds, so one loop can check that each copy was renamed
  // from .pkt to .unk, which keeps it for inspection.
  for (const char* inbound : {"inbound/", "inbound/secure/"})
    ASSERT_TRUE(WriteFileBytes(Dir() + inbound + "0000abcd.pkt", testutil::MakePacket(stranger, us, "", {m})));
  std::string out;
  EXPECT_EQ(Run({"TOSS"}, &out), 0) << out;
  for (const char* inbound : {"inbound/", "inbound/secure/"}) {
    SCOPED_TRACE(inbound);
    EXPECT_TRUE(fs::exists(Dir() + inbound + "0000abcd.unk"));
    EXPECT_FALSE(fs::exists(Dir() + inbound + "0000abcd.pkt"));
  }
  EXPECT_NE(Log().find("System 2:999/1 is not defined in the user base!"), std::string::npos) << Log();
}

// cmake --install puts the programs and the files an installation copies under a prefix, and the
// installed gateway runs a demonstration installation made with those files.
TEST(GatewayInstall, TheInstalledProgramsRunADemoInstallation) {
  ScratchDir scratch("install");
  const std::string prefix = scratch.path() + "prefix/";
  std::string out;
  ASSERT_EQ(RunProgram({"cmake", "--install", CRV_BINARY_DIR, "--prefix", prefix}, &out), 0) << out;
  for (const char* file : {"bin/crvlink", "bin/crvconf", "bin/crvutil", "bin/crvtest", "bin/crvhelpc",
                           "share/carvelink/CRVLINK.HLP", "share/carvelink/charsets.tdb"})
    EXPECT_TRUE(fs::exists(prefix + file)) << file;
  const std::string demo = scratch.path() + "demo/";
  // mkdemo comes from the build tree, but the character sets come from the prefix, so the
  // installed data file is really put to use.
  ASSERT_EQ(RunProgram({kBin + "mkdemo", demo, prefix + "share/carvelink/charsets.tdb"}, &out), 0) << out;
  fs::copy_file(prefix + "share/carvelink/CRVLINK.HLP", demo + "CRVLINK.HLP");
  EXPECT_EQ(RunProgram({prefix + "bin/crvlink", "TOSS", "SCAN"}, &out, demo), 0) << out;
  EXPECT_NE(ReadFileBytes(demo + "crvlink.log").find("Completed all requests"), std::string::npos) << out;
  EXPECT_EQ(RunProgram({prefix + "bin/crvutil", "?"}, &out, demo), 0) << out;
}

// A log line on a pipe keeps its whole length: here the path of a deep system directory.
TEST_F(GatewayProgramTest, LogLinesOnAPipeAreNotCut) {
  const std::string deep = scratch_.path() + std::string(40, 'd') + "/";
  std::string out;
  ASSERT_EQ(RunProgram({kBin + "mkdemo", deep, std::string(CRV_SOURCE_DIR) + "/data/charsets.tdb"}, &out), 0) << out;
  SplitOutput r = RunSplit(deep, {"SCAN"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  const std::string line = "Reading " + deep + "route.tdb\n";
  // Guards the test itself: the line must be long enough to be cut on a screen. "Reading " and
  // "route.tdb" with its newline take 18 characters, so the directory needs 60 to reach 89, just
  // above the limit of 88. With a shorter scratch path the test stops here instead of proving
  // nothing.
  ASSERT_GT(11 + line.size(), 78u + 10);  // the time and the level stand before it
  EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
}

struct FailureCase {
  const char* name;
  std::vector<std::string> params;
  int exitCode;
  std::vector<std::string> lines;
};

TEST_F(GatewayProgramTest, FailuresEndWithTheirExitCodes) {
  // The second row exits with 0: an option alone already leaves full-screen mode, so there is no
  // menu to offer and no command to run.
  const FailureCase cases[] = {
      {"unknown option", {"SCAN", "-FOO"}, 1, {kBanner, "Unknown command line option \"-FOO\" found.\n\nUse crvlink ? for help\n"}},
      {"nothing to do", {"-DEBUG"}, 0, {kBanner, "+ Nothing to do!\n"}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_EQ(Run(c.params, &out), c.exitCode);
    ExpectInOrder(out, c.lines);
  }
  // Neither of them ran anything.
  EXPECT_EQ(Log().find("Requested"), std::string::npos);
}

TEST_F(GatewayProgramTest, StartupChecksReportEveryFailureAndEndWithOne) {
  // Four separate faults are set up at once to show that the checks do not stop at the first one.
  // The host name has spaces around it, and the message must show it trimmed.
  fs::remove_all(Dir() + "outbound");
  fs::remove_all(Dir() + "inbound/secure");
  ChangeConfig([](SystemConfig& c) {
    c.Aka[0] = FtnAddress{};
    c.SmartHost = "  nohost ";
  });
  std::string out;
  EXPECT_EQ(Run({"SCAN"}, &out), 1);
  ExpectInOrder(out, {
                         " # Primary FTN system node number is not defined!\n",
                         " # FTN inbound does not exist! (" + Dir() + "inbound/secure/)\n",
                         " # FTN outbound directory does not exist! (" + Dir() + "outbound/)\n",
                         " # Could not find configured smart host (nohost) in user/link definitions\n",
                         "\n # Exiting with errorlevel 1\n",
                     });
  // The failed checks must keep the requested job from starting, not merely change the exit code.
  EXPECT_EQ(Log().find("Requested"), std::string::npos);
}

TEST_F(GatewayProgramTest, ConfigurationFilesThatCannotBeOpenedEndWithOne) {
  fs::remove(Dir() + "charsets.tdb");
  std::string out;
  EXPECT_EQ(Run({"SCAN"}, &out), 1);
  ExpectInOrder(out, {kBanner, "\n# Unable to open configuration files\n\n"});
}

TEST_F(GatewayProgramTest, SwapFileThatCannotBeOpenedEndsWithTwo) {
  ChangeConfig([this](SystemConfig& c) { c.SwapFilePath = Dir() + "no/such/dir/crvlink.swp"; });
  std::string out;
  EXPECT_EQ(Run({"SCAN"}, &out), 2);
  // The orderly shut-down still happens after this failure, as the closing log line shows.
  ExpectInOrder(Log(), {"! Swapfile not open; aborting\n", "Ending program"});
  ExpectInOrder(out, {" # Exiting with errorlevel 2\n"});
  EXPECT_EQ(Log().find("Requested"), std::string::npos);
}

TEST_F(GatewayProgramTest, SpoolDirectoriesOfUucpLinksAreCreated) {
  std::string out;
  EXPECT_EQ(Run({"SCAN"}, &out), 0) << out;
  EXPECT_TRUE(fs::is_directory(Dir() + "spool/uplink"));
}

// The main block in this process, in the demonstration directory, on the test console.
class GatewayInProcessTest : public GatewayProgramTest {
 protected:
  // The gateway looks for its configuration in the current directory, which belongs to the whole
  // process, so it is saved and restored around the call. The result is -1 when the directory
  // cannot be read or changed, a value outside the gateway's exit codes. The program path given is
  // just a name and need not exist.
  int RunHere(const std::vector<std::string>& params, std::string* out) {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return -1;
    if (::chdir(Dir().c_str()) != 0) return -1;
    int rc;
    {
      ConsoleCapture capture;
      rc = RunGateway(params, "/usr/bin/crvlink");
      *out = capture.Text();
    }
    EXPECT_EQ(::chdir(cwd), 0);
    // Options of this run would otherwise carry over into the next in-process test.
    NoFullScreen = Quiet = false;
    return rc;
  }

  // Runs even when a test stopped at a failed check, so an override or observer cannot leak into
  // the next test.
  void TearDown() override {
    platform::SetFreeMemoryOverride(-1);
    platform::SetKeyReadObserver(nullptr);
    ErrorLevel = 0;
  }
};

TEST_F(GatewayInProcessTest, TooLittleMemoryEndsWithOne) {
  platform::SetFreeMemoryOverride(60000);
  std::string out;
  EXPECT_EQ(RunHere({"SCAN"}, &out), 1);
  ExpectInOrder(out, {"# Not enough low memory to run Carvelink/2, need 10kb more\n", " # Exiting with errorlevel 1\n"});
  EXPECT_EQ(Log().find("Requested"), std::string::npos);
}

// The screens as the user saw them at each key read.
std::vector<std::string> g_screens;
void SnapshotScreen() {
  std::string screen;
  // Rows count from 1. The newline between them means a searched text must stand within one row.
  for (int row = 1; row <= 25; ++row) screen += platform::ScreenRowText(row) + "\n";
  g_screens.push_back(screen);
}

// Looks through the snapshots since the list was last cleared, so a window that has closed again
// can still be found.
bool AnyScreenHolds(const std::string& text) {
  for (const std::string& s : g_screens)
    if (s.find(text) != std::string::npos) return true;
  return false;
}

TEST_F(GatewayInProcessTest, MainMenuAboutAndEsc) {
  platform::UseHeadlessConsole();
  g_screens.clear();
  platform::SetKeyReadObserver(SnapshotScreen);
  // The override is in bytes: 300 * 1048576 / 1024 gives the 307200Kb expected in the About box.
  platform::SetFreeMemoryOverride(300LL * 1048576);
  const char* term = std::getenv("TERM");
  // Copied at once because setenv may invalidate what getenv returned. Afterwards the old pointer
  // serves just to tell an unset variable from an empty one.
  const std::string savedTerm = term != nullptr ? term : "";
  setenv("TERM", "xterm-256color", 1);
  // Down to "About Carvelink", Enter, a key to close the About window, then Esc on the menu.
  std::string down;
  // Seven steps down from the first item: 0x82 + 7 is 0x89, the result code of About.
  for (int i = 0; i < 7; ++i) down += "\x1b[B";
  platform::TypeKeys(down + "\r");
  platform::TypeKeys("x");
  platform::TypeKeys("\x1b");
  std::string out;
  EXPECT_EQ(RunHere({}, &out), 0);
  // No key left over and no read without a key waiting: together they show that the dialogue took
  // exactly the keys typed.
  EXPECT_EQ(platform::PendingKeys(), 0u);
  EXPECT_EQ(platform::StarvedReads(), 0);
  EXPECT_FALSE(platform::FullScreenActive());
  // Nothing ran; the desktop was there and is gone.
  const std::string log = Log();
  EXPECT_EQ(log.find("Requested"), std::string::npos);
  EXPECT_NE(log.find("- Ending program\n"), std::string::npos);
  ExpectInOrder(out, {kBanner, "\nEnding Carvelink/2 v2.92.6 (32bit)\n"});
  // The About box tells this system, not the one the program was first written for.
  EXPECT_TRUE(AnyScreenHolds("Mode:      Linux terminal (xterm-256color)"));
  EXPECT_TRUE(AnyScreenHolds("Memory:    307200Kb free"));
  EXPECT_FALSE(AnyScreenHolds("OS/2"));
  if (term != nullptr) setenv("TERM", savedTerm.c_str(), 1);
  else unsetenv("TERM");
}

// F1 on the main menu shows its help from the installation's CRVLINK.HLP, which links to the
// progress monitor's.
TEST_F(GatewayInProcessTest, F1OnTheMainMenuShowsItsHelp) {
  // The help file must be in place before the run, since mkdemo's installation is completed here
  // with the one from the build tree.
  fs::copy_file(std::string(CRV_BINARY_DIR) + "/CRVLINK.HLP", Dir() + "CRVLINK.HLP");
  platform::UseHeadlessConsole();
  g_screens.clear();
  platform::SetKeyReadObserver(SnapshotScreen);
  platform::TypeKeys("\x1bOP");  // F1 as xterm sends it
  // The first Esc closes the help window, the second leaves the main menu.
  platform::TypeKeys("\x1b");
  platform::TypeKeys("\x1b");
  std::string out;
  EXPECT_EQ(RunHere({}, &out), 0);
  EXPECT_TRUE(AnyScreenHolds("Gateway main menu"));
  EXPECT_TRUE(AnyScreenHolds("progress monitor"));
  EXPECT_FALSE(AnyScreenHolds("Helpfile not assigned"));
}

TEST_F(GatewayInProcessTest, MainMenuItemRunsItsJobAndWaitsForAKey) {
  platform::UseHeadlessConsole();
  // One step down from the first item, 0x82, gives 0x83, the code that asks for ReqToss.
  platform::TypeKeys("\x1b[B\r");  // "Process FTN files"
  platform::TypeKeys("x");           // the key after the run
  platform::TypeKeys("\x1b");
  std::string out;
  EXPECT_EQ(RunHere({}, &out), 0);
  // A run that did not wait for its closing key would leave the keys out of step; a read beyond
  // those typed would be counted here.
  EXPECT_EQ(platform::StarvedReads(), 0);
  ExpectInOrder(Log(), {"Requested TOSS\n", "Completed all requests",
                        "Totals of this run", "Ending program"});
}

}  // namespace
}  // namespace crv

/*
 * Runs the driver in a scratch installation with the step table replaced by lambdas that append a
 * name to one shared list. A test sets the configuration and perhaps actions tied to step names,
 * calls Run, then checks the list, the log, ErrorLevel and the files in the System path. An action
 * runs inside its step, so it can drop a semaphore file or set AbortRun in the middle of a run.
 * The list, the actions and the driver's globals outlive a test, so the fixture resets them.
 */
#include "delivery/rundriver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/progress.h"
#include "foundation/systemconfig.h"
#include "platform/memory.h"
#include "tests/installation.h"
#include "tests/msgbase_testutil.h"

namespace crv {
namespace {

namespace fs = std::filesystem;
using testutil::ConsoleCapture;
using testutil::Installation;
using testutil::WriteFileBytes;

// What the run called, in order, and what a job does besides being recorded.
std::vector<std::string> g_events;
std::map<std::string, std::function<void()>> g_actions;

// The name is stored before the action runs, so an action that counts its own step already sees
// the current call: on the first TOSS, Count("TOSS") is 1.
void Record(const std::string& name) {
  g_events.push_back(name);
  // find, not operator[]: indexing would insert an empty std::function, and calling that throws.
  auto it = g_actions.find(name);
  if (it != g_actions.end()) it->second();
}

// Jobs get upper-case names and the other steps lower-case ones, which is how Jobs() tells them
// apart. Entries not set here stay null; the driver leaves those steps out, so they never show up
// in g_events.
RunSteps RecordingSteps() {
  RunSteps s;
  s.ScanOutgoingMail = [] { Record("SCAN"); };
  s.TossUucp = [] { Record("UUCP"); };
  s.TossBag = [] { Record("BAG"); };
  s.TossSmtp = [] { Record("SMTP"); };
  s.TossPop3 = [] { Record("POP3"); };
  s.TossSoup = [] { Record("SOUP"); };
  s.TossBadArea = [] { Record("TOSSBAD"); };
  s.TossFtnInbound = [] { Record("TOSS"); };
  s.NotifyUsers = [] { Record("NOTIFY"); };
  s.CheckListReconfirmations = [] { Record("reconfirm"); };
  s.Outbound_FinishNow = [] { Record("finish"); };
  s.PackOutbounds = [] { Record("pack"); };
  s.LinkAllAreas = [] { Record("link"); };
  s.FidoMsg_ArcmailScan = [] { Record("arcmailscan"); };
  return s;
}

class RunDriverTest : public ::testing::Test {
 protected:
  RunDriverTest() : inst_("rundriver") {}

  void SetUp() override {
    g_events.clear();
    g_actions.clear();
    SetRunSteps(RecordingSteps());
    NoFullScreen = true;
    Quiet = false;
    ErrorLevel = 0;
    AbortRun = false;
  }

  // The actions may capture the fixture by this, so they must be gone before it is destroyed. The
  // step table, the probe and the memory override are process-wide and would otherwise reach the
  // next test.
  void TearDown() override {
    SetRunSteps(DefaultRunSteps());
    SetDriveFreeProbe(nullptr);
    platform::SetFreeMemoryOverride(-1);
    g_actions.clear();
    NoFullScreen = false;
    ErrorLevel = 0;
    AbortRun = false;
  }

  void Run(uint16_t requests) {
    ConsoleCapture capture;
    RunRequests(requests, false);
  }

  // The jobs that ran, without the other steps.
  static std::vector<std::string> Jobs() {
    std::vector<std::string> jobs;
    for (const std::string& e : g_events)
      if (!e.empty() && e[0] >= 'A' && e[0] <= 'Z') jobs.push_back(e);
    return jobs;
  }

  static int Count(const std::string& name) {
    int n = 0;
    for (const std::string& e : g_events) n += e == name;
    return n;
  }

  std::string Log() const { return inst_.LogText(); }
  std::string Sys() const { return inst_.dir(); }

  Installation inst_;
};

// The running order is neither the bit order nor the log order: TOSS is bit 0x2 and second in the
// log line, yet it runs eighth, after TOSSBAD.
TEST_F(RunDriverTest, JobsRunOnePerPassInTheirOrder) {
  Run(kAllRequestBits);
  EXPECT_EQ(Jobs(), (std::vector<std::string>{"SCAN", "UUCP", "BAG", "SMTP", "POP3", "SOUP", "TOSSBAD", "TOSS",
                                               "NOTIFY"}));
  const std::string log = Log();
  EXPECT_NE(log.find("+ Requested SCAN, TOSS, UUCP, BAG, SMTP, POP3, SOUP, TOSSBAD, NOTIFY\n"), std::string::npos);
  EXPECT_NE(log.find("Initial memory: "), std::string::npos);
  EXPECT_NE(log.find("- Completed all requests\n"), std::string::npos);
  EXPECT_NE(log.find("= Totals of this run: no input or output\n"), std::string::npos);
  // Not aborted: re-confirmations, then the output finished before and after packing.
  EXPECT_EQ(g_events.back(), "finish");
  EXPECT_EQ(Count("reconfirm"), 1);
  EXPECT_EQ(Count("pack"), 1);
  EXPECT_EQ(Count("finish"), 2);
}

TEST_F(RunDriverTest, RequestNamesFollowTheLogOrder) {
  EXPECT_EQ(RequestNames(ReqScan | ReqToss), "SCAN, TOSS");
  EXPECT_EQ(RequestNames(ReqNotify | ReqUucp), "UUCP, NOTIFY");
  EXPECT_EQ(RequestNames(0), "");
}

TEST_F(RunDriverTest, JobNotInThisBuildSaysSoAndTheRunGoesOn) {
  RunSteps steps = RecordingSteps();
  steps.TossUucp = nullptr;
  SetRunSteps(steps);
  Run(ReqScan | ReqUucp | ReqToss);
  EXPECT_EQ(Jobs(), (std::vector<std::string>{"SCAN", "TOSS"}));
  const std::string log = Log();
  EXPECT_NE(log.find("! Job UUCP is not available in this build\n"), std::string::npos);
  EXPECT_NE(log.find("Completed all requests"), std::string::npos);
}

// SCAN drops TOSS.NOW while the TOSS bit is still waiting. The file must be used up all the same,
// or it would ask for TOSS again later, and the request must merge with the waiting one instead of
// adding a second run.
TEST_F(RunDriverTest, SemaphoreFileDuringAPendingJobIsDeletedAndTheJobRunsOnce) {
  g_actions["SCAN"] = [this] { ASSERT_TRUE(WriteFileBytes(Sys() + "TOSS.NOW", "")); };
  Run(ReqScan | ReqToss);
  EXPECT_EQ(Jobs(), (std::vector<std::string>{"SCAN", "TOSS"}));
  EXPECT_FALSE(fs::exists(Sys() + "TOSS.NOW"));
  const std::string log = Log();
  const size_t found = log.find("+ Found semaphore file TOSS.NOW\n");
  ASSERT_NE(found, std::string::npos);
  EXPECT_NE(log.find("TOSS already scheduled\n", found), std::string::npos);
}

// TOSS runs first because SCAN is not requested yet. The file it drops sets the SCAN bit, and on
// the next pass SCAN goes ahead of NOTIFY, which had waited since the start.
TEST_F(RunDriverTest, SemaphoreFileDuringAJobRequestsItAgainByPriority) {
  // Dropped in by another program in its own spelling.
  g_actions["TOSS"] = [this] {
    if (Count("TOSS") == 1) {
      ASSERT_TRUE(WriteFileBytes(Sys() + "scan.now", ""));
    }
  };
  Run(ReqToss | ReqNotify);
  EXPECT_EQ(Jobs(), (std::vector<std::string>{"TOSS", "SCAN", "NOTIFY"}));
  EXPECT_FALSE(fs::exists(Sys() + "scan.now"));
  EXPECT_NE(Log().find("Added SCAN to work list\n"), std::string::npos);
}

// No job is requested, so the files alone start the work. They are made in the order NOTIFY, SOUP,
// BAG and the jobs run as BAG, SOUP, NOTIFY: all three were picked up before the first job was
// chosen.
TEST_F(RunDriverTest, SemaphoreFilesPresentAtTheStartAreTakenBeforeTheFirstJob) {
  for (const char* name : {"NOTIFY.NOW", "SOUP.NOW", "BAG.NOW"}) ASSERT_TRUE(WriteFileBytes(Sys() + name, ""));
  Run(0);
  EXPECT_EQ(Jobs(), (std::vector<std::string>{"BAG", "SOUP", "NOTIFY"}));
  for (const char* name : {"NOTIFY.NOW", "SOUP.NOW", "BAG.NOW"}) EXPECT_FALSE(fs::exists(Sys() + name));
}

TEST_F(RunDriverTest, SemaphoreThatCannotBeDeletedAbortsTheRun) {
  // A directory with something in it cannot be deleted like a file, so the semaphore stays and the
  // run stops before TOSS, with ErrorLevel 1.
  fs::create_directories(Sys() + "SCAN.NOW/inside");
  Run(ReqToss);
  EXPECT_TRUE(Jobs().empty());
  const std::string log = Log();
  EXPECT_NE(log.find("! Error deleting semaphore SCAN (code "), std::string::npos);
  EXPECT_NE(log.find("! Aborted\n"), std::string::npos);
  EXPECT_EQ(ErrorLevel, 1);
  EXPECT_EQ(log.find("Completed all requests"), std::string::npos);
  EXPECT_EQ(Count("pack"), 0);
}

// One row of the link test. A semaphore name that is not null is written by the SCAN action, so it
// takes effect only in a row that requests SCAN.
struct LinkCase {
  const char* name;
  uint16_t requests;
  const char* semaphoreDuringFirstJob;
  uint8_t autoLink;
  bool linked;
};

// SCAN and NOTIFY do not count as input, singly or together. A UUCP job that joins during the run
// does, so the decision cannot rest on the mask passed to RunRequests alone.
TEST_F(RunDriverTest, AreasAreReplyLinkedOnlyAfterInput) {
  const LinkCase cases[] = {
      {"SCAN alone", ReqScan, nullptr, 1, false},
      {"NOTIFY alone", ReqNotify, nullptr, 1, false},
      {"SCAN and NOTIFY", ReqScan | ReqNotify, nullptr, 1, false},
      {"TOSS", ReqToss, nullptr, 1, true},
      {"SCAN, then a UUCP semaphore", ReqScan, "UUCP.NOW", 1, true},
      {"TOSS without Auto link", ReqToss, nullptr, 0, false},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole table, so the previous row's events and its SCAN action have
    // to go here.
    g_events.clear();
    g_actions.clear();
    SysCfg.AutoLink = c.autoLink;
    if (c.semaphoreDuringFirstJob != nullptr) {
      const std::string file = Sys() + c.semaphoreDuringFirstJob;
      g_actions["SCAN"] = [file] { ASSERT_TRUE(WriteFileBytes(file, "")); };
    }
    Run(c.requests);
    EXPECT_EQ(Count("link"), c.linked ? 1 : 0);
  }
}

// TOSS still returns normally; the driver notices AbortRun afterwards and does not start NOTIFY.
// The finish step is recorded once here against twice in a completed run, and the totals are still
// logged.
TEST_F(RunDriverTest, AbortDuringAJobSkipsTheRestButFinishesTheOutput) {
  SysCfg.AutoLink = 1;
  g_actions["TOSS"] = [] { AbortRun = true; };
  Run(ReqScan | ReqToss | ReqNotify);
  EXPECT_EQ(Jobs(), (std::vector<std::string>{"SCAN", "TOSS"}));
  EXPECT_EQ(Count("reconfirm"), 0);
  EXPECT_EQ(Count("pack"), 0);
  EXPECT_EQ(Count("link"), 0);
  EXPECT_EQ(Count("finish"), 1);
  const std::string log = Log();
  EXPECT_NE(log.find("! Aborted\n"), std::string::npos);
  EXPECT_EQ(ErrorLevel, 1);
  EXPECT_EQ(log.find("Completed all requests"), std::string::npos);
  EXPECT_NE(log.find("Totals of this run"), std::string::npos);
}

// The memory test comes before the recorded steps: not even the finish step is called, though the
// totals line is still written.
TEST_F(RunDriverTest, TooLittleMemoryRunsNoJob) {
  platform::SetFreeMemoryOverride(40000);
  Run(ReqScan | ReqToss);
  platform::SetFreeMemoryOverride(-1);
  EXPECT_TRUE(g_events.empty());
  const std::string log = Log();
  EXPECT_NE(log.find("! Not enough free memory; aborting\n"), std::string::npos);
  EXPECT_NE(log.find("= Totals of this run: no input or output\n"), std::string::npos);
}

TEST_F(RunDriverTest, RescanFlagFilesAreCreatedWhenAJobAskedForThem) {
  // The blanks around the name must be trimmed, since the test looks for the file without them.
  SysCfg.MailerRescanFile = "  " + Sys() + "fdrescan.now ";
  SysCfg.EditorRescanFile = Sys() + "fmrescan.now";
  Run(ReqScan);
  EXPECT_FALSE(fs::exists(Sys() + "fdrescan.now"));
  EXPECT_FALSE(fs::exists(Sys() + "fmrescan.now"));

  g_actions["SCAN"] = [] { MailerRescanNeeded = true; };
  g_actions["TOSS"] = [] { EditorRescanNeeded = true; };
  Run(ReqScan | ReqToss);
  EXPECT_TRUE(fs::exists(Sys() + "fdrescan.now"));
  EXPECT_TRUE(fs::exists(Sys() + "fmrescan.now"));

  // One that cannot be made is logged and the run still completes.
  SysCfg.MailerRescanFile = Sys() + "missing/fdrescan.now";
  g_events.clear();
  Run(ReqScan);
  const std::string log = Log();
  EXPECT_NE(log.find("! Cannot create rescan flag file " + Sys() + "missing/fdrescan.now (code 2:File not found)"), std::string::npos)
      << log;
}

// The job asks twice and the scan happens once. The second Run brings the count to 2, so the mark
// is cleared between runs. With MailerType 0 the scan is not called at all.
TEST_F(RunDriverTest, ArcmailScanRunsOncePerRunForFrontDoorWithMsgNetmail) {
  g_actions["SCAN"] = [] {
    ScanArcmailOnce();
    ScanArcmailOnce();
  };
  SysCfg.MailerType = 1;
  SysCfg.NetmailType = 1;
  Run(ReqScan);
  EXPECT_EQ(Count("arcmailscan"), 1);
  EXPECT_NE(Log().find("- Scanning for ARCmail messages\n"), std::string::npos);
  Run(ReqScan);
  EXPECT_EQ(Count("arcmailscan"), 2);

  g_events.clear();
  SysCfg.MailerType = 0;
  Run(ReqScan);
  EXPECT_EQ(Count("arcmailscan"), 0);
}

// ---------------------------------------------------------------------------------------------
// Disk space

std::map<char, int64_t> g_free;
std::string g_asked;

// A letter missing from g_free answers -1, the negative answer that counts as 2147483647 bytes, or
// 2047 whole megabytes.
int64_t FakeDrive(char letter) {
  g_asked.push_back(letter);
  auto it = g_free.find(letter);
  return it == g_free.end() ? -1 : it->second;
}

// One call of CheckLowDiskSpace; an empty line means that nothing may be logged.
struct DiskCase {
  const char* name;
  uint8_t minimum;
  std::string drives;
  std::map<char, int64_t> free;
  bool ok;
  std::string asked;
  std::string line;
};

// With a minimum of 5, C holds 4 * 1048576 + 1000 = 4195304 bytes, which is 4 whole megabytes and
// too little, so D is never asked. Exactly 5 megabytes passes. Blanks in the drive list are
// skipped, and a minimum of 0 asks no drive at all.
TEST_F(RunDriverTest, LowDiskSpaceStopsAtTheFirstDriveBelowTheMinimum) {
  constexpr int64_t MB = 1048576;
  const DiskCase cases[] = {
      {"C low, D not asked", 5, "CD" + std::string(24, ' '), {{'C', 4 * MB + 1000}, {'D', 1}}, false, "C",
       "! Low disk space on drive C: (4Mb); aborting\n"},
      {"C fine, D low", 5, "CD", {{'C', 5 * MB}, {'D', 0}}, false, "CD", "! Low disk space on drive D: (0Mb); aborting\n"},
      {"unknown free space counts as plenty", 5, "C", {}, true, "C", ""},
      {"check off by minimum", 0, "C", {{'C', 0}}, true, "", ""},
      {"check off by drives", 5, std::string(26, ' '), {{'C', 0}}, true, "", ""},
  };
  SetDriveFreeProbe(FakeDrive);
  for (const DiskCase& c : cases) {
    SCOPED_TRACE(c.name);
    SysCfg.MinimumDiskFree = c.minimum;
    SysCfg.DrivesToCheck = c.drives;
    g_free = c.free;
    g_asked.clear();
    ErrorLevel = 0;
    AbortRun = false;
    const size_t before = Log().size();
    bool ok;
    {
      ConsoleCapture capture;
      ok = CheckLowDiskSpace();
    }
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(g_asked, c.asked);
    EXPECT_EQ(ErrorLevel, c.ok ? 0 : 2);
    EXPECT_EQ(AbortRun, !c.ok);
    const std::string added = Log().substr(before);
    if (c.line.empty()) {
      EXPECT_EQ(added, "");
    } else {
      EXPECT_NE(added.find(c.line), std::string::npos) << added;
    }
  }
}

// Without a probe the letter C stands for the file systems of the configured directories, so the
// test does not depend on a drive of that name.
TEST_F(RunDriverTest, RealDriveFreeSpaceIsThatOfTheConfiguredDirectories) {
  SetDriveFreeProbe(nullptr);
  EXPECT_GT(DriveFreeBytes('C'), 0);
}

// ---------------------------------------------------------------------------------------------
// Totals

TEST_F(RunDriverTest, TotalsListTheChannelsThatMoved) {
  Progress_Init();
  const std::pair<uint8_t, int64_t> counts[] = {
      {PrgInPktJobs, 2},     {PrgInPktMsgs, 5},     {PrgInPktBytes, 1000}, {PrgInPktNet, 1},
      {PrgInPktEcho, 4},     {PrgInSmtpJobs, 1},    {PrgInSmtpMsgs, 3},    {PrgInSmtpBytes, 300},
      {PrgOutJamMsgs, 4},    {PrgOutJamBytes, 800}, {PrgOutJamEcho, 4},    {PrgOutUucpJobs, 1},
      {PrgOutUucpMsgs, 2},   {PrgOutUucpBytes, 90}, {PrgOutUucpMail, 1},   {PrgOutUucpNews, 1},
  };
  for (const auto& [code, n] : counts) Progress_Add(code, n);
  {
    ConsoleCapture capture;
    LogRunTotals();
  }
  const std::string cont(12, ' ');
  // Channels come out in the report's own order, SMTP before PKT although PKT was added first. A
  // listed channel prints its zero counts too: no JAM netmail was added, hence "0 net".
  const std::string expected = cont + "Input:\n" + cont + "  SMTP: 1 jobs/300 bytes/3 mail msgs\n" + cont +
                               "  PKT: 2 packets/1000 bytes/5 msgs (1 netmail, 4 echomail)\n" + cont + "Output:\n" +
                               cont + "  UUCP: 1 jobs/90 bytes/2 msgs (1 mail, 1 news)\n" + cont +
                               "  JAM: 4 msgs/800 bytes (0 net, 4 echo)\n";
  const std::string log = Log();
  EXPECT_NE(log.find(expected), std::string::npos) << log;

  Progress_Init();
  Progress_Add(PrgOutPktJobs, 1);
  Progress_Add(PrgOutPktBytes, 60);
  {
    ConsoleCapture capture;
    LogRunTotals();
  }
  EXPECT_NE(Log().find(cont + "Input: nothing\n" + cont + "Output:\n" + cont +
                       "  PKT: 1 packets/60 bytes/0 msgs (0 netmail, 0 echomail)\n"),
            std::string::npos);

  // INET.MAIL queue jobs count as output of their own.
  Progress_Init();
  Progress_Add(PrgOutInetJobs, 2);
  Progress_Add(PrgOutInetMsgs, 2);
  Progress_Add(PrgOutInetBytes, 512);
  const size_t before = Log().size();
  {
    ConsoleCapture capture;
    LogRunTotals();
  }
  const std::string added = Log().substr(before);
  EXPECT_EQ(added.find("no input or output"), std::string::npos) << added;
  EXPECT_NE(added.find(cont + "  INET: 2 jobs/512 bytes/2 mail msgs\n"), std::string::npos) << added;
  // Leaves the counters at zero for later tests, which may expect a report without input or
  // output.
  Progress_Init();
}

}  // namespace
}  // namespace crv

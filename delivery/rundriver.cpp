/*
 * Carries out a set of mail jobs given as request bits. RunRequests prepares screen, log and
 * counters, lets RunNextRequest take one pending job at a time, and looks for semaphore files in
 * between, which can add further jobs. When nothing is pending or AbortRun is set, it finishes the
 * outbound and the message bases, creates the rescan flag files and logs the totals. The jobs and
 * most closing steps are called through g_steps, a table of function pointers that can be
 * exchanged. The free disk space check and the ARCmail scan are separate entry points that share
 * AbortRun and ArcmailScanDone with the run.
 */
#include "delivery/rundriver.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "delivery/allowforbid.h"
#include "delivery/deliver.h"
#include "delivery/gateway.h"
#include "delivery/listdistrib.h"
#include "delivery/listserver.h"
#include "delivery/outjobs.h"
#include "delivery/rfcroute.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/progress.h"
#include "foundation/shortstring.h"
#include "foundation/stats.h"
#include "foundation/systemconfig.h"
#include "ftn/areafix.h"
#include "ftn/arealists.h"
#include "ftn/autocreate.h"
#include "ftn/forwardreq.h"
#include "ftn/bundles.h"
#include "ftn/dotmsg.h"
#include "ftn/inbound.h"
#include "ftn/jam.h"
#include "ftn/outbound.h"
#include "ftn/replylink.h"
#include "ftn/origin.h"
#include "ftn/scan.h"
#include "ftn/squish.h"
#include "internet/bagsmtppop.h"
#include "internet/soup.h"
#include "internet/uucpspool.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "ui/desktop.h"
#include "ui/screen.h"

namespace crv {

// RunRequests clears both flags before the first job and reads them after the last one, when it
// decides which flag files to create.
bool MailerRescanNeeded = false;
bool EditorRescanNeeded = false;
// Set by ScanArcmailOnce and cleared at the start of a run, which limits the scan to one per run.
bool ArcmailScanDone = false;

namespace {

// Starts with the real functions. An entry may be null, in which case the step is skipped.
RunSteps g_steps = DefaultRunSteps();
// While this is null, DriveFreeBytes uses DefaultDriveFree.
DriveFreeProbe g_driveProbe = nullptr;

// The run in progress: pending jobs and every job requested during it.
uint16_t g_pending = 0;
// Unlike g_pending, this loses no bits while jobs are worked off, so the end of the run can still
// tell whether reply linking is needed.
uint16_t g_allRequests = 0;

// Ties a request bit to its name in the log and to a member of RunSteps. Holding the member rather
// than the function means a table set later through SetRunSteps takes effect.
struct JobEntry {
  uint16_t bit;
  const char* name;
  void (*RunSteps::*job)();
};

// RunNextRequest's order.
constexpr JobEntry kJobs[] = {
    {ReqScan, "SCAN", &RunSteps::ScanOutgoingMail},   {ReqUucp, "UUCP", &RunSteps::TossUucp},
    {ReqBag, "BAG", &RunSteps::TossBag},              {ReqSmtp, "SMTP", &RunSteps::TossSmtp},
    {ReqPop3, "POP3", &RunSteps::TossPop3},           {ReqSoup, "SOUP", &RunSteps::TossSoup},
    {ReqTossBad, "TOSSBAD", &RunSteps::TossBadArea},  {ReqToss, "TOSS", &RunSteps::TossFtnInbound},
    {ReqNotify, "NOTIFY", &RunSteps::NotifyUsers},
};

bool ScreenMode() { return !Quiet && !NoFullScreen; }

// Skips a null step silently, whereas RunNextRequest logs a job that has no function.
void Call(void (*step)()) {
  if (step != nullptr) step();
}

// Runs the first pending job in table order and returns, so the caller can look at AbortRun and
// the semaphore files before the next one. The search restarts at the top: if SCAN.NOW turns up
// after UUCP while TOSS is waiting, SCAN goes first.
void RunNextRequest() {
  for (const JobEntry& e : kJobs) {
    if ((g_pending & e.bit) == 0) continue;
    // The bit is cleared even when the job has no function; otherwise the loop in RunRequests
    // would never end.
    g_pending = static_cast<uint16_t>(g_pending & ~e.bit);
    void (*job)() = g_steps.*e.job;
    if (job != nullptr)
      job();
    else
      WriteLog(1, std::string("Job ") + e.name + " is not available in this build");
    return;
  }
}

// Turns a file such as TOSS.NOW in the system directory into a request. The file is deleted as
// soon as it is noted, before the job runs, so one dropped in during the job counts as a new
// request.
void CheckSemaphoreFile(const char* name, uint16_t bit) {
  // After an abort the remaining files are left where they are and can be found by a later run.
  if (AbortRun) return;
  const std::string fileName = std::string(name) + ".NOW";
  // Other programs drop the file in; its case is theirs.
  const std::string found = platform::FindFileNoCase(SysCfg.SystemPath, fileName);
  if (found.empty()) return;
  WriteLog(4, "Found semaphore file " + fileName);
  // This affects the log text alone: the bit is set either way, and a job that is already pending
  // still runs once.
  if ((g_pending & bit) != 0)
    WriteLogCont(std::string(name) + " already scheduled");
  else
    WriteLogCont(std::string("Added ") + name + " to work list");
  g_pending = static_cast<uint16_t>(g_pending | bit);
  g_allRequests = static_cast<uint16_t>(g_allRequests | bit);
  if (::unlink(found.c_str()) != 0) {
    // Left in place it would request the job again on every pass.
    WriteLogIoError(IoErrorCode(errno), std::string("Error deleting semaphore ") + name);
    AbortRun = true;
  }
}

// The order here decides the order of the log lines, not of the jobs, which follow kJobs. TOSSBAD
// has no semaphore file.
void CheckSemaphoreFiles() {
  CheckSemaphoreFile("SCAN", ReqScan);
  CheckSemaphoreFile("TOSS", ReqToss);
  CheckSemaphoreFile("UUCP", ReqUucp);
  CheckSemaphoreFile("SMTP", ReqSmtp);
  CheckSemaphoreFile("BAG", ReqBag);
  CheckSemaphoreFile("POP3", ReqPop3);
  CheckSemaphoreFile("SOUP", ReqSoup);
  CheckSemaphoreFile("NOTIFY", ReqNotify);
}

// Sets the counters to zero by adding their own negative value. Without this the totals would
// include those of an earlier run in the same process.
void ClearProgressCounters() {
  for (int c = 0; c < kProgressCounters; ++c) {
    const uint8_t code = static_cast<uint8_t>(c);
    const int64_t v = Progress_Get(code);
    if (v != 0) Progress_Add(code, -v);
  }
}

std::string Count(uint8_t code) { return std::to_string(Progress_Get(code)); }
bool Positive(uint8_t code) { return Progress_Get(code) > 0; }

// Writes nothing when no message was counted. With 12 messages, 3400 bytes, 2 net and 10 echo the
// line reads "  JAM: 12 msgs/3400 bytes (2 net, 10 echo)".
void LogRunTotalsLine(const char* label, uint8_t msgs, uint8_t bytes, uint8_t net, uint8_t echo) {
  if (!Positive(msgs)) return;
  WriteLogCont(std::string("  ") + label + ": " + Count(msgs) + " msgs/" + Count(bytes) + " bytes (" +
               Count(net) + " net, " + Count(echo) + " echo)");
}

// A channel line "  LABEL: jobs/bytes/msgs (a kind, b kind)" when its first counter is above 0.
void LogChannel(const char* label, uint8_t jobs, const char* unit, uint8_t bytes, uint8_t msgs,
                const std::string& rest) {
  // The unit brings its own blank and slash, and rest its own leading blank: 2 jobs, 5120 bytes
  // and 7 messages give "  SMTP: 2 jobs/5120 bytes/7 mail msgs".
  if (!Positive(jobs)) return;
  WriteLogCont(std::string("  ") + label + ": " + Count(jobs) + unit + Count(bytes) + " bytes/" +
               Count(msgs) + rest);
}

std::string Split(uint8_t a, const char* aName, uint8_t b, const char* bName) {
  return " msgs (" + Count(a) + " " + aName + ", " + Count(b) + " " + bName + ")";
}

// Ignores the letter and returns the smallest free space found among the configured directories,
// so the result is the same for any drive. It is -1 when none of them could be measured.
int64_t DefaultDriveFree(char /*letter*/) {
  int64_t least = -1;
  for (const std::string* dir :
       {&SysCfg.SystemPath, &SysCfg.Inbound1, &SysCfg.Inbound2, &SysCfg.OutboundDir,
        &SysCfg.SpoolDirectory, &SysCfg.OversizedPath, &SysCfg.SwapFilePath}) {
    std::string path = Trim(*dir);
    if (path.empty()) continue;
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) != 0) {
      // A file that does not exist yet (the swap file) lives in its directory.
      const size_t slash = path.rfind('/');
      // A name without a slash has no directory part to fall back on and is left out.
      if (slash == std::string::npos) continue;
      // For a file directly under the root, the part before the slash would be empty, hence the
      // explicit "/".
      path = slash == 0 ? std::string("/") : path.substr(0, slash);
      if (::statvfs(path.c_str(), &fs) != 0) continue;
    }
    // f_bavail counts the blocks open to ordinary users in units of f_frsize. Both are widened
    // first so that the product is formed in 64 bits: 1000 blocks of 4096 give 4096000 bytes.
    const int64_t free = static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
    // A negative value means nothing has been measured yet, so the first result is always taken.
    if (least < 0 || free < least) least = free;
  }
  return least;
}

}  // namespace

RunSteps DefaultRunSteps() {
  RunSteps s;
  s.ScanOutgoingMail = ScanOutgoingMail;
  s.TossBadArea = TossBadArea;
  s.TossUucp = TossUucp;
  s.TossBag = TossBag;
  s.TossSmtp = TossSmtp;
  s.TossPop3 = TossPop3;
  s.TossSoup = TossSoup;
  s.TossFtnInbound = TossFtnInbound;
  s.FreeRfcRouteTable = FreeRfcRouteTable;
  s.FreeAllowForbidLists = FreeAllowForbidLists;
  s.SetTearLine = SetTearLine;
  s.ClearAutoCreateCounter = ClearAreasCreatedThisRun;
  s.UndoInterruptedTosses = UndoAllInterruptedTosses;
  s.PackOutbounds = PackOutbounds;
  s.LinkAllAreas = LinkAllAreas;
  s.ProcessFidoReqList = ProcessFidoReqList;
  // Hands the global NotifyTarget to AreaFix and empties it afterwards, so a later NOTIFY in the
  // same process does not inherit the target. The lambda captures nothing, which is what lets it
  // become a plain function pointer.
  s.NotifyUsers = [] {
    AreaFixState.NotifyTarget = NotifyTarget;
    NotifyUsers();
    NotifyTarget.clear();
  };
  s.ClearArcmailList = ClearArcmailList;
  s.FidoMsg_ArcmailScan = FidoMsg_ArcmailScan;
  s.LoadArchiverTable = LoadArchiverTable;
  s.LoadMailingListIndex = LoadMailingListIndex;
  s.FreeMailingListIndex = FreeMailingListIndex;
  s.CheckListReconfirmations = CheckListReconfirmations;
  s.FreeArchiverTable = FreeArchiverTable;
  s.Outbound_FinishNow = Outbound_FinishNow;
  s.Outbound_Reset = Outbound_Reset;
  s.Outbound_CloseAll = Outbound_CloseAll;
  return s;
}

// Returns the live table, so a change made through the reference applies from the next call of
// that step.
RunSteps& CurrentRunSteps() { return g_steps; }
void SetRunSteps(const RunSteps& steps) { g_steps = steps; }

// Lists the names in its own order, which is not the order of execution: TOSS comes second here
// but eighth in kJobs.
std::string RequestNames(uint16_t requests) {
  static const std::pair<uint16_t, const char*> kOrder[] = {
      {ReqScan, "SCAN"}, {ReqToss, "TOSS"}, {ReqUucp, "UUCP"},       {ReqBag, "BAG"},      {ReqSmtp, "SMTP"},
      {ReqPop3, "POP3"}, {ReqSoup, "SOUP"}, {ReqTossBad, "TOSSBAD"}, {ReqNotify, "NOTIFY"},
  };
  std::string names;
  for (const auto& [bit, name] : kOrder)
    if ((requests & bit) != 0) names += std::string(name) + ", ";
  // Cuts the last comma and blank. The check matters because on an empty string size() - 2 would
  // wrap to a huge length.
  if (!names.empty()) names.resize(names.size() - 2);
  return names;
}

// Runs the requests and whatever semaphore files add to them. The closing work is done after an
// abort too, except for the list reconfirmations, packing and linking. With menuMode on a full
// screen it waits for a key before the totals are logged.
void RunRequests(uint16_t requests, bool menuMode) {
  const bool screen = ScreenMode();
  Progress_ResetRows();
  // Remembered because the height of the log window is restored from it at the end.
  const uint8_t logRows = GetLogWindowRows();
  if (screen) {
    Progress_Open();
    Progress_SetTask("Initializing");
  }
  ClearProgressCounters();

  g_pending = requests;
  g_allRequests = requests;
  WriteLog(4, "Requested " + RequestNames(requests));
  WriteLogCont("Initial memory: " + std::to_string(SafeMemAvail()));

  if (screen) {
    PushKeyLine();
    ShowKeyLine(" ^Esc Abort           Aborting might not be immediate!");
  }

  // With too little memory no job is started, but the code after this block still restores the
  // screen and logs the totals.
  if (SafeMemAvail() < 50000) {
    WriteLog(1, "Not enough free memory; aborting");
  } else {
    Call(g_steps.SetTearLine);
    ResetMsgNumberCache();
    Call(g_steps.ClearAutoCreateCounter);
    Call(g_steps.UndoInterruptedTosses);
    MailerRescanNeeded = false;
    EditorRescanNeeded = false;
    NetmailRescanNeeded = false;
    EchomailRescanNeeded = false;
    // An abort left over from before must not stop this run. The reset has to come before
    // CheckSemaphoreFiles, which does nothing while AbortRun is set and may set it itself.
    AbortRun = false;
    ArcmailScanDone = false;

    // Looking once before the loop lets a call with no requests at all still find work.
    CheckSemaphoreFiles();
    Stats_StartTimer();
    while (!AbortRun && g_pending != 0) {
      RunNextRequest();
      CheckSemaphoreFiles();
    }

    // Records whether the jobs were cut short. The closing steps go by this copy, while the final
    // message reads AbortRun again, so a failure during packing or linking is reported as an abort
    // as well.
    const bool aborted = AbortRun;
    if (!aborted) Call(g_steps.CheckListReconfirmations);
    SendAdminLogReport();
    Call(g_steps.ProcessFidoReqList);
    Stats_StopTimer();
    Stats_GetMsgsPerMin();
    // Done for an aborted run too; a run that was not aborted repeats it after PackOutbounds.
    Call(g_steps.Outbound_FinishNow);

    if (!aborted) {
      Call(g_steps.PackOutbounds);
      Call(g_steps.Outbound_FinishNow);
      // Reply links only change when messages came in: any job but SCAN and NOTIFY.
      if (SysCfg.AutoLink != 0 && (g_allRequests & 0xFE) != 0) Call(g_steps.LinkAllAreas);
    }

    // The message bases are finished before the flag files below appear, so a program reacting to
    // a flag does not come too early.
    SquishFinish();
    JamFinish();
    FreeMsgNumberCache();
    Call(g_steps.ClearArcmailList);
    // Netmail changes concern the mailer and echomail changes the editor. The flags are honoured
    // after an abort as well, since jobs done before it may have written messages.
    if (MailerRescanNeeded || NetmailRescanNeeded) CreateRescanFlagFile(SysCfg.MailerRescanFile);
    if (EditorRescanNeeded || EchomailRescanNeeded) CreateRescanFlagFile(SysCfg.EditorRescanFile);
    if (AbortRun) {
      // Esc, a stop signal or a failure ended the run early: it did not do all it was asked.
      WriteLog(1, "Aborted");
      // Raises the level to at least 1 but keeps a higher one: 0 becomes 1, while 2 stays 2.
      ErrorLevel = std::max<uint8_t>(ErrorLevel, 1);
    } else
      WriteLog(6, "Completed all requests");
  }

  if (screen) {
    Progress_SetTask("");
    PopKeyLine();
  }
  // Closes the log before the wait for a key, which can last indefinitely. LogRunTotals writes to
  // it again, hence the second close below.
  CloseLogFile();

  if (screen && menuMode) {
    const std::string blocks(3, '\xFE');
    ShowKeyLine(std::string(22, ' ') + "`" + blocks + " Press any key to continue `" + blocks);
    // Three beeps, with the pause after each given in milliseconds.
    for (uint32_t ms : {100u, 100u, 50u}) {
      platform::ConsoleBeep();
      platform::SleepMs(ms);
    }
    WaitKey();
  }

  LogRunTotals();
  CloseLogFile();
  if (screen) {
    Progress_Close();
    SetLogWindowRows(logRows);
    FillDesktop(1, 2, ScreenCols, ScreenRows - logRows - 4);
  }
  // An aborted run can leave bits of jobs that were never started.
  g_pending = 0;
}

// Returns false when a drive has less free space than configured, and sets ErrorLevel 2 and
// AbortRun at the first such drive. A minimum of 0 or an empty drive list turns the check off.
// RunRequests clears AbortRun when it starts, so a caller that checks beforehand has to act on the
// return value.
bool CheckLowDiskSpace() {
  const std::string drives = Trim(SysCfg.DrivesToCheck);
  if (SysCfg.MinimumDiskFree == 0 || drives.empty()) return true;
  // The setting is in megabytes and is widened before multiplying: 50 becomes 52428800 bytes.
  const int64_t minimum = static_cast<int64_t>(SysCfg.MinimumDiskFree) * 1048576;
  for (char letter : drives) {
    if (letter == ' ') continue;  // the stored field is blank-padded
    int64_t free = DriveFreeBytes(letter);
    // Free space that cannot be determined counts as 2147483647 bytes, which satisfies any minimum
    // up to 2047 megabytes.
    if (free < 0) free = 2147483647;
    if (free < minimum) {
      WriteLog(1, std::string("Low disk space on drive ") + letter + ": (" + std::to_string(free / 1048576) +
                      "Mb); aborting");
      ErrorLevel = 2;
      AbortRun = true;
      return false;
    }
  }
  return true;
}

int64_t DriveFreeBytes(char letter) {
  return g_driveProbe != nullptr ? g_driveProbe(letter) : DefaultDriveFree(letter);
}

// Passing null brings back DefaultDriveFree.
void SetDriveFreeProbe(DriveFreeProbe probe) { g_driveProbe = probe; }

// Creates an empty file, or empties an existing one, as a signal to another program. A blank name
// means no flag is wanted. A failure is logged but does not change the outcome of the run.
void CreateRescanFlagFile(std::string_view fileName) {
  const std::string name = Trim(fileName);
  if (name.empty()) return;
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::close(fd) != 0) WriteLogIoError(IoErrorCode(errno), "Cannot create rescan flag file " + name);
}

// Logs what came in and went out, leaving out channels that had no traffic. It reads the progress
// counters, so it has to run before the next run clears them.
void LogRunTotals() {
  bool input = false, output = false;
  // The codes here and in the output loop must keep up with the lines logged below. A channel
  // whose counter is not listed would go unreported in a run that had no other traffic.
  for (uint8_t c : {0, 5, 9, 14, 18, 23, 29, 33, 36}) input = input || Progress_Get(c) != 0;
  // INET.MAIL jobs are output too: a run that wrote only those did not write "nothing".
  for (uint8_t c : {40, 45, 49, 54, 60, 64, 68, 71, 76}) output = output || Progress_Get(c) != 0;
  if (!input && !output) {
    WriteLog(8, "Totals of this run: no input or output");
    return;
  }

  WriteLogCont(input ? "Input:" : "Input: nothing");
  if (input) {
    LogChannel("UUCP", PrgInUucpJobs, " jobs/", PrgInUucpBytes, PrgInUucpMsgs,
               Split(PrgInUucpMail, "mail", PrgInUucpNews, "news"));
    LogChannel("SMTP", PrgInSmtpJobs, " jobs/", PrgInSmtpBytes, PrgInSmtpMsgs, " mail msgs");
    LogChannel("BAG", PrgInBagJobs, " jobs/", PrgInBagBytes, PrgInBagMsgs,
               Split(PrgInBagMail, "mail", PrgInBagNews, "news"));
    LogChannel("SOUP", PrgInSoupJobs, " jobs/", PrgInSoupBytes, PrgInSoupMsgs,
               Split(PrgInSoupMail, "mail", PrgInSoupNews, "news"));
    LogChannel("POP3", PrgInPop3Jobs, " jobs/", PrgInPop3Bytes, PrgInPop3Msgs, " mail msgs");
    LogChannel("PKT", PrgInPktJobs, " packets/", PrgInPktBytes, PrgInPktMsgs,
               Split(PrgInPktNet, "netmail", PrgInPktEcho, "echomail"));
    LogRunTotalsLine("MSG", PrgInMsgMsgs, PrgInMsgBytes, PrgInMsgNet, PrgInMsgEcho);
    LogRunTotalsLine("JAM", PrgInJamMsgs, PrgInJamBytes, PrgInJamNet, PrgInJamEcho);
    LogRunTotalsLine("Squish", PrgInSquishMsgs, PrgInSquishBytes, PrgInSquishNet, PrgInSquishEcho);
  }

  WriteLogCont(output ? "Output:" : "Output: nothing");
  if (output) {
    LogChannel("UUCP", PrgOutUucpJobs, " jobs/", PrgOutUucpBytes, PrgOutUucpMsgs,
               Split(PrgOutUucpMail, "mail", PrgOutUucpNews, "news"));
    LogChannel("SMTP", PrgOutSmtpJobs, " jobs/", PrgOutSmtpBytes, PrgOutSmtpMsgs, " mail msgs");
    LogChannel("SOUP", PrgOutSoupJobs, " jobs/", PrgOutSoupBytes, PrgOutSoupMsgs,
               Split(PrgOutSoupMail, "mail", PrgOutSoupNews, "news"));
    LogChannel("INET", PrgOutInetJobs, " jobs/", PrgOutInetBytes, PrgOutInetMsgs, " mail msgs");
    LogChannel("PKT", PrgOutPktJobs, " packets/", PrgOutPktBytes, PrgOutPktMsgs,
               Split(PrgOutPktNet, "netmail", PrgOutPktEcho, "echomail"));
    LogRunTotalsLine("MSG", PrgOutMsgMsgs, PrgOutMsgBytes, PrgOutMsgNet, PrgOutMsgEcho);
    LogRunTotalsLine("JAM", PrgOutJamMsgs, PrgOutJamBytes, PrgOutJamNet, PrgOutJamEcho);
    LogRunTotalsLine("Squish", PrgOutSquishMsgs, PrgOutSquishBytes, PrgOutSquishNet, PrgOutSquishEcho);
    LogRunTotalsLine("Dup/Bad", PrgOutDupMsgs, PrgOutDupBytes, PrgOutDupNet, PrgOutDupEcho);
  }
}

// Can be called from several places in a run; after the first scan, further calls return at once.
// Nothing happens unless MailerType and NetmailType are both 1.
void ScanArcmailOnce() {
  if (SysCfg.MailerType != 1 || SysCfg.NetmailType != 1 || ArcmailScanDone) return;
  // Set before the scan rather than after it, so a call made from within the scan does not start a
  // second one.
  ArcmailScanDone = true;
  Progress_SetTask("Scanning for ARCmail messages");
  WriteLog(6, "Scanning for ARCmail messages");
  Call(g_steps.FidoMsg_ArcmailScan);
  Progress_SetTask("");
}

}  // namespace crv

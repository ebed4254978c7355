// The run driver: one run of the gateway performs the requested jobs one per pass in a fixed
// order, picks up the jobs that other programs request with semaphore files (SCAN.NOW and the
// like in the System path) and then finishes the run: re-confirmations, the administrator's
// report, forward requests, packing, reply linking, closing the bases, rescan flag files and the
// totals in the log. It also holds the disk-space check the readers call between their jobs.
//
// The jobs and several steps of a run belong to other units. They are called through one table,
// RunSteps: a unit that builds one of them puts its routine into DefaultRunSteps (rundriver.cpp).
// A job whose entry is still empty only logs at level 1 that it is not available in this build.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace crv {

// RequestBits: one bit per job.
enum RequestBits : uint16_t {
  ReqScan = 0x1,
  ReqToss = 0x2,
  ReqUucp = 0x4,
  ReqBag = 0x8,
  ReqSmtp = 0x10,
  ReqPop3 = 0x20,
  ReqSoup = 0x40,
  ReqTossBad = 0x80,
  ReqNotify = 0x100,
};
inline constexpr uint16_t kAllRequestBits = 0x1FF;

// The job names in the order of the "Requested ..." log line.
std::string RequestNames(uint16_t requests);

// What the driver calls of other units. Empty entries: a job logs that it is not available in
// this build; any other step is left out.
struct RunSteps {
  // The jobs, in the order RunNextRequest tries them.
  void (*ScanOutgoingMail)() = nullptr;  // SCAN
  void (*TossUucp)() = nullptr;          // UUCP
  void (*TossBag)() = nullptr;           // BAG
  void (*TossSmtp)() = nullptr;          // SMTP
  void (*TossPop3)() = nullptr;          // POP3
  void (*TossSoup)() = nullptr;          // SOUP
  void (*TossBadArea)() = nullptr;       // TOSSBAD
  void (*TossFtnInbound)() = nullptr;    // TOSS
  void (*NotifyUsers)() = nullptr;       // NOTIFY (reads NotifyTarget)

  // Start of a run.
  void (*SetTearLine)() = nullptr;
  void (*ClearAutoCreateCounter)() = nullptr;
  // Before any job writes a base (a scan, an import, a toss): the groups of interrupted tosses.
  void (*UndoInterruptedTosses)() = nullptr;

  // End of a run.
  void (*CheckListReconfirmations)() = nullptr;  // not after an abort
  void (*ProcessFidoReqList)() = nullptr;
  void (*Outbound_FinishNow)() = nullptr;
  void (*PackOutbounds)() = nullptr;  // not after an abort
  void (*LinkAllAreas)() = nullptr;   // "Auto link", not after an abort
  void (*ClearArcmailList)() = nullptr;
  void (*FidoMsg_ArcmailScan)() = nullptr;  // from ScanArcmailOnce

  // Tables the main block loads once and releases at shut-down.
  void (*LoadArchiverTable)() = nullptr;
  void (*FreeArchiverTable)() = nullptr;
  void (*Outbound_Reset)() = nullptr;
  void (*Outbound_CloseAll)() = nullptr;
  void (*LoadMailingListIndex)() = nullptr;
  void (*FreeMailingListIndex)() = nullptr;
  void (*FreeRfcRouteTable)() = nullptr;
  void (*FreeAllowForbidLists)() = nullptr;
};

// The table of this build (the routines that exist).
RunSteps DefaultRunSteps();
// The table in use; tests replace it and put DefaultRunSteps back.
RunSteps& CurrentRunSteps();
void SetRunSteps(const RunSteps& steps);

// State of the current run, read and set by the jobs.
extern bool MailerRescanNeeded;  // a file-attach netmail was written for a FrontDoor mailer
extern bool EditorRescanNeeded;  // a netmail was stored in a *.MSG primary netmail area
extern bool ArcmailScanDone;

// One run: the jobs of Requests, then the end of the run. MenuMode waits for a key at the end
// (full-screen mode only).
void RunRequests(uint16_t requests, bool menuMode);

// The readers call this between their jobs; false (after the log line, ErrorLevel 2 and
// AbortRun) when a checked drive has less than "Minimum disk free" megabytes.
bool CheckLowDiskSpace();
// Free bytes of a drive letter of "Drives to check"; a negative answer counts as 2147483647.
// A drive letter stands for the file systems that hold the configured directories (System path,
// inbounds, outbound, spool, oversized and swap file): the least free space among them.
int64_t DriveFreeBytes(char letter);
// Tests make drives report a chosen free space; nullptr ends the override.
using DriveFreeProbe = int64_t (*)(char letter);
void SetDriveFreeProbe(DriveFreeProbe probe);

// Creates the flag file empty (an existing one is truncated); a failure is logged.
void CreateRescanFlagFile(std::string_view fileName);

// The totals of the run as continuation lines of the log.
void LogRunTotals();

// The once-per-run ARCmail scan of the primary *.MSG netmail area for FrontDoor mailers.
void ScanArcmailOnce();

}  // namespace crv

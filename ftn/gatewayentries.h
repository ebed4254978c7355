// What the FTN units call of the gateway layer above them: central delivery with its destination
// chain, the rescan export, the run driver and the rule file. The FTN library does not link that
// layer; it reaches it through these three tables, which delivery fills at start-up
// (FillFtnEntries in delivery/ftnentries.h) and which the routing test program and the tests may
// fill with substitutes.
//
// DeliveryEntries must be filled before a message is tossed, scanned or rescanned. The defaults of
// the other two tables answer as a gateway without that part would: no disk check, no ARCmail
// scan, no rescan flag, no rule.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ftnaddress.h"
#include "foundation/records.h"

namespace crv {

// What DeliverNow returns: the highest result of a netmail pass, or NotDelivered when a
// destination is left in the chain after delivery (nothing could write it).
enum DeliverResults : uint8_t {
  DeliveredNormally = 0,
  HandledByGateway = 1,  // a robot, list, list server, file server or BBS user took it
  GatedToEmail = 2,
  NotDelivered = 3,
};

// Central delivery (delivery/destchain.h, deliver.h) and the rescan export (rescanexport.h).
struct DeliveryEntries {
  void (*AddAreaToAreaRecNrsList)(uint16_t areaRecNr) = nullptr;
  void (*AddEcho)() = nullptr;
  void (*AddFtnDest)(const std::string& name, const FtnAddress& address, bool fromFilter, uint8_t gwType) = nullptr;
  void (*AddRemoteGwDest)(const std::string& name, const FtnAddress& address, const std::string& rfcAddress,
                          bool fromFilter, uint8_t gwType) = nullptr;
  uint8_t (*DeliverNow)() = nullptr;  // a DeliverResults value
  void (*ExportRescanMessage)(uint16_t userRecNr, const AreaRecord& area) = nullptr;
};
void SetDeliveryEntries(const DeliveryEntries& entries);
const DeliveryEntries& CurrentDeliveryEntries();

// The run driver (delivery/rundriver.h): its disk-space check between jobs, the once-per-run
// ARCmail scan, and the rescan flag files the end of the run writes.
struct RunEntries {
  bool (*CheckLowDiskSpace)() = [] { return true; };  // false: too little space, the run ends
  void (*ScanArcmailOnce)() = [] {};
  void (*NoteMailerRescanNeeded)() = [] {};  // a file-attach netmail for a FrontDoor mailer
  void (*NoteEditorRescanNeeded)() = [] {};  // a netmail stored in a *.MSG primary netmail area
  // The output jobs hold their data in blocks while a packet is tossed (holds nest; the release
  // writes it) and write all of it before the packet is deleted (false: a write failed).
  void (*HoldJobData)() = [] {};
  void (*ReleaseJobData)() = [] {};
  bool (*FlushJobs)() = [] { return true; };
  // Within a toss's groups the packets' messages wait for the commit (see Outbound_BeginGroups
  // in delivery/outjobs.h): what the jobs hold is dropped for a group that is undone, and once it
  // is undone the jobs take their files' state again.
  void (*BeginJobGroups)() = [] {};
  void (*EndJobGroups)() = [] {};
  void (*DiscardJobGroup)() = [] {};
  void (*JobGroupUndone)() = [] {};
};
void SetRunEntries(const RunEntries& entries);
const RunEntries& CurrentRunEntries();

// The rule file route.tdb (delivery/routetdb.h): the SENDFILE keys, the TUNNEL-TO rules and the
// BBS-AREA and BBS-EMAILAREA settings (NILRecordNr when not set).
struct RuleEntries {
  bool (*IsSendFileKey)(const std::string& upName) = [](const std::string&) { return false; };
  bool (*HasTunnelToRule)(const FtnAddress& destination) = [](const FtnAddress&) { return false; };
  // The archive base name of the TUNNEL-TO rule for the destination; empty when none.
  std::string (*TunnelToArchiveBase)(const FtnAddress& destination) = [](const FtnAddress&) { return std::string(); };
  uint16_t (*BbsAreaRecNr)() = [] { return NILRecordNr; };
  uint16_t (*BbsEmailAreaRecNr)() = [] { return NILRecordNr; };
};
void SetRuleEntries(const RuleEntries& entries);
const RuleEntries& CurrentRuleEntries();

}  // namespace crv

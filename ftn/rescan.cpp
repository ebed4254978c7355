/*
 * Answers a rescan request by running the walker registered for the base kind of the area.
 * RescanArea puts the limits, the link and the area into file-level state, and the walker calls
 * back into it: RescanFilter judges each message by its date, and RescanExportMessage sends the
 * current one. That state holds a single request, so one rescan must end before the next begins.
 */
#include "ftn/rescan.h"

#include "foundation/databases.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/seenby.h"
#include "foundation/swapfile.h"
#include "ftn/gatewayentries.h"
#include "platform/clock.h"

namespace crv {

namespace {

RescanWalkers walkers;
uint16_t budget = 0;
int64_t oldestDate = 0;
uint16_t rescanAreaRecNr = NILRecordNr;
uint16_t rescanUserRecNr = NILRecordNr;
AreaRecord rescanArea;

void Walk(void (*walker)(const AreaRecord&), const char* kind) {
  if (walker == nullptr) {
    WriteLog(1, std::string("Rescan of ") + kind + " areas is not available in this build");
    return;
  }
  walker(rescanArea);
}

}  // namespace

void SetRescanWalkers(const RescanWalkers& w) { walkers = w; }
const RescanWalkers& GetRescanWalkers() { return walkers; }

void RescanArea(uint16_t areaRecNr, uint16_t userRecNr, uint16_t days, uint16_t messageLimit) {
  budget = messageLimit;
  // A message dated exactly at the cutoff still passes, as the filter skips only smaller dates.
  // With 0 days the cutoff is the present moment.
  oldestDate = platform::LocalSeconds() - static_cast<int64_t>(days) * 86400;
  rescanAreaRecNr = areaRecNr;
  rescanUserRecNr = userRecNr;
  if (!ReadAreaRecord(areaRecNr, rescanArea)) rescanArea = EmptyAreaRecord();
  WriteLog(4, "Rescan of " + rescanArea.AreaName_F);
  if (rescanArea.Deleted != 0 || rescanArea.AreaType != AreaEcho) {
    WriteLog(1, "Invalid area type; aborting rescan");
    return;
  }
  // The request being answered is the current message; the rescan reads others into its place.
  MsgPushState();
  switch (rescanArea.MsgBaseType) {
    case BaseMsg:
      Walk(walkers.FidoMsg, "*.MSG");
      break;
    case BaseSquish:
      Walk(walkers.Squish, "Squish");
      break;
    case BaseJam:
      Walk(walkers.Jam, "JAM");
      break;
    default:
      WriteLog(1, "Area has no message base; rescan failed");
      break;
  }
  MsgPopState();
}

uint8_t RescanFilter(int64_t date) {
  // Tested before the date, so that a used-up limit ends the walk instead of skipping through the
  // rest. A limit of 0 stops at the first message.
  if (budget == 0) return kRescanStop;
  if (date < oldestDate) return kRescanSkip;
  return kRescanTake;
}

void RescanExportMessage() {
  // The no-limit value must not be counted down, or it would become a real limit of 65534.
  if (budget != kRescanNoLimit && budget > 0) --budget;
  Msg.ExportArea = rescanAreaRecNr;
  CurrentDeliveryEntries().AddAreaToAreaRecNrsList(rescanAreaRecNr);
  ExtractSeenByAndPath(Msg.FromAddr_F.zone);
  Msg.SenderUserRecNr = NILRecordNr;
  // Each stored message starts with every link open, so that the SEEN-BY rewrite of one message
  // does not carry over to the next.
  AllocUserDeliveryFlags();
  Msg.OrigToUser_F = Msg.ToUser_F.substr(0, 35);
  CurrentDeliveryEntries().ExportRescanMessage(rescanUserRecNr, rescanArea);
}

}  // namespace crv

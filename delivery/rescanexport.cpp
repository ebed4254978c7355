/*
 * Sets up the shared export state for one link, then writes the current message Msg into echomail
 * jobs, one job for each part. ExportRescanMessage has to run first, because both writers read
 * ExportUser, ExportArea and CurrentMsgIdSerial as globals. A writer makes its new job the sole
 * entry of PktJobs, writes header and text, ends the message, and repeats until the part writer
 * reports that the text is used up.
 */
#include "delivery/rescanexport.h"

#include "delivery/echoexport.h"
#include "delivery/outjobs.h"
#include "delivery/pktout.h"
#include "foundation/databases.h"
#include "foundation/ftndate.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/seenby.h"
#include "ftn/p2k.h"

namespace crv {

void ExportRescanMessage(uint16_t userRecNr, const AreaRecord& area) {
  GetPktSplitSize(PktSplitParts, PktSplitSize, "");
  // A message without a serial gets a new one, stored in Msg as well, so both hold the same value
  // afterwards.
  if (Msg.AreaMsgIds[1].empty()) Msg.AreaMsgIds[1] = NextMsgIdSerial();
  CurrentMsgIdSerial = Msg.AreaMsgIds[1];
  ExportArea = area;
  if (!ReadUserRecord(userRecNr, ExportUser) || ExportUser.UserType != UserFtn) {
    WriteLog(1, "Invalid user type; stopping export");
    return;
  }
  UpdateSeenByForArea(ExportArea);
  if (ExportUser.Ftn.PktFormat == 0)
    ExportRescanToPkt(userRecNr);
  else
    ExportRescanToP2k(userRecNr);
}

void ExportRescanToPkt(uint16_t userRecNr) {
  PktTarget t;
  t.UserRecNr = userRecNr;
  CalcPktSenderAddress(t.Sender, userRecNr);
  t.FrameDest = ExportUser.Ftn.Address;
  t.Dest = ExportUser.Ftn.Address;
  SetOriginForArea(CurrentMsgIdSerial, ExportArea);
  BodyCursor cursor;
  InitBodyCursor(cursor, 0);
  for (uint16_t part = 1;; ++part) {
    t.Job = Outbound_NewEchomailPkt(userRecNr, t.Sender);
    // Without a job the loop stops; parts ended earlier stay as they are, and PktJobs is still
    // cleared below.
    if (t.Job == nullptr) {
      WriteLog(1, "Failed to create job; aborting export");
      break;
    }
    PktJobs.assign(1, t);
    WritePktFrame(t);
    WritePktTextHeader(PktPartSubject(part, PktSplitParts));
    // Set only while the text of the second and later parts is written.
    RenumberMsgId = part > 1;
    bool done = WritePktPartText(part, PktSplitParts, cursor, false);
    RenumberMsgId = false;
    Outbound_EndEchomailMsg(t.Job);
    if (done) break;
  }
  PktJobs.clear();
}

void ExportRescanToP2k(uint16_t userRecNr) {
  PrepareP2kHeader();
  SetOriginForArea(CurrentMsgIdSerial, ExportArea);
  BodyCursor cursor;
  InitBodyCursor(cursor, 0);
  for (uint16_t part = 1;; ++part) {
    PktTarget t;
    t.UserRecNr = userRecNr;
    CalcPktSenderAddress(t.Sender, userRecNr);
    t.Dest = ExportUser.Ftn.Address;
    t.FrameDest = ExportUser.Ftn.Address;
    t.Job = Outbound_NewEchomailPkt(userRecNr, t.Sender);
    if (t.Job == nullptr) {
      WriteLog(1, "Failed to write message to P2K file; aborting export");
      break;
    }
    PktJobs.assign(1, t);
    StartP2kRecord(t);
    uint8_t counts[kP2kMsgCountsSize];
    bool done = WriteP2kPart(part, PktSplitParts, cursor, counts);
    // The counts are known only once the part is written, so the header is rewritten before the
    // message is ended.
    Outbound_RewriteMsgHeader(t.Job, counts, sizeof counts);
    Outbound_EndEchomailMsg(t.Job);
    if (done) break;
  }
  PktJobs.clear();
}

}  // namespace crv

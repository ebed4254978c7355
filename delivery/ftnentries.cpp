#include "delivery/ftnentries.h"

#include "delivery/deliver.h"
#include "delivery/destchain.h"
#include "delivery/outjobs.h"
#include "delivery/rescanexport.h"
#include "delivery/routetdb.h"
#include "delivery/rulelookups.h"
#include "delivery/rundriver.h"
#include "ftn/ftnreplies.h"
#include "ftn/gatewayentries.h"
#include "internet/charsets.h"

namespace crv {

namespace {

bool HasTunnelToRule(const FtnAddress& a) { return FindTunnelByAddress(a) != nullptr; }

}  // namespace

void FillFtnEntries() {
  DeliveryEntries d;
  d.AddAreaToAreaRecNrsList = Address_AddAreaToAreaRecNrsList;
  d.AddEcho = AddEcho;
  d.AddFtnDest = AddFtnDest;
  d.AddRemoteGwDest = AddRemoteGwDest;
  d.DeliverNow = DeliverNow;
  d.ExportRescanMessage = ExportRescanMessage;
  SetDeliveryEntries(d);

  RunEntries run;
  run.CheckLowDiskSpace = CheckLowDiskSpace;
  run.ScanArcmailOnce = ScanArcmailOnce;
  run.NoteMailerRescanNeeded = [] { MailerRescanNeeded = true; };
  run.NoteEditorRescanNeeded = [] { EditorRescanNeeded = true; };
  run.HoldJobData = Outbound_HoldJobData;
  run.ReleaseJobData = Outbound_ReleaseJobData;
  run.FlushJobs = Outbound_FlushJobs;
  SetRunEntries(run);

  RuleEntries rules;
  rules.IsSendFileKey = IsSendFileKey;
  rules.HasTunnelToRule = HasTunnelToRule;
  rules.BbsAreaRecNr = [] { return BbsAreaRecNr; };
  rules.BbsEmailAreaRecNr = [] { return BbsEmailAreaRecNr; };
  SetRuleEntries(rules);

  FtnReplyHooks replies;
  replies.DefaultChrsKludge = [] { return MakeChrsKludge(""); };
  SetFtnReplyHooks(replies);
}

}  // namespace crv

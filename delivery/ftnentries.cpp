#include "delivery/ftnentries.h"

#include "delivery/deliver.h"
#include "delivery/destchain.h"
#include "delivery/outjobs.h"
#include "delivery/rescanexport.h"
#include "delivery/routetdb.h"
#include "delivery/rundriver.h"
#include "ftn/gatewayentries.h"

namespace crv {

namespace {

bool IsSendFileKey(const std::string& upName) {
  auto& table = RouteTables.SendFileTable;
  for (const SendFileRecord* r = table.First(); r; r = table.NextAfter(r))
    if (r->Key == upName) return true;
  return false;
}

bool HasTunnelToRule(const FtnAddress& a) {
  for (TunnelRecord* t = RouteTables.TunnelTable.First(); t != nullptr; t = RouteTables.TunnelTable.NextAfter(t))
    if (t->IsTo == 1 && SameFtnAddress(t->Address, a)) return true;
  return false;
}

}  // namespace

void FillFtnEntries() {
  DeliveryEntries d;
  d.AddAreaToAreaRecNrsList = Address_AddAreaToAreaRecNrsList;
  d.AddEcho = AddEcho;
  d.AddFtnDest = AddFtnDest;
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
}

}  // namespace crv

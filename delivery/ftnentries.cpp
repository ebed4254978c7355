/*
 * Builds five tables of callables on the stack, one after the other, and passes each to its Set
 * function, so that code on the FTN side can call into delivery without including its headers.
 * Plain functions go in directly. Lambdas serve where an entry has to set or read a global
 * variable, or pass on an argument.
 */
#include "delivery/ftnentries.h"

#include "delivery/deliver.h"
#include "delivery/destchain.h"
#include "delivery/outjobs.h"
#include "delivery/rescanexport.h"
#include "delivery/routetdb.h"
#include "delivery/rulelookups.h"
#include "delivery/rulestatements.h"
#include "delivery/rundriver.h"
#include "delivery/tunnelsweep.h"
#include "ftn/ftnreplies.h"
#include "ftn/gatewayentries.h"
#include "ftn/outbound.h"
#include "ftn/tunnel.h"
#include "internet/charsets.h"

namespace crv {

namespace {

bool HasTunnelToRule(const FtnAddress& a) { return FindTunnelByAddress(a) != nullptr; }

// An address with no tunnel record gives an empty string, so a caller tests for empty and never
// holds a pointer into the rule table.
std::string TunnelToArchiveBase(const FtnAddress& a) {
  const TunnelRecord* t = FindTunnelByAddress(a);
  return t != nullptr ? t->FileName : std::string();
}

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
  // A table entry has to be callable, so setting the flag is wrapped. The caller needs no access
  // to the variable itself.
  run.NoteMailerRescanNeeded = [] { MailerRescanNeeded = true; };
  run.NoteEditorRescanNeeded = [] { EditorRescanNeeded = true; };
  run.HoldJobData = Outbound_HoldJobData;
  run.ReleaseJobData = Outbound_ReleaseJobData;
  run.FlushJobs = Outbound_FlushJobs;
  run.BeginJobGroups = Outbound_BeginGroups;
  run.EndJobGroups = Outbound_EndGroups;
  run.DiscardJobGroup = Outbound_DiscardGroup;
  run.JobGroupUndone = Outbound_GroupUndone;
  SetRunEntries(run);

  RuleEntries rules;
  rules.IsSendFileKey = IsSendFileKey;
  rules.HasTunnelToRule = HasTunnelToRule;
  rules.TunnelToArchiveBase = TunnelToArchiveBase;
  // Reads the global at each call. Storing the number here would freeze the value it had when the
  // table was filled.
  rules.BbsAreaRecNr = [] { return BbsAreaRecNr; };
  rules.BbsEmailAreaRecNr = [] { return BbsEmailAreaRecNr; };
  SetRuleEntries(rules);

  TunnelHooks tunnels;
  tunnels.TunnelPacket = TunnelPacket;
  tunnels.TunnelArchiveBaseName = [](uint16_t userRecNr) { return TunnelArchiveBaseName(userRecNr); };
  tunnels.SweepMailTunnels = SweepMailTunnels;
  SetTunnelHooks(tunnels);

  FtnReplyHooks replies;
  replies.DefaultChrsKludge = [] { return MakeChrsKludge(""); };
  SetFtnReplyHooks(replies);
}

}  // namespace crv

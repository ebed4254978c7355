/*
 * Replaces the gateway's delivery, translation, netmail, e-mail, rule and route-loading hooks with
 * functions that mostly log a "Target:" line instead of delivering. Routing decisions made by the
 * callers of these hooks still run, so the log shows where a message would have gone.
 * InstallRouteTestSubstitutes wires everything up and has to run before a message is processed.
 * The substitutes work on shared state: the current message in Msg, the BBS area record numbers
 * and the chain of destination entries.
 */
#include "routetest/substitutes.h"

#include "delivery/deliver.h"
#include "delivery/emaildelivery.h"
#include "delivery/netmaildelivery.h"
#include "delivery/newsdelivery.h"
#include "delivery/rfcroute.h"
#include "delivery/routetdb.h"
#include "delivery/rulelookups.h"
#include "foundation/databases.h"
#include "foundation/flexconfig.h"
#include "foundation/log.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "internet/gwmarkers.h"
#include "internet/translate.h"

namespace crv {

namespace {

bool Debug() { return SysCfg.Debug != 0; }
// The caller builds the text before the debug check, so an argument is evaluated even when nothing
// is logged.
void Debug3(const std::string& text) {
  if (Debug()) WriteLog(3, text);
}
std::string Q(const std::string& s) { return "\"" + s + "\""; }

void Sim_DeliverNews() {
  Debug3("DeliverNews enter");
  // The area entries stay in the chain: no area receives anything here, and the message reset
  // reports them as the gateway would report what it could not deliver.
  if (!TakeNewsDest()) {
    Debug3("destNews/destNewsArea not found; exiting DeliverNews");
    return;
  }
  Debug3("DeliverNews exit");
}

void Sim_DeliverEchomail() {
  Debug3("DeliverEchomail enter");
  if (!TakeEchoDest()) {
    Debug3("destEchomail/destEchoArea not found; exiting DeliverEchomail");
    return;
  }
  Debug3("DeliverEchomail exit");
}

// Msg holds only the position of the matching filter, so the record is read again to get the
// argument to log. False is returned only when that read fails; nothing is saved either way.
bool Sim_SaveMessage() {
  FilterRecord f;
  if (!ReReadFilter(Msg.FilterPos, f)) {
    WriteLog(1, "Cannot read the filter of a SAVE action");
    return false;
  }
  WriteLog(4, "Target: SAVE to " + f.Argument);
  return true;
}

void Sim_ImportToBad() { WriteLog(4, "Target: Import in BAD area"); }
void Sim_ImportToDupe() { WriteLog(6, "Target: Import in DUPE area"); }

void Sim_ImportPrimaryNetmail(const std::string& /*name*/, const FtnAddress& /*address*/) {
  WriteLog(4, "Target: Import in primary netmail area");
}

// Reports success unconditionally and leaves dest unchanged. Its trace lines appear only in debug
// mode, so otherwise this step adds nothing to the log.
bool Sim_DeliverMailToFtnUser(const DestRecord& dest) {
  Debug3("DeliverMailToFtnUser to UserRecNr " + Word2Str(dest.UserRecNr) + " begin");
  Debug3("DeliverMailToFtnUser to UserRecNr " + Word2Str(dest.UserRecNr) + " end");
  return true;
}

bool Sim_DeliverMailToUnknownSystem(const FtnAddress& address, const std::string& name) {
  Debug3("DeliverMailToUnknownSystem begin");
  Debug3("Destination is " + Q(name) + " at " + FtnAddressToText(address));
  Debug3("DeliverMailToUnknownSystem end");
  return true;
}

// Turns the route lookup into one of three results. With RouteToLink, dest has been rewritten to
// point at the link's user record, while its name and address remain those of the final recipient:
// mail for 2:5/6 via 2:5/0 keeps 2:5/6 but carries the UserRecNr of 2:5/0.
uint8_t Sim_RouteNetmail(DestRecord& dest) {
  // Starts as the destination itself, so via holds a valid address whatever the lookup does with
  // it.
  FtnAddress via = dest.FtnAddress;
  switch (GetFtnRoute(dest.FtnAddress, via)) {
    case FtnRouteByMailer:
      WriteLog(6, "Target: Import in primary netmail area for Mailer");
      return RouteDone;
    case FtnRouteVia: {
      WriteLogCont("Routed netmail msg for " + Q(dest.Name) + "%" + FtnAddressToText(dest.FtnAddress) + " via " +
                   FtnAddressToText(via));
      uint16_t nr = 0;
      if (FindUserByFtnAddress(via, nr)) {
        WriteLog(6, "Target: To .PKT file for FTN user " + FtnAddressToText(via));
        dest.Kind = destFTNUser;
        dest.UserRecNr = nr;
        return RouteToLink;
      }
      // A route through a system without a user record ends in RouteDone, the same result as the
      // mailer case, and not in RouteNotTaken. Kind and UserRecNr stay as they were.
      WriteLog(1, "Failed to load information for " + FtnAddressToText(via));
      return RouteDone;
    }
    default:
      return RouteNotTaken;
  }
}

// E-mail prefers the e-mail area and other mail the BBS area, each falling back to the other. With
// only BbsEmailAreaRecNr set, a netmail goes to the e-mail area; with only BbsAreaRecNr set, an
// e-mail goes to the BBS area. With neither set, the last branch still logs the e-mail target.
void Sim_ImportToBbsArea(const DestRecord* /*dest*/) {
  uint16_t recNr;
  if (Msg.FromEmail && BbsEmailAreaRecNr != NILRecordNr) {
    recNr = BbsEmailAreaRecNr;
    WriteLog(6, "Target: Import in BBS e-mail area.");
  } else if (BbsAreaRecNr != NILRecordNr) {
    recNr = BbsAreaRecNr;
    WriteLog(6, "Target: Import in BBS area.");
  } else {
    recNr = BbsEmailAreaRecNr;
    WriteLog(6, "Target: Import in BBS e-mail area.");
  }
  AreaRecord area;
  // The last branch above can leave recNr at NILRecordNr, so it is tested before the read.
  // Returning here skips both origin calls.
  if (recNr == NILRecordNr || !ReadAreaRecord(recNr, area)) return;
  gwmarkers::SetOriginForArea("", area);
  gwmarkers::ResetOriginContext();
}

// Falls back to the record number when the area cannot be read, so an unreadable record 12 is
// logged as "netmail area 12".
void Sim_ImportAreaNetmail(uint16_t areaRecNr) {
  AreaRecord area;
  WriteLog(4, "Target: Import in netmail area " + (ReadAreaRecord(areaRecNr, area) ? area.AreaName_F : Word2Str(areaRecNr)));
}

// The gateway would hand the entry to the BBS-VIA user's packet; here that is its end.
bool Sim_SendViaBbsUser(DestRecord& /*dest*/) {
  WriteLog(6, "Target: Sending via BBS-VIA user.");
  return true;
}

// Unlike the FTN counterpart, this takes the entry out of the chain. The closing trace uses
// userRecNr, a copy, because dest has already been handed to RemoveDestRecord.
void Sim_DeliverMailToRfcUser(DestRecord& dest, uint16_t userRecNr) {
  Debug3("DeliverMailToRfcUser to UserRecNr " + Word2Str(userRecNr) + " begin");
  RemoveDestRecord(&dest, true);
  Debug3("DeliverMailToRfcUser to UserRecNr " + Word2Str(userRecNr) + " complete");
}

void Sim_BounceRfcNodelist(const DestRecord& /*dest*/) {
  WriteLog(6, "Target: Mail bounce with consulted nodelist(s) reference");
}

void LogTarget6(const char* text) { WriteLog(6, text); }

}  // namespace

bool Sim_WriteRfcBadDump(const std::string& /*reason*/, const DestRecord* /*dest*/) {
  WriteLog(4, "Target: Dump to RFC bad directory");
  return true;
}

// Returns 0 for a blank pattern without adding anything. A duplicate is only warned about, once
// per matching entry, and is still added: " ABC " is trimmed to "ABC", matches an existing "abc",
// and is then stored as well. The scan comes before the add so that the new entry cannot match
// itself.
int32_t Sim_AddRfcRouteEntry(uint16_t userRecNr, const std::string& pattern) {
  const std::string p = Trim(pattern);
  if (p.empty()) return 0;
  for (const RfcRouteEntry& e : RfcRouteEntries())
    if (EqualNoCase(e.Pattern, p)) WriteLog(2, "Found ambiguous routing of " + p);
  return AddRfcRouteEntry(userRecNr, p);
}

// Most tables are fetched, changed and written back, so members not assigned here keep their
// current values. Hooks that should survive must therefore be installed earlier, and a later
// assignment of a whole table can undo these substitutes.
void InstallRouteTestSubstitutes() {
  DeliveryActions a = CurrentDeliveryActions();
  a.DeliverNews = Sim_DeliverNews;
  a.DeliverEchomail = Sim_DeliverEchomail;
  a.SaveMessage = Sim_SaveMessage;
  a.ImportToBad = Sim_ImportToBad;
  a.ImportToDupe = Sim_ImportToDupe;
  // The hook passes only a reason, so the lambda supplies the missing destination as null.
  a.WriteRfcBadDump = [](const std::string& reason) { return Sim_WriteRfcBadDump(reason, nullptr); };
  SetDeliveryActions(a);

  TranslateActions t = GetTranslateActions();
  // Header lines at the top of the body stay in the body.
  t.CopyBodyHeaders = [] {};
  t.WriteRfcBadDump = [](const std::string& reason) { return Sim_WriteRfcBadDump(reason, nullptr); };
  SetTranslateActions(t);

  NetmailDeliverySteps n = CurrentNetmailDeliverySteps();
  n.DeliverMailToFtnUser = Sim_DeliverMailToFtnUser;
  n.DeliverMailToUnknownSystem = Sim_DeliverMailToUnknownSystem;
  n.RouteNetmail = Sim_RouteNetmail;
  n.ImportPrimaryNetmail = Sim_ImportPrimaryNetmail;
  n.ImportToBbsArea = Sim_ImportToBbsArea;
  n.ImportAreaNetmail = Sim_ImportAreaNetmail;
  n.SendViaBbsUser = Sim_SendViaBbsUser;
  SetNetmailDeliverySteps(n);

  NetmailRobotHooks robots = CurrentNetmailRobotHooks();
  robots.ProcessAreaFixRequest = [] { LogTarget6("Target: AreaFix"); };
  robots.PostNetmailToList = [](int32_t, const std::string&) { LogTarget6("Target: Mailing List"); };
  robots.ListServer_ProcessFtn = [] { LogTarget6("Target: List Server"); };
  // This is not one of the logging substitutes above: the hook is connected to SendFileToFtn
  // itself, as the e-mail table is to CheckTunnelIn and SendFileToRfc.
  robots.SendFileToFtn = SendFileToFtn;
  SetNetmailRobotHooks(robots);

  EmailRobotHooks mail = CurrentEmailRobotHooks();
  mail.CheckTunnelIn = [](DestRecord& dest) { return CheckTunnelIn(dest); };
  mail.SendFileToRfc = SendFileToRfc;
  mail.BounceRfcNodelist = Sim_BounceRfcNodelist;
  mail.NewsfixRequest = [](DestRecord&) { LogTarget6("Target: Newsfix"); };
  mail.PostRfcToList = [](DestRecord&, int32_t) { LogTarget6("Target: Mailing list"); };
  mail.ListServer_ProcessRfc = [](DestRecord&) { LogTarget6("Target: List Server"); };
  mail.DeliverMailToRfcUser = Sim_DeliverMailToRfcUser;
  SetEmailRobotHooks(mail);

  // Starts from a fresh object instead of the installed hooks, so whatever was set before is
  // replaced, and a member not assigned below gets its default.
  RuleActionHooks rules;
  rules.DumpTunnelBounce = [](const std::string& reason, const DestRecord& dest) {
    Sim_WriteRfcBadDump(reason, &dest);
  };
  rules.TakeTunnelIn = [](const TunnelRecord&, const DestRecord&) { LogTarget6("Target: Tunnel-in statement"); };
  rules.AnswerSendFileRfc = [](const std::string&, const std::string&) { LogTarget6("Target: Sendfile"); };
  // A netmail's SENDFILE answer leaves nothing but the gateway's own "Triggered" line.
  rules.AnswerSendFileFtn = [](const std::string&, const std::string&) {};
  SetRuleActionHooks(rules);

  // Only the adding of RFC routes is intercepted; the substitute passes non-blank patterns on to
  // the real AddRfcRouteEntry, so the route table is still filled.
  RouteTdbNeighbours r = RouteTdb_Neighbours();
  r.AddRfcRouteEntry = Sim_AddRfcRouteEntry;
  RouteTdb_SetNeighbours(r);
}

}  // namespace crv

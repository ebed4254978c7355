/*
 * Answers a netmail request in which a linked system manages its area subscriptions. The handler
 * resets the shared AreaFixState, finds the sender's user record by address, checks the password
 * in the subject and passes the body lines to ExecuteAreaFixCommand, which adds its answers to the
 * reply open at that moment. Query, list, help and rules messages are merely noted during this
 * pass and are built after the main reply has gone out. A reply follows one pattern: StartReply
 * saves the request and opens a new message, Body adds text, and DeliverReply sends it and brings
 * the request back.
 */
#include "ftn/areafix.h"

#include <vector>

#include "foundation/databases.h"
#include "foundation/ftnaddress.h"
#include "foundation/ftndate.h"
#include "foundation/language.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/shortstring.h"
#include "foundation/swapfile.h"
#include "foundation/systemconfig.h"
#include "foundation/textmacros.h"
#include "foundation/users.h"
#include "ftn/areafixcmds.h"
#include "ftn/arealists.h"
#include "ftn/dotmsg.h"
#include "ftn/ftnreplies.h"
#include "ftn/gatewayentries.h"

namespace crv {

AreaFixStateRecord AreaFixState;

namespace {

AreaFixReplyEntries g_reply = DefaultAreaFixReplyEntries();

constexpr size_t kPasswordLength = 20;
constexpr size_t kMaxRequestNameLength = 35;
constexpr uint8_t kGwTypeNone = 0;

// The body lines of the request, without their CR. A line over 255 characters is stored in
// pieces of which only the last ends with CR: the pieces are joined again, so that none of them
// runs as a command of its own.
std::vector<std::string> RequestLines() {
  std::vector<std::string> out;
  for (int p = 1; p <= MAX_BODY_PARTS; ++p) {
    // Starts empty for each body part, so an unfinished line of one part is not joined to the
    // first line of the next.
    std::string pending;
    MFE(Msg.Body[p], [&](std::string& text) {
      size_t start = 0;
      // The pieces "ab" and "c\rd\r" give the lines "abc" and "d": the first leaves "ab" pending,
      // the second completes it at its first CR.
      for (size_t cr = text.find('\r'); cr != std::string::npos; cr = text.find('\r', start)) {
        pending.append(text, start, cr - start);
        out.push_back(std::move(pending));
        // A moved-from string has unspecified content, so it is emptied before it collects the
        // next line.
        pending.clear();
        start = cr + 1;
      }
      pending.append(text, start, std::string::npos);
      return false;
    });
    // A last line without a closing CR still counts as a line.
    if (!pending.empty()) out.push_back(std::move(pending));
  }
  return out;
}

// The request's lines as the refusals copy them: no password of a command in them.
void CopyRequest(const std::vector<std::string>& request) {
  for (const std::string& l : request) MsgsAddLine(LineBody, AreaFixLineShown(l));
}

// Three dashes count only alone or before a blank, so "---AREA" is no tear line and goes to the
// executor like other lines.
bool IsTearLine(const std::string& line) {
  return line == "---" || line == "---\r" || line.rfind("--- ", 0) == 0;
}

// False means that no message was opened and nothing was saved on the message stack. The caller
// must then return without DeliverReply, whose pop would have no matching push.
bool StartReply(const std::string& subject, uint8_t aka) {
  if (g_reply.NewFtnReply == nullptr) return false;
  g_reply.NewFtnReply(subject, aka, AreaFixRobotName());
  return true;
}

void Body(const std::string& line) { MsgsAddLine(LineBody, line); }

void DeliverReply() {
  // The flag must be set before delivery, which works on the current message.
  Msg.Attr_F |= kFidoKillSent;
  if (CurrentDeliveryEntries().DeliverNow) CurrentDeliveryEntries().DeliverNow();
  // Undoes the push made by the reply builder, also when no delivery entry is set, so the request
  // becomes the current message again.
  MsgPopState();
}

void AddDest(const std::string& name, const FtnAddress& address) {
  if (CurrentDeliveryEntries().AddFtnDest) CurrentDeliveryEntries().AddFtnDest(name, address, false, kGwTypeNone);
}

void RefuseUnknownSender(const std::string& sender, const std::vector<std::string>& request) {
  // Copied before StartReply, because afterwards Msg is the reply and its sender is the robot.
  const FtnAddress from = Msg.FromAddr_F;
  const std::string fromText = FtnAddressToText(from);
  WriteLog(1, "Refused AreaFix request from unknown system");
  WriteLogCont("Sender: \"" + sender + "\"%" + fromText);
  // There is no link record to name an export AKA here, so AKA 0 is passed.
  if (!StartReply(AreaFixRobotName() + " failure", 0)) return;
  AddDest("SysOp", from);
  Body("Original reply to \"" + sender + "\"%" + fromText);
  Body("Copy to SysOp at " + fromText);
  Body("");
  // The fixed reason is used when the text file could not be added.
  if (!AddTextFileWithMacros("UNKAFUSR.TXT")) Body("Reason: Refused AreaFix request from unknown system");
  if (g_reply.QuoteFtnHeader) g_reply.QuoteFtnHeader();
  // These lines were collected before the reply was opened; Msg.Body now holds the reply's own
  // text.
  CopyRequest(request);
  DeliverReply();
}

void RefuseWrongPassword(const std::string& sender, const std::string& given, const std::vector<std::string>& request) {
  const UserRecord& link = AreaFixState.Link;
  const std::string linkText = FtnAddressToText(link.Ftn.Address);
  WriteLog(1, "AreaFix: Bad password!");
  if (!StartReply(AreaFixRobotName() + " failure", link.Ftn.ExportAka)) return;
  const std::string sysop = TrimRight(link.Ftn.SysOp);
  // The sysop on record gets a warning copy when somebody else wrote the request. Case is ignored,
  // so "link sysop" and "Link Sysop" are one person and get one message.
  if (UpCaseStr(sender) != UpCaseStr(sysop)) {
    if (sysop.empty()) {
      WriteLog(2, "Sysop not defined for " + linkText);
      WriteLogCont("Cannot sent warning copy to sysop");
    } else {
      AddDest(sysop, link.Ftn.Address);
      Body("Original reply to \"" + sender + "\" at " + linkText);
      Body("Copy to SysOp \"" + sysop + "\" at " + linkText);
      Body("");
    }
  }
  if (!AddTextFileWithMacros("WRNGAPWD.TXT")) {
    Body(Lang_Get2(2027, given, AreaFixRobotName()));
    Body("");
  }
  const std::string rule(70, '-');
  Body(rule);
  Body(Lang_Get(122));
  Body(rule);
  CopyRequest(request);
  DeliverReply();
}

void BuiltInHelp() {
  const std::string robot = AreaFixRobotName();
  auto pad = [](std::string s) {
    // "Your Name" has 9 characters and gets 8 blanks, which lines up the addresses; a robot name
    // of 17 or more stays as it is.
    if (s.size() < 17) s.resize(17, ' ');
    return s;
  };
  Body("");
  Body("From: " + pad("Your Name") + "9:9999/1.2");
  Body("To  : " + pad(robot) + "9:9999/1");
  Body("Subj: <password>");
  Body("");
  Body("+AREANAME       Connect an area");
  Body("-AREANAME       Disconnect an area");
  Body("%PASSWORD <pwd> Change " + robot + " password");
  Body("%PKTPWD <pwd>   Change .PKT password");
  Body("%PKTTYPE <type> Change .PKT type between standard and Packet2000");
  Body("                Options: PKT (Fido standard), P2K (Pkt2000)");
  Body("%COMPRESS <opt> Change archive compression program.");
  Body("                Options: ARC,ARJ,LZH,PAK,ZIP,ZOO,RAR,NON");
  Body("%NOTIFY <op>    Set notify flag. Options: ON, OFF");
  Body("%PASSIVE        Temporarily stop message flow.");
  Body("%ACTIVE         Start message flow again (used after %PASSIVE).");
  // The same flag lets the executor run these commands, so other links are not shown what they
  // would be denied.
  if (AreaFixState.Link.Special != 0) {
    Body("");
    Body("Special commands:");
    Body("%LISTNEW        List all areas in group Z");
    Body("%MOVENEW <grp> <area>");
    Body("                Move <area> from group Z to group <grp>");
    Body("%DELNEW <area>  Delete <area> from group Z");
    Body("%GROUPS         List all available groups + descriptions");
  }
}

// Sends one extra message to the requester. It must run while the request is the current message,
// since StartReply answers whatever is current.
void FollowUp(const char* logText, uint16_t subjectItem, void (*body)()) {
  WriteLog(6, logText);
  if (!StartReply(Lang_Get1(subjectItem, AreaFixRobotName()), AreaFixState.Link.Ftn.ExportAka)) return;
  if (body) body();
  DeliverReply();
}

void SendRules() {
  for (uint16_t nr : AreaFixState.RulesAreas) {
    AreaRecord area;
    if (!ReadAreaRecord(nr, area)) continue;
    WriteLog(6, "Sending rules file for area " + area.AreaName_F);
    if (!StartReply(Lang_Get1(2038, area.AreaName_F), AreaFixState.Link.Ftn.ExportAka)) return;
    if (AddTextFileWithMacros(TrimRight(area.RulesFile))) {
      DeliverReply();
    } else {
      WriteLog(4, "Destroying message");
      // Popping without delivery drops the opened reply when its rules text could not be added,
      // and the loop goes on with the next area.
      MsgPopState();
    }
  }
  AreaFixState.RulesAreas.clear();
}

}  // namespace

AreaFixReplyEntries DefaultAreaFixReplyEntries() {
  AreaFixReplyEntries e;
  e.NewFtnReply = NewFtnReply;
  e.QuoteFtnHeader = QuoteFtnHeader;
  e.NewFtnNetmail = NewFtnNetmail;
  return e;
}

void SetAreaFixReplyEntries(const AreaFixReplyEntries& entries) { g_reply = entries; }
const AreaFixReplyEntries& CurrentAreaFixReplyEntries() { return g_reply; }

std::string AreaFixRobotName() {
  // A name of blanks counts as empty and gives "Areafix".
  std::string name = TrimRight(SysCfg.AreafixName[0]);
  return name.empty() ? std::string("Areafix") : name;
}

void AreaFix_Init() {
  AreaFixState = AreaFixStateRecord{};
}

void AreaMgrNoOp() {}

void ProcessAreaFixRequest() {
  AreaFixStateRecord& s = AreaFixState;
  const std::string sender = Msg.FromUser_F.substr(0, kMaxRequestNameLength);
  // Runs while the request is still the current message, ahead of the replies whose text files use
  // the macros.
  FillMacroValues(false);
  s.RulesAreas.clear();
  s.RescanOn = false;
  // The configured limits are the starting values; %DAYS and %MSGS may change them for the rest of
  // this request.
  s.RescanDays = SysCfg.RescanDaysLimit;
  s.RescanMsgs = SysCfg.RescanMessageLimit;
  if (g_reply.NewFtnReply == nullptr) {
    WriteLog(1, "AreaFix request from " + FtnAddressToText(Msg.FromAddr_F) + " left alone: no netmail replies in this build");
    return;
  }
  const std::vector<std::string> request = RequestLines();

  uint16_t recNr = NILRecordNr;
  // A failed lookup, a missing record number and an unreadable record are treated alike: the
  // sender is unknown. On success s.Link holds the record that the commands change and write back.
  if (!FindUserByFtnAddress(Msg.FromAddr_F, recNr) || recNr == NILRecordNr || !ReadUserRecord(recNr, s.Link)) {
    RefuseUnknownSender(sender, request);
    return;
  }
  WriteLog(4, "Processing AreaFix request from \"" + sender + "\"%" + FtnAddressToText(Msg.FromAddr_F));
  s.LinkRecNr = recNr;
  s.WantQuery = s.WantList = s.WantHelp = false;

  // Upper case makes both the options and the password independent of how the sender typed them.
  // The message itself is changed, not a copy.
  Msg.Subj_F = UpCaseStr(Msg.Subj_F);
  const std::string& subj = Msg.Subj_F;
  if (subj.find("-Q") != std::string::npos) s.WantQuery = true;
  if (subj.find("-L") != std::string::npos) s.WantList = true;
  if (subj.find("-H") != std::string::npos) s.WantHelp = true;
  // A tab ends the password as a blank does: the password and options are never read as one word.
  size_t blank = subj.find_first_of(" \t");
  // "SECRET -Q" has its blank at 6 and gives "SECRET". Without a blank the first 20 characters
  // count. A subject that starts with a blank gives an empty password, which is refused below.
  const std::string given = blank != std::string::npos ? subj.substr(0, std::min(blank, kPasswordLength))
                                                       : TrimRight(subj.substr(0, kPasswordLength));
  // Set before the check, so the value is in place when a refusal adds its text file.
  SetMacroValue(MacroPassword, given);
  const std::string stored = UpCaseStr(TrimRight(s.Link.Password));
  // An empty stored password would let anyone who writes the link's address change its areas.
  if (stored.empty() || stored != given) {
    if (stored.empty()) WriteLog(1, "AreaFix password of " + FtnAddressToText(s.Link.Ftn.Address) + " is empty");
    RefuseWrongPassword(sender, given, request);
    return;
  }

  if (!StartReply(Lang_Get1(2035, AreaFixRobotName()), s.Link.Ftn.ExportAka)) return;
  // Msg is the reply by now, so this address is the one the reply is sent from, not the
  // requester's.
  Body("Your message was processed by AreaFix@" + FtnAddressToText(Msg.FromAddr_F) + " on " +
       Secs2DateStr(NowSecs()));
  for (const std::string& line : request) {
    // Text below the tear line is not read as commands.
    if (IsTearLine(line)) break;
    ExecuteAreaFixCommand(line);
  }
  WriteLog(6, "Sending AreaFix reply");
  Body("");
  Body(Lang_Get1(2031, AreaFixRobotName()));
  DeliverReply();

  // The flags may come from the subject or from a command in the body. Being flags, they lead to
  // one message even when both ask for it.
  if (s.WantQuery) FollowUp("Writing areafix query message", 2028, ListConnectedAreas);
  if (s.WantList) FollowUp("Writing areafix list message", 2029, ListAvailableAreas);
  if (s.WantHelp)
    FollowUp("Writing areafix help message", 2030, [] {
      if (!AddTextFileWithMacros("AREAFIX.TXT")) BuiltInHelp();
    });
  SendRules();
}

}  // namespace crv

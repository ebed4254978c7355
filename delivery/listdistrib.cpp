/*
 * Turns a post for a mailing list into a copy for its members, and asks members to confirm their
 * subscription. The three posting routes work on the global Msg: they fill in the poster fields
 * and, for mail, check the membership, then BuildListCopy pushes the post and makes the copy
 * current. DeliverListCopy adds the destinations, delivers and pops the post back, so every
 * BuildListCopy here is paired with one DeliverListCopy. The confirmation pass walks the member
 * file and sends separate messages. InstallMailingLists hooks these entry points into netmail,
 * scanning, e-mail and news handling.
 */
#include "delivery/listdistrib.h"

#include <vector>


#include "delivery/allowforbid.h"
#include "delivery/deliver.h"
#include "delivery/destchain.h"
#include "delivery/emaildelivery.h"
#include "delivery/listserver.h"
#include "delivery/netmaildelivery.h"
#include "foundation/databases.h"
#include "foundation/ftndate.h"
#include "foundation/language.h"
#include "foundation/log.h"
#include "foundation/stats.h"
#include "foundation/message.h"
#include "foundation/shortstring.h"
#include "foundation/swapfile.h"
#include "foundation/systemconfig.h"
#include "foundation/textmacros.h"
#include "ftn/ftnreplies.h"
#include "ftn/scan.h"
#include "delivery/newsdelivery.h"
#include "internet/rfcreplies.h"
#include "foundation/areaindex.h"
#include "internet/addresses.h"
#include "internet/mime.h"
#include "platform/randombits.h"
#include "ui/uitext.h"

namespace crv {

namespace {

// Seconds in a day, 64 bits wide so that multiplying by a number of days is done in 64 bits too.
constexpr int64_t kDay = 86400;

std::string Q(const std::string& s) { return "\"" + s + "\""; }

// List records count AKAs from 1: 3 selects SysCfg.Aka[2]. Zero or a number above kAkaCount falls
// back to the first AKA instead of reading outside the table.
FtnAddress ListAka(const MailingListRecord& list) {
  const size_t i = list.Aka >= 1 && list.Aka <= kAkaCount ? list.Aka - 1u : 0u;
  return SysCfg.Aka[i];
}

// Numbered from 1 like the AKA, with the same fallback to the first entry.
std::string ListDomain(const MailingListRecord& list) {
  const size_t i = list.Domain >= 1 && list.Domain <= kSystemDomainCount ? list.Domain - 1u : 0u;
  return SysCfg.SystemDomains[i];
}

// Adds the lines of one list to the current message under the given kind, leaving out those that
// begin with one of the skip texts in any letter case. With skipCount 0 the skip pointer is not
// touched and may be null.
void CopyLines(LineList* from, uint8_t kind, const char* const* skip, size_t skipCount) {
  MFE(from, [&](std::string& line) {
    for (size_t i = 0; i < skipCount; ++i)
      if (StartsWithNoCase(line, skip[i])) return false;
    MsgsAddText(kind, line);
    return false;
  });
}

// A failed write is logged and otherwise ignored; the callers carry on with the record they hold
// in memory.
void WriteMember(uint16_t nr, const ListUserRecord& m) {
  if (!WriteListUserRecord(nr, m)) WriteLog(1, "Cannot write member record " + std::to_string(nr) + " of listuser.tdb");
}

// A code nobody can compute from the member record; 0 means "none asked".
uint32_t NewConfirmCode() {
  // Zero is drawn again because SendListConfirmations reads LastCode 0 as "no code yet" and would
  // replace it.
  uint32_t code = 0;
  while (code == 0) {
    if (!platform::RandomBits32(code)) {
      code = static_cast<uint32_t>(NowSecs()) ^ 0x5A5A5A5Au;
      if (code == 0) code = 1;
    }
  }
  return code;
}

// An empty result stands for a kind that cannot be written to, such as a deleted member;
// SendListConfirmations stops on it.
std::string MemberText(const ListUserRecord& m) {
  switch (m.Kind) {
    case kMemberFtn: return m.Name + " at " + FtnAddressToText(m.Address);
    case kMemberRfc: return m.Email;
    case kMemberGateway: return m.Email + " via " + m.Name + " at " + FtnAddressToText(m.Address);
    default: return {};
  }
}

// The mailing list at ListPos of config.tdb; false after a level-1 line when it cannot be read.
bool ReadListOrLog(int32_t listPos, MailingListRecord& list) {
  if (ReReadMailingList(listPos, list)) return true;
  WriteLog(1, "Cannot read the mailing list at " + std::to_string(listPos) + " of config.tdb");
  return false;
}

// PosterEmail of an FTN poster: its e-mail form, or the list's address when it may not use the gateway.
void SetFtnPosterEmail(const MailingListRecord& list) {
  std::string reason;
  // PosterAddr and PosterName are input here, so callers set both before this call.
  if (!IsFtnGatewayAllowed(Msg.PosterAddr, Msg.PosterName, reason)) {
    WriteLog(4, "Not allowed to use gateway; replies will go to list");
    Msg.PosterEmail = (list.Name + "@" + ListDomain(list)).substr(0, 50);
    return;
  }
  std::string email;
  TranslateFtnToRfcAddress(Msg.PosterName, Msg.PosterAddr, email);
  Msg.PosterEmail = email.substr(0, 50);
}

// The poster of an e-mail or news article: its reply address and sender name, at the list's AKA.
void SetRfcPoster(const MailingListRecord& list) {
  Msg.PosterEmail = GetRfcReplyAddress().substr(0, 50);
  Msg.PosterName = GetRfcSenderName().substr(0, 35);
  Msg.PosterAddr = ListAka(list);
}

// Hands the list copy to delivery, counts it in the statistics and puts the post back.
void DeliverListCopy(int32_t listPos, MailingListRecord& list, const std::string& poster, const std::string& subject,
                     bool withArea) {
  // The count covers list members; a destination for the linked area is added without being
  // counted.
  const int32_t count = AddListMemberDests(list, withArea);
  WriteLog(6, "Distributing to " + std::to_string(count) + " members");
  // This comes before delivery because poster and subject may refer to fields of Msg, and the size
  // has to be that of the copy. After MsgPopState they would describe the post.
  StatEntry_ListMsg(poster, count, subject, static_cast<int32_t>(MsgsTotalSize()));
  DeliverNow();
  MsgPopState();
  WriteLog(6, "Distribution via mailing list complete");
  // BuildListCopy raised the message number just in the caller's record. Without this write the
  // next post would get the same number again.
  if (list.UseMsgNumbers != 0 && !WriteMailingList(listPos, list))
    WriteLog(1, "Cannot write the mailing list " + list.Name + " into config.tdb");
}

// Days between requests: a third of the interval, at least one day.
int64_t RequestGap(const MailingListRecord& list) { return std::max<int64_t>(1, list.ConfirmDays / 3); }

}  // namespace

// The list prefix is taken out wherever it stands, repeated reply marks are folded, and the prefix
// is put in front. For a list named Dev, "Re: [Dev] Re: Hello" becomes "Re: Re: Hello", then "Re:
// Hello", then "[Dev] Re: Hello".
std::string MakeListSubject(const std::string& subject, const MailingListRecord& list) {
  std::string s = subject;
  // A closing carriage return is dropped first, or the loop below would turn it into a trailing
  // blank.
  if (!s.empty() && s.back() == '\r') s.pop_back();
  // An FTN subject may hold line ends; the copies' Subject header may not.
  for (char& c : s)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  if (list.NameInSubject == 0) return s;
  std::string prefix = "[" + list.Name + "] ";
  // Brackets and blank take three characters, so a list name of up to 30 fits whole. A longer one
  // is cut, and the search below uses the same cut text and therefore still finds prefixes from
  // earlier copies.
  if (prefix.size() > 33) prefix.resize(33);
  for (size_t at; (at = s.find(prefix)) != std::string::npos;) s.erase(at, prefix.size());
  for (;;) {
    size_t at = s.find("Re: Re:");
    if (at != std::string::npos) {
      // Removes the first "Re: " and searches again, so a chain of any length shrinks to one mark.
      s.erase(at, 4);
      continue;
    }
    at = s.find("Re:  Re:");
    if (at == std::string::npos) break;
    // The same with two blanks between the marks, hence five characters; the loop then starts
    // over, as this may have produced a new pair.
    s.erase(at, 5);
  }
  return prefix + s;
}

void BuildListCopy(int32_t listPos, MailingListRecord& list) {
  // The post must be pushed before MsgsNew empties the current message; from here it is reached
  // through PrevMsg, and the reference is good until DeliverListCopy pops the state.
  MsgPushState();
  const MsgRecord& post = *Msg.PrevMsg;
  MsgsNew();
  // DistributeArticleViaList returns at once on this mark, so a copy that is delivered into a
  // linked area is not distributed again.
  Msg.IsListCopy = true;
  Msg.ListPos = listPos;
  // If a post is ready in both forms, the FTN subject is the one used below. The RFC subject is a
  // full header line, so its first 9 characters, "Subject: ", are skipped; a shorter line gives an
  // empty subject.
  Msg.Ready_F = post.Ready_F;
  Msg.Ready_U = post.Ready_U;
  if (post.Ready_F != 0)
    Msg.ListSubject = MakeListSubject(post.Subj_F, list);
  else if (post.Ready_U != 0)
    Msg.ListSubject = MakeListSubject(post.Subj_U.substr(std::min<size_t>(post.Subj_U.size(), 9)), list);
  if (Msg.ListSubject.size() > 255) Msg.ListSubject.resize(255);
  Msg.PosterEmail = post.PosterEmail;
  Msg.PosterName = post.PosterName;
  Msg.PosterAddr = post.PosterAddr;
  Msg.FromUser_F = post.FromUser_F;
  Msg.FromAddr_F = post.FromAddr_F;
  Msg.Date_F = post.Date_F;
  Msg.MsgId_F = post.MsgId_F;
  Msg.ReplyId_F = post.ReplyId_F;
  Msg.Charset_F = post.Charset_F;
  Msg.Attr_F = static_cast<uint16_t>(post.Attr_F | 0x100);
  Msg.FromUser_U = post.FromUser_U;
  Msg.Date_U = post.Date_U;
  Msg.ReplyTo_U = post.ReplyTo_U;
  Msg.Sender_U = post.Sender_U;
  Msg.Organisation_U = post.Organisation_U;
  Msg.InReplyTo_U = post.InReplyTo_U;
  Msg.MessageId_U = post.MessageId_U;
  Msg.IsMime = post.IsMime;
  Msg.Boundary_U = post.Boundary_U;
  // The FTN form holds 71 characters at most, while ListSubject keeps up to 255 for the RFC header
  // that AddListHeaders writes.
  Msg.Subj_F = Msg.ListSubject.substr(0, 71);
  Msg.Subj_U = "Subject: " + Msg.ListSubject;
  CopyLines(post.HeaderTop_U, LineRfcHeader, nullptr, 0);
  CopyLines(post.HeaderTop_F, LineFtnHeader, nullptr, 0);
  CopyLines(post.CopiedHeadersTop_F, LineFtnHeader, nullptr, 0);
  CopyLines(post.FooterTop_F, LineFtnFooter, nullptr, 0);
  if (list.UseMsgNumbers != 0) {
    // Raised in the caller's record, which is why list is not const; DeliverListCopy stores it.
    ++list.LastMsgNumber;
    MsgsAddLine(LineBody, Lang_Get2(1024, list.Name, std::to_string(list.LastMsgNumber)));
  } else {
    MsgsAddLine(LineBody, Lang_Get1(1020, list.Name));
  }
  // Puts an empty line between the note and the text unless the text begins with one. A first line
  // that is swapped out has no text to look at here and gets no separator.
  LineList* first = post.Body[1];
  if (first != nullptr && first->First != nullptr && first->First->Swapped == 0 && !first->First->Text.empty() &&
      first->First->Text != "\r")
    MsgsAddLine(LineBody, "");
  MsgsCopyBodyFromPrevMsg();
  if (!list.FooterFile.empty()) {
    MsgsAddLine(LineBody, "");
    if (!AddTextFileWithMacros(list.FooterFile)) WriteLog(2, "Mailing list Footer file not found: " + list.FooterFile);
  }
  WriteLog(3, "Poster: " + Msg.PosterEmail + "," + Msg.PosterName + "," + FtnAddressToText(Msg.PosterAddr));
}

// Adds one destination for each member of this list who may receive, going through the whole
// member file. An unreadable record ends the walk, and the members found so far are kept.
int32_t AddListMemberDests(const MailingListRecord& list, bool withArea) {
  int32_t count = 0;
  const uint16_t members = GetListUserCount();
  for (uint16_t nr = 1; nr <= members; ++nr) {
    ListUserRecord m;
    if (!ReadListUserRecord(nr, m)) break;
    if (m.ListID != list.ListID || m.Access == kListAccessPostOnly) continue;
    switch (m.Kind) {
      case kMemberFtn: AddFtnDest(m.Name, m.Address, false, gwtNothing); break;
      case kMemberRfc: Address_AddRFCRaw(m.Email, 1, false, gwtNothing); break;
      case kMemberGateway: AddRemoteGwDest(m.Name, m.Address, m.Email, false, gwtNothing); break;
      // This continues the member loop, so deleted or unknown kinds are passed over without being
      // counted.
      default: continue;
    }
    ++count;
  }
  // Callers pass withArea as false for an article that came from an area, so that it is not sent
  // back there.
  if (withArea && list.ListToArea != 0 && !Trim(list.AreaName).empty()) AddFilterAreaDests(Trim(list.AreaName), false);
  return count;
}

void PostNetmailToList(int32_t listPos, const std::string& addressedTo) {
  MailingListRecord list;
  if (!ReadListOrLog(listPos, list)) return;
  bool member = false;
  std::string poster;
  // With both a reply address and a gateway name present, the poster is an e-mail user writing
  // through a remote gateway and is looked up by that address. Otherwise the FTN sender is the
  // poster.
  if (!Msg.ReplyAddr_F.empty() && !Msg.ReplyToName_F.empty()) {
    Msg.PosterEmail = Msg.ReplyAddr_F.substr(0, 50);
    Msg.PosterName = RfcAddressToFtnName(Msg.ReplyAddr_F, 0).substr(0, 35);
    poster = Msg.ReplyAddr_F;
    Msg.PosterAddr = ListAka(list);
    // Returned mail is neither distributed nor bounced, since answering it could start a loop
    // between two mail robots. It goes to the bad area if that action is installed.
    if (UpCaseStr(Msg.PosterEmail).find("MAILER-DAEMON") != std::string::npos) {
      WriteLog(4, "List server suspects bounce mail (2) from " + Msg.PosterEmail);
      if (CurrentDeliveryActions().ImportToBad) CurrentDeliveryActions().ImportToBad();
      return;
    }
    WriteLog(6, "Found netmail for mailing list " + Q(list.Name) + " from " + Msg.ReplyAddr_F + " via " +
                    Q(Msg.ReplyToName_F) + "%" + FtnAddressToText(Msg.ReplyToAddr_F));
    member = ConfirmGatewayListMember(list.ListID, Msg.ReplyToAddr_F, Msg.ReplyToName_F, Msg.ReplyAddr_F);
  } else {
    Msg.PosterName = Trim(Msg.FromUser_F).substr(0, 35);
    Msg.PosterAddr = Msg.FromAddr_F;
    WriteLog(6, "Found netmail for mailing list " + Q(list.Name) + " from " + Q(Msg.PosterName) + "%" +
                    FtnAddressToText(Msg.PosterAddr));
    // Needs the poster's name and address from the lines above.
    SetFtnPosterEmail(list);
    poster = Msg.PosterName;
    member = ConfirmFtnListMember(list.ListID, Msg.PosterAddr, Msg.PosterName);
  }
  // The access level is looked at just for a confirmed member. Text 1021 is for a sender who is
  // not on the list, 1022 for a member who may receive but not post.
  if (!member || CurrentMemberAccess == kListAccessReceiveOnly) {
    const std::string text = Lang_Get1(member ? 1022 : 1021, list.Name);
    WriteLogCont("  " + text);
    BounceFtnMessage(text, "ListServer", addressedTo);
    return;
  }
  WriteLog(6, "FTN post accepted; distributing via mailing list");
  BuildListCopy(listPos, list);
  // The copy's kludges are the post's, less the ones that would send replies to the poster's gateway.
  const MsgRecord& post = *Msg.PrevMsg;
  // BuildListCopy has already copied these lines unfiltered. They are emptied before the filtered
  // copy below, or the lines that are kept would appear twice.
  FreeLineList(Msg.HeaderTop_F);
  FreeLineList(Msg.FooterTop_F);
  static const char* const kHeaderSkip[] = {"\x01REPLYTO", "\x01REPLYADDR", "\x01REPLYALSO"};
  static const char* const kFooterSkip[] = {"\x01Via:"};
  CopyLines(post.HeaderTop_F, LineFtnHeader, kHeaderSkip, 3);
  CopyLines(post.CopiedHeadersTop_F, LineFtnHeader, kHeaderSkip, 3);
  CopyLines(post.FooterTop_F, LineFtnFooter, kFooterSkip, 1);
  // Here the list itself becomes the sender, so FTN replies go to the list; otherwise the poster
  // stays visible as the sender.
  if (list.ListAddress == 1) {
    Msg.FromUser_F = list.Name.substr(0, 35);
    Msg.FromAddr_F = ListAka(list);
  }
  DeliverListCopy(listPos, list, poster, Msg.Subj_F, true);
}

void PostRfcToList(int32_t listPos, const DestRecord& dest) {
  MailingListRecord list;
  if (!ReadListOrLog(listPos, list)) return;
  // The membership check below uses the PosterEmail set here, and BuildListCopy carries it into
  // the copy.
  SetRfcPoster(list);
  const DeliveryActions& a = CurrentDeliveryActions();
  // Suspected bounces are written to the bad directory and get no answer, for the same reason as
  // in PostNetmailToList.
  if (UpCaseStr(Msg.PosterEmail).find("MAILER-DAEMON") != std::string::npos) {
    WriteLog(4, "List server suspects bounced mail (3) from " + Msg.PosterEmail);
    if (a.WriteRfcBadDump == nullptr || !a.WriteRfcBadDump("List server suspects bounced mail from " + Msg.PosterEmail))
      WriteLog(1, "Post to " + dest.RfcAddress + " could not be written to the RFC bad directory");
    return;
  }
  const bool member = ConfirmRfcListMember(list.ListID, Msg.PosterEmail);
  if (!member || CurrentMemberAccess == kListAccessReceiveOnly) {
    WriteLog(4, "ListServer: User " + Q(Msg.PosterEmail) +
                    (member ? " is not allowed to post to " : " is not subscribed to ") + Q(list.Name));
    // The bounce itself says "Reason: " before the text.
    const std::string reason = Lang_Get1(member ? 1022 : 1021, list.Name);
    if (a.BounceRfcToSender != nullptr)
      a.BounceRfcToSender(dest.RfcAddress, reason);
    else
      WriteLog(1, "Bouncing e-mail is not available in this build");
    return;
  }
  WriteLog(6, "RFC post accepted; distributing via mailing list");
  BuildListCopy(listPos, list);
  // Has to follow BuildListCopy: it reads ListPos and ListSubject of the copy and rewrites the
  // header lines copied from the post.
  AddListHeaders();
  DeliverListCopy(listPos, list, Msg.PosterEmail, Msg.Subj_U, true);
}

// The old header lines are set aside, the list's own lines are written first, and the remaining
// old ones follow. If the list cannot be read, the header stays as it was.
void AddListHeaders() {
  MailingListRecord list;
  if (!ReadListOrLog(Msg.ListPos, list)) return;
  const std::string domain = ListDomain(list);
  const std::string listAddress = LoCaseStr(list.Name) + "@" + domain;
  const std::string listComment = " (Mailing list " + Q(list.Name) + ")";
  if (!Trim(list.AreaName).empty()) {
    AreaRecord area;
    const uint16_t nr = GetAreaRecNrByName(Trim(list.AreaName));
    if (nr != NILRecordNr && ReadAreaRecord(nr, area)) Msg.Newsgroups_U = "Newsgroups: " + LoCaseStr(Trim(area.AreaName_U));
  }
  // The texts are copied out because the line list is emptied before the new header is built.
  std::vector<std::string> old;
  MFE(Msg.HeaderTop_U, [&old](std::string& line) {
    old.push_back(line);
    return false;
  });
  FreeLineList(Msg.HeaderTop_U);
  if (Msg.Ready_U == ReadyU_News) {
    MsgsAddLine(LineRfcHeader, "Path: " + domain + "!not-for-mail");
    if (Msg.Newsgroups_U.empty()) WriteLog(1, "No newsgroup name available!");
    else MsgsAddLine(LineRfcHeader, Msg.Newsgroups_U);
  }
  // Built before Reply-To, which takes its value from this line unless replies are to go to the
  // list.
  Msg.FromUser_U = AddRfcFromLine(Msg.PosterEmail, Msg.PosterName);
  MsgsAddLine(LineRfcHeader, Msg.FromUser_U);
  Msg.ToUser_U = "To: " + listAddress + " (" + Lang_Get1(1023, list.Name) + ")";
  MsgsAddLine(LineRfcHeader, Msg.ToUser_U);
  Msg.ReplyTo_U = "Reply-To: " + (list.ListAddress == 1 ? listAddress + listComment : HeaderLineValue(Msg.FromUser_U));
  MsgsAddLine(LineRfcHeader, Msg.ReplyTo_U);
  Msg.Sender_U = "Sender: " + listAddress + listComment;
  MsgsAddLine(LineRfcHeader, Msg.Sender_U);
  // An FTN subject may hold 8-bit characters: they travel as an encoded word.
  bool plain = true;
  // One character of 0x80 or above is enough to have the whole subject encoded.
  for (unsigned char c : Msg.ListSubject) plain = plain && c < 0x80;
  Msg.Subj_U = "Subject: " + (plain ? Msg.ListSubject : EncodeHeaderWord(Msg.Charset_F, Msg.ListSubject));
  MsgsAddLine(LineRfcHeader, Msg.Subj_U);
  // The list writes these itself; what the post's own servers added stays out.
  static const char* const kLeftOut[] = {"From ",    "From: ",      "To: ", "Sender: ", "Reply-To: ", "Subject: ",
                                         "X-",       "Received: ",  "Path: ", "Lines: ", "Newsgroups: "};
  // Remembers the fate of the last header for its folded lines: if "Received: from a" is left out,
  // an indented "by b" below it goes too.
  bool skipping = false;
  for (const std::string& line : old) {
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      if (!skipping) MsgsAddText(LineRfcHeader, line);
      continue;
    }
    skipping = false;
    for (const char* head : kLeftOut) skipping = skipping || StartsWithNoCase(line, head);
    if (!skipping) MsgsAddText(LineRfcHeader, line);
  }
}

void DistributeArticleViaList(uint16_t areaRecNr) {
  // The first test stops list copies from being distributed again, the second stops a message
  // offered for several areas from going out more than once.
  if (Msg.IsListCopy || Msg.ListDistributed) return;
  // Only the first area offered for a message is looked at.
  Msg.ListDistributed = true;
  const int32_t listPos = FindMailingListByArea(areaRecNr);
  MailingListRecord list;
  // The list must exist, be readable and active, and have distribution from its area switched on.
  if (listPos < 0 || !ReReadMailingList(listPos, list) || list.Passive != 0 || list.AreaToList == 0) return;
  // Tested before the news form, so a message that is ready as both is handled as echomail.
  const bool echomail = Msg.Ready_F == ReadyF_ScannedEcho || Msg.Ready_F == ReadyF_Echomail;
  std::string poster;
  if (echomail) {
    WriteLog(6, "Echomail article accepted; distributing via " + Q(list.Name) + " list");
    Msg.PosterName = Trim(Msg.FromUser_F).substr(0, 35);
    Msg.PosterAddr = Msg.FromAddr_F;
    SetFtnPosterEmail(list);
    poster = Msg.FromUser_F;
  } else if (Msg.Ready_U == ReadyU_News) {
    WriteLog(6, "News article accepted; distributing via " + Q(list.Name) + " list");
    SetRfcPoster(list);
    poster = Msg.PosterEmail;
  } else {
    return;
  }
  BuildListCopy(listPos, list);
  // The subject is read after BuildListCopy and is thus the copy's, with the list prefix. The area
  // is left out because the article is already there.
  DeliverListCopy(listPos, list, poster, echomail ? Msg.Subj_F : Msg.Subj_U, false);
}

void SendListConfirmations(const MailingListRecord& list, ListUserRecord& m, uint16_t recNr) {
  const std::string text = MemberText(m);
  if (text.empty()) return;
  // The requests are used up. The record is marked as deleted and stays in its place, so the
  // record numbers in the caller's loop remain valid.
  if (m.ConfirmState >= 4) {
    WriteLog(6, "  Removing " + text);
    m.Kind = kMemberDeleted;
    WriteMember(recNr, m);
    return;
  }
  // A new code is drawn when a round of requests starts. Later requests of the round repeat it, so
  // a late answer to the first one quotes the same code.
  if (m.ConfirmState == kConfirmOk || m.LastCode == 0) m.LastCode = NewConfirmCode();
  m.ConfirmAsked = static_cast<uint32_t>(NowSecs());
  ++m.ConfirmState;
  // The state is already raised at this point: 2 is logged as request 1, 3 as request 2.
  WriteLog(6, "  Request " + std::to_string(m.ConfirmState - 1) + " to " + text);
  // Code and state are on file before the message that quotes the code is delivered.
  WriteMember(recNr, m);
  if (m.Kind == kMemberRfc) {
    NewRfcMessage(m.Email, "listserver@" + ListDomain(list), Lang_Get(1031), Lang_Get(1035));
    FillMacroValues(true);
  } else {
    // The netmail is created without a recipient; the destination is added according to the kind,
    // and for a gateway member it also carries the e-mail address.
    NewFtnNetmail(ListAka(list), "ListServer", Lang_Get(1035));
    if (m.Kind == kMemberGateway)
      AddRemoteGwDest(m.Name, m.Address, m.Email, false, gwtNothing);
    else
      AddFtnDest(m.Name, m.Address, false, gwtNothing);
    FillMacroValues(false);
    MsgsAddLine(LineBody, "");
  }
  MsgsAddLine(LineBody, "CONFIRM " + uitext::Hex8(m.LastCode));
  MsgsAddLine(LineBody, "");
  const int64_t daysLeft = (list.ConfirmDays / 3) * (4 - m.ConfirmState);
  // Both macros must be set before the text files below are added, as those may use them.
  SetMacroValue(MacroDaysLeft, std::to_string(daysLeft));
  SetMacroValue(MacroListName, list.Name);
  // Somebody who has not confirmed so far gets the text for new subscribers, others the one for
  // staying subscribed. The built-in sentences serve when the text file cannot be added.
  if (m.LastConfirmed == 0) {
    if (!AddTextFileWithMacros("LSTCNF.TXT")) {
      MsgsAddLine(LineBody, "Somebody (probably you) has requested to be subscribed to the mailing list " + Q(list.Name) + ".");
      MsgsAddLine(LineBody,
                  "To make sure your reply address works and you really want to be subscribed, you must confirm "
                  "this by replying to this message. Put a single line in the body with the command CONFIRM and "
                  "the code indicated above.");
      MsgsAddLine(LineBody, "For your convenience you can simply quote-reply to this message.");
      MsgsAddLine(LineBody, "");
      MsgsAddLine(LineBody, "You can ignore this message if you do not wish to be subscribed.");
    }
  } else if (!AddTextFileWithMacros("LSTRECNF.TXT")) {
    MsgsAddLine(LineBody, "To remain subscribed to the mailing list " + Q(list.Name) + " you must send a reply at once.");
    MsgsAddLine(LineBody,
                "Put a single line in the body with the command CONFIRM and the code indicated above. For your "
                "convenience you can simply quote-reply to this message.");
    MsgsAddLine(LineBody, "You will be removed from the list if you do not reply within " + std::to_string(daysLeft) +
                              " days.");
  }
  DeliverNow();
  MsgsNew();
}

void CheckListReconfirmations() {
  const int64_t now = NowSecs();
  const uint16_t count = GetListUserCount();
  bool logged = false;
  MailingListRecord list;
  // The list read last is kept, so a run of members of one list costs one read. A failed lookup is
  // remembered as well, through haveList; -1 makes the first member trigger a read.
  int32_t listId = -1;
  bool haveList = false;
  for (uint16_t nr = 1; nr <= count; ++nr) {
    ListUserRecord m;
    if (!ReadListUserRecord(nr, m)) break;
    if (m.ConfirmState == kConfirmDisabled || m.Kind == kMemberDeleted) continue;
    if (static_cast<int32_t>(m.ListID) != listId) {
      listId = m.ListID;
      const int32_t pos = GetMailingListPos(m.ListID);
      haveList = pos >= 0 && ReReadMailingList(pos, list);
    }
    // An interval of 0 days turns confirmation off for the list.
    if (!haveList || list.ConfirmDays == 0) continue;
    if (!logged) {
      WriteLog(6, "Checking mailing list re-confirmations");
      logged = true;
    }
    // With ConfirmDays 30, a confirmed member is asked again once more than 30 days have passed
    // since the last confirmation, and an unanswered request is followed up after more than 10
    // days. With 2 days the third rounds down to 0 and is raised to 1. A member who was not asked
    // before is asked at once.
    bool ask;
    if (m.ConfirmAsked == 0)
      ask = true;
    else if (m.ConfirmState == kConfirmOk)
      ask = m.LastConfirmed == 0 || m.LastConfirmed + list.ConfirmDays * kDay < now;
    else
      ask = m.ConfirmAsked + RequestGap(list) * kDay < now;
    if (ask) SendListConfirmations(list, m, nr);
  }
}

// Each table is fetched, changed and set again, so that entries put there by other modules are
// kept. Call it before the run starts to route or scan, or posts to lists are not recognised.
void InstallMailingLists() {
  NetmailRobotHooks hooks = CurrentNetmailRobotHooks();
  hooks.FindMailingListByName = FindMailingListByName;
  hooks.PostNetmailToList = PostNetmailToList;
  hooks.ListServer_ProcessFtn = ListServer_ProcessFtn;
  SetNetmailRobotHooks(hooks);
  ScanServices scan = CurrentScanServices();
  scan.FindMailingListByName = FindMailingListByName;
  SetScanServices(scan);
  EmailRobotHooks mail = CurrentEmailRobotHooks();
  mail.FindMailingListByName = FindMailingListByName;
  // The e-mail hook passes the destination first and the list position second; the lambda swaps
  // them for PostRfcToList.
  mail.PostRfcToList = [](DestRecord& dest, int32_t listPos) {
    PostRfcToList(listPos, dest);
  };
  mail.ListServer_ProcessRfc = [](DestRecord& dest) { ListServer_ProcessRfc(dest); };
  SetEmailRobotHooks(mail);
  NewsJobHooks news = GetNewsJobHooks();
  news.DistributeArticleViaList = DistributeArticleViaList;
  SetNewsJobHooks(news);
}

}  // namespace crv

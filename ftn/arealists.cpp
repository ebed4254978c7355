#include "ftn/arealists.h"

#include <algorithm>
#include <array>
#include <vector>

#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/ftnaddress.h"
#include "foundation/language.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "foundation/textmacros.h"
#include "foundation/users.h"
#include "ftn/areafix.h"
#include "ftn/areafixcmds.h"
#include "ftn/gatewayentries.h"

namespace crv {

namespace {

constexpr uint16_t kGroupCount = 128;
constexpr size_t kMaxListedName = 61;
constexpr size_t kNameColumn = 30;
constexpr size_t kMaxLine = 75;
constexpr uint8_t kGwTypeNone = 0;

enum class Kind { Available, Connected, Notify };

struct Entry {
  uint16_t nr;
  std::string code;  // name of the group the area is listed under, "?" for none
  std::string name;  // FTN or newsgroup name, as the link reads it
  std::string ftnName;
};

void Body(const std::string& line) { MsgsAddLine(LineBody, line); }

const UserRecord& Link() { return AreaFixState.Link; }

std::string ListedName(const AreaRecord& a) {
  return Link().UserType == UserFtn ? TrimRight(a.AreaName_F) : TrimRight(a.AreaName_U);
}

bool Available(const AreaRecord& a) {
  return a.Deleted == 0 && a.AreaType == AreaEcho && GroupSetsOverlap(a.Groups, Link().Groups);
}

// The lowest group the area shares with the link, preferring groups that are not read-only.
std::string GroupCode(const AreaRecord& a, const std::array<bool, kGroupCount + 1>& readOnly) {
  int first = 0, firstWritable = 0;
  for (uint16_t g = 1; g <= kGroupCount; ++g) {
    auto gr = static_cast<uint8_t>(g);
    if (!IsInGroupSet(a.Groups, gr) || !IsInGroupSet(Link().Groups, gr)) continue;
    if (first == 0) first = g;
    if (!readOnly[g] && firstWritable == 0) firstWritable = g;
  }
  int g = firstWritable != 0 ? firstWritable : first;
  return g == 0 ? std::string("?") : GetGroupName(static_cast<uint8_t>(g));
}

// Splits a line longer than 75 characters once: at the last blank of positions 34..75 (else after
// 75 characters), the rest indented by 33 blanks.
void AddSplit(std::vector<std::string>& out, const std::string& line) {
  if (line.size() <= kMaxLine) {
    out.push_back(line);
    return;
  }
  size_t cut = std::string::npos;
  for (size_t p = kMaxLine; p >= 34; --p)
    if (line[p - 1] == ' ') {
      cut = p - 1;
      break;
    }
  std::string first = cut == std::string::npos ? line.substr(0, kMaxLine) : line.substr(0, cut);
  std::string rest = cut == std::string::npos ? line.substr(kMaxLine) : line.substr(cut + 1);
  out.push_back(TrimRight(first));
  out.push_back(std::string(33, ' ') + TrimLeft(rest));
}

struct KindTexts {
  const char* header;
  const char* headerLine;
  const char* footer;
};

void Listing(Kind kind) {
  static const KindTexts kTexts[] = {
      {"AFLSRHDR.TXT", "You can connect to the following areas:", "AFLSRFTR.TXT"},
      {"AFQRRHDR.TXT", "You are connected to the following areas:", "AFQRRFTR.TXT"},
      {"NTFYHDR.TXT", "The following areas are available or subscribed:", "NTFYFTR.TXT"},
  };
  const KindTexts& t = kTexts[static_cast<int>(kind)];
  const bool mark = kind != Kind::Connected;
  if (!AddTextFileWithMacros(t.header)) Body(t.headerLine);

  std::array<bool, kGroupCount + 1> readOnly{};
  std::array<std::string, kGroupCount + 1> descr{};
  for (uint16_t g = 1; g <= kGroupCount; ++g) {
    GroupDescrRecord d;
    if (ReadGroupDescr(static_cast<uint8_t>(g), d)) {
      readOnly[g] = d.ReadOnly != 0;
      descr[g] = TrimRight(d.Description);
    }
  }

  std::vector<Entry> entries;
  auto take = [&](uint16_t nr) {
    AreaRecord a;
    if (ReadAreaRecord(nr, a)) entries.push_back(Entry{nr, GroupCode(a, readOnly), ListedName(a), a.AreaName_F});
  };
  const uint16_t chainCount = CountUserAreas(Link().FirstSubscr);
  if (kind == Kind::Connected) {
    SubscrIterator it;
    for (bool more = FindFirstSubscrArea(Link().FirstSubscr, it); more; more = FindNextSubscrArea(it)) take(it.Result);
  } else {
    const uint16_t count = GetAreaCount();
    for (uint16_t nr = 1; nr <= count; ++nr) {
      AreaRecord a;
      if (ReadAreaRecord(nr, a) && Available(a)) take(nr);
    }
  }
  WriteLog(3, std::to_string(entries.size()) + " records");
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.code != b.code) return a.code < b.code;
    if (a.name != b.name) return a.name < b.name;
    return a.ftnName < b.ftnName;
  });

  for (uint16_t g = 1; g <= kGroupCount; ++g) {
    auto gr = static_cast<uint8_t>(g);
    if (!IsInGroupSet(Link().Groups, gr)) continue;
    const std::string name = GetGroupName(gr);
    Body("");
    std::string head = Lang_Get2(2002, name, descr[g]);
    if (readOnly[g]) head += " [" + Lang_Get(2003) + "]";
    Body(head);
    Body("");
    bool any = false;
    for (const Entry& e : entries) {
      if (e.code != name) continue;
      AreaRecord a;
      if (!ReadAreaRecord(e.nr, a)) continue;
      any = true;
      bool subscribed = mark && IsUserInAreaSubscr(a.FirstSubscr, AreaFixState.LinkRecNr);
      for (const std::string& l : AreaListingLines(ListedName(a), a.Comment, mark, subscribed)) Body(l);
    }
    if (!any) Body(Lang_Get(2004));
  }

  if (!AddTextFileWithMacros(t.footer)) {
    const std::string n = std::to_string(entries.size());
    Body("");
    if (kind == Kind::Available)
      Body("-- All " + n + " available areas listed");
    else if (kind == Kind::Connected)
      Body("-- All " + std::to_string(chainCount) + " connected areas listed");
    else
      Body("-- You are connected to " + std::to_string(chainCount) + " of the " + n + " available areas");
    Body("");
  }
}

const char* YesNo(bool v) { return v ? "Yes" : "No"; }

}  // namespace

std::vector<std::string> AreaListingLines(const std::string& rawName, const std::string& rawComment, bool mark,
                                          bool subscribed) {
  std::string name = rawName.substr(0, kMaxListedName);
  if (mark) name = (subscribed ? "+" : " ") + name;
  const std::string comment = Trim(rawComment);
  std::vector<std::string> out;
  if (comment.empty()) {
    out.push_back(name);
  } else if (name.size() <= kNameColumn) {
    std::string line = name;
    line.resize(kNameColumn, ' ');
    AddSplit(out, line + " - " + comment);
  } else {
    out.push_back(name);
    AddSplit(out, std::string(31, ' ') + "- " + comment);
  }
  return out;
}

void ListAvailableAreas() { Listing(Kind::Available); }
void ListConnectedAreas() { Listing(Kind::Connected); }
void ListNotifyAreas() { Listing(Kind::Notify); }

void NotifyFtnLink(const UserRecord& user, uint16_t userRecNr) {
  const std::string address = FtnAddressToText(user.Ftn.Address);
  WriteLog(6, "Sending notification to \"" + TrimRight(user.Ftn.SysOp) + "\" " + address);
  const AreaFixReplyEntries& r = CurrentAreaFixReplyEntries();
  if (r.NewFtnNetmail == nullptr) {
    WriteLog(1, "Notification to " + address + " not sent: no netmail in this build");
    return;
  }
  FtnAddress aka;
  if (user.Ftn.ExportAka != 0 && user.Ftn.ExportAka <= kAkaCount)
    aka = SysCfg.Aka[user.Ftn.ExportAka - 1];
  else
    FindBestAka(user.Ftn.Address, aka);
  const std::string robot = AreaFixRobotName();
  r.NewFtnNetmail(aka, robot, robot + " notification");
  if (CurrentDeliveryEntries().AddFtnDest)
    CurrentDeliveryEntries().AddFtnDest(TrimRight(user.Ftn.SysOp), user.Ftn.Address, false, kGwTypeNone);
  FillMacroValues(false);
  if (!AddTextFileWithMacros("NOTIFY_F.TXT")) {
    static const char* const kSendFormats[] = {"Normal", "Hold", "Crash", "Direct", "DeroRireze", "SEAT"};
    Body("Address:          " + address);
    Body("Export AKA:       " + FtnAddressToText(aka));
    Body("Allowed groups:   " + GroupSetToText(user.Groups, 255));
    Body(std::string("Passive:          ") + YesNo(user.Passive != 0));
    Body(std::string("Notifications:    ") + YesNo(user.Ftn.Notify != 0));
    if (user.Special != 0) Body("%FROM allowed:    Yes");
    Body(std::string("Send format:      ") +
         (user.Ftn.SendFormat < std::size(kSendFormats) ? kSendFormats[user.Ftn.SendFormat] : "?"));
    Body(std::string("Compression:      ") +
         (user.Ftn.Compression < std::size(kCompressionTypeNames) ? kCompressionTypeNames[user.Ftn.Compression] : "?"));
    Body("PKT limit:        " + std::to_string(user.Ftn.PacketLimit));
    Body("Archive limit:    " + std::to_string(user.Ftn.ArchiveLimit));
    Body("");
  }
  AreaFixState.Link = user;
  AreaFixState.LinkRecNr = userRecNr;
  ListNotifyAreas();
  if (CurrentDeliveryEntries().DeliverNow) CurrentDeliveryEntries().DeliverNow();
  MsgsNew();
}

void NotifyRfcLink(const UserRecord& user, uint16_t) {
  // The e-mail form needs the Internet side's message builder, which this build lacks.
  WriteLog(1, "Notification to " + TrimRight(user.SystemName) + " not sent: no e-mail in this build");
}

void NotifyUsers() {
  WriteLog(6, "NOTIFY start");
  const std::string target = UpCaseStr(Trim(AreaFixState.NotifyTarget));
  bool matched = false;
  const uint16_t count = GetUserCount();
  for (uint16_t nr = 1; nr <= count; ++nr) {
    UserRecord u;
    if (!ReadUserRecord(nr, u) || u.Deleted != 0) continue;
    if (target.empty()) {
      if (u.UserType == UserFtn && u.Ftn.Notify != 0) NotifyFtnLink(u, nr);
      // A SOUP link has no notify flag: it is notified only when named.
      else if (u.UserType == UserUucp && u.Uucp.Notify != 0)
        NotifyRfcLink(u, nr);
    } else if (u.UserType == UserFtn && UpCaseStr(FtnAddressToText(u.Ftn.Address)) == target) {
      matched = true;
      NotifyFtnLink(u, nr);
    } else if ((u.UserType == UserUucp || u.UserType == UserSoup) && UpCaseStr(TrimRight(u.SystemName)) == target) {
      matched = true;
      NotifyRfcLink(u, nr);
    }
  }
  if (!target.empty() && !matched) WriteLog(1, "No user matched \"" + AreaFixState.NotifyTarget + "\"");
  AreaFixState.NotifyTarget.clear();
  WriteLog(6, "NOTIFY finished");
}

}  // namespace crv

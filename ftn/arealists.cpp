/*
 * Writes the area listings for a link into the current message and sends links a notification that
 * ends with such a listing. All three listings run through Listing, which collects the areas,
 * sorts them and prints them group by group between a header and a footer. It takes the link from
 * AreaFixState, so Link and LinkRecNr must be set before a listing is asked for. A notification
 * starts its own message, writes the link's settings, puts that link into AreaFixState, adds the
 * listing and delivers. NotifyUsers picks the links, either by their notify flag or by one given
 * name.
 */
#include "ftn/arealists.h"

#include <algorithm>
#include <array>
#include <vector>

#include <cstdio>
#include <memory>

#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/ftnaddress.h"
#include "foundation/globals.h"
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
#include "ui/desktop.h"
#include "ui/screen.h"
#include "ui/textwindow.h"

namespace crv {

namespace {

// Groups are numbered 1 to 128. The arrays below have one element more, so that a group number is
// its own index and element 0 stays unused.
constexpr uint16_t kGroupCount = 128;
constexpr size_t kMaxListedName = 61;
// Width of the name including its mark. With " - " after it the comment starts at position 34,
// which is where the split in AddSplit and its indent of 33 blanks come from.
constexpr size_t kNameColumn = 30;
constexpr size_t kMaxLine = 75;
constexpr uint8_t kGwTypeNone = 0;

enum class Kind { Available, Connected, Notify };

// What sorting and grouping need, kept in memory so that the comparisons read no records. Comment
// and subscribers are read again by nr when the area is printed.
struct Entry {
  uint16_t nr;
  std::string code;  // name of the group the area is listed under, "?" for none
  std::string name;  // FTN or newsgroup name, as the link reads it
  std::string ftnName;
};

void Body(const std::string& line) { MsgsAddLine(LineBody, line); }

// A reference to the shared state, not a copy: after ListAndDeliverNotification has replaced the
// link, the helpers here work for the new one.
const UserRecord& Link() { return AreaFixState.Link; }

std::string ListedName(const AreaRecord& a) {
  return Link().UserType == UserFtn ? TrimRight(a.AreaName_F) : TrimRight(a.AreaName_U);
}

bool Available(const AreaRecord& a) {
  return a.Deleted == 0 && a.AreaType == AreaEcho && GroupSetsOverlap(a.Groups, Link().Groups);
}

// The lowest group the area shares with the link, preferring groups that are not read-only.
std::string GroupCode(const AreaRecord& a, const std::array<bool, kGroupCount + 1>& readOnly) {
  // For an area in groups 2 and 5, both shared with the link, with 2 read-only: first becomes 2,
  // firstWritable 5, and the area is listed under 5. If 5 were read-only as well, it would be
  // listed under 2.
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
  // Positions count from 1, hence p - 1. The search ends at 34, the first character of the
  // comment, so the blanks that pad the name are not taken for a place to split. With 80
  // characters and the last usable blank at position 70, the first line gets 69 characters and the
  // second the last 10 after its indent.
  for (size_t p = kMaxLine; p >= 34; --p)
    if (line[p - 1] == ' ') {
      cut = p - 1;
      break;
    }
  std::string first = cut == std::string::npos ? line.substr(0, kMaxLine) : line.substr(0, cut);
  std::string rest = cut == std::string::npos ? line.substr(kMaxLine) : line.substr(cut + 1);
  out.push_back(TrimRight(first));
  // The rest is not split again, so a very long comment can make this second line longer than 75
  // characters.
  out.push_back(std::string(33, ' ') + TrimLeft(rest));
}

// Header and footer name text files; headerLine is used when the header file adds nothing. The
// command appears in the progress display.
struct KindTexts {
  const char* header;
  const char* headerLine;
  const char* footer;
  const char* command;
};

// What a listing shows while it is built: a window of its five steps on the full screen, or one
// console line without it.
class ListingProgress {
 public:
  // The order is the order of the rows in the window: Row uses the value as an offset and kSteps
  // lists the labels in the same sequence.
  enum Step { kHeader, kBuild, kSort, kAdd, kFooter };

  // With Quiet or without the full screen the constructor returns before a window exists. window_
  // then stays null and the other methods do nothing, so Listing can report its steps without
  // asking for the mode.
  explicit ListingProgress(const char* command) {
    if (Quiet) return;
    if (NoFullScreen) {
      const std::string line = std::string("AreaMgr processing ") + command + " command\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
      return;
    }
    ShowKeyLine(" Please wait...");
    // Shrinks the log window to leave 17 rows free, but does not enlarge it: on 25 rows it keeps
    // at most 8, and on a very small screen the limit is 0 instead of negative.
    if (GetLogWindowRows() > ScreenRows - 17) SetLogWindowRows(static_cast<uint8_t>(std::max(0, ScreenRows - 17)));
    // The notification's title keeps its old spelling.
    const std::string title = std::string(" ") + (std::string(command) == "%NOTIFY" ? "%NOTITY" : command) + " progress ";
    window_ = std::make_unique<TextWindow>();
    window_->SetTitle(title, 1, 0, DefaultTitleStyle);
    window_->Open(0, 0, kWidth, kHeight, DefaultShadow);
    window_->Frame(kFrameSingle, window_->X, window_->Y, kWidth, kHeight);
    static const char* const kSteps[] = {"Add header .txt file", "Build list of area names", "Sort the list",
                                         "Add listing to message", "Add footer .txt file"};
    // The label starts with "[ ]" at column 2, so the mark that Box writes at column 3 lands
    // between the brackets.
    for (int i = 0; i < 5; ++i) window_->WriteAt(window_->X + 2, Row(i), std::string("[ ] ") + kSteps[i]);
  }
  ~ListingProgress() {
    if (window_) window_->Close();
  }
  ListingProgress(const ListingProgress&) = delete;
  ListingProgress& operator=(const ListingProgress&) = delete;

  bool shown() const { return window_ != nullptr; }
  void Running(Step s) { Box(s, '\xFE'); }
  void Done(Step s, const std::string& note = "") {
    Box(s, '\xFB');
    if (!note.empty()) Note(s, note);
  }
  void Note(Step s, const std::string& text) {
    if (!window_) return;
    // Cut and padded to 60 - 32 - 2 = 26 characters, so that a note stays inside the frame and a
    // short one wipes out all of a longer one before it.
    std::string t = text.substr(0, kWidth - kNoteColumn - 2);
    t.resize(kWidth - kNoteColumn - 2, ' ');
    window_->WriteAt(window_->X + kNoteColumn, Row(s), t);
  }
  // I of Count, with the percentage rounded.
  void Count(Step s, size_t i, size_t count) {
    // A count of 0 would divide by zero in the percentage. Adding half the count rounds it: 2 of 3
    // gives (200 + 1) / 3 = 67.
    if (!window_ || count == 0) return;
    Note(s, std::to_string(i) + "/" + std::to_string(count) + " (" + std::to_string((i * 100 + count / 2) / count) + "%)");
  }

 private:
  static constexpr int kWidth = 60;
  static constexpr int kHeight = 10;
  // Right of the longest step label, which ends at column 29, so a note does not overwrite it.
  static constexpr size_t kNoteColumn = 32;
  int Row(int s) const { return window_->Y + 3 + s; }
  void Box(Step s, char mark) {
    if (window_) window_->WriteAt(window_->X + 3, Row(s), std::string(1, mark));
  }
  std::unique_ptr<TextWindow> window_;
};

// Builds one listing in five steps: header, collecting, sorting, output by group, footer. Areas
// are collected completely before anything is printed, because the order and the total in the
// footer depend on all of them.
void Listing(Kind kind) {
  // Indexed by the value of Kind, so the rows must stay in the order of its enumerators.
  static const KindTexts kTexts[] = {
      {"AFLSRHDR.TXT", "You can connect to the following areas:", "AFLSRFTR.TXT", "%LIST"},
      {"AFQRRHDR.TXT", "You are connected to the following areas:", "AFQRRFTR.TXT", "%QUERY"},
      {"NTFYHDR.TXT", "The following areas are available or subscribed:", "NTFYFTR.TXT", "%NOTIFY"},
  };
  const KindTexts& t = kTexts[static_cast<int>(kind)];
  // In the listing of connected areas a plus sign would say nothing, so names carry no mark there.
  const bool mark = kind != Kind::Connected;
  ListingProgress progress(t.command);
  progress.Running(ListingProgress::kHeader);
  const bool headerFile = AddTextFileWithMacros(t.header);
  if (!headerFile) Body(t.headerLine);
  progress.Done(ListingProgress::kHeader, headerFile ? t.header : "System line");

  // A group whose description cannot be read keeps these defaults: writable and without a
  // description.
  std::array<bool, kGroupCount + 1> readOnly{};
  std::array<std::string, kGroupCount + 1> descr{};
  for (uint16_t g = 1; g <= kGroupCount; ++g) {
    GroupDescrRecord d;
    if (ReadGroupDescr(static_cast<uint8_t>(g), d)) {
      readOnly[g] = d.ReadOnly != 0;
      descr[g] = TrimRight(d.Description);
    }
  }

  progress.Running(ListingProgress::kBuild);
  // Taken from the link's own chain. The footers of the connected and the notification listing
  // report this number, not the number of entries.
  const uint16_t chainCount = CountUserAreas(Link().FirstSubscr);
  // The count is only needed for the window's progress.
  const size_t expected =
      !progress.shown() ? 0 : kind == Kind::Connected ? chainCount : CountAreasInGroups(Link().Groups);
  std::vector<Entry> entries;
  // Adds one area, or nothing if its record cannot be read. The count is redrawn at entries 1, 26,
  // 51 and so on, which spares a screen write for each area.
  auto take = [&](uint16_t nr) {
    AreaRecord a;
    if (!ReadAreaRecord(nr, a)) return;
    entries.push_back(Entry{nr, GroupCode(a, readOnly), ListedName(a), a.AreaName_F});
    if (entries.size() % 25 == 1) progress.Count(ListingProgress::kBuild, entries.size(), expected);
  };
  // The connected areas come from the link's chain, without the test in Available; the other two
  // kinds go through the whole area database and apply it.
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
  // Negative free memory is shown as 0. The text goes to the log as well, so the count is recorded
  // even when no window is open.
  const std::string found = std::to_string(entries.size()) + " records, " +
                            std::to_string(std::max<int32_t>(0, SafeMemAvail()) / 1024) + "Kb free";
  WriteLog(3, found);
  progress.Done(ListingProgress::kBuild, found);

  progress.Running(ListingProgress::kSort);
  // The code keeps the areas of a group together, and within it they are ordered by the name the
  // link sees. The FTN name decides between equal newsgroup names.
  auto before = [](const Entry& a, const Entry& b) {
    if (a.code != b.code) return a.code < b.code;
    if (a.name != b.name) return a.name < b.name;
    return a.ftnName < b.ftnName;
  };
  // Tested first because an empty list also counts as sorted and would get the wrong note.
  if (entries.empty())
    progress.Done(ListingProgress::kSort, "No work");
  else if (std::is_sorted(entries.begin(), entries.end(), before))
    progress.Done(ListingProgress::kSort, "Already sorted");
  else {
    std::stable_sort(entries.begin(), entries.end(), before);
    progress.Count(ListingProgress::kSort, entries.size(), entries.size());
    progress.Done(ListingProgress::kSort);
  }

  progress.Running(ListingProgress::kAdd);
  // Runs over the link's groups, not over the entries, so a group without areas still gets its
  // heading. An area in several groups appears once, since its entry carries a single code.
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
      // Listings without marks skip the search through the area's subscribers.
      bool subscribed = mark && IsUserInAreaSubscr(a.FirstSubscr, AreaFixState.LinkRecNr);
      for (const std::string& l : AreaListingLines(ListedName(a), a.Comment, mark, subscribed)) Body(l);
    }
    if (!any) Body(Lang_Get(2004));
  }
  progress.Done(ListingProgress::kAdd);

  progress.Running(ListingProgress::kFooter);
  // A footer file replaces the closing line with the totals entirely. That line is written when
  // the file adds nothing.
  const bool footerFile = AddTextFileWithMacros(t.footer);
  if (!footerFile) {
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
  progress.Done(ListingProgress::kFooter, footerFile ? t.footer : "System line");
}

const char* YesNo(bool v) { return v ? "Yes" : "No"; }

// The listing for the link ends the notification, which then goes out.
void ListAndDeliverNotification(const UserRecord& user, uint16_t userRecNr) {
  // The listing reads the link from AreaFixState, so it is set before ListNotifyAreas. It is not
  // set back afterwards: a caller that still needs its former link has to keep a copy.
  AreaFixState.Link = user;
  AreaFixState.LinkRecNr = userRecNr;
  ListNotifyAreas();
  if (CurrentDeliveryEntries().DeliverNow) CurrentDeliveryEntries().DeliverNow();
  // Starts an empty message after the delivery, so the text of this notification does not run into
  // the next one.
  MsgsNew();
}

// A grade never set is empty rather than a NUL in the text.
std::string GradeText(char grade) { return grade == 0 ? std::string() : std::string(1, grade); }

}  // namespace

// Returns one to three lines for an area. "TEST.ECHO" with mark and subscription becomes
// "+TEST.ECHO", padded to 30 characters and followed by " - " and the comment. A name above 30
// characters, mark included, stands on its own line with the comment below it, again starting at
// position 34.
std::vector<std::string> AreaListingLines(const std::string& rawName, const std::string& rawComment, bool mark,
                                          bool subscribed) {
  std::string name = rawName.substr(0, kMaxListedName);
  // An unsubscribed area gets a blank in place of the plus, which keeps the names aligned. The
  // mark is added after the cut to 61, so a marked name can reach 62 characters.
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

// Sends one FTN link its settings and its area listing. Whether it can be sent is settled before
// the message is started, so a refusal leaves the current message and AreaFixState as they were.
void NotifyFtnLink(const UserRecord& user, uint16_t userRecNr) {
  const std::string address = FtnAddressToText(user.Ftn.Address);
  WriteLog(6, "Sending notification to \"" + TrimRight(user.Ftn.SysOp) + "\" " + address);
  const AreaFixReplyEntries& r = CurrentAreaFixReplyEntries();
  if (r.NewFtnNetmail == nullptr) {
    WriteLog(1, "Notification to " + address + " not sent: no netmail in this build");
    return;
  }
  FtnAddress aka;
  // ExportAka counts from 1 and 0 means none is chosen: 3 selects Aka[2]. With 0 or a number above
  // kAkaCount, FindBestAka chooses by the link's address.
  if (user.Ftn.ExportAka != 0 && user.Ftn.ExportAka <= kAkaCount)
    aka = SysCfg.Aka[user.Ftn.ExportAka - 1];
  else
    FindBestAka(user.Ftn.Address, aka);
  const std::string robot = AreaFixRobotName();
  r.NewFtnNetmail(aka, robot, robot + " notification");
  if (CurrentDeliveryEntries().AddFtnDest)
    CurrentDeliveryEntries().AddFtnDest(TrimRight(user.Ftn.SysOp), user.Ftn.Address, false, kGwTypeNone);
  // The values must be filled before the text file is expanded. NotifyRfcLink passes true here,
  // this function false.
  FillMacroValues(false);
  // The settings below are written when the file adds nothing; a file of this name replaces all of
  // them, but not the listing that follows.
  if (!AddTextFileWithMacros("NOTIFY_F.TXT")) {
    static const char* const kSendFormats[] = {"Normal", "Hold", "Crash", "Direct", "DeroRireze", "SEAT"};
    Body("Address:          " + address);
    Body("Export AKA:       " + FtnAddressToText(aka));
    Body("Allowed groups:   " + GroupSetToText(user.Groups, 255));
    Body(std::string("Passive:          ") + YesNo(user.Passive != 0));
    Body(std::string("Notifications:    ") + YesNo(user.Ftn.Notify != 0));
    if (user.Special != 0) Body("%FROM allowed:    Yes");
    // The stored number is checked against the table size, so a value outside it prints "?"
    // instead of reading past the end. Compression is handled the same way, with all ten names and
    // not just the eight that %COMPRESS accepts.
    Body(std::string("Send format:      ") +
         (user.Ftn.SendFormat < std::size(kSendFormats) ? kSendFormats[user.Ftn.SendFormat] : "?"));
    Body(std::string("Compression:      ") +
         (user.Ftn.Compression < std::size(kCompressionTypeNames) ? kCompressionTypeNames[user.Ftn.Compression] : "?"));
    Body("PKT limit:        " + std::to_string(user.Ftn.PacketLimit));
    Body("Archive limit:    " + std::to_string(user.Ftn.ArchiveLimit));
    Body("");
  }
  ListAndDeliverNotification(user, userRecNr);
}

// The counterpart for UUCP and SOUP links, sent as e-mail to postmaster at the first domain of the
// link. Without a mail entry or without that domain it logs the reason and returns before a
// message is started.
void NotifyRfcLink(const UserRecord& user, uint16_t userRecNr) {
  const std::string name = TrimRight(user.SystemName);
  const std::string domain = Trim(user.Domains[0]);
  WriteLog(6, "Sending notification to \"" + name + "\"");
  const AreaFixReplyEntries& r = CurrentAreaFixReplyEntries();
  if (r.NewRfcMessage == nullptr) {
    WriteLog(1, "Notification to " + name + " not sent: no e-mail in this build");
    return;
  }
  if (domain.empty()) {
    WriteLog(1, "Notification to " + name + " not sent: the link has no domain");
    return;
  }
  const std::string robot = TrimRight(SysCfg.NewsfixName);
  r.NewRfcMessage("postmaster@" + domain, robot + "@" + TrimRight(SysCfg.SystemDomains[0]), robot,
                  robot + " notification");
  FillMacroValues(true);
  if (!AddTextFileWithMacros("NOTIFY_U.TXT")) {
    static const char* const kCompress[] = {"None", "Compr", "GZip"};
    // Guards the reads of user.Uucp below, since SOUP links come through here too and their
    // records lack those settings.
    const bool uucp = user.UserType == UserUucp;
    Body("UUCP name:        \"" + name + "\"");
    Body("Allowed groups:   " + GroupSetToText(user.Groups, 255));
    Body(std::string("Passive:          ") + YesNo(user.Passive != 0));
    // A SOUP link's record has no notify flag, compression, batch header or grades.
    if (uucp) Body(std::string("Notifications:    ") + YesNo(user.Uucp.Notify != 0));
    if (user.Special != 0) Body("%FROM allowed:    Yes");
    if (uucp) {
      Body(std::string("Compression:      ") + (user.Uucp.Compress < std::size(kCompress) ? kCompress[user.Uucp.Compress] : "?"));
      Body(std::string("CunBatch:         ") + YesNo(user.Uucp.BatchHeader != 0));
      Body("MailGrade:        " + GradeText(user.Uucp.MailGrade));
      Body("NewsGrade:        " + GradeText(user.Uucp.NewsGrade));
    }
    Body("");
  }
  ListAndDeliverNotification(user, userRecNr);
}

// With an empty NotifyTarget this notifies the FTN and UUCP links whose notify flag is set. With a
// target it notifies the links whose address or system name equals it, whatever their flag says.
void NotifyUsers() {
  WriteLog(6, "NOTIFY start");
  // Target and candidates are compared in capitals, so the case of the given name does not matter.
  // It must be the full address or name, as parts do not match.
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
      // Records that the name was found, even if the notification itself is then refused. The loop
      // goes on, so several links of the same name are each notified.
      matched = true;
      NotifyFtnLink(u, nr);
    } else if ((u.UserType == UserUucp || u.UserType == UserSoup) && UpCaseStr(TrimRight(u.SystemName)) == target) {
      matched = true;
      NotifyRfcLink(u, nr);
    }
  }
  if (!target.empty() && !matched) WriteLog(1, "No user matched \"" + AreaFixState.NotifyTarget + "\"");
  // Cleared after the log line that still quotes it, so that the next run is not limited to this
  // target.
  AreaFixState.NotifyTarget.clear();
  WriteLog(6, "NOTIFY finished");
}

}  // namespace crv

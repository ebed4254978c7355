#include <algorithm>
#include <cstdio>
#include <vector>

#include "confeditor/support.h"
#include "confeditor/userlist.h"
#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/ftnaddress.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "ui/desktop.h"
#include "ui/fieldeditor.h"
#include "ui/filemanager.h"
#include "ui/form.h"
#include "ui/picklist.h"
#include "ui/screen.h"
#include "ui/textwindow.h"

namespace crv {

std::string ExportAkaText;
std::string MailGradeText, NewsGradeText;
std::string UserGroupText;

namespace {

constexpr uint32_t UserTopic(uint32_t field) { return Topic(55, field); }

const char kNoYes[] = "no|yes";
const std::string kText10(10, '$'), kText50(50, '$'), kText60(60, '$');

std::string AddressText, PktLimitText, ArcLimitText, SystemAkaText, FakeAkaText, SubscrDots = "...";
size_t ExportAkaWidth = 48;
int TunnelFieldNr = 0;

std::string Pad(size_t width, std::string_view s) { return PadRight(static_cast<uint8_t>(width), s); }
void PadIn(std::string& s, size_t width) { s = Pad(width, s); }
void TrimIn(std::string& s) { s = Trim(s); }

std::string ExportAkaShown() {
  std::string t = CurrentUser.Ftn.ExportAka == 0 ? std::string("Automatic") : AkaAddressText(CurrentUser.Ftn.ExportAka);
  return Pad(ExportAkaWidth, t);
}

bool IsGrade(char c) { return c >= 'A' && c <= 'Z'; }

// The system AKAs as list items in address order; Automatic (key 0) first when asked for.
uint16_t PickAka(std::string_view title, uint32_t help, bool automatic, uint8_t current) {
  ListWindow list(40, 7, 30, ScreenRows - 15, 0, title, help);
  list.SetSortKey([](const std::string& text) { return AkaSortKey(Trim(text)); });
  for (uint16_t n = 1; n <= kAkaCount; ++n) {
    const std::string t = AkaAddressText(static_cast<uint8_t>(n));
    if (t.empty() || t == "0" || IsEmptyFtnAddress(SysCfg.Aka[n - 1])) continue;
    list.AddLine(t, n, kListAddBySortKey);
  }
  if (automatic) list.AddLine("Automatic", 0, kListAddFront);
  if (list.ItemCount() == 0) {
    list.Clear();
    return kListNoItem;
  }
  list.GotoKey(current);
  uint16_t key = list.Run(ExitKeySet(), true);
  const bool chosen = KeyCode == kKeyEnter;
  list.Clear();
  return chosen ? key : kListNoItem;
}

}  // namespace

std::string FakeAkaToText(const std::array<uint16_t, 3>& aka) {
  return Word2Str(aka[0]) + ":" + Word2Str(aka[1]) + "/" + Word2Str(aka[2]);
}

void InitUserRecord() {
  UserRecord& u = CurrentUser;
  const uint8_t kind = u.UserType;
  u = UserRecord{};
  u.UserType = kind;
  u.Groups = SysCfg.UucpBagUserGroups;
  switch (kind) {
    case UserFtn:
      u.Groups = SysCfg.FtnUserGroups;
      u.Ftn.Compression = SysCfg.Compression;
      u.Ftn.SendFormat = SysCfg.SendFormat;
      u.Ftn.PacketLimit = static_cast<uint32_t>(SysCfg.MaxPktLength);
      u.Ftn.ArchiveLimit = static_cast<uint32_t>(SysCfg.MaxArcLength);
      u.Ftn.Notify = SysCfg.Notify;
      break;
    case UserUucp:
      u.Uucp.Compress = SysCfg.UucpCompression;
      u.Uucp.BatchHeader = SysCfg.AddBatchHeader;
      u.Uucp.MailGrade = SysCfg.MailGrade;
      u.Uucp.NewsGrade = SysCfg.NewsGrade;
      u.Uucp.Notify = SysCfg.Notify;
      break;
    case UserPop3:
      u.Pop3.SingleRecipient = kPlaceholderRecipient;
      u.Pop3.Separator = "From ";
      u.Pop3.EnvelopeHeader = "X-Envelope-To:";
      break;
    case UserBbs:
      u.Groups = SysCfg.FtnUserGroups;
      u.Bbs.SystemAka = 1;
      u.Bbs.PacketExt = "PKT";
      break;
    case UserSoup:
      u.Soup.SingleRecipient = kPlaceholderRecipient;
      u.Soup.EnvelopeHeader = "X-Envelope-To:";
      u.Soup.UseSoupMode = 1;
      break;
    default:
      break;
  }
  PadUserStrings();
}

namespace {

// The record's own text fields of the user's type, each with the width its form field has.
struct TextField {
  std::string* text;
  size_t width;
};

std::vector<TextField> UserTextFields(UserRecord& u) {
  std::vector<TextField> f{{&u.Organization, 60}, {&u.Password, 20}, {&u.SystemName, 10}};
  for (auto& d : u.Domains) f.push_back({&d, 50});
  switch (u.UserType) {
    case UserFtn:
      f.insert(f.end(), {{&u.Ftn.SysOp, 50}, {&u.Ftn.PktPassword, 8}, {&u.Ftn.TunnelEmail, 50}, {&u.Ftn.OutboundPath, 79}});
      break;
    case UserBag:
      f.insert(f.end(), {{&u.Bag.ReturnSystem, 10}, {&u.Bag.SearchPath, 79}});
      break;
    case UserSmtp:
      f.insert(f.end(), {{&u.Smtp.InPath, 79}, {&u.Smtp.OutPath, 79}});
      break;
    case UserPop3:
      f.insert(f.end(), {{&u.Pop3.MailboxPath, 79}, {&u.Pop3.SingleRecipient, 50}, {&u.Pop3.Separator, 15},
                         {&u.Pop3.EnvelopeHeader, 25}});
      break;
    case UserBbs:
      f.insert(f.end(), {{&u.Bbs.InPath, 79}, {&u.Bbs.OutPath, 79}, {&u.Bbs.PacketExt, 3}});
      break;
    case UserSoup:
      f.insert(f.end(), {{&u.Soup.OutPath, 79}, {&u.Soup.InPath, 79}, {&u.Soup.SingleRecipient, 50},
                         {&u.Soup.EnvelopeHeader, 25}});
      break;
    case UserInet:
      f.insert(f.end(), {{&u.Inet.QueuePath, 79}, {&u.Inet.SourceDomain, 50}});
      break;
    default:
      break;
  }
  return f;
}

}  // namespace

void PadUserStrings() {
  UserRecord& u = CurrentUser;
  for (const TextField& f : UserTextFields(u)) PadIn(*f.text, f.width);
  UserGroupText = Pad(54, GroupSetToText(u.Groups, 54));
  switch (u.UserType) {
    case UserFtn:
      AddressText = Pad(48, FtnAddressToText(u.Ftn.Address));
      PktLimitText = NumberText(u.Ftn.PacketLimit, 8);
      ExportAkaWidth = 48;
      ExportAkaText = ExportAkaShown();
      ArcLimitText = NumberText(u.Ftn.ArchiveLimit, 8);
      break;
    case UserUucp:
      MailGradeText = std::string(1, u.Uucp.MailGrade);
      NewsGradeText = std::string(1, u.Uucp.NewsGrade);
      break;
    case UserBbs:
      SystemAkaText = Pad(48, AkaAddressText(u.Bbs.SystemAka));
      FakeAkaText = Pad(17, FakeAkaToText(u.Bbs.FakeAka));
      break;
    default:
      break;
  }
}

void TrimUserStrings() {
  UserRecord& u = CurrentUser;
  for (const TextField& f : UserTextFields(u)) TrimIn(*f.text);
  if (u.UserType == UserUucp) {
    const char mail = MailGradeText.empty() ? ' ' : MailGradeText[0];
    const char news = NewsGradeText.empty() ? ' ' : NewsGradeText[0];
    u.Uucp.MailGrade = IsGrade(mail) ? mail : 'A';
    u.Uucp.NewsGrade = IsGrade(news) ? news : 'A';
  }
  // "From " is matched with its blank.
  if (u.UserType == UserPop3 && UpCaseStr(u.Pop3.Separator) == "FROM") u.Pop3.Separator += ' ';
}

namespace {

struct UserFormLayout {
  const char* title;
  int top;
  int height;
};

UserFormLayout LayoutOf(uint8_t kind) {
  const bool tall = ScreenRows > 25;
  switch (kind) {
    case UserFtn: return {"FTN style user", 2, tall ? 26 : 22};
    case UserUucp: return {"UUCP style user", tall ? 4 : 3, 20};
    case UserBag: return {"BAG supplier link", 5, 8};
    case UserSmtp: return {"SMTP mailer link ", 5, 10};
    case UserPop3: return {"POP3 mailbox link", 5, 7};
    case UserBbs: return {"BBS Interface link", 5, 11};
    case UserSoup: return {"SOUP Mailer Link", 5, 12};
    default: return {"Inet.Mail Mailer Link", 5, 6};
  }
}

// Adds the fields row by row: a label at column 4 and the field at column 23.
class FormRows {
 public:
  FormRows(FormWindow& form, int firstRow) : form_(form), y_(firstRow) {}
  int Row() const { return y_; }
  void Next() { ++y_; }
  void Label(const char* text) { form_.WriteAt(4, y_, text); }
  void Help(uint32_t field) {
    if (field != 0) FieldSetHelp(form_, 0, UserTopic(field));
  }
  int Text(const char* label, std::string& data, uint32_t help, std::string_view picture = {}) {
    Label(label);
    int n = FieldAddOne(form_, 23, y_, data, picture.empty() ? std::string(data.size(), '$') : std::string(picture));
    Help(help);
    Next();
    return n;
  }
  int LongText(const char* label, std::string& data, int shown, uint32_t help) {
    Label(label);
    int n = FieldAddLongOne(form_, 23, y_, shown, data, std::string(data.size(), '$'));
    Help(help);
    Next();
    return n;
  }
  int Check(const char* label, std::string& data, std::string_view picture, CheckProc proc, uint32_t help) {
    if (label != nullptr) Label(label);
    int n = FieldAddCheckOne(form_, 23, y_, data, picture, std::move(proc));
    Help(help);
    Next();
    return n;
  }
  int Choice(const char* label, uint8_t& var, const char* choices, uint32_t help, FormProc proc = nullptr) {
    Label(label);
    int n = proc ? FieldAddTogglesCall(form_, 23, y_, var, choices, 0, std::move(proc))
                 : FieldAddToggles(form_, 23, y_, var, choices, 0);
    Help(help);
    Next();
    return n;
  }
  // A choice of the right-hand column on the row of the field just added.
  void RightChoice(const char* label, uint8_t& var, uint32_t help) {
    const int y = y_ - 1;
    form_.WriteAt(44, y, std::string(1, static_cast<char>(FrameChars[kFrameVertical])) + label);
    FieldAddToggles(form_, 63, y, var, kNoYes, 0);
    Help(help);
  }
  int List(const char* label, std::string& data, FormProc proc, uint32_t help) {
    Label(label);
    int n = FieldAddList(form_, 23, y_, data, std::move(proc));
    Help(help);
    Next();
    return n;
  }
  int Path(const char* label, std::string& data, FileMgrProc proc, bool path, uint32_t help) {
    Label(label);
    int n = FieldAddFileMgr(form_, 23, y_, 54, data, std::move(proc), path);
    Help(help);
    Next();
    return n;
  }
  void Domains() {
    Check("Domain addresses", CurrentUser.Domains[0], kText50, CheckFirstDomain, 33);
    Check(nullptr, CurrentUser.Domains[1], kText50, CheckOtherDomain, 33);
    Check(nullptr, CurrentUser.Domains[2], kText50, CheckOtherDomain, 33);
  }

 private:
  FormWindow& form_;
  int y_;
};

void GroupsAndSubscriptions(FormRows& rows) {
  rows.List("Allowed groups", UserGroupText, PickUserGroups, 4);
  rows.List("Subscribed to", SubscrDots, EditUserSubscriptions, 5);
}

}  // namespace

void BuildUserForm(FormWindow& form) {
  UserRecord& u = CurrentUser;
  const UserFormLayout layout = LayoutOf(u.UserType);
  form.Open(2, layout.top, 76, layout.height, DefaultShadow);
  form.Frame(kFrameDouble, form.X, form.Y, form.Width, form.Height);
  form.WriteAt(4, layout.top, std::string("[") + layout.title + "]");
  FormRows rows(form, layout.top + 1);
  UserGroupText = Pad(54, GroupSetToText(u.Groups, 54));
  int first = 1;
  switch (u.UserType) {
    case UserFtn: {
      const bool narrow = layout.height == 22;
      if (narrow) {
        ExportAkaWidth = 20;
        ExportAkaText = ExportAkaShown();
      }
      rows.Check("Address", AddressText, kText50.substr(0, 48), CheckUserAddress, 1);
      rows.Text("SysOp", u.Ftn.SysOp, 2);
      rows.LongText("Organization", u.Organization, 54, 3);
      GroupsAndSubscriptions(rows);
      rows.Text("AreaFix password", u.Password, 6);
      FieldHighlight(form, 0);
      if (narrow) rows.RightChoice(" AreaFix special", u.Special, 7);
      else rows.Choice("AreaFix special", u.Special, kNoYes, 7);
      if (!narrow) {
        rows.Choice("Create new areas", u.CreateAreas, kNoYes, 8);
        rows.Choice("Passive", u.Passive, kNoYes, 9);
        rows.Choice("Notify", u.Ftn.Notify, kNoYes, 10);
      }
      rows.Text("PKT password", u.Ftn.PktPassword, 11);
      FieldHighlight(form, 0);
      if (narrow) rows.RightChoice(" Passive", u.Passive, 9);
      rows.List("Export AKA", ExportAkaText, PickUserExportAka, 12);
      if (narrow) rows.RightChoice(" Create new areas", u.CreateAreas, 8);
      rows.Check("Packet size limit", PktLimitText, "%%%%%%%%", CheckPacketLimit, 13);
      if (narrow) rows.RightChoice(" Notify", u.Ftn.Notify, 10);
      rows.Check("Archive size limit", ArcLimitText, "%%%%%%%%", CheckArchiveLimit, 14);
      rows.Choice("PKT format", u.Ftn.PktFormat, "pkt|pkt2000", 15);
      rows.Choice("Compression", u.Ftn.Compression, "arc|arj|lzh|pak|zip|zoo|rar|op1||none", 16);
      rows.Choice("Send format", u.Ftn.SendFormat, "normal|hold|crash|direct|mailtunnel", 17, SendFormatChanged);
      TunnelFieldNr = rows.Text("Tunnel e-mail", u.Ftn.TunnelEmail, 18);
      rows.Choice("Decode files", u.Ftn.DecodeFiles, kNoYes, 19);
      FieldDisable(form, 0);
      rows.Path("Outbound Path", u.Ftn.OutboundPath, PathFieldCheck, true, 25);
      rows.Choice("Allow sub-domains", u.SubDomains, kNoYes, 32);
      rows.Domains();
      first = Trim(AddressText) != "0" && !Trim(AddressText).empty() ? 5 : 1;
      break;
    }
    case UserUucp: {
      if (!IsGrade(u.Uucp.MailGrade)) u.Uucp.MailGrade = 'A';
      if (!IsGrade(u.Uucp.NewsGrade)) u.Uucp.NewsGrade = 'Z';
      MailGradeText = std::string(1, u.Uucp.MailGrade);
      NewsGradeText = std::string(1, u.Uucp.NewsGrade);
      rows.LongText("Organization", u.Organization, 54, 3);
      GroupsAndSubscriptions(rows);
      rows.Text("NewsFix password", u.Password, 6);
      FieldHighlight(form, 0);
      rows.Choice("NewsFix special", u.Special, kNoYes, 7);
      rows.Choice("Create new areas", u.CreateAreas, kNoYes, 8);
      rows.Choice("Passive", u.Passive, kNoYes, 9);
      rows.Choice("Notify", u.Uucp.Notify, kNoYes, 10);
      rows.Text("UUCP name", u.SystemName, 26);
      rows.Choice("Compress", u.Uucp.Compress, "none|compress|gzip", 16, UucpCompressChanged);
      rows.Choice("Add batch header", u.Uucp.BatchHeader, kNoYes, 28);
      if (u.Uucp.Compress == 0) FieldDisable(form, 0);
      rows.Text("Mail grade", MailGradeText, 29, ">");
      rows.Text("News grade", NewsGradeText, 29, ">");
      rows.Choice("GigoT specials", u.Uucp.GigoTSpecials, kNoYes, 30);
      rows.Choice("Allow sub-domains", u.SubDomains, kNoYes, 32);
      rows.Domains();
      first = 3;
      break;
    }
    case UserBag:
      rows.LongText("Organization", u.Organization, 54, 3);
      GroupsAndSubscriptions(rows);
      rows.Choice("Create new areas", u.CreateAreas, kNoYes, 8);
      rows.Path("Search path", u.Bag.SearchPath, PickBagSearchPath, true, 24);
      rows.List("Return system", u.Bag.ReturnSystem, PickBagReturnSystem, 31);
      first = 3;
      break;
    case UserSmtp:
      rows.LongText("Organization", u.Organization, 54, 3);
      rows.Path("SMTP-In path", u.Smtp.InPath, PathFieldCheck, false, 20);
      rows.Path("SMTP-Out path", u.Smtp.OutPath, PathFieldCheck, false, 21);
      rows.Text("System name", u.SystemName, 27);
      rows.Choice("Allow sub-domains", u.SubDomains, kNoYes, 32);
      rows.Domains();
      break;
    case UserPop3:
      rows.LongText("Organization", u.Organization, 54, 3);
      rows.Path("Mailbox path", u.Pop3.MailboxPath, PickPop3Mailbox, true, 34);
      rows.Text("Message separator", u.Pop3.Separator, 35);
      rows.Text("Envelope header", u.Pop3.EnvelopeHeader, 36);
      rows.Check("Single recipient", u.Pop3.SingleRecipient, kText50, CheckEmailAddress, 37);
      break;
    case UserBbs:
      rows.LongText("Organization", u.Organization, 54, 3);
      GroupsAndSubscriptions(rows);
      rows.List("System AKA", SystemAkaText, PickBbsSystemAka, 41);
      rows.Check("Fake AKA", FakeAkaText, std::string(17, '$'), CheckFakeAka, 42);
      rows.Choice("SEEN-BY and PATH", u.Bbs.KeepSeenByPath, "strip|keep", 43);
      rows.Path("Inbound", u.Bbs.InPath, PathFieldCheck, false, 44);
      rows.Text("Packet extension", u.Bbs.PacketExt, 45);
      rows.Path("Outbound", u.Bbs.OutPath, PathFieldCheck, false, 46);
      first = 3;
      break;
    case UserSoup:
      rows.LongText("Organization", u.Organization, 54, 3);
      GroupsAndSubscriptions(rows);
      rows.Choice("Create new areas", u.CreateAreas, kNoYes, 8);
      rows.Path("SOUP-In path", u.Soup.InPath, PathFieldCheck, false, 22);
      rows.Path("SOUP-Out path", u.Soup.OutPath, PathFieldCheck, false, 23);
      rows.Text("System name", u.SystemName, 0);
      rows.Text("Envelope header", u.Soup.EnvelopeHeader, 38);
      rows.Check("Single recipient", u.Soup.SingleRecipient, kText50, CheckEmailAddress, 39);
      rows.Choice("Using CLSOUP", u.Soup.UseSoupMode, kNoYes, 40);
      break;
    default:
      rows.LongText("Organization", u.Organization, 54, 3);
      rows.Text("System name", u.SystemName, 0);
      rows.Path("Queue Path", u.Inet.QueuePath, PickInetQueuePath, true, 0);
      rows.Text("Source domain", u.Inet.SourceDomain, 0);
      break;
  }
  FieldSetCurrent(form, first);
}

void RunUserForm(FormWindow& form) {
  FieldDrawAll(form);
  FormRun(form);
  form.Close();
  TrimUserStrings();
}

bool CheckUserAddress(FormWindow&, std::string& text) {
  FtnAddress a;
  TextToFtnAddress(TrimRight(text), a);
  CurrentUser.Ftn.Address = a;
  text = Pad(48, FtnAddressToText(a));
  return true;
}

bool CheckPacketLimit(FormWindow&, std::string& text) {
  CurrentUser.Ftn.PacketLimit = static_cast<uint32_t>(NumberInRange(text, 50000, 2147483647));
  return true;
}

bool CheckArchiveLimit(FormWindow&, std::string& text) {
  CurrentUser.Ftn.ArchiveLimit = static_cast<uint32_t>(NumberInRange(text, 50000, 2147483647));
  return true;
}

bool CheckFirstDomain(FormWindow&, std::string& text) {
  if (text.empty()) return true;
  if (text[0] == '@') {
    ShowError("A domain name never starts with a @ sign.");
    return false;
  }
  if (text[0] == '.') {
    ShowError2("The first domain must not start with a dot!", "Press Escape and F1 for more information.");
    return false;
  }
  return true;
}

bool CheckOtherDomain(FormWindow&, std::string& text) {
  if (!text.empty() && text[0] == '@') {
    ShowError("A domain name never starts with a @ sign.");
    return false;
  }
  return true;
}

bool CheckEmailAddress(FormWindow&, std::string& text) {
  if (Trim(text).find(' ') != std::string::npos) {
    ShowError("An e-mail address does not contain spaces");
    return false;
  }
  return true;
}

bool CheckFakeAka(FormWindow&, std::string& text) {
  FtnAddress a;
  TextToFtnAddress(Trim(text), a);
  CurrentUser.Bbs.FakeAka = {a.zone, a.net, a.node};
  text = Pad(17, FakeAkaToText(CurrentUser.Bbs.FakeAka));
  return true;
}

void PickUserExportAka(FormWindow&) {
  uint16_t key = PickAka("Export AKA selection", Topic(53, 0), true, CurrentUser.Ftn.ExportAka);
  if (key != kListNoItem) CurrentUser.Ftn.ExportAka = static_cast<uint8_t>(key);
  ExportAkaText = ExportAkaShown();
}

void PickBbsSystemAka(FormWindow&) {
  uint16_t key = PickAka("System AKA selection", Topic(0, 1064), false, CurrentUser.Bbs.SystemAka);
  if (key != kListNoItem) CurrentUser.Bbs.SystemAka = static_cast<uint8_t>(key);
  SystemAkaText = Pad(48, AkaAddressText(CurrentUser.Bbs.SystemAka));
}

void PickBagReturnSystem(FormWindow&) {
  constexpr uint16_t kMail2News = 60000;
  ListWindow list(35, 8, 40, ScreenRows - 10, 0, "Applicable BAG return systems", Topic(54, 0));
  const std::string current = UpCaseStr(Trim(CurrentUser.Bag.ReturnSystem));
  uint16_t start = kListNoItem;
  const uint16_t count = GetUserCount();
  for (uint16_t n = 1; n <= count; ++n) {
    UserRecord u;
    if (!ReadUserRecord(n, u) || u.Deleted != 0 || u.UserType != UserUucp) continue;
    list.AddLine(u.SystemName + " (" + u.Organization + ")", n, kListAddByText);
    if (start == kListNoItem && UpCaseStr(Trim(u.SystemName)) == current) start = n;
  }
  list.AddLine("mail2news (mail via smarthost)", kMail2News, kListAddByText);
  if (start != kListNoItem) list.GotoKey(start);
  uint16_t key = list.Run(ExitKeySet(), true);
  if (KeyCode == kKeyEnter) {
    if (key == kMail2News) {
      CurrentUser.Bag.ReturnSystem = "mail2news";
    } else {
      UserRecord u;
      if (key < kListFirstFixedKey && ReadUserRecord(key, u)) CurrentUser.Bag.ReturnSystem = Trim(u.SystemName);
    }
  }
  list.Clear();
  PadIn(CurrentUser.Bag.ReturnSystem, 10);
}

void PickBagSearchPath(std::string& path, uint8_t mode) {
  if (mode != kFileMgrPick) return;
  std::string text = Trim(path);
  std::string dir = text, mask;
  const size_t slash = text.find_last_of('/');
  if (!text.empty() && slash == std::string::npos) {
    ShowError("Not matching expected format /DIR/*.EXT");
  } else if (slash != std::string::npos) {
    dir = text.substr(0, slash + 1);
    mask = text.substr(slash + 1);
  }
  std::string picked = FileManager(dir, "", "");
  if (!picked.empty() && picked.back() == '/') picked += mask;
  path = Pad(79, picked);
}

namespace {
void PickDirectory(std::string& path, uint8_t mode) {
  if (mode != kFileMgrPick) return;
  path = Pad(79, FileManager(Trim(path), "", ""));
}
}  // namespace

void PickPop3Mailbox(std::string& path, uint8_t mode) { PickDirectory(path, mode); }
void PickInetQueuePath(std::string& path, uint8_t mode) { PickDirectory(path, mode); }

void SendFormatChanged(FormWindow& form) {
  if (TunnelFieldNr < 1 || TunnelFieldNr > FieldCount(form)) return;
  const uint8_t f = CurrentUser.Ftn.SendFormat;
  if (f == 4 || f == 5) FieldEnable(form, TunnelFieldNr);
  else FieldDisable(form, TunnelFieldNr);
  FieldRedraw(form, TunnelFieldNr);
}

void UucpCompressChanged(FormWindow& form) {
  const int n = form.CurrentField + 1;
  if (n > FieldCount(form)) return;
  if (CurrentUser.Uucp.Compress == 0) FieldDisable(form, n);
  else FieldEnable(form, n);
  FieldRedraw(form, n);
}

}  // namespace crv

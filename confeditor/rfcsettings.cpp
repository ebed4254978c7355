/*
 * Builds the Internet-side settings screens, whose fields work directly on SysCfg or on the record
 * copy Forward. Numbers are edited as text, and the check function of the field turns the text
 * into the stored value. EditRfcSettings pads the strings of SysCfg, runs its form, from which the
 * smart-host picker and the domain, NewsFix and UUCP screens open, and trims the strings again at
 * the end. NewsFix records are loaded into Forward, edited there and written back by the callbacks
 * given to RunForwardList. SysCfg itself is changed in memory here, not written to disk.
 */
#include <string>

#include "confeditor/flexrecords.h"
#include "confeditor/settingscreens.h"
#include "confeditor/support.h"
#include "foundation/databases.h"
#include "foundation/flexconfig.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "ui/desktop.h"
#include "ui/fieldeditor.h"
#include "ui/filemanager.h"
#include "ui/form.h"
#include "ui/menu.h"
#include "ui/picklist.h"
#include "ui/screen.h"

namespace crv {

namespace {

const char kNoYes[] = "no|yes";

// The one work copy for inserting and editing. Each record opened overwrites it, so it must be
// loaded before EditNewsFixForward is called and written back before the next one is loaded.
NewsFixForwardRecord Forward;

std::string ForwardLine(const NewsFixForwardRecord& rec) {
  return GetGroupName(rec.Group) + " " + rec.SystemName + " " + TrimRight(rec.AreasFile);
}

// Changes Forward in place and leaves writing the record to the caller. The strings are padded to
// the width of their fields, 10 and 49, for the form and trimmed again after it.
void EditNewsFixForward() {
  // PickForwardGroup works on the shared ForwardGroup, so the group goes there first and comes
  // back after the form. A group outside 1 to 128 starts as 1: a record with group 0 leaves the
  // form with 1 even if nothing was picked.
  ForwardGroup = Forward.Group >= 1 && Forward.Group <= 128 ? Forward.Group : 1;
  ForwardGroupText = ForwardGroupLabel(ForwardGroup);
  Forward.SystemName = PadRight(10, Forward.SystemName);
  Forward.AreasFile = PadRight(49, Forward.AreasFile);
  FormWindow form;
  OpenSettingsBox(form, 8, 6, 68, 5);
  form.WriteAt(10, 7, "UUCP name of uplink");
  FieldAddOne(form, 34, 7, Forward.SystemName, std::string(10, '$'));
  FieldSetHelp(form, 0, Topic(86, 1));
  form.WriteAt(10, 8, "Newsgroups listing path");
  // The field shows 40 of the 49 characters. The callback acts on a pick alone and pads the chosen
  // path to the full width again; in other modes the text stays as typed.
  FieldAddFileMgr(form, 34, 8, 40, Forward.AreasFile, [](std::string& data, uint8_t mode) {
    if (mode == kFileMgrPick) data = PadRight(49, FileManager(Trim(data), "", "*.*"));
  }, false);
  FieldSetHelp(form, 0, Topic(86, 2));
  form.WriteAt(10, 9, "Group for created areas");
  FieldAddList(form, 34, 9, ForwardGroupText, [](FormWindow&) { PickForwardGroup(); });
  FieldSetHelp(form, 0, Topic(86, 3));
  FormRun(form);
  form.Close();
  Forward.SystemName = Trim(Forward.SystemName);
  Forward.AreasFile = Trim(Forward.AreasFile);
  Forward.Group = ForwardGroup;
}

}  // namespace

// Text that is no number, zero, negative values and values above 255 become 255, the largest value
// the byte can hold: "0" and "999" both give 255, "12" stays 12. The limit is applied before the
// cast, which would otherwise turn 256 into 0.
bool CheckCrossPostLimit(FormWindow&, std::string& text) {
  int32_t v = 0;
  if (!ParseNumberText(text, v) || v <= 0 || v > 255) v = 255;
  SysCfg.CrossPostLimit = static_cast<uint8_t>(v);
  text = NumberText(v, 3);
  return true;
}

// Offers the users that are not deleted, have a name and are of one of the four types below. The
// key of a line is the user's record number; these start at 1, which leaves 0 free for "<no
// smarthost>".
void PickSmartHost() {
  ListWindow list(15, 6, 40, ScreenRows - 7, 0, "Possible smart-host systems", Topic(96, 0));
  // Stays 0 when no user matches the present smart host, and the bar then starts on "<no
  // smarthost>".
  uint16_t current = 0;
  const uint16_t users = GetUserCount();
  for (uint16_t r = 1; r <= users; ++r) {
    UserRecord user;
    if (!ReadUserRecord(r, user) || user.Deleted != 0) continue;
    const char* kind = nullptr;
    switch (user.UserType) {
      case UserUucp: kind = " (UUCP)"; break;
      case UserSmtp: kind = " (SMTP)"; break;
      case UserSoup: kind = " (SOUP)"; break;
      case UserInet: kind = " (INET.MAIL)"; break;
      default: break;
    }
    const std::string name = Trim(user.SystemName);
    if (kind == nullptr || name.empty()) continue;
    list.AddLine(name + kind, r, kListAddByText);
    // Both names are padded to 10, so trailing blanks make no difference to the comparison.
    if (PadRight(10, name) == PadRight(10, SysCfg.SmartHost)) current = r;
  }
  list.AddLine("<no smarthost>", 0, kListAddEnd);
  list.GotoKey(current);
  uint16_t key = list.Run(ExitKeySet(), true);
  // KeyCode tells how Run ended: after Esc the smart host stays as it was.
  if (KeyCode != kKeyEsc) {
    UserRecord user;
    // Ten blanks rather than an empty string keep the width that the form field showing SmartHost
    // works with; the trimming at the end of EditRfcSettings follows later.
    if (key == 0) SysCfg.SmartHost = std::string(10, ' ');
    else if (key != kListNoItem && ReadUserRecord(key, user)) SysCfg.SmartHost = PadRight(10, Trim(user.SystemName));
  }
  list.Clear();
}

void EditCompressionPrograms() {
  FormWindow form;
  OpenSettingsBox(form, 20, 11, 49, 6);
  struct Row {
    const char* label;
    std::string* text;
  };
  // The rows point at the strings in SysCfg, so the fields edit the settings themselves and
  // nothing has to be copied back.
  const Row rows[] = {{"Compress", &SysCfg.Compress},
                      {"De-compress", &SysCfg.DeCompress},
                      {"GZip", &SysCfg.GZip},
                      {"Un-GZip", &SysCfg.UnGZip}};
  int y = 12;
  for (const Row& r : rows) {
    form.WriteAt(22, y, r.label);
    FieldAddLongOne(form, 34, y++, 33, *r.text, std::string(79, '$'));
    FieldSetHelp(form, 0, Topic(94, 0));
  }
  FormRun(form);
  form.Close();
}

void EditSystemDomains() {
  FormWindow form;
  OpenSettingsBox(form, 20, 6, 54, 8);
  int y = 7;
  // The reference matters: each field must be bound to the array element, not to a copy that ends
  // with the loop pass. The box of height 8 has six rows inside its frame, so more domains would
  // need a taller one.
  for (std::string& domain : SysCfg.SystemDomains) {
    FieldAddOne(form, 22, y++, domain, std::string(50, '$'));
    FieldSetHelp(form, 0, Topic(93, 0));
  }
  FormRun(form);
  form.Close();
}

void EditUucpSettings() {
  // These texts live as long as the form; SysCfg gets a new number when the check of the field
  // runs.
  std::string datLength = NumberText(SysCfg.MaximumDatLength, 6);
  std::string rmailLength = NumberText(SysCfg.MaximumRmailLength, 5);
  static std::string dots = "...";
  FormWindow form;
  OpenSettingsBox(form, 5, 6, 70, 10);
  int y = 7;
  // The label is written on the current row and y moves on when the field is added, so each label
  // call must come before its field.
  auto label = [&form, &y](const char* text) { form.WriteAt(7, y, text); };
  label("Spool directory");
  FieldAddFileMgr(form, 28, y++, 45, SysCfg.SpoolDirectory, PathFieldCheck, false);
  FieldSetHelp(form, 0, Topic(95, 1));
  label("Spool mode");
  FieldAddToggles(form, 28, y++, SysCfg.SpoolMode, "uucp|uupc", 0);
  FieldSetHelp(form, 0, Topic(95, 2));
  label("System UUCP name");
  FieldAddOne(form, 28, y++, SysCfg.SystemUucpName, std::string(10, '$'));
  FieldSetHelp(form, 0, Topic(95, 3));
  label("World registered");
  FieldAddToggles(form, 28, y++, SysCfg.WorldRegistered, kNoYes, 0);
  FieldSetHelp(form, 0, Topic(95, 4));
  label("Maximum .DAT length");
  // Six positions let at most 999999 be typed, so of the two limits it is the lower one, 10000,
  // that matters for typed input.
  FieldAddCheckOne(form, 28, y++, datLength, "%%%%%%", [](FormWindow&, std::string& text) {
    SysCfg.MaximumDatLength = NumberInRange(text, 10000, 2147483647);
    return true;
  });
  FieldSetHelp(form, 0, Topic(95, 5));
  label("Maximum rmail length");
  // Five positions can hold 99999, which does not fit in 16 bits; the limit of 65535 keeps the
  // cast from cutting the number.
  FieldAddCheckOne(form, 28, y++, rmailLength, "%%%%%", [](FormWindow&, std::string& text) {
    SysCfg.MaximumRmailLength = static_cast<uint16_t>(NumberInRange(text, 0, 65535));
    return true;
  });
  FieldSetHelp(form, 0, Topic(95, 6));
  label("UUCP filenames");
  FieldAddToggles(form, 28, y++, SysCfg.UucpFilenames, "normal|no bitmask", 0);
  FieldSetHelp(form, 0, Topic(95, 7));
  label("Compression programs");
  FieldAddList(form, 28, y, dots, [](FormWindow&) { EditCompressionPrograms(); });
  FormRun(form);
  form.Close();
}

void EditNewsFixForwards() {
  ForwardListOps ops;
  ops.title = "NewsFix Forwarding Configuration";
  ops.help = Topic(84, 1);
  ops.emptyText = "<no newsfix forward configurations>";
  // The position of a record becomes the key of its line, by which edit and remove find the record
  // again.
  ops.fill = [](ListWindow& list) {
    NewsFixForwardRecord rec;
    int32_t position = FlexNone;
    for (bool ok = ReadFirstNewsFixForward(rec, position); ok; ok = ReadNextNewsFixForward(rec, position))
      list.AddLine(ForwardLine(rec), static_cast<uint16_t>(position), kListAddEnd);
  };
  // The record is created before the form opens. If writing the edited copy fails, the record
  // still exists, so it is read again and the new line shows what is stored rather than what was
  // typed.
  ops.insert = [](int32_t& at, std::string& line) {
    if (!NewNewsFixForward(at, Forward)) return false;
    EditNewsFixForward();
    if (!UpdateNewsFixForward(at, Forward)) ReReadNewsFixForward(at, Forward);
    line = ForwardLine(Forward);
    return true;
  };
  // Reads the record first, as Forward may still hold another one. On a failed read or write the
  // result is false and the line text is left alone.
  ops.edit = [](int32_t at, std::string& line) {
    if (!ReReadNewsFixForward(at, Forward)) return false;
    EditNewsFixForward();
    if (!UpdateNewsFixForward(at, Forward)) return false;
    line = ForwardLine(Forward);
    return true;
  };
  ops.remove = DeleteNewsFixForward;
  RunForwardList(ops);
}

void EditRfcSettings() {
  // Pads once for this form and the screens opened from it. The trimming after the form is its
  // counterpart, so a return added in between would leave padded strings in SysCfg.
  PadSystemConfigStrings();
  std::string crossPost = NumberText(SysCfg.CrossPostLimit, 3);
  static std::string dots = "...";
  FormWindow form;
  // Height 16 is fourteen rows of fields and the frame; another field needs a larger box.
  OpenSettingsBox(form, 3, 3, 74, 16);
  int y = 4;
  auto label = [&form, &y](const char* text) { form.WriteAt(5, y, text); };
  // Adds a field on the current row and steps to the next. The pattern has one "$" per character,
  // so length is also the most that can be typed.
  auto text = [&form, &y](std::string& data, int length, uint32_t help) {
    FieldAddOne(form, 24, y++, data, std::string(static_cast<size_t>(length), '$'));
    FieldSetHelp(form, 0, help);
  };
  label("Organization");
  FieldAddLongOne(form, 24, y++, 51, SysCfg.Organization, std::string(60, '$'));
  FieldSetHelp(form, 0, Topic(97, 1));
  label("Smart host");
  FieldAddList(form, 24, y++, SysCfg.SmartHost, [](FormWindow&) { PickSmartHost(); });
  FieldSetHelp(form, 0, Topic(97, 2));
  label("System domains");
  FieldAddList(form, 24, y++, dots, [](FormWindow&) { EditSystemDomains(); });
  label("Time zone");
  text(SysCfg.TimeZone, 25, Topic(97, 3));
  label("Undeliverable mail");
  FieldAddToggles(form, 24, y++, SysCfg.UndeliverableMail, "netmail|bounce|delete", 0);
  FieldSetHelp(form, 0, Topic(97, 4));
  label("Bounce small");
  FieldAddToggles(form, 24, y++, SysCfg.BounceSmall, kNoYes, 0);
  FieldSetHelp(form, 0, Topic(97, 5));
  label("Cross-post limit");
  FieldAddCheckOne(form, 24, y++, crossPost, "###", CheckCrossPostLimit);
  FieldSetHelp(form, 0, Topic(97, 6));
  label("Newsfix name");
  text(SysCfg.NewsfixName, 10, Topic(97, 7));
  label("Newsfix forwarding");
  FieldAddList(form, 24, y++, dots, [](FormWindow&) { EditNewsFixForwards(); });
  label("UUCP settings");
  FieldAddList(form, 24, y++, dots, [](FormWindow&) { EditUucpSettings(); });
  label("SMTP forward");
  text(SysCfg.SmtpForward, 50, Topic(97, 8));
  label("Address completion");
  // This toggle counts from 1, as its last argument says, while the others here count from 0. A
  // stored 0 or 3 has no caption and becomes 1, "add system domain", before the field is built.
  if (SysCfg.AddressCompletion < 1 || SysCfg.AddressCompletion > 2) SysCfg.AddressCompletion = 1;
  FieldAddToggles(form, 24, y++, SysCfg.AddressCompletion, "add system domain|search headers", 1);
  FieldSetHelp(form, 0, Topic(97, 9));
  label("Backbone");
  text(SysCfg.Backbone, 50, Topic(97, 10));
  label("RFC bad path");
  FieldAddFileMgr(form, 24, y, 51, SysCfg.RfcBadPath, PathFieldCheck, false);
  FieldSetHelp(form, 0, Topic(97, 11));
  FormRun(form);
  form.Close();
  TrimSystemConfigStrings();
}

}  // namespace crv

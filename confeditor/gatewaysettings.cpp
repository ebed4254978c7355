/*
 * Edits several groups of SysCfg settings in text-mode forms: the gateway, the message bases, the
 * administrator, and the defaults for new users and new areas. Toggles and paths are bound
 * directly to SysCfg members, while numbers, single characters and FTN addresses are edited as
 * text and converted in a field callback or after the form closes. No editor has a cancel path:
 * whatever the form holds when it closes is kept. SysCfg strings are padded to field width before
 * editing and trimmed afterwards, and a nested screen relies on its caller for that. Callbacks
 * address fields by number, counted from 1 in the order they were added, so inserting a field
 * shifts those numbers.
 */
#include <string>
#include <string_view>

#include "confeditor/settingscreens.h"
#include "confeditor/support.h"
#include "foundation/areaindex.h"
#include "foundation/filetools.h"
#include "foundation/ftnaddress.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "ui/desktop.h"
#include "ui/fieldeditor.h"
#include "ui/filemanager.h"
#include "ui/form.h"
#include "ui/picklist.h"
#include "ui/screen.h"

namespace crv {

namespace {

constexpr int kAkas = static_cast<int>(kAkaCount);
constexpr int kCopyHeaders = static_cast<int>(kCopyHeaderCount);

const char kNoYes[] = "no|yes";
const std::string kHeadingLine(3, '\xC4');  // single-frame horizontal line

// Text shown in the Gateway AKA field. It sits at namespace scope because PickGatewayAka receives
// no form or field, yet has to change what the open form displays.
std::string GatewayAkaText;

// AKA numbers count from 1, so number 1 reads Aka[0]. Zero or a number above kAkas gives "0"
// instead of indexing outside the array.
std::string AkaText(int n) {
  if (n < 1 || n > kAkas) return "0";
  return FtnAddressToText(SysCfg.Aka[static_cast<size_t>(n - 1)]);
}

// Converts field text back to a number. The text is trimmed first because the size fields are
// padded to 11 characters; text that does not parse gives 0.
int32_t StoredNumber(const std::string& text) {
  int32_t v = 0;
  return ParseNumberText(Trim(text), v) ? v : 0;
}

}  // namespace

// Turns any input into an acceptable width and always accepts the field, so the user is never held
// in it. Unparsable text becomes 72, values above 99 become 99, negative ones become 0, and 1 to
// 49 are raised to 50 with a message. Zero passes unchanged, so the stored value is either 0 or 50
// to 99: "30" ends as 50, "75" stays 75. The text is rewritten so that the form shows the value
// really stored.
bool CheckLineWrap(FormWindow&, std::string& text) {
  int32_t v = 0;
  if (!ParseNumberText(text, v)) v = 72;
  else if (v > 99) v = 99;
  else if (v < 0) v = 0;
  else if (v >= 1 && v <= 49) {
    ShowError("Minimum allowed value is 50");
    v = 50;
  }
  // The branches above leave v between 0 and 99, so the narrowing cast cannot lose anything.
  SysCfg.LineWrap = static_cast<uint8_t>(v);
  text = NumberText(v, 2);
  return true;
}

// Returns the character to store: a NUL is treated as a blank, and a character from the reserved
// set is reported and replaced. For example '@' comes back as '_', while '.' comes back as it is.
char CheckNameSeparator(char c, bool second) {
  static constexpr std::string_view kReserved = "<>()[]@!%,;:\\\"";
  if (c == '\0') c = ' ';
  const bool blankOk = !second;
  if ((c == ' ' && blankOk) || kReserved.find(c) == std::string_view::npos) return c;
  const std::string shown(1, c);
  ShowError2("'" + shown + (second ? "' is not valid for Name Separator 2" : "' is not a valid Name Separator"),
             "Changing to '_'");
  return '_';
}

// Opened from the Gateway AKA field while the settings form is still active. The SysCfg strings
// are therefore padded again on the way out, whether or not a choice was made. With no list to
// show, the stored AKA stays as it was.
void PickGatewayAka() {
  ListWindow list(3, 3, 39, ScreenRows - 4, 0, "Select the Gateway AKA", Topic(100, 0));
  if (FillAkaPicker(list, "Please define a system node number first")) {
    list.GotoKey(SysCfg.GatewayAka);
    uint16_t key = list.Run(ExitKeySet(), true);
    // KeyCode tells how the list was left, and only Enter counts as a choice. The range test also
    // protects the cast and the array lookup in AkaText.
    if (KeyCode == kKeyEnter && key >= 1 && key <= kAkas) {
      SysCfg.GatewayAka = static_cast<uint8_t>(key);
      // Number and displayed text are updated together, since the form shows only the text.
      GatewayAkaText = PadRight(48, AkaText(key));
    }
  }
  list.Clear();
  PadSystemConfigStrings();
}

// Builds the list line for header n, counted from 1. Modes 0 to 2 index kModes, in the same order
// as the "not|kludge|text" toggle in EditCopyHeader; a stored mode above 2 yields no mode text
// instead of reading past the table.
std::string FormatCopyHeaderLine(uint8_t n) {
  static const char* const kModes[] = {"Don't copy", "Copy as kludge", "Copy as plain text"};
  const size_t i = static_cast<size_t>(n - 1);
  const uint8_t mode = SysCfg.CopyWhereto[i];
  return SysCfg.HeaderName[i] + " " + (mode <= 2 ? kModes[mode] : "");
}

void EditCopyHeader(uint8_t n) {
  const size_t i = static_cast<size_t>(n - 1);
  // The name is padded to 15 characters to match the 15-character edit mask below.
  SysCfg.HeaderName[i] = PadRight(15, SysCfg.HeaderName[i]);
  FormWindow form;
  OpenSettingsBox(form, 20, 10, 32, 4);
  form.WriteAt(22, 11, "Header name");
  FieldAddOne(form, 35, 11, SysCfg.HeaderName[i], std::string(15, '$'));
  FieldSetHelp(form, 0, Topic(101, 1));
  form.WriteAt(22, 12, "Copy whereto");
  FieldAddToggles(form, 35, 12, SysCfg.CopyWhereto[i], "not|kludge|text", 0);
  FieldSetHelp(form, 0, Topic(101, 2));
  FormRun(form);
  form.Close();
}

void EditCopyHeaders() {
  ListWindow list(22, 3, 48, ScreenRows - 4, 0, "E-mail/news headers to copy netmail/echomail", Topic(101, 0));
  for (int n = 1; n <= kCopyHeaders; ++n)
    list.AddLine(FormatCopyHeaderLine(static_cast<uint8_t>(n)), static_cast<uint16_t>(n), kListAddEnd);
  for (;;) {
    uint16_t key = list.Run(ExitKeySet(), true);
    // Enter edits the selected header and returns to the list; leaving the list with another key
    // ends the loop.
    if (KeyCode != kKeyEnter) break;
    if (key >= 1 && key <= kCopyHeaders) {
      EditCopyHeader(static_cast<uint8_t>(key));
      // The list holds a copy of the text made before editing, so the line has to be built again
      // from SysCfg.
      list.SetText(key, FormatCopyHeaderLine(static_cast<uint8_t>(key)));
    }
  }
  list.Clear();
}

// Runs the gateway form. The separators, the line wrap and the AKA are edited through text copies,
// the other settings in place. Line wrap is written back by CheckLineWrap and the AKA by
// PickGatewayAka while the form runs; the separators are checked and stored only after it closes.
void EditGatewaySettings() {
  PadSystemConfigStrings();
  std::string separator(1, SysCfg.NameSeparator == '\0' ? ' ' : SysCfg.NameSeparator);
  std::string separator2(1, SysCfg.NameSeparator2 == '\0' ? ' ' : SysCfg.NameSeparator2);
  std::string lineWrap = NumberText(SysCfg.LineWrap, 2);
  GatewayAkaText = PadRight(48, AkaText(SysCfg.GatewayAka));
  static std::string dots = "...";
  const bool tall = ScreenRows > 25;
  FormWindow form;
  // The rows need 19 lines, 3 headings and 16 fields, plus 2 for the frame, which makes 21. On
  // screens taller than 25 rows, two blank lines are added between the sections, hence 23. A new
  // field must raise both heights.
  OpenSettingsBox(form, 3, 3, 75, tall ? 23 : 21);
  int y = 4;
  // The helpers share y by reference. A label leaves y alone so that its field lands on the same
  // row, and adding the field moves y down.
  auto heading = [&form, &y](const char* text) {
    form.WriteAt(28, y++, kHeadingLine + text + kHeadingLine);
  };
  auto label = [&form, &y](const char* text) { form.WriteAt(5, y, text); };
  auto toggles = [&form, &y](uint8_t& var, const char* choices, uint32_t help) {
    FieldAddToggles(form, 28, y++, var, choices, 0);
    FieldSetHelp(form, 0, help);
  };
  heading(" FTN to RFC ");
  label("Gateway AKA");
  FieldAddList(form, 28, y++, GatewayAkaText, [](FormWindow&) { PickGatewayAka(); });
  FieldSetHelp(form, 0, Topic(102, 1));
  label("Gateway user");
  FieldAddOne(form, 28, y++, SysCfg.GatewayUser, std::string(35, '$'));
  FieldSetHelp(form, 0, Topic(102, 2));
  label("Accept To:");
  toggles(SysCfg.AcceptTo, kNoYes, Topic(102, 3));
  label("Kill gated netmail");
  toggles(SysCfg.KillGatedNetmail, kNoYes, Topic(102, 4));
  label("Allow headers");
  toggles(SysCfg.AllowHeaders, kNoYes, Topic(102, 5));
  label("Transport limitation");
  toggles(SysCfg.TransportLimitation, "7bit|8bit", Topic(102, 6));
  // Six fields come before this one, so qpField is 7 and the line wrap field that follows is 8.
  // Line wrap can be edited only while the toggle is 0, "when needed". The line wrap field must
  // stay directly after this one for qpField + 1 to hit it.
  const int qpField = FieldCount(form) + 1;
  auto quoted = [qpField](FormWindow& f) { SetFieldsEnabled(f, qpField + 1, qpField + 1, SysCfg.QuotedPrintable == 0); };
  label("Quoted-printable");
  FieldAddTogglesCall(form, 28, y++, SysCfg.QuotedPrintable, "when needed|always", 0, quoted);
  FieldSetHelp(form, 0, Topic(102, 7));
  label("Line wrap");
  FieldAddCheckOne(form, 28, y++, lineWrap, "$$", CheckLineWrap);
  FieldSetHelp(form, 0, Topic(102, 8));
  if (tall) ++y;
  heading(" Both directions ");
  label("Small addresses");
  toggles(SysCfg.SmallAddresses, kNoYes, Topic(102, 9));
  label("Name separator");
  FieldAddOne(form, 28, y++, separator, "$");
  FieldSetHelp(form, 0, Topic(102, 10));
  if (tall) ++y;
  heading(" RFC to FTN ");
  label("FSC-35 kludges?");
  toggles(SysCfg.Fsc35Kludges, kNoYes, Topic(102, 11));
  label("FTN From:");
  toggles(SysCfg.FtnFrom, "e-mail address|full name", Topic(102, 12));
  label("Copy headers");
  FieldAddList(form, 28, y++, dots, [](FormWindow&) { EditCopyHeaders(); });
  FieldSetHelp(form, 0, Topic(102, 13));
  label("Message-ID to MSGID");
  toggles(SysCfg.MessageIdToMsgid, "no|include", Topic(102, 14));
  label("Organization to Origin");
  toggles(SysCfg.OrganizationToOrigin, "no|yes|override", Topic(102, 15));
  label("Name separator 2");
  FieldAddOne(form, 28, y, separator2, "$");
  FieldSetHelp(form, 0, Topic(102, 16));
  // The callback is tied to the toggle, so it is called once by hand to give the line wrap field
  // its right state before the form first runs.
  quoted(form);
  FormRun(form);
  form.Close();
  // An empty edit text counts as a blank, which also keeps separator[0] from being read on an
  // empty string.
  SysCfg.NameSeparator = CheckNameSeparator(separator.empty() ? ' ' : separator[0], false);
  SysCfg.NameSeparator2 = CheckNameSeparator(separator2.empty() ? ' ' : separator2[0], true);
  TrimSystemConfigStrings();
}

// Serves the three message base path fields in two ways: without check it opens a picker suited to
// the base type, with check it validates the path that was entered. The type is found from the
// field number, 2 for netmail and 7 for badmail, with any other number taken as dupemail. These
// numbers come from the field order in EditSystemMessageBases.
void BasePathField(std::string& path, bool check, uint8_t field) {
  const uint8_t type = field == 2 ? SysCfg.NetmailType : field == 7 ? SysCfg.BadmailType : SysCfg.DupemailType;
  if (!check) {
    BasePathPicker(type, path);
    return;
  }
  const size_t length = path.size();
  std::string p = Trim(path);
  // Type 1 is "msg" in all three toggles, and its path is treated as a directory name; the other
  // types skip this step. An empty path is not checked at all.
  if (type == 1) p = NormalizeDirName(p);
  if (!p.empty()) CheckPath(p, type != 1);
  // Pads the path back to the width it came in with, so the field keeps its size. The width is
  // capped at 255 before the cast: 300 would otherwise wrap to 44 and cut the path short.
  path = PadRight(static_cast<uint8_t>(std::min<size_t>(length, 255)), p);
}

// Opened from EditMessageBaseSettings, between its padding and trimming of the SysCfg strings, so
// it does neither itself. Types are stored in SysCfg as soon as they are toggled, which lets
// BasePathField see the new type while the form is open.
void EditSystemMessageBases() {
  FormWindow form;
  OpenSettingsBox(form, 6, 8, 72, 13);
  int y = 9;
  auto label = [&form, &y](const char* text) { form.WriteAt(8, y, text); };
  auto basePath = [&form, &y](std::string& data, uint32_t help) {
    FieldAddFileMgr2(form, 26, y++, 50, data, [](std::string& d, uint8_t mode, uint8_t field) {
      BasePathField(d, mode == kFileMgrAccepted, field);
    }, false);
    FieldSetHelp(form, 0, help);
  };
  // The literal numbers are field positions: 4 is the files path, 5 the Opus date format, 7 the
  // badmail path and 9 the dupemail path. Each depends on the toggle its callback is attached to;
  // the date format, for instance, is open only for netmail type 1, "msg".
  auto netmail = [](FormWindow& f) { SetFieldsEnabled(f, 5, 5, SysCfg.NetmailType == 1); };
  auto decode = [](FormWindow& f) { SetFieldsEnabled(f, 4, 4, SysCfg.DecodeFiles == 1); };
  auto badmail = [](FormWindow& f) { SetFieldsEnabled(f, 7, 7, SysCfg.BadmailType != 0); };
  auto dupemail = [](FormWindow& f) { SetFieldsEnabled(f, 9, 9, SysCfg.DupemailType != 0); };
  // Netmail has no "none" choice and its toggle starts at 1, so a stored value outside 1 to 3,
  // such as 0, is reset to 1 before the toggle is built.
  if (SysCfg.NetmailType < 1 || SysCfg.NetmailType > 3) SysCfg.NetmailType = 1;
  label("Netmail type");
  FieldAddTogglesCall(form, 26, y++, SysCfg.NetmailType, "msg|squish|jam", 1, netmail);
  FieldSetHelp(form, 0, Topic(98, 1));
  label("Netmail path");
  basePath(SysCfg.NetmailPath, Topic(98, 2));
  label("Decode files");
  FieldAddTogglesCall(form, 26, y++, SysCfg.DecodeFiles, "no|on import", 0, decode);
  FieldSetHelp(form, 0, Topic(98, 3));
  label("Files path");
  FieldAddFileMgr(form, 26, y++, 50, SysCfg.FilesPath, PathFieldCheck, false);
  FieldSetHelp(form, 0, Topic(98, 4));
  label("Opus date format");
  FieldAddToggles(form, 26, y++, SysCfg.OpusDateFormat, kNoYes, 0);
  FieldSetHelp(form, 0, Topic(98, 5));
  label("Badmail type");
  FieldAddTogglesCall(form, 26, y++, SysCfg.BadmailType, "none|msg|squish|jam", 0, badmail);
  FieldSetHelp(form, 0, Topic(98, 6));
  label("Badmail path");
  basePath(SysCfg.BadmailPath, Topic(98, 7));
  label("Dupemail type");
  FieldAddTogglesCall(form, 26, y++, SysCfg.DupemailType, "none|msg|squish|jam", 0, dupemail);
  FieldSetHelp(form, 0, Topic(98, 8));
  label("Dupemail path");
  basePath(SysCfg.DupemailPath, Topic(98, 9));
  // All four dependencies are applied once before the form runs, so that it opens in agreement
  // with the stored settings.
  netmail(form);
  decode(form);
  badmail(form);
  dupemail(form);
  FormRun(form);
  form.Close();
}

void EditMessageBaseSettings() {
  PadSystemConfigStrings();
  std::string sizeMsg = PadRight(11, std::to_string(SysCfg.MessageSizeMsg));
  std::string sizeSquish = PadRight(11, std::to_string(SysCfg.MessageSizeSquish));
  std::string sizeJam = PadRight(11, std::to_string(SysCfg.MessageSizeJam));
  static std::string dots = "...";
  FormWindow form;
  OpenSettingsBox(form, 3, 3, 72, 11);
  int y = 4;
  auto label = [&form, &y](const char* text) { form.WriteAt(5, y, text); };
  auto size = [&form, &y](std::string& text) {
    // This check works on the text alone. The number reaches SysCfg through StoredNumber after the
    // form closes, so the three strings must live until then.
    FieldAddCheckOne(form, 26, y++, text, std::string(11, '%'), [](FormWindow&, std::string& t) {
      NumberInRange(t, 5000, 2147483647);
      return true;
    });
    FieldSetHelp(form, 0, Topic(99, 4));
  };
  label("System message bases");
  FieldAddList(form, 26, y++, dots, [](FormWindow&) { EditSystemMessageBases(); });
  label("Auto link");
  FieldAddToggles(form, 26, y++, SysCfg.AutoLink, kNoYes, 0);
  FieldSetHelp(form, 0, Topic(99, 1));
  label("Strip SEEN-BY");
  FieldAddToggles(form, 26, y++, SysCfg.StripSeenBy, kNoYes, 0);
  FieldSetHelp(form, 0, Topic(99, 2));
  label("Replace tear");
  FieldAddToggles(form, 26, y++, SysCfg.ReplaceTear, kNoYes, 0);
  FieldSetHelp(form, 0, Topic(99, 3));
  label("Message size *.MSG");
  size(sizeMsg);
  label("Message size Squish");
  size(sizeSquish);
  label("Message size JAM");
  size(sizeJam);
  FormRun(form);
  form.Close();
  SysCfg.MessageSizeMsg = StoredNumber(sizeMsg);
  SysCfg.MessageSizeSquish = StoredNumber(sizeSquish);
  SysCfg.MessageSizeJam = StoredNumber(sizeJam);
  TrimSystemConfigStrings();
}

void EditAdministratorSettings() {
  PadSystemConfigStrings();
  std::string address = PadRight(48, FtnAddressToText(SysCfg.AdminFtnAddress));
  FormWindow form;
  OpenSettingsBox(form, 20, 4, 55, 15);
  form.WriteAt(22, 5, "Administrator Settings");
  form.WriteAt(22, 17, "(more to come in future releases)");
  // Opens only the fields that fit the address type: for 0 everything after field 1 is off, for 1
  // the e-mail address (field 4) is off, and otherwise the FTN name and address (2 and 3) are off.
  // The range ends at FieldCount, so options added at the end of the form follow along without a
  // change here.
  auto addressType = [](FormWindow& f) {
    const int last = FieldCount(f);
    switch (SysCfg.AdminAddressType) {
      case 0: SetFieldsEnabled(f, 2, last, false); break;
      case 1:
        SetFieldsEnabled(f, 2, last, true);
        SetFieldsEnabled(f, 4, 4, false);
        break;
      default:
        SetFieldsEnabled(f, 2, 3, false);
        SetFieldsEnabled(f, 4, last, true);
        break;
    }
  };
  form.WriteAt(22, 7, "Address type");
  FieldAddTogglesCall(form, 37, 7, SysCfg.AdminAddressType, "disable|netmail|e-mail", 0, addressType);
  FieldSetHelp(form, 0, Topic(83, 1));
  form.WriteAt(22, 9, "FTN username");
  FieldAddOne(form, 37, 9, SysCfg.AdminFtnUsername, std::string(35, '$'));
  FieldSetHelp(form, 0, Topic(83, 2));
  form.WriteAt(22, 10, "FTN address");
  FieldAddLongOne(form, 37, 10, 36, address, std::string(48, '$'));
  FieldSetHelp(form, 0, Topic(83, 3));
  form.WriteAt(22, 12, "E-mail address");
  FieldAddLongOne(form, 37, 12, 36, SysCfg.AdminEmailAddress, std::string(255, '$'));
  FieldSetHelp(form, 0, Topic(83, 4));
  form.WriteAt(22, 14, "Send copy of part added to log?");
  FieldAddToggles(form, 55, 14, SysCfg.SendCopyOfPartAddedToLog, kNoYes, 0);
  FieldSetHelp(form, 0, Topic(83, 5));
  form.WriteAt(22, 15, "CC: of AreaFix Forward Requests?");
  FieldAddToggles(form, 55, 15, SysCfg.CcOfAreaFixForwardRequests, kNoYes, 0);
  FieldSetHelp(form, 0, Topic(83, 6));
  addressType(form);
  FormRun(form);
  form.Close();
  FtnAddress a;
  // Text that does not parse as an FTN address leaves the previous administrator address in place.
  if (TextToFtnAddress(Trim(address), a)) SysCfg.AdminFtnAddress = a;
  TrimSystemConfigStrings();
}

void EditNewUserDefaults() {
  PadSystemConfigStrings();
  // Static, so the callbacks below can update the displayed text without capturing it. They keep
  // their content between calls and are therefore filled again from SysCfg every time the form is
  // opened.
  static std::string ftnGroups, uucpGroups;
  ftnGroups = PadRight(45, GroupSetToText(SysCfg.FtnUserGroups, 45));
  uucpGroups = PadRight(45, GroupSetToText(SysCfg.UucpBagUserGroups, 45));
  std::string pkt = NumberText(SysCfg.MaxPktLength, 8);
  std::string arc = NumberText(SysCfg.MaxArcLength, 8);
  std::string mailGrade(1, SysCfg.MailGrade == '\0' ? ' ' : SysCfg.MailGrade);
  std::string newsGrade(1, SysCfg.NewsGrade == '\0' ? ' ' : SysCfg.NewsGrade);
  FormWindow form;
  OpenSettingsBox(form, 3, 3, 75, 13);
  int y = 4;
  auto label = [&form, &y](const char* text) { form.WriteAt(5, y, text); };
  auto toggles = [&form, &y](uint8_t& var, const char* choices, uint32_t help) {
    FieldAddToggles(form, 28, y++, var, choices, 0);
    FieldSetHelp(form, 0, help);
  };
  // The callback stores the number in SysCfg whenever the field is checked, so nothing has to be
  // copied back after the form. It outlives this helper call, which works because value refers to
  // a SysCfg member and not to a local.
  auto length = [&form, &y](std::string& text, int32_t& value, uint32_t help) {
    FieldAddCheckOne(form, 28, y++, text, "%%%%%%%%", [&value](FormWindow&, std::string& t) {
      value = NumberInRange(t, 50000, 2147483647);
      return true;
    });
    FieldSetHelp(form, 0, help);
  };
  label("Notify");
  toggles(SysCfg.Notify, kNoYes, Topic(103, 1));
  label("FTN user groups");
  FieldAddEdit(form, 28, y++, ftnGroups, [](std::string&) {
    PickGroupSet(SysCfg.FtnUserGroups, "Default groups for new FTN style users", "No groups", Topic(105, 0),
                 Topic(106, 0));
    // PickGroupSet edits the set itself; the text shown in the field has to be rebuilt from it.
    ftnGroups = PadRight(45, GroupSetToText(SysCfg.FtnUserGroups, 45));
  });
  FieldSetHelp(form, 0, Topic(103, 2));
  label("Compression");
  toggles(SysCfg.Compression, kArchiverChoices, Topic(103, 3));
  label("Send format");
  toggles(SysCfg.SendFormat, "normal|hold|crash|direct|mailtunnel|seat", Topic(103, 4));
  label("Max. PKT length");
  length(pkt, SysCfg.MaxPktLength, Topic(103, 5));
  label("Max. ARC length");
  length(arc, SysCfg.MaxArcLength, Topic(103, 6));
  label("UUCP/BAG user groups");
  FieldAddEdit(form, 28, y++, uucpGroups, [](std::string&) {
    PickGroupSet(SysCfg.UucpBagUserGroups, "Default groups for new UUCP/BAG style users", "No groups",
                 Topic(105, 0), Topic(106, 0));
    uucpGroups = PadRight(45, GroupSetToText(SysCfg.UucpBagUserGroups, 45));
  });
  FieldSetHelp(form, 0, Topic(103, 7));
  label("UUCP Compression");
  toggles(SysCfg.UucpCompression, "none|compress|gzip", Topic(103, 8));
  label("Add batch header");
  toggles(SysCfg.AddBatchHeader, kNoYes, Topic(103, 9));
  label("Mail grade");
  FieldAddOne(form, 28, y++, mailGrade, "@");
  FieldSetHelp(form, 0, Topic(103, 10));
  label("News grade");
  FieldAddOne(form, 28, y, newsGrade, "@");
  FieldSetHelp(form, 0, Topic(103, 10));
  FormRun(form);
  form.Close();
  SysCfg.MailGrade = mailGrade.empty() ? ' ' : mailGrade[0];
  SysCfg.NewsGrade = newsGrade.empty() ? ' ' : newsGrade[0];
  TrimSystemConfigStrings();
}

// Touches a single SysCfg string, so it pads and trims just that one instead of the whole
// configuration. Both numbers are stored by their callbacks while the form runs.
void EditNewAreaDefaults() {
  SysCfg.DefaultNewPath = PadRight(79, SysCfg.DefaultNewPath);
  std::string number = NumberText(SysCfg.DefaultNumber, 5);
  std::string days = NumberText(SysCfg.DefaultDays, 5);
  FormWindow form;
  OpenSettingsBox(form, 6, 7, 72, 6);
  form.WriteAt(8, 8, "Msg base type");
  FieldAddToggles(form, 26, 8, SysCfg.MsgBaseType, "pass-through|msg|squish|jam", 0);
  FieldSetHelp(form, 0, Topic(104, 1));
  form.WriteAt(8, 9, "Default number");
  FieldAddCheckOne(form, 26, 9, number, "%%%%%", [](FormWindow&, std::string& t) {
    // The upper limit 32767 is the largest int16_t value, matching what the cast can hold.
    SysCfg.DefaultNumber = static_cast<int16_t>(NumberInRange(t, 250, 32767));
    return true;
  });
  FieldSetHelp(form, 0, Topic(104, 2));
  form.WriteAt(8, 10, "Default days");
  FieldAddCheckOne(form, 26, 10, days, "%%%%%", [](FormWindow&, std::string& t) {
    SysCfg.DefaultDays = static_cast<int16_t>(NumberInRange(t, 10, 32767));
    return true;
  });
  FieldSetHelp(form, 0, Topic(104, 3));
  form.WriteAt(8, 11, "Default new path");
  FieldAddFileMgr(form, 26, 11, 50, SysCfg.DefaultNewPath, PathFieldCheck, false);
  FieldSetHelp(form, 0, Topic(104, 4));
  FormRun(form);
  form.Close();
  SysCfg.DefaultNewPath = Trim(SysCfg.DefaultNewPath);
}

}  // namespace crv

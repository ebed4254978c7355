/*
 * Runs the system configuration menu and several of its screens, which edit the global SysCfg in
 * place. Toggles and path fields work directly on its members, while small numbers are edited as
 * text copies that a check function corrects and stores back as a byte. String members are padded
 * to field width before a form uses them and trimmed afterwards; the global settings screen does
 * this for itself and for the swap screen opened from it. SystemConfigMenu sends each choice to
 * its screen and, on Esc, asks about saving if SysCfg has changed.
 */
#include "confeditor/sysconfigmenu.h"

#include <algorithm>
#include <array>

#include "confeditor/colours.h"
#include "confeditor/flexrecords.h"
#include "confeditor/settingscreens.h"
#include "confeditor/support.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "ui/desktop.h"
#include "ui/fieldeditor.h"
#include "ui/filemanager.h"
#include "ui/form.h"
#include "ui/menu.h"
#include "ui/screen.h"

namespace crv {

namespace {


const char kNoYes[] = "no|yes";

// The number of a field text for a byte of the record: what the checks below turn it into.
bool NumberOf(const std::string& text, int32_t& value) { return ParseNumberText(text, value); }

// F3 on a file field of these screens: a directory chosen gets the program's file name.
void FilePickerWithName(std::string& path, const char* fileName) {
  std::string p = FileManager(Trim(path), "", "*.*");
  // The empty test guards back(), which must not be called on an empty string. A result that
  // doesn't end in "/" is taken as a complete file name.
  if (!p.empty() && p.back() == '/') p += fileName;
  path = PadRight(79, p);
}

}  // namespace

void ShowNotAvailable(std::string_view what) {
  MessageBox box(std::string(what) + " is not available in this build", kPalMessage, true);
}

// Text that is no number gives 8, "0" or "-3" gives 1, and "250" shows the error box and gives
// 200. The result therefore fits the byte in SysCfg, and the field is rewritten to show what was
// stored. It returns true in every case because the value has been corrected by then.
bool CheckMaxFilesOpen(FormWindow&, std::string& text) {
  int32_t v = 0;
  if (!NumberOf(text, v)) v = 8;
  else if (v <= 0) v = 1;  // 0 and below: the lowest the field allows
  else if (v > 200) {
    ShowError("Maximum allowed value is 200");
    v = 200;
  }
  SysCfg.MaxFilesOpen = static_cast<uint8_t>(v);
  text = NumberText(v, 3);
  return true;
}

bool CheckSwapFileSize(FormWindow&, std::string& text) {
  int32_t v = 0;
  // 0 counts as no entry and gives 2, but a negative number goes on to the clamp and gives 1.
  // Values above 99 become 99 without a message, which keeps the text within two digits.
  if (!NumberOf(text, v) || v == 0) v = 2;
  v = std::clamp<int32_t>(v, 1, 99);
  SysCfg.SwapFileSize = static_cast<uint8_t>(v);
  text = NumberText(v, 2);
  return true;
}

bool CheckMinimumDiskFree(FormWindow&, std::string& text) {
  int32_t v = 0;
  // Here 0 is a valid value, so unreadable text and negative numbers both end as 0.
  if (!NumberOf(text, v)) v = 0;
  v = std::clamp<int32_t>(v, 0, 99);
  SysCfg.MinimumDiskFree = static_cast<uint8_t>(v);
  text = NumberText(v, 2);
  return true;
}

// Walking the alphabet rather than the text sorts the letters, drops duplicates and ignores
// everything else: "d1Cc" becomes "CD". Adding 32 gives the lower-case letter in ASCII. SysCfg
// isn't written here because the field is added on SysCfg.DrivesToCheck itself.
bool CheckDrivesToCheck(FormWindow&, std::string& text) {
  std::string letters;
  for (char c = 'A'; c <= 'Z'; ++c)
    if (text.find(c) != std::string::npos || text.find(static_cast<char>(c + 32)) != std::string::npos) letters += c;
  text = PadRight(26, letters);
  return true;
}

void EditAdvancedSettings() {
  // Only this value needs a text copy; CheckMaxFilesOpen stores it, so nothing is copied back
  // after FormRun.
  std::string maxFiles = NumberText(SysCfg.MaxFilesOpen, 3);
  FormWindow form;
  OpenSettingsBox(form, 6, 14, 28, 5);
  form.WriteAt(8, 15, "Max. files open");
  FieldAddCheckOne(form, 26, 15, maxFiles, "%%%", CheckMaxFilesOpen);
  FieldSetHelp(form, 0, Topic(80, 1));
  form.WriteAt(8, 16, "Cache .TDB files");
  FieldAddToggles(form, 26, 16, SysCfg.CacheTdbFiles, kNoYes, 0);
  FieldSetHelp(form, 0, Topic(80, 2));
  form.WriteAt(8, 17, "Time slicing");
  FieldAddToggles(form, 26, 17, SysCfg.TimeSlicing, kNoYes, 0);
  FieldSetHelp(form, 0, Topic(80, 3));
  FormRun(form);
  form.Close();
}

// Doesn't pad SwapFilePath itself: it relies on EditGlobalSettings having padded the strings
// before opening it. A new caller must do the same.
void EditSwapSettings() {
  // The byte can hold up to 255, but the field has room for two digits only.
  if (SysCfg.SwapFileSize > 99) SysCfg.SwapFileSize = 99;
  std::string size = NumberText(SysCfg.SwapFileSize, 2);
  FormWindow form;
  OpenSettingsBox(form, 8, 13, 64, 5);
  // Fields 2 and 3, the path and the size, are open only while the swap file is in use. The toggle
  // gets this as its callback, and the call before FormRun sets the state for the value already
  // stored.
  auto useSwap = [](FormWindow& f) { SetFieldsEnabled(f, 2, 3, SysCfg.UseSwapFile != 0); };
  form.WriteAt(10, 14, "Use swap file?");
  FieldAddTogglesCall(form, 28, 14, SysCfg.UseSwapFile, kNoYes, 0, useSwap);
  FieldSetHelp(form, 0, Topic(81, 1));
  form.WriteAt(10, 15, "Swap file path");
  FieldAddFileMgr(form, 28, 15, 42, SysCfg.SwapFilePath, [](std::string& data, uint8_t mode) {
    if (mode == kFileMgrPick) FilePickerWithName(data, "crvlink.swp");
  }, false);
  FieldSetHelp(form, 0, Topic(81, 2));
  form.WriteAt(10, 16, "Swap file size");
  FieldAddCheckOne(form, 28, 16, size, "##", CheckSwapFileSize);
  FieldSetHelp(form, 0, Topic(81, 3));
  useSwap(form);
  FormRun(form);
  form.Close();
}

void EditLogSettings() {
  // The position ties everything together: label i belongs to LogSwitches[i], row 6 + i and help
  // field 2 + i. Reordering the labels alone would make them name the wrong switches. The 17 rows
  // run from 6 to 22, just inside the frame, whose last row is 23.
  static const char* const kLabels[17] = {
      "Tossing .X and .D files",   "Extracting Fido archives",  "Tossing Fido .PKT files",
      "Address translation F->U",  "New newsgroup names check", "Incomplete .X address fix",
      "Copied headers F->U",       "Illegal copy headers",      "Area/newsfix processing",
      "Applied mapping statements", "Importing of netmail",     "Read-only denied postings",
      "Each message from a .PKT",  "Created UUCP jobs",         "Created SMTP jobs",
      "Exported messages",         "Article newsgroups"};
  FormWindow form;
  OpenSettingsBox(form, 25, 3, 37, 21);
  // Debug on means every switch is on: they are shown greyed out then.
  auto debug = [](FormWindow& f) { SetFieldsEnabled(f, 2, 30, SysCfg.Debug == 0); };
  form.WriteAt(27, 4, "Debug (=all to YES)");
  FieldAddTogglesCall(form, 54, 4, SysCfg.Debug, kNoYes, 0, debug);
  FieldSetHelp(form, 0, Topic(82, 1));
  for (int i = 0; i < 17; ++i) {
    form.WriteAt(27, 6 + i, kLabels[i]);
    FieldAddToggles(form, 54, 6 + i, SysCfg.LogSwitches[static_cast<size_t>(i)], kNoYes, 0);
    FieldSetHelp(form, 0, Topic(82, static_cast<uint32_t>(2 + i)));
  }
  debug(form);
  FormRun(form);
  form.Close();
}

void EditGlobalSettings() {
  // Must come before the fields are added, and the matching trim after the form is closed. The
  // sub-screens run inside FormRun, so they find the strings still padded.
  PadSystemConfigStrings();
  std::string diskFree = NumberText(SysCfg.MinimumDiskFree, 2);
  static std::string dots = "...";
  FormWindow form;
  OpenSettingsBox(form, 3, 3, 75, 14);
  int y = 4;
  // Captures y by reference, so each label lands on the row y has reached by then. The rows run
  // from 4 to 15 and fill the box, whose frame takes rows 3 and 16; another row needs a taller
  // box.
  auto label = [&form, &y](const char* text) { form.WriteAt(5, y, text); };
  label("Sysop name");
  FieldAddOne(form, 24, y, SysCfg.SysopName, std::string(50, '$'));
  FieldSetHelp(form, 0, Topic(78, 1));
  ++y;
  label("System path");
  FieldAddFileMgr(form, 24, y, 52, SysCfg.SystemPath, PathFieldCheck, false);
  FieldSetHelp(form, 0, Topic(78, 2));
  ++y;
  label("Log file path");
  FieldAddFileMgr(form, 24, y, 52, SysCfg.LogFilePath, [](std::string& data, uint8_t mode) {
    if (mode == kFileMgrPick) FilePickerWithName(data, "crvlink.log");
  }, false);
  FieldSetHelp(form, 0, Topic(78, 3));
  ++y;
  label("Oversized path");
  FieldAddFileMgr(form, 24, y, 52, SysCfg.OversizedPath, PathFieldCheck, false);
  FieldSetHelp(form, 0, Topic(78, 4));
  ++y;
  label("Dupe checking");
  FieldAddToggles(form, 24, y, SysCfg.DupeChecking, kNoYes, 0);
  FieldSetHelp(form, 0, Topic(78, 5));
  ++y;
  label("Minimum disk free");
  form.WriteAt(27, y, "Mb");
  FieldAddCheckOne(form, 24, y, diskFree, "$$", CheckMinimumDiskFree);
  FieldSetHelp(form, 0, Topic(78, 6));
  ++y;
  label("Drives to check");
  FieldAddCheckOne(form, 24, y, SysCfg.DrivesToCheck, std::string(26, '@'), CheckDrivesToCheck);
  FieldSetHelp(form, 0, Topic(78, 7));
  ++y;
  label("Log file settings");
  // The field takes the current row, and y moves on afterwards for the next label.
  AddSubScreenField(form, 24, y++, EditLogSettings);
  label("Swap file settings");
  AddSubScreenField(form, 24, y++, EditSwapSettings);
  label("Advanced settings");
  AddSubScreenField(form, 24, y++, EditAdvancedSettings);
  label("Empty tear-line");
  FieldAddToggles(form, 24, y, SysCfg.EmptyTearLine, kNoYes, 0);
  FieldSetHelp(form, 0, Topic(78, 8));
  ++y;
  label("Colors");
  FieldAddList(form, 24, y, dots, [](FormWindow&) { EditColors(); });
  FormRun(form);
  form.Close();
  TrimSystemConfigStrings();
}

void SystemConfigMenu() {
  static const char* const kItems[] = {"Global settings",        "FTN settings",           "RFC settings",
                                       "Gateway settings",       "Message base settings",  "Administrator settings",
                                       "New user defaults",      "New area defaults",      "Archivers settings"};
  MenuWindow menu(3, 3, "System configuration Menu");
  menu.SetHelpTopic(Topic(22, 0));
  for (const char* item : kItems) menu.AddItem(item);
  menu.Show();
  for (;;) {
    uint8_t r = menu.Run();
    if (r == kKeyEsc) {
      // Without changes Esc leaves at once. Otherwise Yes saves and leaves, No leaves without
      // saving, and any other answer, such as Esc, returns to the menu with the edits still in
      // SysCfg.
      if (!SystemConfigChanged()) break;
      MenuWindow ask(6, ScreenRows - 10, "Save changes?");
      ask.SetHelpTopic(Topic(23, 0));
      ask.AddItem("Yes");
      ask.AddItem("No");
      ask.Show();
      uint8_t answer = ask.Run();
      if (answer == kAnswerYes) {
        SaveSystemConfig();
        break;
      }
      if (answer == kAnswerNo) break;
      continue;
    }
    // Results other than Esc are offset by kMenuResult; taking it off gives the item's number,
    // counted from 1 in the order of kItems.
    int item = r - kMenuResult;
    if (item == 1) {
      EditGlobalSettings();
    } else if (item == 9) {
      // The archivers screen gets its strings padded here and trimmed after it, whereas
      // EditGlobalSettings does both itself.
      PadSystemConfigStrings();
      EditArchiversSettings();
      TrimSystemConfigStrings();
    } else if (item >= 2 && item <= 8) {
      // Entries follow menu items 2 to 8, so item 2 calls kScreens[0] and item 8 calls
      // kScreens[6]. A new menu item in between means changing kItems, this table and the range
      // test together.
      static void (*const kScreens[])() = {EditFtnSettings,           EditRfcSettings,     EditGatewaySettings,
                                           EditMessageBaseSettings,   EditAdministratorSettings,
                                           EditNewUserDefaults,       EditNewAreaDefaults};
      kScreens[item - 2]();
    }
  }
  menu.Close();
  // Every way out of the loop passes here, so the strings are trimmed whichever screen ran last.
  TrimSystemConfigStrings();
}

}  // namespace crv

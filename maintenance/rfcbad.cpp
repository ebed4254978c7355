/*
 * Lets the user browse the .TXT files of one configured directory, read them and remove them. The
 * directory is read once into a list. The key of a chosen row leads back to its file name, and the
 * viewer's result decides whether that row goes too. KeyCode, set outside this code, tells how a
 * run of the list ended.
 */
#include "maintenance/rfcbad.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "foundation/filetools.h"
#include "foundation/log.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "platform/files.h"
#include "ui/desktop.h"
#include "ui/menu.h"
#include "ui/picklist.h"
#include "ui/screen.h"

namespace crv {

namespace {

// Has to lie at or above kListFirstFixedKey, because that is how RfcBadManager tells the
// placeholder row from a file.
constexpr uint16_t kNoFilesKey = 65530;

bool IsDumpName(const std::string& name) {
  return name.size() > 4 && EqualNoCase(std::string_view(name).substr(name.size() - 4), ".TXT");
}

}  // namespace

bool ViewRfcBadFile(const std::string& fileName) {
  FILE* in = std::fopen(fileName.c_str(), "rb");
  if (in == nullptr) {
    ShowError("Failed to open " + fileName + " (error " + std::to_string(IoErrorCode(errno)) + ")");
    return false;
  }
  ListWindow list(2, 3, 76, ScreenRows - 4, 0, "Contents of RFC bad file " + fileName, 0xC0000);
  char* raw = nullptr;
  size_t cap = 0;
  ssize_t got;
  uint16_t key = 0;
  while ((got = ::getline(&raw, &cap, in)) >= 0) {
    std::string line(raw, static_cast<size_t>(got));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::string shown;
    // The cut to 255 characters comes before tabs are widened, so a line of nothing but tabs can
    // still give 1020 characters.
    for (char c : line.substr(0, 255)) {
      if (c == '\t') {
        shown += "    ";
      } else {
        shown += c;
      }
    }
    // Keys handed to the list stay below kListFirstFixedKey; a line whose counter reaches it goes
    // in under the last ordinary key instead of being left out.
    list.AddLine(shown, ++key < kListFirstFixedKey ? key : static_cast<uint16_t>(kListFirstFixedKey - 1), kListAddEnd);
  }
  std::free(raw);
  std::fclose(in);
  list.Run(ExitKeySet(), true);

  MenuWindow ask(30, 10, "Delete this file?");
  ask.AddItem("No, keep it");
  ask.AddItem("Yes, delete it");
  ask.SetHelpTopic(0xD0000);
  ask.Show();
  const uint8_t answer = ask.Run();
  ask.Close();
  bool deleted = false;
  if (answer == 0x83) {
    if (::unlink(fileName.c_str()) == 0) {
      deleted = true;
    } else {
      ShowError("Error deleting " + fileName + " (error " + std::to_string(IoErrorCode(errno)) + ")");
    }
  }
  list.Clear();
  return deleted;
}

void RfcBadManager() {
  const std::string trimmed = Trim(SysCfg.RfcBadPath);
  if (trimmed.empty()) {
    ShowError("RFC bad path is not defined");
    return;
  }
  // The file names are appended to this without a separator, so the normalised form has to end in
  // one.
  SysCfg.RfcBadPath = NormalizeDirName(trimmed);
  const std::string dir = SysCfg.RfcBadPath;
  ListWindow list(2, 3, 75, ScreenRows - 4, 0, "Contents of the RFC bad directory", 0xB0000);
  std::vector<std::string> names;
  platform::ListDirectory(dir, names);
  uint16_t key = 0;
  for (const std::string& name : names) {
    struct stat st;
    if (!IsDumpName(name) || ::stat((dir + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Stops before a file could get a key that the Enter check below takes for the placeholder.
    if (key + 1 >= kListFirstFixedKey) break;
    list.AddLine(name, ++key, kListAddByText);
  }
  if (key == 0) list.AddLine("No files found", kNoFilesKey, kListAddEnd);
  for (;;) {
    const uint16_t chosen = list.Run(ExitKeySet(), true);
    if (KeyCode == kKeyEsc) break;
    // The placeholder stands for no file.
    if (KeyCode != kKeyEnter || chosen >= kListFirstFixedKey) continue;
    // False means kept, not readable or not deletable; in each case the row stays.
    if (!ViewRfcBadFile(dir + list.GetText(chosen))) continue;
    list.DeleteItem(chosen);
    if (list.ItemCount() == 0) list.AddLine("No files found", kNoFilesKey, kListAddEnd);
  }
  list.Clear();
}

}  // namespace crv

/*
 * Turns a text list of user names into a binary index of name hashes. BuildBbsUsersIndex goes
 * through the list twice: the first pass looks at up to ten non-empty lines to decide whether the
 * list carries user ids, the second makes one fixed-size record from each non-empty line. The
 * records gather in memory and the index file is replaced in a single step at the end, so an
 * earlier failure leaves it untouched. AskUserListFile supplies the name when the menu run has
 * none.
 */
#include "maintenance/bbsusersindex.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "foundation/filetools.h"
#include "foundation/indexreaders.h"
#include "foundation/log.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "platform/files.h"
#include "ui/desktop.h"
#include "ui/filemanager.h"
#include "ui/fieldeditor.h"
#include "ui/form.h"
#include "ui/screen.h"

namespace crv {

namespace {

constexpr size_t kDetectLines = 10;
constexpr size_t kFileFieldLength = 79;

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Reads the next non-empty line (without its line end); false at the end of the file.
bool NextLine(FILE* in, std::string& line, char*& raw, size_t& cap) {
  ssize_t got;
  // getline allocates and grows raw, so one buffer serves both passes and the caller frees it. A
  // read error ends the loop just like the end of the file; the caller tells them apart with
  // ferror.
  while ((got = ::getline(&raw, &cap, in)) >= 0) {
    size_t len = static_cast<size_t>(got);
    while (len > 0 && (raw[len - 1] == '\n' || raw[len - 1] == '\r')) --len;
    if (len == 0) continue;
    line.assign(raw, len);
    return true;
  }
  return false;
}

void Failed(bool fromCommandLine, const std::string& text) {
  if (!fromCommandLine && DesktopShown()) ShowError(text);
}

}  // namespace

bool IsUserIdLine(const std::string& line) {
  // The size test comes first so that line[8] exists, and it asks for at least one character of
  // name: "0000002A N" passes, "0000002A " does not.
  if (line.size() < 10 || line[8] != ' ') return false;
  for (size_t i = 0; i < 8; ++i)
    if (!IsHexDigit(line[i])) return false;
  return true;
}

void BrowseUserListFile(std::string& field) {
  field = PadRight(static_cast<uint8_t>(kFileFieldLength), FileManager(Trim(field), "", "*.*"));
}

bool AskUserListFile(std::string& fileName) {
  std::string field = PadRight(static_cast<uint8_t>(kFileFieldLength), fileName);
  bool accepted = false;
  for (;;) {
    FormWindow form;
    form.Open(5, 8, 65, 5, DefaultShadow);
    form.Frame(kFrameDouble, form.X, form.Y, form.Width, form.Height);
    form.WriteAt(7, 10, "Filename:");
    FieldAddFileMgr(form, 17, 10, 51, field, [](std::string& data, uint8_t mode) {
      if (mode == kFileMgrPick) BrowseUserListFile(data);
    }, false);
    FieldSetHelp(form, 0, 0x70000);
    FormRun(form);
    accepted = KeyCode != kKeyEsc;
    form.Close();
    // An accepted but blank field brings the form up again; Esc leaves the loop with fileName
    // unchanged.
    if (!accepted || !Trim(field).empty()) break;
  }
  if (!accepted) return false;
  fileName = ExpandPath(Trim(field));
  return true;
}

bool BuildBbsUsersIndex(bool fromCommandLine, std::string fileName) {
  // An empty name from the command line is not asked for; it goes on to fopen and ends as an open
  // error.
  if (fileName.empty() && !fromCommandLine) {
    if (!AskUserListFile(fileName)) return true;
  }
  const std::string path = SysCfg.SystemPath + kBbsUsersFileName;
  WriteLog(4, "Rebuilding " + path);
  FILE* in = std::fopen(fileName.c_str(), "rb");
  if (in == nullptr) {
    const uint8_t code = IoErrorCode(errno);
    WriteLogIoError(code, "Error opening " + fileName);
    Failed(fromCommandLine, "Error opening " + fileName + " (error " + std::to_string(code) + ")");
    return false;
  }
  WriteLogCont("Reading from " + fileName);

  char* raw = nullptr;
  size_t cap = 0;
  std::string line;
  bool withIds = true;
  size_t seen = 0;
  while (seen < kDetectLines && NextLine(in, line, raw, cap)) {
    ++seen;
    // One line without an id among these makes the whole list plain names; a shorter list is
    // judged by the lines it has.
    if (!IsUserIdLine(line)) {
      withIds = false;
      break;
    }
  }
  if (seen == 0) withIds = false;
  if (withIds) WriteLogCont("Detected format with User IDs");

  std::string index;
  size_t count = 0;
  // Besides going back to the start, fseek clears the end-of-file state a short list leaves
  // behind, but not the error state, so ferror below still sees a failure of the first pass.
  bool readError = std::fseek(in, 0, SEEK_SET) != 0;
  while (!readError && NextLine(in, line, raw, cap)) {
    BbsUserIndexRecord record;
    std::string name = line;
    if (withIds && IsUserIdLine(line)) {
      // "0000002A Night Owl" gives id 42 and the name "Night Owl"; a second blank would stay in
      // the name.
      record.UserId = static_cast<uint32_t>(std::strtoul(line.substr(0, 8).c_str(), nullptr, 16));
      name = line.substr(9);
    } else if (withIds) {
      WriteLog(2, "No user ID in " + line + ", the whole line taken as the name");
    }
    record.NameHash = BbsUsers_NameHash(name);
    uint8_t bytes[kBbsUserIndexRecordSize];
    PutBbsUserIndexRecord(bytes, record);
    index.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
    ++count;
  }
  std::free(raw);
  if (std::ferror(in) != 0) readError = true;
  // Saved here because fclose may change errno.
  const int err = errno;
  std::fclose(in);
  if (readError) {
    const uint8_t code = IoErrorCode(err);
    WriteLogIoError(code, "Error reading " + fileName);
    Failed(fromCommandLine, "Error reading " + fileName + " (error " + std::to_string(code) + ")");
    return false;
  }
  const int rc = platform::ReplaceFileAtomically(path, index);
  if (rc != 0) {
    const uint8_t code = IoErrorCode(rc);
    WriteLogIoError(code, "Error creating " + path);
    Failed(fromCommandLine, "Error creating " + path + " (error " + std::to_string(code) + ")");
    return false;
  }
  WriteLog(6, "Done. Added " + std::to_string(count) + " users");
  return true;
}

}  // namespace crv

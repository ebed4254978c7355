/*
 * Expands @NAME@ macros in lines of text and adds text files, expanded this way, to the message
 * body. FillMacroValues empties the shared value table and fills it from the global Msg, the clock
 * and SysCfg, so the message must be in place before the call. It leaves PASSWORD, DAYSLEFT and
 * LISTNAME empty, and those have to be set with SetMacroValue afterwards. ReplaceMacros only reads
 * the table, and AddTextFileWithMacros sends each line of a file through it.
 */
#include "foundation/textmacros.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "foundation/ftnaddress.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "foundation/version.h"
#include "platform/clock.h"

namespace crv {

namespace {

// The position of a name is its macro number and the index into gValues, so a change of order here
// needs the same change in the macro numbers.
constexpr const char* kMacroNames[kMacroCount] = {
    "FIRSTUSERNAME", "LASTUSERNAME", "USERNAME", "SUBJECT", "PASSWORD", "DATE",
    "TIME",          "FROMADDRESS",  "TOADDRESS", "TOUSERNAME", "SYSOP", "SYSOPFIRST",
    "AREANAME",      "PID",          "VERSION", "WEEKDAY", "DAYSLEFT", "LISTNAME"};
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kWeekdays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};

std::array<std::string, kMacroCount> gValues;
RfcFromToFtnName gFtnNameTranslator = nullptr;

// The value of a whole header line: the text after the colon and its one blank.
std::string HeaderValue(const std::string& line) {
  // The first colon ends the header name, so colons in the value stay. "From: Jane" gives "Jane";
  // a line without a colon is returned whole.
  size_t colon = line.find(':');
  if (colon == std::string::npos) return line;
  size_t start = colon + 1;
  if (start < line.size() && line[start] == ' ') ++start;
  return line.substr(start);
}

std::string FtnNameOfRfcSender(const std::string& fromLine) {
  if (gFtnNameTranslator) return gFtnNameTranslator(fromLine);
  return HeaderValue(fromLine);
}

// The txts file of a bare name; operators may have written it in any case.
std::string TxtsPath(std::string_view name) {
  std::string dir = SysCfg.SystemPath + "txts/";
  std::string wanted = LoCaseStr(name);
  std::string path = dir + wanted;
  // The lower-case name is tried first, which saves reading the directory in the usual case.
  if (access(path.c_str(), F_OK) == 0) return path;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (EqualNoCase(e->d_name, wanted)) {
        path = dir + e->d_name;
        break;
      }
    }
    closedir(d);
  }
  // With no match the lower-case path is returned, and the caller's open then fails as for any
  // missing file.
  return path;
}

}  // namespace

std::string GetFirstName(std::string_view name) {
  size_t blank = name.find(' ');
  return std::string(blank == std::string_view::npos ? name : name.substr(0, blank));
}

std::string GetLastName(std::string_view name) {
  size_t blank = name.find(' ');
  // The leading blank stays: "Jane Doe" gives " Doe", so first and last name put side by side make
  // the full name again.
  return blank == std::string_view::npos ? std::string() : std::string(name.substr(blank));
}

void SetMacroValue(uint8_t number, std::string_view value) {
  if (number < kMacroCount) gValues[number] = CutShort(std::string(value), kMacroValueMax);
}

std::string GetMacroValue(uint8_t number) { return number < kMacroCount ? gValues[number] : std::string(); }

void SetMacroFtnNameTranslator(RfcFromToFtnName translator) { gFtnNameTranslator = translator; }

void FillMacroValues(bool rfcForm) {
  for (auto& v : gValues) v.clear();
  const MsgRecord& m = Msg;
  std::string userName = rfcForm ? FtnNameOfRfcSender(m.FromUser_U) : m.FromUser_F;
  SetMacroValue(MacroUserName, userName);
  SetMacroValue(MacroFirstUserName, GetFirstName(GetMacroValue(MacroUserName)));
  SetMacroValue(MacroLastUserName, GetLastName(GetMacroValue(MacroUserName)));
  SetMacroValue(MacroSubject, rfcForm ? m.Subj_U : m.Subj_F);

  std::tm now = platform::LocalNow();
  SetMacroValue(MacroDate, std::to_string(now.tm_mday) + " " + kMonths[now.tm_mon % 12] + " " +
                               std::to_string(now.tm_year + 1900));
  // The hour is not padded but the minutes are, as in 9:05.
  SetMacroValue(MacroTime, std::to_string(now.tm_hour) + ":" + PadLeftZero(2, std::to_string(now.tm_min)));
  SetMacroValue(MacroWeekday, kWeekdays[now.tm_wday % 7]);

  SetMacroValue(MacroFromAddress, rfcForm ? m.FromUser_U : FtnAddressToText(m.FromAddr_F));
  SetMacroValue(MacroToAddress, rfcForm ? "?" : "** ERROR **");
  if (m.FirstDest == nullptr) {
    SetMacroValue(MacroToUserName, "??");
  } else {
    SetMacroValue(MacroToUserName, rfcForm ? m.FirstDest->RfcAddress : m.FirstDest->Name);
  }
  SetMacroValue(MacroSysop, SysCfg.SysopName);
  SetMacroValue(MacroSysopFirst, GetFirstName(SysCfg.SysopName));
  if (rfcForm) {
    std::string groups = m.Newsgroups_U;
    // A carriage return left at the end would otherwise land in the middle of the line that uses
    // the macro.
    if (!groups.empty() && groups.back() == '\r') groups.pop_back();
    SetMacroValue(MacroAreaName, m.Ready_U == ReadyU_Mail ? std::string("E-mail") : groups);
  } else {
    bool netmail = m.Ready_F == ReadyF_ScannedNet || m.Ready_F == ReadyF_Netmail;
    SetMacroValue(MacroAreaName, netmail ? std::string("Netmail") : m.Area_F);
  }
  SetMacroValue(MacroPid, kProductName);
  std::string version = kVersion;
  // Keeps the text up to the first blank; without a blank the whole version is taken.
  SetMacroValue(MacroVersion, version.substr(0, version.find(' ')));
}

std::string ReplaceMacros(std::string_view text) {
  std::string line = CutShort(std::string(text));
  size_t pos = line.find('@');
  while (pos != std::string::npos) {
    size_t end = line.find('@', pos + 1);
    if (end == std::string::npos) break;
    std::string word = line.substr(pos + 1, end - pos - 1);
    int match = -1;
    for (int i = 0; i < kMacroCount && match < 0; ++i) {
      if (EqualNoCase(word, kMacroNames[i])) match = i;
    }
    if (match < 0) {
      // In "a@b @DATE@" the word "b " is no macro, so its closing "@" is tried as an opener and
      // DATE is found.
      pos = line.find('@', pos + 1);  // this "@" stays; the next one may open a macro
      continue;
    }
    const std::string& value = gValues[match];
    line = CutShort(line.substr(0, pos) + value + line.substr(end + 1));
    // The search goes on behind the inserted value, so an "@" in an address is not taken for a
    // macro and a value naming its own macro can't loop forever. If the cut left the line shorter
    // than that, the search finds nothing and ends.
    pos = line.find('@', pos + value.size());
  }
  return line;
}

bool AddTextFileWithMacros(std::string_view name) {
  std::string path = name.find('/') == std::string_view::npos ? TxtsPath(name) : std::string(name);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is no error worth logging; the false result tells the caller. Other failures
    // are logged.
    if (errno != ENOENT && errno != ENOTDIR) WriteLogIoError(IoErrorCode(errno), "Error opening " + path);
    return false;
  }
  std::string data;
  char buf[8192];
  for (;;) {
    // The whole file is read before a line is added, so a read error leaves the message body
    // unchanged.
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      WriteLogIoError(IoErrorCode(errno), "Error opening " + path);
      close(fd);
      return false;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);

  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    // A last line without a newline is still added, while a newline at the very end adds no empty
    // line.
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    MsgsAddLine(LineBody, ReplaceMacros(CutShort(line)));
    start = end + 1;
  }
  if (SysCfg.Debug) WriteLog(6, "Added " + path + " to message body");
  return true;
}

}  // namespace crv

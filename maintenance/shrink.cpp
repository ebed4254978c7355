/*
 * Drops the old beginning of a dated text file by copying the rest to a temporary file and
 * renaming that over the original. One routine, Shrink, does this for both files; a ShrinkKind
 * gives it the date parser, the temporary name and the messages. The parsers turn a line's date
 * into a day number through CivilDay, so ages are compared by plain subtraction. ShrinkWindow
 * shows progress when the desktop is up. HistoryDays and SysCfg must be set before either entry
 * point is called.
 */
#include "maintenance/shrink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "foundation/log.h"
#include "foundation/stats.h"
#include "foundation/systemconfig.h"
#include "maintenance/utilmain.h"
#include "platform/clock.h"
#include "ui/desktop.h"
#include "ui/screen.h"
#include "ui/textwindow.h"

namespace crv {

namespace {

constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Checks nothing itself: callers pass text that AllDigits accepted, at most four digits long, so
// the sum cannot overflow.
int Number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

bool AllDigits(std::string_view s) {
  for (char c : s)
    if (!IsDigit(c)) return false;
  return !s.empty();
}

std::string WithoutLineEnd(const std::string& line) {
  std::string s = line;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// What differs between the two files.
struct ShrinkKind {
  // False marks an undated line. Such a line is dropped while no recent date has been seen and
  // copied afterwards.
  bool (*dayOf)(const std::string& line, int64_t& day);
  std::string (*shownDate)(const std::string& line);
  // Joined to the directory of the file itself, so that the final rename stays within one
  // directory.
  const char* tempName;
  const char* openError;     // "Error opening logfile "
  const char* tempError;     // "Cannot create temporary logfile CRVLOG.$$$ (error "
  const char* renameError;   // "Cannot rename temporary logfile (error "
  const char* nothingToDo;   // "Shrinking the logfile (nothing to do)"
  const char* shrunk;        // "Shrunk the logfile to "
};

std::string LogShownDate(const std::string& line) {
  std::string s = WithoutLineEnd(line);
  return s.size() >= 15 ? s.substr(s.size() - 15) : s;
}

// Needs at least eight characters, which holds because Shrink calls it only for a line that
// StatsLineDay accepted. "20240229120000" gives "2024-02-29".
std::string StatsShownDate(const std::string& line) {
  return line.substr(0, 4) + "-" + line.substr(4, 2) + "-" + line.substr(6, 2);
}

const ShrinkKind kLogKind = {LogLineDay,
                             LogShownDate,
                             "CRVLOG.$$$",
                             "Error opening logfile ",
                             "Cannot create temporary logfile CRVLOG.$$$ (error ",
                             "Cannot rename temporary logfile (error ",
                             "Shrinking the logfile (nothing to do)",
                             "Shrunk the logfile to "};
const ShrinkKind kStatsKind = {StatsLineDay,
                               StatsShownDate,
                               "CRVSTA.$$$",
                               "Error opening statistics file ",
                               "Cannot create temporary logfile CRVSTA.$$$ (error ",
                               "Cannot rename temporary file (error ",
                               "Shrinking the statistics file (nothing to do)",
                               "Shrunk the statistics file to "};

// Its lifetime is that of one Shrink call: the destructor runs on every return, so the last status
// stays readable until a key is pressed. From the command line, or without a desktop, nothing
// waits and Error stays silent. The wait_ initialiser reads show_, so show_ has to be declared
// first.
class ShrinkWindow {
 public:
  explicit ShrinkWindow(bool fromCommandLine) : show_(DesktopShown()), wait_(!fromCommandLine && show_) {
    if (!show_) return;
    win_.Open(20, 7, 40, 5, DefaultShadow);
    win_.Frame(kFrameSingle, 20, 7, 40, 5);
    win_.WriteAt(22, 8, "History keep:");
    win_.WriteAt(22, 9, "Keeping from:");
    win_.WriteAt(22, 10, "Status:");
    win_.WriteAt(36, 8, std::to_string(HistoryDays) + " days");
    Status("Searching...");
    PushKeyLine();
    ShowKeyLine(" Please wait...");
  }
  ~ShrinkWindow() {
    if (!show_) return;
    if (wait_) {
      ShowKeyLine(" Press ^any key to continue...");
      WaitKey();
    }
    PopKeyLine();
    win_.Close();
  }
  void Status(const std::string& text) {
    if (show_) win_.WriteAt(36, 10, text);
  }
  void KeepingFrom(const std::string& text) {
    if (show_) win_.WriteAt(36, 9, text.substr(0, 22));
  }
  // Failures are shown only to a user who started the work from the menu.
  void Error(const std::string& text) {
    if (wait_) ShowError(text);
  }

 private:
  bool show_;
  bool wait_;
  TextWindow win_;
};

std::string DirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

int64_t Today() {
  const std::tm tm = platform::LocalNow();
  int64_t day = 0;
  CivilDay(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, day);
  return day;
}

// Reads the file once in one of two states. Until found is set, lines are dropped and changed
// records that; from the first recent line on, everything is copied without looking at dates. The
// original is replaced only if reading, writing and syncing all succeeded.
bool Shrink(const ShrinkKind& kind, const std::string& file, bool fromCommandLine) {
  // The log may be the very file being replaced. A handle left open across the rename would go on
  // writing to the old, unlinked file.
  CloseLogFile();
  ShrinkWindow window(fromCommandLine);
  FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) {
    window.Error(kind.openError + file + " (error " + std::to_string(IoErrorCode(errno)) + ")");
    return false;
  }
  // A line of exactly this day is kept. With 10 history days on 3 March 2024 the oldest kept day
  // is 22 February.
  const int64_t oldest = Today() - HistoryDays;
  char* buf = nullptr;
  size_t cap = 0;
  ssize_t n;
  bool changed = false;
  bool found = false;
  FILE* out = nullptr;
  const std::string temp = DirOf(file) + kind.tempName;
  bool ok = true;
  while ((n = ::getline(&buf, &cap, in)) > 0) {
    const std::string line(buf, static_cast<size_t>(n));
    if (!found) {
      int64_t day = 0;
      if (!kind.dayOf(line, day) || day < oldest) {
        changed = true;
        continue;
      }
      found = true;
      window.KeepingFrom(kind.shownDate(line));
      if (!changed) break;  // nothing before it to drop
      (void)::unlink(temp.c_str());
      // The x mode refuses an existing file, hence the unlink of a leftover just before.
      out = std::fopen(temp.c_str(), "wbx");
      if (out == nullptr) {
        window.Error(kind.tempError + std::to_string(IoErrorCode(errno)) + ")");
        ok = false;
        break;
      }
      window.Status("Copying...  ");
    }
    // out is open whenever this is reached: the step that sets found either opened it or left the
    // loop. A failed write does not end the loop, but clearing ok prevents the rename.
    if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) ok = false;
  }
  // getline gives -1 both at the end and on an error, so the stream is asked before it is closed.
  // Without this a half-read file could replace the whole one.
  const bool readFailed = std::ferror(in) != 0;
  std::free(buf);
  std::fclose(in);
  if (readFailed) ok = false;
  if (found && !changed) {
    window.Status("Done (nothing changed)");
    WriteLog(6, kind.nothingToDo);
    return true;
  }
  // Without a recent line the file is either empty already or entirely old. In the second case an
  // empty temporary file is made, and the rename below leaves an empty file behind.
  if (!found && ok) {
    if (!changed) {  // an empty file
      window.Status("Done (nothing changed)");
      WriteLog(6, kind.nothingToDo);
      return true;
    }
    (void)::unlink(temp.c_str());
    out = std::fopen(temp.c_str(), "wbx");
    if (out == nullptr) {
      window.Error(kind.tempError + std::to_string(IoErrorCode(errno)) + ")");
      return false;
    }
  }
  if (out == nullptr) return false;
  // The data must be on disk before the rename, or a crash could leave the new name with
  // incomplete contents.
  if (std::fflush(out) != 0 || ::fsync(::fileno(out)) != 0) ok = false;
  if (std::fclose(out) != 0) ok = false;
  if (!ok) {
    WriteLogIoError(IoErrorCode(errno), "Error writing " + temp);
    (void)::unlink(temp.c_str());
    return false;
  }
  // The copy replaces the file in one step.
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    // Saved first, because showing the error may change errno before the log line needs it.
    const int err = errno;
    window.Error(kind.renameError + std::to_string(IoErrorCode(err)) + ")");
    WriteLogIoError(IoErrorCode(err), "Error renaming " + temp + " to " + file);
    (void)::unlink(temp.c_str());
    return false;
  }
  // Padded to the twelve characters of "Searching..." and "Copying...  ", so nothing of the
  // earlier text remains.
  window.Status("Done        ");
  // Logged only after the rename; written earlier, this line would go into the old log and vanish
  // with it.
  WriteLog(6, kind.shrunk + std::to_string(HistoryDays) + " history days");
  CloseLogFile();
  return true;
}

}  // namespace

bool CivilDay(int year, int month, int day, int64_t& result) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes kDays. On false, result is left untouched.
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > last) return false;
  // Days from civil (proleptic Gregorian).
  const int64_t y = month <= 2 ? year - 1 : year;
  // Division truncates toward zero, so the shift by 399 makes negative years round down to their
  // own 400-year era.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Years are counted from March, which puts the leap day at the very end: March is 0 and February
  // 11. The next line then gives the days before a month, such as 155 / 5 = 31 for April.
  const int64_t mp = (month + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 2024-02-29: y is 2023, era 5, yoe 23, doy 365 and doe 8765, so the result is 730485 + 8765
  // - 719468 = 19782.
  result = era * 146097 + doe - 719468;
  return true;
}

bool LogLineDay(const std::string& raw, int64_t& day) {
  // "... Starting <program> v<version> on Www DD Mon YYYY"
  const std::string line = WithoutLineEnd(raw);
  // Fifteen characters of date plus the four of " on " are the least a dated line can have; the
  // fixed offsets below rely on this.
  if (line.size() < 19) return false;
  const std::string_view date = std::string_view(line).substr(line.size() - 15);
  const std::string_view head = std::string_view(line).substr(0, line.size() - 15);
  // Both marks are required so that a message merely ending in a date is not taken for a run
  // start. The weekday is not compared with the date.
  if (head.size() < 4 || head.substr(head.size() - 4) != " on " || head.find("Starting ") == std::string::npos)
    return false;
  if (date[3] != ' ' || date[6] != ' ' || date[10] != ' ') return false;
  if (!AllDigits(date.substr(4, 2)) || !AllDigits(date.substr(11, 4))) return false;
  int month = 0;
  for (int m = 0; m < 12; ++m)
    if (date.substr(7, 3) == kMonthNames[m]) month = m + 1;
  if (month == 0) return false;
  return CivilDay(Number(date.substr(11, 4)), month, Number(date.substr(4, 2)), day);
}

// Only the first eight characters count; the time of day after them is neither checked nor needed.
bool StatsLineDay(const std::string& line, int64_t& day) {
  if (line.size() < 8) return false;
  const std::string_view stamp = std::string_view(line).substr(0, 8);
  if (!AllDigits(stamp)) return false;
  return CivilDay(Number(stamp.substr(0, 4)), Number(stamp.substr(4, 2)), Number(stamp.substr(6, 2)), day);
}

bool ShrinkLogFile(bool fromCommandLine) {
  return Shrink(kLogKind, SysCfg.LogFilePath, fromCommandLine);
}

bool ShrinkStatisticsFile(bool fromCommandLine) {
  return Shrink(kStatsKind, Stats_FileName(SysCfg.LogFilePath), fromCommandLine);
}

}  // namespace crv

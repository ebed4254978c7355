/*
 * Gives the program its path, name, lock and process helpers on top of the platform layer. The two
 * functions that hand out unique names create the file through Reserve, so finding a name free and
 * taking it are one step. An errno other than EEXIST ends their search with a log line and an
 * empty string. ExecProgram resolves the command, runs the registered hook, flushes log and
 * statistics, and then starts the program. Its outcome stays in ExecResult and ExecSignal until
 * the next run overwrites them.
 */
#include "foundation/filetools.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/stats.h"
#include "foundation/shortstring.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/locks.h"
#include "platform/console.h"
#include "platform/process.h"
#include "ui/screen.h"
#include "ui/textwindow.h"

namespace crv {
namespace {

// Position of the dot that starts the extension of the last component, or npos.
size_t ExtensionDot(std::string_view path) {
  size_t slash = path.find_last_of('/');
  size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory: in "/in.d/noext" the dot is at 3 and the
  // last component starts at 6, so there is no extension.
  if (dot == std::string_view::npos || dot < start) return std::string_view::npos;
  return dot;
}

// Tries of the numbered-name reservation before it gives up.
constexpr int kMaxNumberedTries = 1000;

// Set by HandleLimit_Raise even when the limit could not be changed, so a failed attempt is not
// repeated until the flag is cleared.
bool g_handleLimitRaised = false;

std::string WithSlash(std::string_view dir) {
  std::string d(dir);
  if (!d.empty() && d.back() != '/') d.push_back('/');
  return d;
}

// Creates Path empty with O_EXCL; 0 or errno.
int Reserve(const std::string& path) {
  int fd = -1;
  int rc = platform::CreateExclusive(path, fd);
  if (rc == 0) ::close(fd);
  return rc;
}

char Base36Digit(int v) { return static_cast<char>(v < 10 ? '0' + v : 'A' + (v - 10)); }

bool InvalidNameChar(unsigned char c) {
  if (c < 32 || c >= 127) return true;
  switch (c) {
    case ' ': case '"': case '*': case '+': case ',': case ':': case ';': case '<': case '=':
    case '>': case '?': case '[': case ']': case '|':
      return true;
    default:
      return false;
  }
}

// The code ends up in the high byte of ExecResult, so it must fit eight bits: ENOENT gives 2 and
// later 0x0200, EACCES gives 5 and later 0x0500.
uint8_t ExecStartCode(int err) {
  switch (err) {
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EACCES: case EPERM: return 5;
    case ENOEXEC: return 193;
    default: return IoErrorCode(err);
  }
}

}  // namespace

uint16_t ExecResult = 0;
int ExecSignal = 0;

std::string ExpandPath(std::string_view s) { return platform::AbsolutePath(s); }

std::string NormalizeDirName(std::string_view s) {
  std::string t;
  for (char c : Trim(s))
    if (c != ' ') t.push_back(c);
  if (t.empty()) return t;
  if (t.back() != '/') t.push_back('/');
  return CutShort(ExpandPath(t));
}

std::string PathToDir(std::string_view s) {
  if (s.empty()) return std::string();
  if (s.back() == '/') return std::string(s);
  size_t slash = s.find_last_of('/');
  std::string_view last = slash == std::string_view::npos ? s : s.substr(slash + 1);
  // The text alone decides, without a look at the disk. A directory with a dot in its name
  // therefore needs its trailing slash to be kept whole: "/mail/in.d" is cut to "/mail/".
  bool isDir = last.find('.') == std::string_view::npos && s.back() != '.' && last != "..";
  if (isDir) return std::string(s) + "/";
  return slash == std::string_view::npos ? std::string() : std::string(s.substr(0, slash + 1));
}

std::string ChangeFileExt(std::string_view path, std::string_view newExt) {
  size_t dot = ExtensionDot(path);
  std::string r(dot == std::string_view::npos ? path : path.substr(0, dot));
  r.append(newExt);
  return r;
}

bool FileExists(std::string_view name) {
  if (name.empty()) return false;
  struct stat st {};
  return ::stat(std::string(name).c_str(), &st) == 0;
}

int MakeDirTree(std::string_view path) {
  int err = platform::MakeDirTree(path);
  return err == 0 ? 0 : IoErrorCode(err);
}

// "C:\x\Report.final.txt" is cut to "Report.final.txt", split into "Report_final" and ".txt", and
// ends as "report~0.txt". The "~0" is a fixed mark and no counter, so different long names can
// give the same result.
std::string MakeValid83Name(std::string_view name) {
  size_t sep = name.find_last_of("/\\");
  std::string n(sep == std::string_view::npos ? name : name.substr(sep + 1));
  bool changed = false;
  for (char& c : n) {
    if (InvalidNameChar(static_cast<unsigned char>(c))) {
      c = '_';
      changed = true;
    }
  }
  std::string base = n, ext;
  size_t dot = n.find_last_of('.');
  if (dot != std::string::npos) {
    base = n.substr(0, dot);
    std::string e = n.substr(dot + 1);
    if (e.size() > 3) {
      e.resize(3);
      changed = true;
    }
    ext = "." + e;
  }
  for (char& c : base) {
    if (c == '.') {
      c = '_';
      changed = true;
    }
  }
  if (base.size() > 8 || changed) base = base.substr(0, 6) + "~0";
  return LoCaseStr(base + ext);
}

std::string MakeUniqueFileName(std::string_view dir, std::string_view name) {
  const std::string d = WithSlash(dir);
  const std::string n(name);
  int rc = Reserve(d + n);
  if (rc == 0) return d + n;
  if (rc != EEXIST) {
    WriteLogIoError(IoErrorCode(rc), "Cannot create " + d + n);
    return std::string();
  }
  std::string base, ext;
  int counter = 0;
  // Twelve is eight plus a dot plus three. Below, the name is taken apart and put together again,
  // and formOk stays true only if nothing was lost, which weeds out a stem over eight characters.
  bool formOk = n.size() <= 12;
  if (formOk) {
    size_t marker = n.find("-0.");
    size_t dot = n.find('.');
    // A name that already carries the first counter, such as "pic-0.gif", is split into "pic" and
    // ".gif" and goes on at 1, because "pic-0.gif" itself has just been found taken.
    if (marker != std::string::npos) {
      base = n.substr(0, std::min<size_t>(marker, 8));
      size_t edot = n.find('.');
      ext = n.substr(edot, 4);
      formOk = n == base + "-0" + ext;
      counter = 1;
    } else {
      base = n.substr(0, std::min<size_t>(dot == std::string::npos ? n.size() : dot, 8));
      if (dot != std::string::npos) ext = n.substr(dot, 4);
      formOk = n == base + ext;
    }
  }
  if (formOk) {
    // 1295 is the last two-digit value, 35 * 36 + 35. The low digit comes first: 35 gives
    // "pic-Z.gif", 36 gives "pic-01.gif" and 37 gives "pic-11.gif". From 36 on the stem is cut to
    // five characters instead of six, so that it stays within eight with the longer suffix.
    for (; counter <= 1295; ++counter) {
      std::string candidate = base.substr(0, counter >= 36 ? 5 : 6) + "-" + Base36Digit(counter % 36);
      if (counter >= 36) candidate += Base36Digit(counter / 36);
      candidate += ext;
      rc = Reserve(d + candidate);
      if (rc == 0) return d + candidate;
      if (rc != EEXIST) {
        WriteLogIoError(IoErrorCode(rc), "Cannot create " + d + candidate);
        return std::string();
      }
    }
  }
  WriteLog(1, "Cannot find a free file name for " + d + n);
  return std::string();
}

std::string GetUniqueFileName(std::string_view dir, std::string_view ext) {
  const std::string d = NormalizeDirName(dir);
  // Extensions are compared in upper case, so "12.txt" also counts when a number for ".TXT" is
  // sought.
  const std::string upExt = UpCaseStr(ext);
  std::vector<std::string> names;
  platform::ListDirectory(d, names);
  uint64_t highest = 0;
  for (const auto& name : names) {
    std::string up = UpCaseStr(name);
    if (up.size() < upExt.size() || up.compare(up.size() - upExt.size(), upExt.size(), upExt) != 0) continue;
    size_t end = upExt.empty() ? std::string::npos : up.find(upExt);
    if (end == std::string::npos) end = up.find('.');
    std::string digits = name.substr(0, end);
    // At most nine digits are accepted, so stoull can neither overflow nor throw.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    uint64_t v = std::stoull(digits);
    if (v > highest) highest = v;
  }
  // The listing may be out of date by now; a number taken in the meantime gives EEXIST and the
  // next one is tried.
  for (int i = 1; i <= kMaxNumberedTries; ++i) {
    std::string candidate = d + PadLeftZero(8, std::to_string(highest + static_cast<uint64_t>(i))) + std::string(ext);
    int rc = Reserve(candidate);
    if (rc == 0) return candidate;
    if (rc == EEXIST) continue;
    if (rc == ENOENT || rc == ENOTDIR) {
      WriteLog(1, "Failed to create unique filename: directory does not exist!");
      WriteLogCont(candidate);
    } else {
      WriteLogIoError(IoErrorCode(rc), "Failed to create unique filename " + candidate);
    }
    return std::string();
  }
  WriteLog(1, "Failed to create unique filename in " + d);
  return std::string();
}

bool RenameWithCounter(const std::string& oldName, std::string& newName) {
  int rc = platform::RenameNoReplace(oldName, newName);
  if (rc == 0) return true;
  std::string name = newName;
  // The digits overwrite the end of the name and keep its length: "x.err" is tried as "x.er0" to
  // "x.er9" and then as "x.e10" to "x.e99". An error other than EEXIST ends the loop, and newName
  // changes only on success.
  for (int n = 0; n <= 99 && rc == EEXIST; ++n) {
    std::string digits = std::to_string(n);
    if (name.size() < digits.size()) return false;
    name.replace(name.size() - digits.size(), digits.size(), digits);
    rc = platform::RenameNoReplace(oldName, name);
    if (rc == 0) {
      newName = name;
      return true;
    }
  }
  return false;
}

bool LockFileByte(int fd) { return platform::LockRange(fd, 1, 1, true, 10); }
bool UnlockFileByte(int fd) { return platform::UnlockRange(fd, 1, 1); }

// The scheduler shares the processor anyway; a yield now and then is all a long job owes.
void GiveTimeSlice() {
  // Starting at -1000 lets the first call yield at once. After that, calls at 0, 30 and 60 ms
  // yield at 0 and 60. A clock reading below the last one yields too and starts the interval
  // afresh.
  static int64_t lastMs = -1000;
  const int64_t now = platform::MonotonicMs();
  if (now - lastMs < 50 && now >= lastMs) return;
  lastMs = now;
  platform::SleepMs(0);
}
void TimeSlice_Enable() {}

void HandleLimit_Raise() {
  if (g_handleLimitRaised) return;
  struct rlimit rl {};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < 100) {
    // setrlimit refuses a soft limit above the hard one, so a hard limit of 80 gives 80 and not
    // 100.
    rl.rlim_cur = rl.rlim_max < 100 ? rl.rlim_max : 100;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  g_handleLimitRaised = true;
}

void HandleLimit_Reset() { g_handleLimitRaised = false; }

void HandleLimit_Init() {
  g_handleLimitRaised = false;
  HandleLimit_Raise();
}

bool FileHandleAvailable() {
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

namespace {
void (*g_beforeExternalProgram)() = nullptr;
}  // namespace

void SetBeforeExternalProgram(void (*before)()) { g_beforeExternalProgram = before; }

void ExecProgram(std::string_view prog, const std::vector<std::string>& args, std::string_view title,
                 const std::string& workDir, int64_t fileSizeLimit) {
  std::vector<std::string> argv = platform::SplitCommand(prog);
  if (!argv.empty()) {
    // A program that is not found keeps its plain name, so the failure shows up when it is started
    // and is reported like other start errors.
    std::string found = platform::FindInPath(argv[0]);
    if (!found.empty()) argv[0] = found;
  }
  // These are appended after the split and are not split themselves, so a file name with blanks
  // stays one argument.
  for (const auto& a : args) argv.push_back(platform::FileArgument(a));
  std::string command;
  for (const auto& a : argv) command += (command.empty() ? "" : " ") + a;
  // The logged form: the program, a blank, then the parameters (even when there are none).
  std::string logged = argv.empty() ? std::string(" ") : (argv.size() == 1 ? argv[0] + " " : command);

  // Full-screen mode: the program's screen in the exit-screen colour over the saved desktop. Its own
  // output would garble the cells the console keeps, so it goes to /dev/null there.
  const bool displayOff = Quiet || NoFullScreen;
  TextWindow window;
  uint8_t savedColor = CurrentColor;
  if (!displayOff) {
    window.Open(1, 1, ScreenCols, ScreenRows, false);
    SetColor(kPalExitScreen);
    window.FillArea(0, 1, ScreenCols, ScreenRows - 1, ' ');
    window.WriteAt(1, 3, title);
    window.WriteAt(1, 5, "Executing " + logged);
    platform::SetCursorPos(1, 7);
    platform::ConsoleFlush();
  }

  WriteLog(3, "Executing \"" + logged + "\"");
  // The program may read the log or the bases: what is held goes out first.
  if (g_beforeExternalProgram) g_beforeExternalProgram();
  // Comes after the hook, so that lines the hook logs are written out too.
  FlushLog();
  Stats_Flush();
  platform::ProcessResult r = platform::RunProcess(argv, !NoFullScreen, workDir, fileSizeLimit);
  if (!displayOff) {
    SetColor(savedColor);
    window.Close();
  }
  ExecSignal = r.startError == 0 && r.signaled ? r.signal : 0;
  // The three outcomes do not overlap: start errors fill the high byte, exit codes stay within 0
  // to 255 and a signal is 0xFFFF. Exit code 5 gives 0x0005.
  if (r.startError != 0) ExecResult = static_cast<uint16_t>(ExecStartCode(r.startError) << 8);
  else if (r.signaled) ExecResult = 0xFFFF;
  else ExecResult = static_cast<uint16_t>(r.exitCode);

  if (ExecResult != 0) {
    std::string reason;
    // The high byte tells a start error from an exit code: a program that ends with 3 gives 0x0003
    // and is logged as a number, while 0x0300 is logged as "path not found".
    uint8_t startCode = static_cast<uint8_t>(ExecResult >> 8);
    if (ExecResult != 0xFFFF && startCode == 3) reason = "path not found";
    else if (ExecResult != 0xFFFF && startCode == 193) reason = "not an OS/2 executable";
    else reason = "error $" + Word2Hex(ExecResult);
    WriteLog(1, "Executing \"" + logged + "\" failed: " + reason);
  }
}

bool ReadTextFileLines(const std::string& path, std::vector<std::string>& lines, int& err) {
  lines.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return false;
  }
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may change errno.
      err = errno;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  size_t start = 0;
  // A line end at the very end of the file adds no empty line: "a\r\n\nb\n" gives "a", "" and "b".
  // A last line without a line end is kept as well.
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return true;
}


}  // namespace crv

/*
 * Converts between seconds since 1970, DateTimeRecord, the 19-character FTN date text and packed
 * DOS times, and uses that for Via lines and MSGID serials. DateTimeRecord is the hub: seconds are
 * split into one, and text or DOS words are formed from it or read into it. ParseFtnDate brings
 * loosely written dates to the canonical form that the fixed-column reader FtnDateStr2DateTime
 * expects. Serials live in file-wide state: SeedMsgIdSerial sets the start at program start, and
 * NextMsgIdSerial needs the configuration loaded by then, since it finds the serial file through
 * SystemPath.
 */
#include "foundation/ftndate.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>

#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/systemconfig.h"
#include "foundation/version.h"
#include "platform/clock.h"

namespace crv {

namespace {

const char* const kMonths[] = {"...", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// February has its common-year length here; leap years are handled where the table is used.
const int kMonthDays[] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

constexpr int64_t kDay = 86400;

// MSGID serial state.
uint32_t g_serial = 0;
uint32_t g_reserved = 0;  // highest serial written to the serial file
// The serial file lies in the system directory, which is known only once the configuration is
// loaded; programs seed at start-up, before that, so the floor is applied at the first serial.
bool g_floorPending = false;
bool g_serialReadOnly = false;
// Each reservation (a synced write of the serial file) takes twice the serials of the one before,
// so a busy run writes the file a few times, not once per 256 messages.
constexpr uint32_t kReserveStep = 256;
constexpr uint32_t kMaxReserveStep = 65536;
// Grows 256, 512, 1024 and so on: the first four writes cover 3840 serials. What a run leaves
// unused of its last reservation is given up when the next run starts from the stored number.
uint32_t g_reserveStep = kReserveStep;

int64_t YearSecs(int32_t y) { return (IsLeapYear(y) ? 366 : 365) * kDay; }
// m must be 1..12, as it indexes the table.
int MonthDays(int32_t y, int m) { return m == 2 && IsLeapYear(y) ? 29 : kMonthDays[m]; }

// A whole decimal number of digits only; false for anything else (also the empty text).
bool ParseNumber(std::string_view s, int32_t& value) {
  // Nine digits are the most that surely fit an int32_t. On failure value is left alone, so
  // callers set their own default.
  if (s.empty() || s.size() > 9) return false;
  int32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  value = v;
  return true;
}

std::string TrimBlanks(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && s[a] == ' ') ++a;
  while (b > a && s[b - 1] == ' ') --b;
  return std::string(s.substr(a, b - a));
}

std::string TrimLeading(const std::string& s) {
  size_t a = 0;
  while (a < s.size() && s[a] == ' ') ++a;
  return s.substr(a);
}

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The month (1..12) of a name of three letters in any case, 0 for none. Dates nearly always
// spell it as we do: that is looked at first.
int MonthOf(std::string_view name) {
  if (name.size() == 3)
    for (int m = 1; m <= 12; ++m)
      if (name[0] == kMonths[m][0] && name[1] == kMonths[m][1] && name[2] == kMonths[m][2]) return m;
  for (int m = 1; m <= 12; ++m)
    if (SameNoCase(name, kMonths[m])) return m;
  return 0;
}

// Four digits of the year, two of everything else.
std::string Digits(int32_t v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, static_cast<int>(v));
  return buf;
}

bool ReadStoredSerial(uint32_t& value) {
  std::ifstream in(MsgIdSerialFileName());
  if (!in) return false;
  unsigned long v = 0;
  if (!(in >> v)) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

// Temp file, fsync, rename: a crash never leaves a half-written serial behind.
void WriteStoredSerial(uint32_t value) {
  std::string name = MsgIdSerialFileName();
  std::string tmp = name + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    WriteLogIoError(IoErrorCode(errno), "Cannot write MSGID serial file " + name);
    return;
  }
  std::string text = std::to_string(value) + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // The call stands before "&& ok", so sync and close run even after a failed write and the
  // descriptor is released.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), name.c_str()) != 0) {
    WriteLogIoError(IoErrorCode(errno), "Cannot write MSGID serial file " + name);
    ::unlink(tmp.c_str());
  }
}

}  // namespace

const char* MonthName(int month) { return month >= 1 && month <= 12 ? kMonths[month] : kMonths[0]; }
// The second modulo brings negative days into range: -1 % 7 is -1, plus 7 is 6, Sat.
const char* DayName(int dayOfWeek) { return kDays[((dayOfWeek % 7) + 7) % 7]; }

// Gives two characters for any value from 0 up: 5 becomes 05, 123 becomes 12. The fixed columns of
// the FTN date rely on it.
std::string TwoDigitText(int32_t value) {
  if (value >= 0 && value < 10) return "0" + std::to_string(value);
  return std::to_string(value).substr(0, 2);
}

// With fields in range this makes 19 characters. The two blanks after the year belong to the
// format: FtnDateStr2DateTime looks for the hour at column 11.
std::string FormatFtnDate(int day, int month, int year, int hour, int minute, int second) {
  return TwoDigitText(day) + " " + MonthName(month) + " " + TwoDigitText(year % 100) + "  " +
         TwoDigitText(hour) + ":" + TwoDigitText(minute) + ":" + TwoDigitText(second);
}

std::string GetFtnDateNow() {
  DateTimeRecord dt;
  Secs2DateTime(NowSecs(), dt);
  return DateTime2FtnDateStr(dt);
}

namespace {

// The date as nearly every packet writes it, "DD Mon YY  HH:MM:SS" with every field in range,
// comes out as it went in (the month name in our spelling): taken without the general parse.
bool TakeCanonicalFtnDate(const std::string& in, std::string& out) {
  auto digit = [&](size_t i) { return in[i] >= '0' && in[i] <= '9'; };
  auto two = [&](size_t i) { return (in[i] - '0') * 10 + (in[i + 1] - '0'); };
  // The length test comes first, because the column tests and both lambdas index without a check.
  if (in.size() != 19 || in[2] != ' ' || in[6] != ' ' || in[9] != ' ' || in[10] != ' ' || in[13] != ':' ||
      in[16] != ':')
    return false;
  for (size_t i : {0, 1, 7, 8, 11, 12, 14, 15, 17, 18})
    if (!digit(i)) return false;
  const int month = MonthOf(std::string_view(in).substr(3, 3));
  if (!month) return false;
  const int day = two(0), year = two(7);
  // FtnDateStr2DateTime takes two-digit years as 1980..2079, and in that span every fourth year is
  // a leap year, 2000 included.
  const int maxDay = month == 2 ? (year % 4 == 0 ? 29 : 28) : kMonthDays[month];
  if (day < 1 || day > maxDay || two(11) > 23 || two(14) > 59 || two(17) > 59) return false;
  out = in;
  out.replace(3, 3, kMonths[month]);
  return true;
}

}  // namespace

// Text that is not canonical is read field by field. Without a month name, a blank after the year
// or a colon, the whole result is the present time; an unreadable day becomes 1, and a bad hour,
// minute or second becomes 0. For example "5 mar 1999 7:05" gives "05 Mar 99  07:05:00".
std::string ParseFtnDate(const std::string& input) {
  if (std::string fast; TakeCanonicalFtnDate(input, fast)) return fast;
  std::string t = input;
  // A leading day name ("Sun 5 Mar 99 ...") goes.
  if (t.size() >= 4 && t[0] != ' ' && !std::isdigit(static_cast<unsigned char>(t[0])) && t[3] == ' ')
    t.erase(0, 3);
  t = TrimBlanks(t);
  if (t.size() > 20) t.resize(20);

  size_t blank = t.find(' ');
  if (t.empty() || blank == std::string::npos) return GetFtnDateNow();

  int32_t day = 0;
  if (!ParseNumber(t.substr(0, blank), day) || day == 0) day = 1;
  if (day > 31) day = 31;
  t = TrimLeading(t.substr(blank));

  const int month = t.size() >= 3 ? MonthOf(std::string_view(t).substr(0, 3)) : 0;
  if (!month) return GetFtnDateNow();
  t = TrimLeading(t.substr(3));

  blank = t.find(' ');
  if (blank == std::string::npos) return GetFtnDateNow();
  int32_t year = 0;
  std::string part = t.substr(0, blank);
  if (ParseNumber(part, year)) {
    t.erase(0, blank + 1);
  } else {
    // "95," gives 95: only the leading digits are taken and removed.
    size_t n = 0;
    year = 0;
    while (n < part.size() && std::isdigit(static_cast<unsigned char>(part[n])) && n < 9)
      year = year * 10 + (part[n++] - '0');
    t.erase(0, n);
  }
  t = TrimLeading(t);
  year %= 100;

  // The day can be fitted only now that month and year are known: 31 Feb 99 becomes 28 Feb 99.
  int maxDay = month == 2 ? (year % 4 == 0 ? 29 : 28) : kMonthDays[month];
  if (day > maxDay) day = maxDay;
  std::string result = TwoDigitText(day) + " " + kMonths[month] + " " + TwoDigitText(year) + "  ";

  size_t colon = t.find(':');
  if (colon == std::string::npos) return GetFtnDateNow();
  int32_t hour = 0;
  if (!ParseNumber(t.substr(0, colon), hour) || hour > 23) hour = 0;
  t.erase(0, colon + 1);

  colon = t.find(':');
  int32_t minute = 0;
  std::string minText = colon == std::string::npos ? t : t.substr(0, colon);
  if (!ParseNumber(minText, minute) || minute > 59) minute = 0;
  t = colon == std::string::npos ? std::string() : t.substr(colon + 1);

  int32_t second = 0;
  // The added 00 serves a time without seconds: after 7:05 t is empty, and the second reads as 0.
  if (!ParseNumber((t + "00").substr(0, 2), second) || second > 59) second = 0;

  return result + TwoDigitText(hour) + ":" + TwoDigitText(minute) + ":" + TwoDigitText(second);
}

// Reads fixed columns: day at 0, month at 3, year at 7, time at 11, 14 and 17. A numeric field
// needs only to be digits; bringing it into range is the work of ParseFtnDate.
void FtnDateStr2DateTime(const std::string& input, DateTimeRecord& dt) {
  std::string t = input;
  if (t.size() != 19) {
    WriteLog(6, "Incorrect length: \"" + input + "\"");
    t.resize(19, ' ');
  }
  const std::string_view tv(t);
  int32_t v = 0;
  if (ParseNumber(tv.substr(0, 2), v)) {
    dt.Day = v;
  } else {
    dt.Day = 1;
    WriteLog(6, "Invalid Day in \"" + t + "\"; assuming 1");
  }
  if (ParseNumber(tv.substr(7, 2), v)) {
    // 80 gives 1980, 99 gives 1999, 00 gives 2000 and 79 gives 2079.
    dt.Year = v > 79 ? 1900 + v : 2000 + v;
  } else {
    DateTimeRecord now;
    Secs2DateTime(NowSecs(), now);
    dt.Year = now.Year;
    WriteLog(6, "Invalid Year in \"" + t + "\"; assuming " + std::to_string(now.Year));
  }
  // When ParseNumber fails, v still holds an earlier field, hence the explicit 0.
  dt.Hour = ParseNumber(tv.substr(11, 2), v) ? v : 0;
  dt.Min = ParseNumber(tv.substr(14, 2), v) ? v : 0;
  dt.Sec = ParseNumber(tv.substr(17, 2), v) ? v : 0;
  dt.Month = MonthOf(tv.substr(3, 3));
  if (!dt.Month) {
    WriteLog(6, "Invalid Month in \"" + t + "\"; assuming January");
    dt.Month = 1;
  }
}

std::string DateTime2FtnDateStr(const DateTimeRecord& dt) {
  return FormatFtnDate(dt.Day, dt.Month, dt.Year, dt.Hour, dt.Min, dt.Sec);
}

bool IsLeapYear(int32_t y) { return (y % 400 == 0) || (y % 4 == 0 && y % 100 != 0); }

// Peels off whole years, then whole months, then days. 5097600 seconds are 59 days: January takes
// 31 and February 28, which leaves 1 Mar 1970. Negative times come out as the first second of
// 1970.
void Secs2DateTime(int64_t secs, DateTimeRecord& dt) {
  if (secs < 0) secs = 0;
  dt.Year = 1970;
  while (secs >= YearSecs(dt.Year)) {
    secs -= YearSecs(dt.Year);
    ++dt.Year;
  }
  dt.Month = 1;
  while (dt.Month < 12 && secs >= MonthDays(dt.Year, dt.Month) * kDay) {
    secs -= MonthDays(dt.Year, dt.Month) * kDay;
    ++dt.Month;
  }
  dt.Day = static_cast<int32_t>(secs / kDay) + 1;
  secs %= kDay;
  dt.Hour = static_cast<int32_t>(secs / 3600);
  secs %= 3600;
  dt.Min = static_cast<int32_t>(secs / 60);
  dt.Sec = static_cast<int32_t>(secs % 60);
}

// Adds up the full years and months before the date. Day and time go in unchecked, so 31 Feb 1999
// counts on to 3 Mar 1999. Years before 1970 add no year seconds.
int64_t DateTime2Secs(const DateTimeRecord& dtIn) {
  DateTimeRecord dt = dtIn;
  // The month loop below would otherwise run past the end of the month table.
  if (dt.Month < 1 || dt.Month > 12) {
    WriteLog(6, "Invalid month in date: " + std::to_string(dt.Month));
    dt.Month = dt.Month < 1 ? 1 : 12;
  }
  int64_t secs = 0;
  for (int32_t y = 1970; y < dt.Year; ++y) secs += YearSecs(y);
  for (int m = 1; m < dt.Month; ++m) secs += MonthDays(dt.Year, m) * kDay;
  secs += static_cast<int64_t>(dt.Day - 1) * kDay + dt.Hour * 3600 + dt.Min * 60 + dt.Sec;
  return secs;
}

int64_t NowSecs() { return platform::LocalSeconds(); }

std::string Secs2DateStr(int64_t secs) {
  if (secs == 0) return "Never";
  DateTimeRecord dt;
  Secs2DateTime(secs, dt);
  return std::to_string(dt.Day) + " " + MonthName(dt.Month) + " " + Digits(dt.Year, 4) + " " +
         Digits(dt.Hour, 2) + ":" + Digits(dt.Min, 2) + ":" + Digits(dt.Sec, 2);
}

// The high word holds the date (year from 1980, month, day), the low word the time with seconds
// halved: 5 Mar 1999 12:34:56 gives 0x2665645C. Years are held to 1980..2107, and an odd second is
// rounded down.
uint32_t Secs2DosTime(int64_t secs) {
  DateTimeRecord dt;
  Secs2DateTime(secs, dt);
  int32_t y = dt.Year < 1980 ? 0 : dt.Year - 1980;
  if (y > 127) y = 127;
  uint32_t date = (static_cast<uint32_t>(y) << 9) | (static_cast<uint32_t>(dt.Month) << 5) |
                  static_cast<uint32_t>(dt.Day);
  uint32_t time = (static_cast<uint32_t>(dt.Hour) << 11) | (static_cast<uint32_t>(dt.Min) << 5) |
                  static_cast<uint32_t>(dt.Sec / 2);
  return (date << 16) | time;
}

int64_t DosTime2Secs(uint32_t packed) {
  uint32_t date = packed >> 16, time = packed & 0xFFFF;
  DateTimeRecord dt;
  dt.Year = 1980 + static_cast<int32_t>(date >> 9);
  dt.Month = static_cast<int32_t>((date >> 5) & 15);
  dt.Day = static_cast<int32_t>(date & 31);
  dt.Hour = static_cast<int32_t>(time >> 11);
  dt.Min = static_cast<int32_t>((time >> 5) & 63);
  dt.Sec = static_cast<int32_t>((time & 31) * 2);
  // A packed 0 has month and day 0; with these limits it reads as 1 Jan 1980 00:00:00.
  if (dt.Month < 1) dt.Month = 1;
  if (dt.Month > 12) dt.Month = 12;
  if (dt.Day < 1) dt.Day = 1;
  return DateTime2Secs(dt);
}

// ---- Via lines ----

std::string MakeViaLine() {
  // The address shown is the own AKA that best fits the message's sender. After a 0x01 the line
  // reads like "Via 2:5020/1042 @19990305.123456", then program and version.
  FtnAddress aka = GetBestAka(Msg.FromAddr_F);
  DateTimeRecord dt;
  Secs2DateTime(NowSecs(), dt);
  return "\x01Via " + FtnAddressToText(aka) + " @" + Digits(dt.Year, 4) + Digits(dt.Month, 2) +
         Digits(dt.Day, 2) + "." + Digits(dt.Hour, 2) + Digits(dt.Min, 2) + Digits(dt.Sec, 2) +
         " CrvLink/2 " + kVersion;
}

void AddViaLine() { MsgsAddLine(LineFtnFooter, MakeViaLine()); }

void AddViaKludge() {
  if (Msg.Ready_F != 0 && Msg.Ready_F != 1 && Msg.Ready_F != 3) return;
  int count = 0;
  int after = 0;
  MFE(Msg.FooterTop_F, [&](std::string& line) {
    ++count;
    if (line.size() >= 6 && line[0] == '\x01' &&
        (SameNoCase(line.substr(1, 5), "VIA: ") || (line.size() >= 7 && SameNoCase(line.substr(1, 6), "RECD: "))))
      after = count;
    return false;
  });
  if (after == 0) after = count;
  const std::string via = MakeViaLine();
  bool added = false;
  int n = 0;
  LineList* footer = Msg.FooterTop_F;
  // Detached first, so that the adds below build a new list instead of growing the one being read.
  Msg.FooterTop_F = nullptr;
  MFEK(footer, [&](std::string& line) {
    MsgsAddText(LineFtnFooter, line);
    if (++n == after) {
      MsgsAddLine(LineFtnFooter, via);
      added = true;
    }
  });
  // An empty footer leaves after at 0, which n never equals inside the loop, so the line is added
  // here.
  if (!added) MsgsAddLine(LineFtnFooter, via);
}

// ---- MSGID serials ----

void SetMsgIdSerialReadOnly(bool readOnly) { g_serialReadOnly = readOnly; }

std::string MsgIdSerialFileName() {
  std::string dir = SysCfg.SystemPath;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + "msgidser.dat";
}

void SeedMsgIdSerial() {
  // A number in this file fixes the start and leaves the stored floor out: 41 there makes the
  // first serial 0000002a.
  std::ifstream seed("CLSETNR.TST");
  unsigned long fixed = 0;
  if (seed && (seed >> fixed)) {
    g_serial = static_cast<uint32_t>(fixed);
    g_reserved = g_serial;
    g_floorPending = false;
    return;
  }
  DateTimeRecord dt;
  Secs2DateTime(NowSecs(), dt);
  // About 18.2 ticks a second make at most 1572479 a day; times 4, that stays below bit 23, where
  // the day begins. Midnight on 5 March seeds 0x32800000.
  uint32_t ticks = static_cast<uint32_t>(platform::MillisSinceMidnight() * 182 / 10000);
  uint32_t fromClock = ((ticks % 4194304u) * 4u) | (static_cast<uint32_t>(dt.Day) << 23) |
                       (static_cast<uint32_t>(dt.Month) << 28);
  // The clock alone repeats (a new year starts lower, a busy run outruns the ticks): the serial
  // reserved by the last run is the floor.
  g_serial = fromClock;
  g_reserved = g_serial;
  g_reserveStep = kReserveStep;
  g_floorPending = true;
}

std::string NextMsgIdSerial() {
  if (g_floorPending) {
    g_floorPending = false;
    uint32_t stored = 0;
    // If the last run reserved up to 0x32800100 and the clock gives less, the next serial is
    // 32800101; a clock already ahead is kept.
    if (ReadStoredSerial(stored) && stored >= g_serial) {
      g_serial = stored;
      g_reserved = stored;
    }
  }
  ++g_serial;
  // The new limit is written before a serial from it is handed out, so a run after a crash can
  // start beyond them all. A counter that wrapped to 0 is not above g_reserved, hence the second
  // test.
  if (g_serial > g_reserved || g_serial == 0) {
    g_reserved = g_serial + g_reserveStep - 1;
    g_reserveStep = std::min(g_reserveStep * 2, kMaxReserveStep);
    if (!g_serialReadOnly) WriteStoredSerial(g_reserved);
  }
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", g_serial);
  return buf;
}

}  // namespace crv

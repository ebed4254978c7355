/*
 * Converts dates, message identifiers and subjects between FTN messages and RFC headers. Much of
 * it reads shared state instead of parameters: the current message in Msg and the configured zone,
 * domains and identifier policy in SysCfg, so Msg must hold the right message before a call. Dates
 * are taken apart by position or by word, moved to the configured zone where that zone is a known
 * offset, and put together again with a weekday worked out here. The identifier functions form a
 * pair: the escapes that MsgIdToMessageId writes are the ones MessageIdToFtnId undoes, so a change
 * to one side needs the same change on the other.
 */
#include "internet/rfcheaders.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "foundation/ftndate.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "internet/mime.h"
#include "platform/clock.h"

namespace crv {

namespace {

// Index 0 is a placeholder: an FTN date whose month was not recognised keeps month 0 and is still
// printed, with "..." in place of the name.
constexpr const char* kMonths[13] = {"...", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// An empty setting counts as "GMT", which ZoneOffset turns into offset 0, so such dates are
// converted to UTC and not merely labelled.
std::string ZoneText() { return SysCfg.TimeZone.empty() ? std::string("GMT") : SysCfg.TimeZone; }

// "+hhmm" or "-hhmm" as minutes east of UTC; without NeedSign "hhmm" too (the TZUTC kludge form).
bool ParseOffsetText(std::string_view t, bool needSign, int& minutes) {
  int sign = 1;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    sign = t[0] == '-' ? -1 : 1;
    t.remove_prefix(1);
  } else if (needSign) {
    return false;
  }
  // Exactly four digits must remain after the sign. On a false return minutes is left untouched,
  // so callers may use it only after true.
  if (t.size() != 4) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  const int hh = (t[0] - '0') * 10 + (t[1] - '0');
  const int mm = (t[2] - '0') * 10 + (t[3] - '0');
  if (hh > 23 || mm > 59) return false;
  // The sign covers hours and minutes together: "-0330" gives -(3 * 60 + 30) = -210.
  minutes = sign * (hh * 60 + mm);
  return true;
}

// The configured zone as an offset from UTC in seconds; false when the text names no offset we
// know, and the dates keep the local time beside it.
bool ZoneOffset(int64_t& seconds) {
  const std::string zone = Trim(ZoneText());
  if (EqualNoCase(zone, "GMT") || EqualNoCase(zone, "UT") || EqualNoCase(zone, "UTC") || EqualNoCase(zone, "Z")) {
    seconds = 0;
    return true;
  }
  int minutes = 0;
  if (!ParseOffsetText(zone, true, minutes)) return false;
  seconds = minutes * 60LL;
  return true;
}

// 1..12, or 0 when the three letters name no month.
int MonthOf(std::string_view name) {
  // Starts at 1 so that the "..." placeholder is never matched as a month.
  for (int m = 1; m <= 12; ++m)
    if (EqualNoCase(name, kMonths[m])) return m;
  return 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Setting bit 0x20 turns "A" to "F" into lower case, so "B" and "b" both give 11. The character
  // must have passed IsHex first.
  return (c | 0x20) - 'a' + 10;
}

bool ParseNumber(std::string_view s, int& value) {
  std::string t = Trim(s);
  // Nine digits at most keep the result below the limit of a 32-bit int. Signs are refused, as
  // only digits pass the loop. A failure inside the loop leaves the digits read so far in value:
  // "1x" returns false with 1.
  if (t.empty() || t.size() > 9) return false;
  value = 0;
  for (char c : t) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

std::string Two(int v) { return TwoDigitText(v); }

std::string TrimBlanksAndTabs(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// DEL too: a header must not carry it.
bool InEscapeSet(uint8_t c) {
  // Bytes from 128 up are escaped as well, so the encoded identifier is plain ASCII. "=" is in the
  // set because it starts an escape, and "_" because it stands for a blank.
  if (c < 32 || c >= 127) return true;
  switch (c) {
    case '"': case '(': case ')': case ',': case '/': case ':': case ';': case '<': case '=':
    case '>': case '@': case '[': case ']': case '\\': case '_':
      return true;
    default:
      return false;
  }
}

std::string MessageIdDomain() {
  const uint16_t zone = Msg.FromAddr_F.zone;
  // The sender's zone decides, not the configuration: zones 1 to 6 share the fixed domain, any
  // other zone, 0 included, takes the first configured one.
  if (zone >= 1 && zone <= 6) return FtnMessageIdDomain;
  return SysCfg.SystemDomains[0];
}

// A byte a decoded identifier may not hold: an FTN line end or kludge start (CR, ^A), any other
// control, or DEL. Blanks come only from "_" and "$j"; an escape that gives one is not ours.
bool UnsafeIdByte(uint8_t c) { return c < 32 || c == 127; }
bool UnsafeEscapedByte(uint8_t c) { return c <= 32 || c == 127; }

// Replaces every "=" and two hexadecimal digits by the byte they give; Unsafe is set when a
// decoded byte may not stand in an FTN identifier.
std::string UnescapeHex(const std::string& s, bool& unsafe) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // "=3A" becomes ":". An "=" without two hexadecimal digits after it is kept as an ordinary
    // character.
    if (s[i] == '=' && i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2])) {
      const auto c = static_cast<uint8_t>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      unsafe = unsafe || UnsafeEscapedByte(c);
      out += static_cast<char>(c);
      i += 2;
    } else {
      unsafe = unsafe || UnsafeIdByte(static_cast<uint8_t>(s[i]));
      out += s[i];
    }
  }
  return out;
}

// The part of a "<clcid$" identifier between its head and the at sign, decoded.
std::string UnescapeClcid(const std::string& enc, bool& unsafe) {
  std::string out;
  for (size_t i = 0; i < enc.size(); ++i) {
    // "$" opens an escape only when something follows it; as the last character it is copied like
    // any other.
    if (enc[i] != '$' || i + 1 >= enc.size()) {
      unsafe = unsafe || UnsafeIdByte(static_cast<uint8_t>(enc[i]));
      out += enc[i];
      continue;
    }
    const char k = enc[i + 1];
    // The letters g to k are no hexadecimal digits, so these short forms cannot be confused with
    // the two-digit form tested after them.
    if (k == 'g') out += ':';
    else if (k == 'h') out += '/';
    else if (k == 'i') out += '.';
    else if (k == 'j') out += ' ';
    else if (k == 'k') out += '@';
    else if (i + 2 < enc.size() && IsHex(enc[i + 1]) && IsHex(enc[i + 2])) {
      const auto c = static_cast<uint8_t>(HexValue(enc[i + 1]) * 16 + HexValue(enc[i + 2]));
      unsafe = unsafe || UnsafeEscapedByte(c);
      out += static_cast<char>(c);
      // The two-digit form is three characters long: one step here, one at the end of the loop
      // body and one in the loop header.
      ++i;
    } else {
      // An unknown escape keeps its "$", and continue skips the extra step below, so the character
      // after it is looked at on its own in the next pass.
      out += enc[i];
      continue;
    }
    ++i;
  }
  return out;
}

}  // namespace

// Counts days from the start of 1980 and takes the remainder by 7. For 1 March 1980 that is 1 + 31
// + 29 = 61, remainder 5; the caller's added one gives 6, "Sat" in kDays. Years before 1980 add no
// days, so the result holds only from 1980 on.
uint8_t WeekdayOfDate(uint16_t year, uint8_t month, uint8_t day) {
  int64_t days = day;
  for (int m = 1; m < month && m <= 12; ++m) days += (m == 2 && IsLeapYear(year)) ? 29 : kMonthDays[m - 1];
  for (int y = 1980; y < year; ++y) days += IsLeapYear(y) ? 366 : 365;
  return static_cast<uint8_t>(((days % 7) + 7) % 7);
}

// Fields are read by fixed position from a date such as "01 Jan 80  12:00:00". Unreadable parts
// are logged and do not stop the conversion, so the caller gets a text in every case.
std::string Ftn2RfcDate(const std::string& ftnDate, const std::string& tzutc) {
  const std::string& t = ftnDate;
  // substr throws when its start lies past the end; this gives an empty text for a short date
  // instead.
  auto at = [&](size_t from, size_t n) { return from < t.size() ? t.substr(from, n) : std::string(); };
  int day = 0;
  if (!ParseNumber(at(0, 2), day)) WriteLog(1, "[Ftn2RfcDate] Error getting day from \"" + t + "\"");
  int year = 0;
  // A year written with three digits pushes the blanks along by one: "100" is read whole and
  // becomes 2000, where two digits would give "10".
  const bool threeDigits = t.size() > 9 && t[9] != ' ';
  if (!ParseNumber(at(7, threeDigits ? 3 : 2), year))
    WriteLog(1, "[Ftn2RfcDate] Error getting year from \"" + t + "\"");
  year += 1900;
  // Two-digit years below 80 belong to the next century: 80 stays 1980, while 25 becomes 1925 and
  // then 2025.
  if (year < 1980) year += 100;
  const std::string monthText = at(3, 3);
  int month = MonthOf(monthText);
  int weekday = 0;
  if (month == 0)
    WriteLog(4, "[MonthString2Nr] Cannot handle \"" + monthText + "\", assuming Sunday");
  else
    weekday = (WeekdayOfDate(static_cast<uint16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day)) + 1) % 7;
  std::string time;
  size_t dbl = t.find("  ");
  if (dbl == std::string::npos) {
    WriteLog(4, "[Ftn2RfcDate] No double space in \"" + t + "\", taking 00:00:00");
    time = "00:00:00";
  } else {
    time = t.substr(dbl + 2);
    while (!time.empty() && (time.back() == ' ' || time.back() == '\0')) time.pop_back();
    if (time.size() < 8) time += '0';
  }
  int64_t zoneOffset = 0;
  int hour = 0, minute = 0, second = 0;
  // The size test comes before the two index tests, which rely on it. Second 60 is let through for
  // a leap second. When a test fails, the fields are printed as they were read, without a zone
  // conversion.
  const bool readable = month != 0 && day >= 1 && day <= 31 && time.size() == 8 && time[2] == ':' &&
                        time[5] == ':' && ParseNumber(time.substr(0, 2), hour) &&
                        ParseNumber(time.substr(3, 2), minute) && ParseNumber(time.substr(6, 2), second) &&
                        hour < 24 && minute < 60 && second < 61;
  if (readable && ZoneOffset(zoneOffset)) {
    const DateTimeRecord written{year, month, day, hour, minute, second};
    const int64_t local = DateTime2Secs(written);
    int tzutcMinutes = 0;
    // The sender's offset is subtracted to reach UTC, then the configured one is added. With
    // 12:00:00, "-0500" and a zone of "+0100", UTC is 17:00:00 and 18:00:00 is shown.
    const int64_t utc = ParseOffsetText(Trim(tzutc), false, tzutcMinutes)
                            ? local - tzutcMinutes * 60LL
                            : local - platform::UtcOffsetAtLocal(local);
    DateTimeRecord shown;
    Secs2DateTime(utc + zoneOffset, shown);
    // The shift can cross midnight, so the weekday is worked out again from the date shown; the
    // one from the FTN date may be a day off.
    weekday = (WeekdayOfDate(static_cast<uint16_t>(shown.Year), static_cast<uint8_t>(shown.Month),
                             static_cast<uint8_t>(shown.Day)) + 1) % 7;
    return std::string(kDays[weekday]) + ", " + std::to_string(shown.Day) + " " + kMonths[shown.Month] + " " +
           std::to_string(shown.Year) + " " + Two(shown.Hour) + ":" + Two(shown.Min) + ":" + Two(shown.Sec) +
           " " + ZoneText();
  }
  return std::string(kDays[weekday]) + ", " + std::to_string(day) + " " + kMonths[month] + " " +
         std::to_string(year) + " " + time + " " + ZoneText();
}

std::string MsgTzutcValue() {
  std::string value;
  MFE(Msg.HeaderTop_F, [&value](std::string& line) {
    // The control byte and "TZUTC:" take seven bytes, so the value starts at index 7 and a kludge
    // with nothing behind it is passed over.
    if (line.size() > 7 && line[0] == '\x01' && EqualNoCase(std::string_view(line).substr(1, 6), "TZUTC:")) {
      value = Trim(line.substr(7));
      while (!value.empty() && value.back() == '\r') value.pop_back();
      return true;
    }
    return false;
  });
  return value;
}

// Expects the header name in front: everything up to the first colon is dropped, which in a bare
// date would be the colon inside the time. The weekday before a comma is optional. The time keeps
// the sender's clock reading, as no conversion is made for the dropped zone.
std::string Rfc2FtnDate(const std::string& dateLine) {
  std::string v = dateLine;
  if (!v.empty() && v.back() == '\r') v.pop_back();
  if (Trim(v).empty()) return GetFtnDateNow();
  const std::string original = v;
  size_t colon = v.find(':');
  if (colon != std::string::npos) v.erase(0, colon + 1);
  size_t comma = v.find(',');
  if (comma != std::string::npos) v.erase(0, comma + 1);
  // Fields: day, month, year, time; the zone and any comment are dropped.
  std::vector<std::string> words;
  size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
    size_t s = i;
    while (i < v.size() && v[i] != ' ' && v[i] != '\t') ++i;
    if (i > s) words.push_back(v.substr(s, i - s));
  }
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, month = 0;
  // The word count is tested first because the later tests index words[0] to words[2] and the
  // block below words[3].
  bool ok = words.size() >= 4 && ParseNumber(words[0], day) && (month = MonthOf(words[1])) != 0 &&
            ParseNumber(words[2], year) && day >= 1 && day <= 31;
  if (ok) {
    // "49" gives 2049, "50" gives 1950 and the three-digit "100" gives 2000; longer years are
    // taken as written.
    if (words[2].size() <= 2) year += year < 50 ? 2000 : 1900;  // RFC 822 two-digit years
    else if (words[2].size() == 3) year += 1900;
    const std::string& tm = words[3];
    size_t c1 = tm.find(':');
    size_t c2 = c1 == std::string::npos ? std::string::npos : tm.find(':', c1 + 1);
    // Seconds may be missing: for "12:34" there is no second colon, the minutes run to the end of
    // the word and second stays 0.
    ok = c1 != std::string::npos && ParseNumber(tm.substr(0, c1), hour) &&
         ParseNumber(tm.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1), minute) &&
         (c2 == std::string::npos || ParseNumber(tm.substr(c2 + 1), second)) && hour < 24 && minute < 60 &&
         second < 61;
  }
  if (!ok) {
    WriteLog(1, "Unreadable date \"" + original + "\", taking the current date");
    return GetFtnDateNow();
  }
  return FormatFtnDate(day, month, year, hour, minute, second);
}

std::string RfcDateNow() {
  const int64_t local = NowSecs();
  int64_t zoneOffset = 0;
  DateTimeRecord t;
  // Local time minus this machine's offset is UTC, to which the configured zone is added: 12:00 on
  // a machine two hours east of UTC, with a zone of "-0500", is shown as 05:00.
  Secs2DateTime(ZoneOffset(zoneOffset) ? local - platform::UtcOffsetAtLocal(local) + zoneOffset : local, t);
  const int weekday = (WeekdayOfDate(static_cast<uint16_t>(t.Year), static_cast<uint8_t>(t.Month),
                                     static_cast<uint8_t>(t.Day)) + 1) % 7;
  return std::string(kDays[weekday]) + ", " + Two(t.Day) + " " + kMonths[t.Month] + " " + std::to_string(t.Year) +
         " " + Two(t.Hour) + ":" + Two(t.Min) + ":" + Two(t.Sec) + " " + ZoneText();
}

// "=3A" and "=2F" are the escaped ":" and "/", since neither may stand unescaped in the
// identifier: 2:280/1.0 becomes "2=3A280=2F1.0".
std::string FtnAddressToMsgIdText(const FtnAddress& a) {
  return std::to_string(a.zone) + "=3A" + std::to_string(a.net) + "=2F" + std::to_string(a.node) + "." +
         std::to_string(a.point);
}

// Year, month and day, then the time, without separators: "01 Jan 80  12:34:56" gives
// "800101_123456". Padding to 19 characters first makes every position read below exist.
std::string FtnDateToMsgIdStamp(const std::string& ftnDate) {
  std::string t = ftnDate;
  if (t.size() < 19) t.resize(19, ' ');
  const std::string monthText = t.substr(3, 3);
  int month = MonthOf(monthText);
  if (month == 0) {
    WriteLog(4, "Could not decide on month from \"" + monthText + "\"; assuming 1");
    month = 1;
  }
  return t.substr(7, 2) + Two(month) + t.substr(0, 2) + "_" + t.substr(11, 2) + t.substr(14, 2) + t.substr(17, 2);
}

bool IsWellFormedMessageId(std::string_view t) {
  if (t.size() < 5 || t.front() != '<' || t.back() != '>') return false;
  size_t ats = 0;
  for (size_t i = 1; i + 1 < t.size(); ++i) {
    const auto c = static_cast<uint8_t>(t[i]);
    if (c <= 32 || c == 127 || c == '<' || c == '>') return false;
    if (c == '@') ++ats;
  }
  const size_t at = t.find('@');
  // At least one character must stand on each side of the at sign: "<a@b>" passes with at = 2,
  // while "<ab@>" fails because 3 + 2 is not below 5.
  return ats == 1 && at > 1 && at + 2 < t.size();
}

// Tries three sources in turn: no MSGID at all, a Message-ID carried inside the MSGID, and last an
// escaped copy of the whole MSGID. A carried identifier that fails its test falls through to the
// escaped form.
std::string MsgIdToMessageId(const std::string& msgId) {
  const std::string domain = MessageIdDomain();
  if (msgId.empty()) {
    // Only values of the message itself go in, no clock or counter, so converting the same message
    // again gives the same identifier.
    std::string key = Msg.FromUser_F + (Msg.FirstDest != nullptr ? Msg.FirstDest->Name : std::string()) + Msg.Subj_F;
    key = CutShort(key, 255);
    const uint32_t crc = UpdateCrc32(0xFFFFFFFFu, key);
    return CutShort("<NOMSGID_" + FtnAddressToMsgIdText(Msg.FromAddr_F) + "_" + FtnDateToMsgIdStamp(Msg.Date_F) +
                        "_" + LoCaseStr(Long2Hex(crc)) + "@" + domain + ">",
                    255);
  }
  const size_t n = msgId.size();
  // A MSGID ends in a blank and an eight-character serial, nine characters in all. In "2:280/1
  // 1234abcd" (16 long) the blank is at index 7 and the head is "2:280/1".
  if (n > 9 && msgId[n - 9] == ' ') {
    const std::string head = msgId.substr(0, n - 9);
    if (head.rfind("clmid$", 0) == 0) {
      // A Message-ID carried by a gateway of this system; only a real one is taken back.
      std::string carried = head.substr(6);
      if (IsWellFormedMessageId(carried)) return carried;
    } else if (head.size() > 1 && head.front() == '<' && head.back() == '>' && head.find('@') != std::string::npos) {
      return CutShort(head, 255);
    } else if (head.size() > 3 && head[0] == '"' && head[1] == '<' && head.back() == '"' &&
               head[head.size() - 2] == '>' && head.find('@') != std::string::npos) {
      // The outer quotes are cut off by substr, and the loop drops those left inside, so the
      // result starts with "<" and ends with ">".
      std::string inner;
      for (char c : head.substr(1, head.size() - 2))
        if (c != '"') inner += c;
      return CutShort(inner, 255);
    }
  }
  // "2:280/1 1234abcd" becomes "<MSGID_2=3A280=2F1_1234abcd@" plus the domain and ">". A real "_"
  // is escaped, so on the way back each plain "_" can be read as a blank.
  std::string out = "<MSGID_";
  for (char ch : msgId) {
    const auto c = static_cast<uint8_t>(ch);
    if (c == ' ') out += '_';
    else if (InEscapeSet(c)) out += "=" + Byte2Hex(c);
    else out += ch;
  }
  return CutShort(out + "@" + domain + ">", 255);
}

// Looser than IsWellFormedMessageId: text around the identifier and blanks in it are accepted, and
// just the first "<", "@" and ">" are compared for order.
bool IsRealMessageId(std::string_view t) {
  const size_t lt = t.find('<');
  if (lt == std::string_view::npos) return false;
  const size_t at = t.find('@');
  if (at == std::string_view::npos || at < lt) return false;
  const size_t gt = t.find('>');
  if (gt == std::string_view::npos || gt < at) return false;
  return t.substr(lt, 9) != "<NOMSGID_";
}

// Walks the header pieces and overwrites last with each complete identifier, so the final one
// remains. A piece without a closing CR is continued by the next, and a folded line starting with
// a blank or tab still belongs to the header; prevCr and inside track these two cases across calls
// of the lambda.
std::string GetLastReference() {
  std::string last;
  std::string carried;
  bool inside = false;
  bool prevCr = true;
  bool hasCarried = false;
  MFE(Msg.HeaderTop_U, [&](std::string& line) {
    std::string t = line;
    if (prevCr && inside && !t.empty() && t[0] != '\t' && t[0] != ' ') inside = false;
    if (prevCr && StartsWithNoCase(t, "References:")) {
      inside = true;
      t.erase(0, 11);
    }
    const bool endsCr = !t.empty() && t.back() == '\r';
    if (!inside) {
      prevCr = endsCr;
      return false;
    }
    if (endsCr) t.pop_back();
    prevCr = endsCr;
    t = TrimBlanksAndTabs(t);
    while (!t.empty()) {
      // An identifier cut between two pieces is joined here: "<a@" followed by "b> <c@d>" gives
      // "<a@b>" first and then "<c@d>". If the second piece has no ">" either, the fragment is
      // dropped and last keeps its earlier value.
      if (hasCarried) {
        size_t gt = t.find('>');
        hasCarried = false;
        if (gt == std::string::npos) {
          carried.clear();
          break;
        }
        last = CutShort(carried + t.substr(0, gt + 1), 255);
        carried.clear();
        t = TrimBlanksAndTabs(t.substr(gt + 1));
        continue;
      }
      size_t lt = t.find('<');
      size_t gt = lt == std::string::npos ? std::string::npos : t.find('>', lt);
      if (lt != std::string::npos && gt != std::string::npos) {
        last = CutShort(t.substr(lt, gt - lt + 1), 255);
        t = TrimBlanksAndTabs(t.substr(gt + 1));
      } else {
        if (lt != std::string::npos) {
          carried = CutShort(t.substr(lt), 255);
          hasCarried = true;
        }
        break;
      }
    }
    return false;
  });
  return last;
}

std::string MessageIdToFtnId(const std::string& messageId) {
  const size_t lt = messageId.find('<');
  const size_t at = lt == std::string::npos ? std::string::npos : messageId.find('@', lt);
  const size_t gt = at == std::string::npos ? std::string::npos : messageId.find('>', at);
  if (gt == std::string::npos) return "*FTN*";
  // The identifier ends at the first ">" after "<", which can come before the at sign found above;
  // hence the separate search for idAt.
  const std::string id = messageId.substr(lt, messageId.find('>', lt) - lt + 1);
  const size_t idAt = id.find('@');
  // A MSGID taken back from a Message-ID becomes a kludge line: one that would carry a line end,
  // a kludge start or another control is not taken back, and the Message-ID counts as foreign.
  // In "<x>y@z>" the at sign lies outside the identifier: nothing to decode.
  const bool hasAt = idAt != std::string::npos;
  bool unsafe = false;
  // The configured domain must follow the at sign, so a "<clcid$" identifier of another system is
  // not decoded. An empty setting is ruled out first because a comparison over zero characters
  // would match every domain.
  if (hasAt && id.rfind("<clcid$", 0) == 0 && !SysCfg.SystemDomains[0].empty() &&
      id.compare(idAt + 1, SysCfg.SystemDomains[0].size(), SysCfg.SystemDomains[0]) == 0) {
    const std::string out = UnescapeClcid(id.substr(7, idAt - 7), unsafe);
    if (!unsafe) return out;
  } else if (id.rfind("<NOMSGID_", 0) == 0) {
    WriteLog(4, "Message ID " + id + " should not show up here!");
    return "";
  } else if (hasAt && id.rfind("<MSGID_", 0) == 0) {
    // The head is seven characters long and holds no at sign, so idAt is at least 7 and the length
    // cannot wrap. Unlike the branch for "<clcid$", this one does not look at the domain.
    std::string inner = id.substr(7, idAt - 7);
    // Blanks must be restored before the hexadecimal escapes are decoded; the other way round, an
    // underscore that came from "=5F" would turn into a blank too.
    for (char& c : inner)
      if (c == '_') c = ' ';
    const std::string out = UnescapeHex(inner, unsafe);
    if (!unsafe) return out;
  }
  if (SysCfg.MessageIdToMsgid == 1) {
    // A blank or quote inside the identifier would blur where it ends, so it is put in quotes.
    if (id.find(' ') != std::string::npos || id.find('"') != std::string::npos) return "\"" + id + "\" *ZAZEVAV*";
    return id + " *ZAZEVAV*";
  }
  return "*FTN*";
}

std::string RfcSubjectToFtn(const std::string& subjectLine) {
  std::string s = subjectLine;
  size_t p = s.find(": ");
  if (p != std::string::npos) s.erase(0, p + 2);
  else if ((p = s.find(':')) != std::string::npos) s.erase(0, p + 1);
  // Decoding comes before the search for "(was", so that an encoded remark is found too and the
  // limit of 71 counts decoded bytes.
  s = DecodeRfcHeaderText(s);
  size_t was = s.find("(Was");
  if (was == std::string::npos) was = s.find("(was");
  if (was != std::string::npos) s.erase(was);
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s.substr(0, 71);
}

// Works word by word, with blanks separating the file names: "C:\out\a.zip /tmp/b.txt" becomes
// "a.zip b.txt". A word that ends in a separator has no file name and disappears, and runs of
// blanks shrink to one. Without the attach flag the subject is returned unchanged.
std::string StripAttachPaths(bool fileAttach, const std::string& subject) {
  if (!fileAttach) return subject;
  std::string out;
  const std::string t = Trim(subject);
  size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && t[i] == ' ') ++i;
    size_t end = t.find(' ', i);
    if (end == std::string::npos) end = t.size();
    std::string word = t.substr(i, end - i);
    // Unix, DOS and drive separators all end a directory part.
    size_t cut = word.find_last_of("/\\:");
    if (cut != std::string::npos) word.erase(0, cut + 1);
    if (!word.empty()) {
      if (!out.empty()) out += ' ';
      out += word;
    }
    i = end;
  }
  return out;
}

}  // namespace crv

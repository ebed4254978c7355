// Dates: the 19-character FTN date text, seconds since 1970 of the local clock, packed file-system
// date/time; the Via line netmail gets when it passes; the MSGID serial of the messages we make.
//
// Seconds are 64-bit in memory. A 32-bit time read from a file is taken as unsigned, so stored times
// after 2038 keep their value.
#pragma once

#include <cstdint>
#include <string>

namespace crv {

struct DateTimeRecord {
  int32_t Year = 0;  // four digits
  int32_t Month = 0;
  int32_t Day = 0;
  int32_t Hour = 0;
  int32_t Min = 0;
  int32_t Sec = 0;
};

// A 32-bit stored time as seconds (unsigned: no 2038 wrap).
inline int64_t StoredSecs(uint32_t stored) { return static_cast<int64_t>(stored); }

// "Jan".."Dec" for 1..12; "Sun".."Sat" for day-of-week 0..6.
const char* MonthName(int month);
const char* DayName(int dayOfWeek);

std::string TwoDigitText(int32_t value);
// DD Mon YY, two blanks, HH:MM:SS; the year is taken modulo 100.
std::string FormatFtnDate(int day, int month, int year, int hour, int minute, int second);
std::string GetFtnDateNow();
// The date text of a received message normalised to the exact 19-character form.
std::string ParseFtnDate(const std::string& text);
void FtnDateStr2DateTime(const std::string& text, DateTimeRecord& dt);
std::string DateTime2FtnDateStr(const DateTimeRecord& dt);

bool IsLeapYear(int32_t year);
void Secs2DateTime(int64_t secs, DateTimeRecord& dt);
int64_t DateTime2Secs(const DateTimeRecord& dt);
int64_t NowSecs();
// "5 Mar 1999 07:08:09"; "Never" for 0.
std::string Secs2DateStr(int64_t secs);
// Packed file-system date/time: date in the high word, time (two-second steps) in the low word.
uint32_t Secs2DosTime(int64_t secs);
int64_t DosTime2Secs(uint32_t packed);

// ^AVia line of the gateway, added to the FTN footer of the current message.
std::string MakeViaLine();
void AddViaLine();
// Inserts the Via line after the last ^AVia:/^ARecd: line of a netmail footer.
void AddViaKludge();

// Seeds the serial once at start-up: CLSETNR.TST in the current directory, else the clock; a run
// never starts at or below the last serial an earlier run handed out (kept in the system directory).
void SeedMsgIdSerial();
// The next serial as 8 lower-case hexadecimal digits.
std::string NextMsgIdSerial();
// The file that keeps the highest serial reserved by a run.
std::string MsgIdSerialFileName();
// A program that must write nothing (the routing test) reads the stored serial but never
// reserves serials in the file.
void SetMsgIdSerialReadOnly(bool readOnly);

}  // namespace crv

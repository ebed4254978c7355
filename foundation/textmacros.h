// Operator text files of the txts directory with @NAME@ macros, filled from the current message,
// the clock and the configuration, and added to the body of the message being built.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace crv {

enum MacroNumber : uint8_t {
  MacroFirstUserName = 0,
  MacroLastUserName = 1,
  MacroUserName = 2,
  MacroSubject = 3,
  MacroPassword = 4,
  MacroDate = 5,
  MacroTime = 6,
  MacroFromAddress = 7,
  MacroToAddress = 8,
  MacroToUserName = 9,
  MacroSysop = 10,
  MacroSysopFirst = 11,
  MacroAreaName = 12,
  MacroPid = 13,
  MacroVersion = 14,
  MacroWeekday = 15,
  MacroDaysLeft = 16,
  MacroListName = 17,
};
inline constexpr int kMacroCount = 18;
inline constexpr size_t kMacroValueMax = 50;

// The text before the first blank, or the whole name.
std::string GetFirstName(std::string_view name);
// The text from the first blank on (blank included), or empty.
std::string GetLastName(std::string_view name);

// Empties all values, then fills them from the current message (FTN or RFC form), the clock and
// the configuration.
void FillMacroValues(bool rfcForm);
// Stores a value, cut to 50 characters (PASSWORD, DAYSLEFT, LISTNAME after FillMacroValues).
void SetMacroValue(uint8_t number, std::string_view value);
std::string GetMacroValue(uint8_t number);

// Replaces every known @NAME@ of a line (names in any case) by its value; an "@" that starts no
// known macro stays, and inserted values are never scanned again. The result is cut at 255.
std::string ReplaceMacros(std::string_view line);

// Adds the lines of the file (a bare name lies in the txts directory of the system directory) to
// the body of the current message with the macros replaced; false when it cannot be read.
bool AddTextFileWithMacros(std::string_view name);

// The FTN-style name made from an RFC From: header line comes from the address translation; until
// it registers its routine, the header's value is used as it stands.
using RfcFromToFtnName = std::string (*)(const std::string& fromLine);
void SetMacroFtnNameTranslator(RfcFromToFtnName translator);

}  // namespace crv

// What the editor's screens share: the key line of single-line prompts, the procedures attached to
// path, file and number fields, the comment cutter of imported lines, and the group set picker.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/areaindex.h"

namespace crv {

// The help topic of a screen and its field (or anchor).
constexpr uint32_t Topic(uint32_t screen, uint32_t field) { return (screen << 16) | field; }

class FormWindow;
class ListWindow;

// One round of a list screen's loop. While List has no lines, EmptyText stands in it under EmptyKey
// for the run and is taken out again afterwards. ExitKeys end the run besides Enter and Esc;
// KeyLine, when given, is the second key line during the run. Key is the line the run ended on,
// End the key that ended it (KeyCode), Empty whether the list had no lines.
struct ListRound {
  uint16_t key;
  uint8_t end;
  bool empty;
};
ListRound RunListRound(ListWindow& list, std::string_view emptyText, uint16_t emptyKey,
                       std::initializer_list<uint8_t> exitKeys, bool noTagKeys = false,
                       std::string_view keyLine = {});
// The keys of the tagged lines in tag order or, with none tagged, CursorKey; placeholders (fixed
// keys) never count.
std::vector<uint16_t> ChosenKeys(const ListWindow& list, uint16_t cursorKey);
// Runs a pick list without tag keys and closes it: the key of the line Enter chose when it lies
// in 1 to High, else 0.
uint16_t PickNumberedLine(ListWindow& list, uint16_t high);

// The box of a settings screen: the form opened at X, Y with its size and the default shadow, and
// a double frame around the same box.
void OpenSettingsBox(FormWindow& form, int x, int y, int width, int height);
// A list field showing "..." whose Enter runs Screen.
void AddSubScreenField(FormWindow& form, int x, int y, void (*screen)());

// The address of system AKA N (1 to 100) as text; empty for a number outside.
std::string AkaAddressText(int n);

// " ^Esc abort  ^Enter accept  ^Ctrl-End clear rest of field".
void ShowFieldEditKeyLine();

// The line up to its first ";", every TAB a blank, trimmed on both sides.
std::string StripComment(std::string_view line);

// A number as the settings screens read it: an optional sign and decimal digits, or "$" and
// hexadecimal digits, that fits a signed 32-bit value; blanks around it are ignored. False for
// anything else, the empty text included.
bool ParseNumberText(std::string_view text, int32_t& value);
// Decimal text of Value padded with blanks to Width.
std::string NumberText(int64_t value, size_t width);

// Range check of number fields: a text that is no number gives Low silently, 0 or less gives 0
// silently (0 means "no limit" in these fields), below Low or above High an error box and the
// limit. The text is rewritten as the result padded to its length; the result is returned.
int32_t NumberInRange(std::string& text, int32_t low, int32_t high);

// Procedures of path fields (mode kFileMgrPick on F3, kFileMgrAccepted on Enter), keeping the
// text's length. PathFieldCheck: Enter makes a directory name of it and offers to create a missing
// directory; F3 picks a directory. FileFieldPicker: F3 picks a file; Enter does nothing.
void PathFieldCheck(std::string& path, uint8_t mode);
void FileFieldPicker(std::string& path, uint8_t mode);
// The message-base path of Base type 1 (*.MSG: a directory), 2 (Squish) or 3 (JAM): the base name
// without the extension of the file picked, padded to 79. Other types leave the path trimmed.
void BasePathPicker(uint8_t baseType, std::string& path);

// The group text the forms show for the last picked set (GroupSetToText, padded to 54).
extern std::string PickedGroupText;
// The groups of Set with adding (Ins, from a second list of the other groups) and removing (Del),
// one group or every tagged one. Esc or F10 ends; the set is changed in place.
void PickGroupSet(GroupSet& set, std::string_view title, std::string_view emptyText, uint32_t listHelp,
                  uint32_t otherHelp);

}  // namespace crv

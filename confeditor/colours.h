// The colour editor: the list of colour slots of the configuration record, the chooser of one
// slot's attribute, the entry of all 26 slots as hexadecimal digits, and the choice of a built-in
// set or a colour-set file (*.ccs in the system directory, only read). Changes go to the record
// in memory and show at once; the configuration menu saves them.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/systemconfig.h"

namespace crv {

void EditColors();
void ChooseColor(uint8_t slot);
void QuickColorEntry();
void SelectColorSet();

// The built-in sets besides the standard one.
extern const ColorSet kSunnyColorSet;
extern const ColorSet kDarkRoomColorSet;
// Slots from pairs of hexadecimal digits: slot k from characters 2k-1 and 2k (a character that is
// no hexadecimal digit counts as 0); slots past the end of Text keep their value.
void SetColorsFromHex(ColorSet& colors, const std::string& text);
std::string ColorsAsHex(const ColorSet& colors);

}  // namespace crv

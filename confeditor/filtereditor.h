// The filter editor: the list of the filters of config.tdb by their description, and the filter
// form with its kinds sub-form and its action and area pickers.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/flexconfig.h"

namespace crv {

class FormWindow;
class ListWindow;

// The one work copy of a filter that the list and the form use.
extern FilterRecord CurrentFilter;

// "Filter definitions" of the main menu: until Esc.
void RunFilterList();
// The form on CurrentFilter; the caller writes the record. Warns (after the form) about an empty
// search text and about bounce filters that are not limited to inbound messages.
void EditFilter();

// The message kinds of Kinds as the form shows them ("Nowhere (disabled)" for none), padded to 40.
std::string FilterKindsText(uint8_t kinds);
// The action's text, "**ERROR**" above the last action, padded to 40.
std::string FilterActionText(uint8_t action);

// The "Configured Areas" picker of the filter and list forms: Name (the FTN name padded to 60) is
// where the cursor starts and gets the area chosen; false after Esc or with no area at all.
bool PickConfiguredArea(uint32_t helpTopic, std::string& name);
// The cursor onto Key's line, the box first sized for the lines it has now.
void ListCursorTo(ListWindow& list, uint16_t key);

// Field procedures of the form.
void EditFilterKinds(FormWindow& form);
void PickFilterAction(FormWindow& form);
void PickFilterArea(FormWindow& form);
bool CheckFilterAddress(FormWindow& form, std::string& text);
void FilterActionChanged(FormWindow& form);
void FilterAddressTypeChanged(FormWindow& form);

}  // namespace crv

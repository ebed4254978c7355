// The group descriptions editor: the list of the 128 area groups, the form of one group, and
// moving a group with its user and area memberships to another number.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/records.h"

namespace crv {

class FormWindow;

// The work copy of the group on the form, and its default origin AKA as text (48).
extern GroupDescrRecord CurrentGroup;
extern std::string GroupAkaText;

// "Group descriptions" of the main menu, until Esc.
void RunGroupList();
// The form of group Group (1..128); the record is written when the form is left with Esc.
void EditGroupDescription(uint16_t group);
// The list procedure of "Default Origin Aka".
void PickGroupOriginAka(FormWindow& form);
// Moves the group to a number the operator picks; the new number, or Group when nothing moved.
uint16_t MoveGroup(uint16_t group);
// Moves the membership bit of FromGroup to ToGroup in every user (area) record; false after a
// write failed (an error box says how many records were moved).
bool MoveUserAccess(uint16_t fromGroup, uint16_t toGroup);
bool MoveAreaAccess(uint16_t fromGroup, uint16_t toGroup);

}  // namespace crv

// The working half of forms: drawing a field, the line editor of one text field under its picture
// mask (insert inside runs of equal picture characters, so literals never move), stepping a choice
// field, and the form run that moves between fields and ends on Esc or F10.
#pragma once

#include <bitset>
#include <cstdint>

#include "ui/form.h"

namespace crv {

// Key codes that end an edit.
using ExitKeySet = std::bitset<168>;

// First key of FieldEdit: 0 none; 1..31 a key code handled first; 32..200 a character typed first;
// above 200 the character (value - 200) typed first.
inline constexpr int kFirstKeyCtrlY = 225;

// Draws one field in the current colour; Active shows a hidden field's text.
void FieldDraw(FormWindow& f, int n, bool active);
// Edits field N; KeyCode tells how the edit ended.
void FieldEdit(FormWindow& f, const ExitKeySet& exitKeys, int firstKey, int n);
void FormEditCurrent(FormWindow& f, const ExitKeySet& exitKeys);
void FormEditCurrentField(FormWindow& f);
// Direction 1: next option, 2: previous option of the current field.
void FieldCycleToggle(FormWindow& f, int direction);
// Runs the form; afterwards KeyCode is kKeyEsc or kKeyF10.
void FormRun(FormWindow& f);

}  // namespace crv

// The System configuration Menu, the door to the configuration record: its settings screens, and
// on leaving the question whether the changed record is saved. Global settings with its Advanced,
// Swap file and Log file screens live here too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace crv {

class FormWindow;

void SystemConfigMenu();
void EditGlobalSettings();
void EditAdvancedSettings();
void EditSwapSettings();
void EditLogSettings();

// The checks of the number and letter fields of these screens: each turns what was typed into a
// value the record holds, stores it and rewrites the text; none refuses the field.
bool CheckMaxFilesOpen(FormWindow& form, std::string& text);
bool CheckSwapFileSize(FormWindow& form, std::string& text);
bool CheckMinimumDiskFree(FormWindow& form, std::string& text);
bool CheckDrivesToCheck(FormWindow& form, std::string& text);

// A screen that a later build brings: a box says so.
void ShowNotAvailable(std::string_view what);

}  // namespace crv

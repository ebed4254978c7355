// The area form: the defaults of a new area, the form over the work record with its field
// procedures, and creating, editing and deleting one area (with its subscriptions and, on request,
// its message-base files).
#pragma once

#include <cstdint>
#include <string>

#include "foundation/records.h"

namespace crv {

class FormWindow;

// The editor's work copy of an area and its record number.
extern AreaRecord CurrentArea;
extern uint16_t CurrentAreaNr;

// What the form shows for values it does not edit as they are stored.
struct AreaFormTexts {
  std::string Groups;     // 54
  std::string Origin;     // 61
  std::string OriginAka;  // 48
  std::string Moderator;  // 50
  std::string MsgAge;     // 5
  std::string MsgLimit;   // 5
  std::string DupeWeeks;  // 3
  std::string FtnCharset; // 30
  std::string RfcCharset; // 30
  std::string Dots = "...";
};
extern AreaFormTexts AreaTexts;

// Defaults of a new area (record cleared first), its texts padded for the form.
void InitAreaRecord(AreaRecord& area);
// Pads the text fields of Area to their edit widths and rebuilds AreaTexts.
void PrepareAreaFormTexts(AreaRecord& area);
// Opens the 23-field form over CurrentArea and AreaTexts.
void BuildAreaForm(FormWindow& form);
// Numbers back from their texts into CurrentArea, then TrimAreaStrings.
void ReadAreaFormNumbers();
// The text fields of Area as they are stored.
void TrimAreaStrings(AreaRecord& area);
// "Message age" / "Message limit": a text that is no number, or below 0, gives Default; above
// 32767 gives 32767.
int16_t AreaLimitFromText(const std::string& text, int16_t defaultValue);

// Field procedures.
bool CheckAreaNames(FormWindow& form, std::string& data);
void AreaTypeChanged(FormWindow& form);
void DecodeChanged(FormWindow& form);
void MsgBaseTypeChanged(FormWindow& form);
void UpdateOriginFieldState(FormWindow& form);
void PickAreaGroups(FormWindow& form);
void EditAreaSubscribers(FormWindow& form);
std::string FormatSubscriberLine(const UserRecord& user);
void EditAreaOrigin(FormWindow& form);
void EditAreaModerator(FormWindow& form);
void EditSeenByAkas();
void PickOriginAka(FormWindow& form);
bool CheckDupeWeeks(FormWindow& form, std::string& data);

// Edits area RecNr; true when its FTN name, RFC name or groups changed.
bool EditArea(uint16_t recNr);
// Creates an area in Groups (appended, marked deleted while its form is open); true when kept.
bool CreateArea(const GroupSet& groups);
// Marks the area deleted; its subscribers lose it unless KeepSubscriptions; with DeleteBaseFiles
// the files of its message base go too, when no other base uses them. False when the record could
// not be read or written.
bool DeleteArea(uint16_t recNr, bool deleteBaseFiles, bool keepSubscriptions);
// "Delete Message Base files as well?" until Yes or No is chosen.
bool AskDeleteBaseFiles();
// The area's message limit and age into its Squish base header.
void UpdateSquishLimits(const AreaRecord& area);
// The base files of Area (type and path as they are) when they belong to no other base; Why says
// why not. Errors of single files are ignored.
bool EraseBaseFiles(const AreaRecord& area, uint16_t recNr, bool msgFilesToo, std::string& why);
// Writes Area trimmed at RecNr; an error box when the write failed.
bool WriteAreaChecked(uint16_t recNr, const AreaRecord& area);

}  // namespace crv

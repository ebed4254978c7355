// The mailing-list editor: the lists of config.tdb, the list form with its pickers, and the members
// of a list in listuser.tdb: added by hand or imported from text files of addresses, exported,
// given another access and removed.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/flexconfig.h"
#include "foundation/records.h"

namespace crv {

class FormWindow;
class ListWindow;

// The one work copy of a mailing list that the list and the form use.
extern MailingListRecord CurrentList;

// "Mailing list definitions" of the main menu: until Esc.
void RunMailingListEditor();
// Marks every member of the list at Position deleted, then deletes the list record.
bool RemoveMailingList(int32_t position);
// The form on CurrentList; the caller writes the record.
void EditMailingList();

// Field procedures of the list form.
bool CheckListName(FormWindow& form, std::string& text);
bool CheckConfirmInterval(FormWindow& form, std::string& text);
void PickListArea(FormWindow& form);
void PickListAka(FormWindow& form);
void PickListDomain(FormWindow& form);

// The member list of CurrentList (the "Subscribers" field).
void RunSubscriberList(FormWindow& form);
// A member's line: who it is and its access mark; none for a deleted member.
std::string SubscriberLineText(const ListUserRecord& member);
void AddSubscriberLine(uint16_t recNr, const ListUserRecord& member, ListWindow& list);
// Every member of the list (deleted ones too) gets Access; the lines show the new marks.
void ChangeSubscriberAccess(ListWindow& list, uint16_t listId, uint8_t access);
// One member by hand (its record number) or an import (NILRecordNr, the import adds its lines).
uint16_t AddSubscriber(const MailingListRecord& mailingList, ListWindow& list);
void EditSubscriber(ListUserRecord& member);
void ImportFtnSubscribers(const MailingListRecord& mailingList, ListWindow& list);
void ImportRfcSubscribers(const MailingListRecord& mailingList, ListWindow& list);
void ExportSubscribers(ListWindow& list);

// The member an import line gives (false for a line that is empty once its comment is cut).
bool ImportedSubscriber(const std::string& line, bool ftn, const MailingListRecord& mailingList, ListUserRecord& member);
// The export text of the tagged members in tag order, lines ended by CR LF; Count gets the number
// of tagged lines.
std::string ExportText(ListWindow& list, int& count);

}  // namespace crv

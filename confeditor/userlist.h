// The users and links editor: the two lists of userbase.tdb entries (FTN and UUCP users; BAG, SMTP,
// POP3, BBS, SOUP and Inet.Mail links), creating an entry of a chosen kind, editing it in the form
// of its kind, copying it with its subscriptions and deleting it; the form's field procedures; and
// the subscription screens behind "Subscribed to". Every operation works on the one work copy
// CurrentUser, record number CurrentUserNr.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "foundation/records.h"

namespace crv {

class FormWindow;
class ListWindow;

extern UserRecord CurrentUser;
extern uint16_t CurrentUserNr;

// The placeholder e-mail address of new POP3 and SOUP links: in the reserved .invalid domain, so
// that a link nobody set up never delivers.
inline constexpr const char* kPlaceholderRecipient = "postmaster@change.me.invalid";

// The list screen; Links chooses the links list.
void RunUserList(bool links);
// The list line of CurrentUser in the users or links list.
std::string UserListLine(bool links);
// Appends the line of CurrentUser to List (by text) with key RecNr.
void AddUserListLine(ListWindow& list, bool links, uint16_t recNr);
// 0 when the kind menu was left with Esc.
uint16_t NewUser(bool links);
// True when the list line must be rebuilt.
bool EditUser(uint16_t recNr);
// True when the record is marked deleted (its line goes), even when an area could not be written.
bool DeleteUser(uint16_t recNr);
// The copy's record number, 0 when it could not be written.
uint16_t CopyUser(uint16_t recNr);

// The form.
// A BBS link's fake AKA: zone:net/node.
std::string FakeAkaToText(const std::array<uint16_t, 3>& aka);
void InitUserRecord();
void PadUserStrings();
void BuildUserForm(FormWindow& form);
void TrimUserStrings();
// Runs the built form with its title, then trims the strings.
void RunUserForm(FormWindow& form);

// Field checks: true accepts the text.
bool CheckUserAddress(FormWindow& form, std::string& text);
bool CheckPacketLimit(FormWindow& form, std::string& text);
bool CheckArchiveLimit(FormWindow& form, std::string& text);
bool CheckFirstDomain(FormWindow& form, std::string& text);
bool CheckOtherDomain(FormWindow& form, std::string& text);
bool CheckEmailAddress(FormWindow& form, std::string& text);
bool CheckFakeAka(FormWindow& form, std::string& text);
void PickUserExportAka(FormWindow& form);
void PickBbsSystemAka(FormWindow& form);
void PickBagReturnSystem(FormWindow& form);
void PickBagSearchPath(std::string& path, uint8_t mode);
void PickPop3Mailbox(std::string& path, uint8_t mode);
void PickInetQueuePath(std::string& path, uint8_t mode);
void SendFormatChanged(FormWindow& form);
void UucpCompressChanged(FormWindow& form);
// The form texts, for the tests.
extern std::string ExportAkaText;
extern std::string MailGradeText, NewsGradeText;
// The allowed groups as the form shows them.
extern std::string UserGroupText;

// The subscriptions.
void EditUserSubscriptions(FormWindow& form);
void PickUserGroups(FormWindow& form);
// The subscription line of Area (record AreaNr) for CurrentUser.
std::string SubscriptionLine(const AreaRecord& area);
void ShowAreaInformation(uint16_t areaNr);

}  // namespace crv

// Mailing lists: the index of the lists of config.tdb that routing uses to recognise a list's
// name, the look-up of members in listuser.tdb, and the list server, the robot that answers
// subscribe, unsubscribe, help, list and confirm requests sent to LISTSERV or LISTSERVER.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ftnaddress.h"
#include "foundation/message.h"

namespace crv {

// Member access (the list's "Default access" and each member's).
inline constexpr uint8_t kListAccessFull = 0;
inline constexpr uint8_t kListAccessReceiveOnly = 1;
inline constexpr uint8_t kListAccessPostOnly = 2;

// Member kinds.
inline constexpr uint8_t kMemberDeleted = 0;
inline constexpr uint8_t kMemberFtn = 1;
inline constexpr uint8_t kMemberRfc = 2;
inline constexpr uint8_t kMemberGateway = 3;

// Confirmation states.
inline constexpr uint8_t kConfirmDisabled = 0;
inline constexpr uint8_t kConfirmOk = 1;

// The access of the member found last by FindListMember or a Confirm...ListMember.
extern uint8_t CurrentMemberAccess;

void ListServer_Init();
void LoadMailingListIndex();
void FreeMailingListIndex();
size_t MailingListCount();

// The config.tdb position of the list with that id, -1 when none.
int32_t GetMailingListPos(uint16_t listId);
// The position of the active list of that name (case ignored, the first 30 characters); the name
// becomes the stored one. -1 when none.
int32_t LookupMailingList(std::string& name);
int32_t FindMailingListByName(const std::string& name);
// The list whose "Area name" is that area, -1 when none.
int32_t FindMailingListByArea(uint16_t areaRecNr);

// The listuser.tdb record of the list's member that the destination names, else NILRecordNr.
uint16_t FindListMember(uint16_t listId, const DestRecord& dest);
// True when such a member exists; it is marked confirmed now.
bool ConfirmFtnListMember(uint16_t listId, const FtnAddress& address, const std::string& name);
bool ConfirmGatewayListMember(uint16_t listId, const FtnAddress& address, const std::string& name,
                              const std::string& email);
bool ConfirmRfcListMember(uint16_t listId, const std::string& email);

// Answers the current message, a request received by netmail.
void ListServer_ProcessFtn();
// Answers the current message, a request received by e-mail for Dest (listserv@ one of our
// domains). A request from a MAILER-DAEMON address goes to the RFC bad directory unanswered.
void ListServer_ProcessRfc(const DestRecord& dest);
// The text of the confirmation for the list whose member sent this code, else empty.
std::string ProcessConfirmCode(const std::string& code);

// Lines of the listing of the public lists (after its head file).
void AddListServerListing();
void AddListServerHelp();

}  // namespace crv

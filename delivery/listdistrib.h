// Mailing-list distribution: a member's post becomes a list copy (the list's subject, a note, the
// text and the footer) with one destination per receiving member, handed to central delivery.
// At the end of a run members are asked to confirm and those who never answer are removed.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/flexconfig.h"
#include "foundation/records.h"

namespace crv {

struct DestRecord;

// An e-mail to the list at ListPos through Dest, whose address is the one bounces name.
void PostRfcToList(int32_t listPos, const DestRecord& dest);
// Rewrites the RFC header of the current list copy so that it reads as mail from the list.
void AddListHeaders();

// A netmail to the list at ListPos; AddressedTo names it in bounces.
void PostNetmailToList(int32_t listPos, const std::string& addressedTo);
// An echomail or news article delivered to the area: the list linked to it ("Area to List")
// distributes it. Only the first area offered for a message is looked at.
void DistributeArticleViaList(uint16_t areaRecNr);

// The subject of a list copy.
std::string MakeListSubject(const std::string& subject, const MailingListRecord& list);

// Replaces the current message by the list copy (the post is saved); "Use message #s?" raises
// the list's "Last msg number" in List.
void BuildListCopy(int32_t listPos, MailingListRecord& list);
// Destinations of every receiving member; the count.
int32_t AddListMemberDests(const MailingListRecord& list, bool withArea);

// Once per run: confirmation requests and the removal of members who never answered.
void CheckListReconfirmations();
void SendListConfirmations(const MailingListRecord& list, ListUserRecord& member, uint16_t recNr);

// Puts the list server and the distribution into the tables of routing, scanning and the run.
void InstallMailingLists();

}  // namespace crv

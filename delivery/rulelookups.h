// The look-ups delivery makes in the rules of route.tdb: MAP-FTN and MAP-RFC, the RFC address of
// an FTN sender, e-mail for our own domains turned into netmail, the NEWSFILTER check, the
// ROUTE-FTN route with FORCEPACK, TUNNEL-TO, NOTLOCAL and the BOUNCE rules.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ftnaddress.h"
#include "foundation/message.h"

namespace crv {

struct TunnelRecord;

// Set while a mailing list distributes the current message: its copies are never turned back
// into netmail for our own domains.
extern bool SentByMailingList;

// Results of GetFtnRoute.
enum FtnRouteResults : uint8_t {
  FtnRouteNone = 0,
  FtnRouteByMailer = 1,  // FrontDoor routes it itself
  FtnRouteVia = 2,       // through the link at Route
};

// The address of the gateway AKA (the first AKA when it is not set).
FtnAddress GatewayAkaAddress();
// The netmail name for an e-mail local part, cut to the length of a destination name.
std::string LocalPartToFtnName(const std::string& localPart);

// Every e-mail destination without a host or for one of our domains becomes netmail for the
// gateway AKA.
void ChangeRfcDestsToFtn();
// MAP-FTN on one netmail destination (the first rule that applies).
void ApplyMapFtn(DestRecord& dest);
// A MAP-FTN rule exists for the name (case ignored) at that address or at any address.
bool IsMappedFtnUser(const std::string& name, const FtnAddress& address);
// MAP-RFC on one e-mail destination; it may become netmail.
void ApplyMapRfc(DestRecord& dest);
// The e-mail address MAP-RFC gives an FTN sender; false when no rule names it.
bool FindMapRfcForFtn(const std::string& name, const FtnAddress& address, std::string& rfcAddress);
// Whether a new newsgroup of that name may be created; BasePath: the rule's base directory.
bool CheckNewsFilter(const std::string& name, std::string& basePath);
// The route of a netmail for Destination (FtnRouteResults); Route receives the via address.
uint8_t GetFtnRoute(const FtnAddress& destination, FtnAddress& route);
bool IsForcePackAddress(const FtnAddress& address);
// A SENDFILE or SENDTEXTFILE rule has exactly this key (the caller passes upper case).
bool IsSendFileKey(const std::string& upKey);
// The first TUNNEL-TO rule for the address, or nullptr.
const TunnelRecord* FindTunnelByAddress(const FtnAddress& address);
bool IsNotLocalDomain(const std::string& domain);
// A BOUNCE or BOUNCEFROM rule applies to the current e-mail; BounceText receives its reason.
bool CheckForRouteTdbBounce();
// The SIGNATURE file of the most specific rule for the sender, at the end of the body.
void AddSignature();
// TUNNEL-FROM: the attachments of mail to a tunnel address decoded into the rule's directory
// (a suspected bounce goes to the RFC bad directory); true when a rule took it.
bool CheckTunnelIn(const DestRecord& dest);
// SENDFILE and SENDTEXTFILE: the rule's file as an automatic reply to the current e-mail
// (the local part is the key) or netmail (the name is the key); true when a rule took it. A
// bounce, a mailer daemon's message and one without a reply address get no answer.
bool SendFileToRfc(const std::string& key);
bool SendFileToFtn(const std::string& key);

// What the TUNNEL-FROM and SENDFILE rules do once they have decided; the routing test program
// logs instead. An empty entry is the gateway's own action.
struct RuleActionHooks {
  // A suspected bounce to a tunnel address into the RFC bad directory.
  void (*DumpTunnelBounce)(const std::string& reason, const DestRecord& dest) = nullptr;
  // The tunnelled packets of the message into the rule's directory.
  void (*TakeTunnelIn)(const TunnelRecord& rule, const DestRecord& dest) = nullptr;
  // The automatic replies with the rule's file (SendFileRecord of rulestatements.h).
  void (*AnswerSendFileRfc)(const std::string& key, const std::string& fileName) = nullptr;
  void (*AnswerSendFileFtn)(const std::string& key, const std::string& fileName) = nullptr;
};
void SetRuleActionHooks(const RuleActionHooks& hooks);

}  // namespace crv

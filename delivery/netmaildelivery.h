// Netmail delivery: the netmail destinations of the current message, after MAP-FTN, go to the
// gateway (and on as e-mail), to the robots, to a BBS user, into the primary netmail base for this
// system, into a point's or a link's packet, through the ROUTE-FTN rules, or into a packet of
// their own. Parked mail, netmail areas and mail for remote gateways are served here too.
//
// A netmail that cannot be written where it should go is never dropped: a received one is parked
// in the primary netmail base with a note naming the failure; one scanned out of our own bases
// keeps its destination, so that delivery reports it undelivered and the base leaves it unsent.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ftnaddress.h"
#include "foundation/message.h"

namespace crv {

// The robots a netmail to one of our AKAs may be for. They belong to other units; while an entry
// is empty, a received netmail for it is stored in the primary netmail base and a scanned one
// stays in its base.
struct NetmailRobotHooks {
  void (*ProcessAreaFixRequest)() = nullptr;
  // The config.tdb position of a mailing list of that name, -1 when none.
  int32_t (*FindMailingListByName)(const std::string& name) = nullptr;
  void (*PostNetmailToList)(int32_t listPos, const std::string& description) = nullptr;
  void (*ListServer_ProcessFtn)() = nullptr;
  // True when the name was a SENDFILE key and the reply was sent.
  bool (*SendFileToFtn)(const std::string& key) = nullptr;
};
void SetNetmailRobotHooks(const NetmailRobotHooks& hooks);
const NetmailRobotHooks& CurrentNetmailRobotHooks();

// What the ROUTE-FTN rules did with an entry.
enum RouteNetmailResults : uint8_t {
  RouteNotTaken = 0,  // no rule for it
  RouteDone = 1,      // stored or parked: the entry is done
  RouteToLink = 2,    // now a destFTNUser entry for the route's link
  RouteStays = 3,     // kept unsent (a scanned message whose route has no link)
};

// The steps of netmail delivery that store or write the message. The routing test program puts
// its logging substitutes here; an empty entry is the unit's own routine (named in the comment).
struct NetmailDeliverySteps {
  bool (*DeliverMailToFtnUser)(const DestRecord& dest) = nullptr;  // DeliverMailToFtnUser
  bool (*DeliverMailToUnknownSystem)(const FtnAddress& address, const std::string& name) = nullptr;
  uint8_t (*RouteNetmail)(DestRecord& dest) = nullptr;  // RouteNetmailEntry
  void (*ImportPrimaryNetmail)(const std::string& name, const FtnAddress& address) = nullptr;
  void (*ImportToBbsArea)(const DestRecord* dest) = nullptr;
  void (*ImportAreaNetmail)(uint16_t areaRecNr) = nullptr;  // a filter's netmail area
  // Netmail for a BBS user while a BBS-VIA user is defined; true when the entry is done
  // (the own routine turns it into a destFTNUser entry for the BBS-VIA user: false).
  bool (*SendViaBbsUser)(DestRecord& dest) = nullptr;  // SendViaBbsVia
};
NetmailDeliverySteps DefaultNetmailDeliverySteps();
void SetNetmailDeliverySteps(const NetmailDeliverySteps& steps);
const NetmailDeliverySteps& CurrentNetmailDeliverySteps();

// The highest result of the netmail destinations served so far in the pass (DeliverResults).
extern uint8_t DeliverResult;

// The netmail pass of central delivery; returns DeliverResult.
uint8_t DeliverNetmail();
// One destFTN entry; true when it is done (the caller removes it). Dest becomes nullptr when the
// whole chain was freed (a refused gateway sender).
bool HandleFtnDest(DestRecord*& dest);
// The ROUTE-FTN rules on an entry: false when no rule takes it.
bool RouteNetmail(DestRecord& dest);
// The same with what was done (RouteNetmailResults).
uint8_t RouteNetmailEntry(DestRecord& dest);
// The entry for a BBS user goes to the BBS-VIA user's packet; false (the entry stays).
bool SendViaBbsVia(DestRecord& dest);
void ParkNetmailHold(const DestRecord& dest);
void DeliverViaRemoteGateway(const DestRecord& dest);
// Into the packet of the link UserRecNr; false when the packet could not be written.
bool DeliverMailToFtnUser(const DestRecord& dest);
// Into packets of their own for a system that is no link; false on a write failure.
bool DeliverMailToUnknownSystem(const FtnAddress& address, const std::string& name);

// Puts the routing rules' routines into the tables that wait for them (the rule reader's
// neighbours, SCAN's look-ups, the news filter check).
void InstallNetmailRouting();

}  // namespace crv

// Central delivery: DeliverNow drives the current message through its dupe, bad, filter and bounce
// checks and then delivers it to its whole destination chain in passes, one per form of the
// message (e-mail, news, netmail, echomail), translating it between the FTN and the RFC form
// between passes (at most five translations).
//
// Everything that writes a message somewhere or rewrites it into another form belongs to other
// units. Delivery reaches all of them through one table, DeliveryActions: a unit that builds one of
// them puts its routine into DefaultDeliveryActions (deliver.cpp); the routing test program puts
// its logging substitutes into the same table. While an entry is empty nothing is written for it:
// its destinations stay in the chain and the message reset logs them as "Not delivered to: ".
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ftnaddress.h"
#include "ftn/gatewayentries.h"

namespace crv {

// What DeliverNow returns (DeliverResults) is declared with the FTN side's entries into delivery.

// A bounce filter as FilterBounce needs it (read again from config.tdb at FilterPos).
struct FilterBounceTarget {
  uint8_t AddressType = 0;  // 0 FTN, else e-mail through the gateway at FtnName/FtnAddress
  std::string FtnName;
  FtnAddress FtnAddr;
  std::string RfcAddress;
  std::string Text;  // the filter's argument text
};

// The delivering and translating routines of other units.
struct DeliveryActions {
  // One pass, by the form the message has.
  void (*DeliverMail)() = nullptr;        // Ready_U 5
  void (*DeliverNews)() = nullptr;        // Ready_U 6
  uint8_t (*DeliverNetmail)() = nullptr;  // Ready_F 1 or 3; returns the pass's DeliverResults
  void (*DeliverEchomail)() = nullptr;    // Ready_F 2 or 4

  // Refused and duplicate FTN messages (Ready_F 8 and 7).
  void (*ImportToBad)() = nullptr;
  void (*ImportToDupe)() = nullptr;
  // The current RFC message into the RFC bad directory with the reason; false when not written.
  bool (*WriteRfcBadDump)(const std::string& reason) = nullptr;

  // Filters: the mapping and filter scan, the save file, a bounce filter's record.
  void (*Mappers)(bool outbound) = nullptr;
  bool (*SaveMessage)() = nullptr;  // false: the message was not saved
  bool (*ReadFilterBounce)(int32_t filterPos, FilterBounceTarget& target) = nullptr;

  // Bounces.
  bool (*CheckForRouteTdbBounce)() = nullptr;
  void (*BounceFtnMessage)(const std::string& reason, const std::string& text) = nullptr;
  void (*BounceFtnMessageTo)(const std::string& name, const FtnAddress& address,
                             const std::string& rfcAddress, const std::string& reason,
                             const std::string& text) = nullptr;
  void (*BounceRfcMessage)(const std::string& address, const std::string& reason,
                           const std::string& text) = nullptr;
  void (*BounceRfcToSender)(const std::string& reason, const std::string& text) = nullptr;

  // The translation directions; each sets the ready states of the new form.
  void (*MailToNews)() = nullptr;
  void (*NewsToMail)() = nullptr;
  void (*NetmailToEchomail)() = nullptr;
  void (*EchomailToNetmail)() = nullptr;
  void (*NetmailToMail)() = nullptr;
  void (*MailToNetmail)() = nullptr;
  void (*EchomailToNews)() = nullptr;
  void (*NewsToEchomail)() = nullptr;

  // The FTN name made from the local part of an e-mail address (empty entry: the local part).
  std::string (*RfcLocalPartToFtnName)(const std::string& localPart) = nullptr;
};

// The table of this build (the routines that exist).
DeliveryActions DefaultDeliveryActions();
// The table in use; tests and the routing test program replace it.
DeliveryActions& CurrentDeliveryActions();
void SetDeliveryActions(const DeliveryActions& actions);

// Delivers the current message to its whole chain; re-entrant (bounces push the message, fill a
// new one and call it again). Returns a DeliverResults value.
uint8_t DeliverNow();
// Runs the next translation (or two) that a remaining destination needs.
void Deliver_TranslateNow();
// The bounce filter actions (5 Bounce back, 6 Bounce to).
void FilterBounce();
// Fills an empty FTN recipient name from the first destination.
void HeaderFix();
// Unlinks an entry from the chain (and frees it when Free).
struct DestRecord;
void RemoveDestRecord(DestRecord* dest, bool free);
// Debug dump of the chain and the area slots as continuation lines.
void LogDestChain();
// The filter note as a new first body part, for a destination added by a filter.
void Deliver_AddNote(uint8_t targetKind);
void Deliver_RemoveNote();
// Unit start.
void Deliver_Init();
// Puts the Internet-side and marker routines into the tables of the lower layers (the RFC
// receiver's actions, the MIME attachment types, the base writers' origin, text and decoder hooks).
void InstallInternetHooks();

// Messages handed to DeliverNow in this run.
uint32_t DeliveredMessageCount();

}  // namespace crv

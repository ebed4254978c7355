// SCAN and TOSSBAD: which local message bases are read for outgoing mail and in which order, the
// export decision for locally written netmail, and the hand-over of each scanned message to
// delivery with the disposition (how the reader marks it) that comes back.
//
// The readers of the three base kinds walk the messages; they are reached through ScanServices,
// as are the rule look-ups of the routing rules that the export decision asks.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ftnaddress.h"
#include "foundation/records.h"

namespace crv {

// What DeliverScannedMessage tells the reader to do with the message.
enum ScanDispositions : uint8_t {
  ScanExported = 1,         // mark sent
  ScanHandledKeep = 2,      // mark received / read
  ScanExportedRemove = 3,   // delete the message
  ScanNotExported = 4,      // mark orphan
  ScanNotDelivered = 5,     // leave as it is: neither mark nor remove
};

struct ScanServices {
  // A base reader: area record number (NILRecordNr for the built-in areas), the area, whether it
  // is the primary netmail base, whether it runs for TOSSBAD.
  using Reader = void (*)(uint16_t areaRecNr, const AreaRecord& area, bool primary, bool tossBad);
  Reader ScanFidoMsgArea = nullptr;
  Reader SquishScan = nullptr;
  Reader JamScan = nullptr;
  // Rule look-ups: a MAP-FTN rule for the (upper-cased) name at that address or at any address;
  // the ROUTE-FTN result (2 when a route was found); the config.tdb position of a mailing list of
  // that name (-1 none). Empty entries answer no.
  bool (*IsMappedFtnUser)(const std::string& upName, const FtnAddress& address) = nullptr;
  uint8_t (*GetFtnRoute)(const FtnAddress& destination, FtnAddress& route) = nullptr;
  int32_t (*FindMailingListByName)(const std::string& name) = nullptr;
};
// The services of this build (the routines that exist).
ScanServices DefaultScanServices();
ScanServices& CurrentScanServices();
void SetScanServices(const ScanServices& services);

// The name (upper case) is one of the AreaFix names.
bool IsAreaFixName(const std::string& upName);

// The two jobs of the run driver.
void ScanOutgoingMail();
void TossBadArea();

// Scans one area of the database (nothing for the areas SCAN leaves alone).
void ScanArea(const AreaRecord& area, uint16_t areaRecNr);

// The built-in areas as the readers get them.
AreaRecord ScanPrimaryNetmailArea();
AreaRecord ScanBadArea();

// Asked by the readers for every locally written netmail after parsing: false leaves the message
// alone. May set the Local bit of Attr_F.
bool ShouldExportNetmail(bool primary, const std::string& toName, const FtnAddress& toAddr);

// Hands the current message, read from the area AreaRecNr, to delivery; Remove asks for removal
// after the export. Returns a ScanDispositions value.
uint8_t DeliverScannedMessage(uint16_t areaRecNr, bool remove);

}  // namespace crv

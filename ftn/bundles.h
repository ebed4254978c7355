// ARCmail bundles of the FrontDoor outbound: every bundle is announced by a file-attach netmail, so
// the bundles in use during a run are kept in a list (filled from the announcements found in the
// netmail area and by every new bundle) and found again for the next packet of the same link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ftnaddress.h"

namespace crv {

struct ArcmailBundleRecord {
  std::string Name;  // full path (the file name in lower case), at most 79
  FtnAddress Dest;   // the system the bundle goes to
};

void Arcmail_Init();
// Empties the list; the run driver calls it at the end of every run.
void ClearArcmailList();
const std::vector<ArcmailBundleRecord>& ArcmailBundles();

// A file attached by an "ARCmail" netmail: a bundle of today in the outbound is listed for Dest; a
// bundle of another day is removed when it is empty; anything else is ignored.
void RegisterAttachedBundle(const std::string& fileName, const FtnAddress& dest);

// The file name (no directory) of the bundle in Dir that a packet of AddSize bytes for Dest goes
// into. IsNew is set when the bundle is new and must be announced. A listed bundle is reused until
// it would pass MaxSize (0 = no limit).
std::string GetArcmailBundleName(const std::string& dir, const FtnAddress& dest, const FtnAddress& orig,
                                 bool& isNew, uint16_t userRecNr, uint32_t maxSize, int64_t addSize);

// Deletes Name when it is 0 bytes long.
void DeleteIfEmptyArchive(const std::string& name);

}  // namespace crv

// IMPORT: moves the netmail for this system (one of its AKAs, or the one address given) from the
// *.MSG primary netmail directory into a JAM or Squish area. Mail for the gateway itself, its
// robots and its mailing lists stays where it is, and so do ARCmail attaches and locked
// (read-only) files.
#pragma once

#include <string>

namespace crv {

// False when a check refused the import or a message could not be stored or deleted; a message
// that was not stored keeps its file.
bool FidoMsgImport(const std::string& areaName, const std::string& address, bool keepFiles, bool interactive);

// True when the (upper-cased) name is one of the IGNOREFIDOUSER names of route.tdb.
bool IsIgnoredFidoUser(const std::string& name);

// 220 Hz for 200 ms, then a pause of two seconds.
void ImportBeep();

}  // namespace crv

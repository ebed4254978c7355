// Mail tunnels, the FTN half: packets for a system reached by e-mail are put into its tunnel
// archive in the outbound instead of being listed for the mailer. The sweep that mails the
// finished archives lives with e-mail delivery.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ftnaddress.h"
#include "foundation/records.h"

namespace crv {

// Adds the packet Name to its tunnel archive (the TUNNEL-TO rule's base name, else
// LinkTunnelName); false when it stays in the outbound under its own name.
bool TunnelPacket(const std::string& name, const FtnAddress& dest, const std::string& linkTunnelName,
                  uint16_t userRecNr, const FtnAddress& linkAddress, uint8_t compression, bool isP2k);
// "T" and seven base-36 digits made from the link's organisation, sysop and address.
std::string TunnelArchiveBaseName(const UserRecord& user);
std::string TunnelArchiveBaseName(uint16_t userRecNr);
// A plain file of a tunnel's directory named Base + "." + anything, case ignored.
struct TunnelArchiveFile {
  std::string name;
  int64_t mtime = 0;  // seconds
  int64_t size = 0;
};
// Those files of Dir, by name.
std::vector<TunnelArchiveFile> TunnelArchivesOf(const std::string& dir, const std::string& base);
// The latest modification time (seconds) of the files in Dir whose name matches Base + ".*",
// case ignored; -1 when none.
int64_t NewestFileTime(const std::string& dir, const std::string& base);

}  // namespace crv

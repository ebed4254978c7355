// Packing the outbound at the end of a run: every packet the run wrote (the packet writer's
// extension, and its crash form with "c" in front of the last two letters) is renamed to .pkt
// (.p2k), added to an ARCmail bundle with the link's archiver or left bare, and listed for the
// configured mailer: a Binkley-style flow file, a FrontDoor file-attach netmail or a d'Bridge queue
// entry. Tunnel links go to the mail tunnels instead. BBS links get their packets renamed in their
// own outbound. The unit also holds the archiver table the inbound unpacks with.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/flexconfig.h"
#include "foundation/ftnaddress.h"
#include "ftn/inbound.h"

namespace crv {

// CompressionTypes: see ftn/inbound.h (ctArc .. ctNone).
// SendFormats (0..3 are also the OutboundFlavours)
enum SendFormats : uint8_t {
  SendNormal = 0, SendHold = 1, SendCrash = 2, SendDirect = 3, SendMailTunnel = 4, SendSeat = 5
};
// MailerTypes
enum MailerTypes : uint8_t { MailerBinkley = 0, MailerFrontDoor = 1, MailerDBridge = 2 };

// The addresses of a packet header as the packer reads them.
struct PktAddresses {
  bool IsP2k = false;
  FtnAddress Orig;
  FtnAddress Dest;
};
// Reads the header of an open packet: a P2K header when the first 129 bytes begin with "P2K", else
// the 58-byte type 2+ header (the destination domain taken from the AKA table). False when the type
// 2+ header cannot be read in full.
bool ReadPktAddresses(int fd, PktAddresses& pkt);

// How much of a type 2+ packet is whole: the offset behind its last whole message (58 when there
// is none, -1 when even the header is short), the messages up to there, and whether the end word
// follows right behind them.
struct PacketShape {
  int64_t WholeEnd = -1;
  int32_t Messages = 0;
  bool Closed = false;
};
PacketShape ReadPacketShape(std::string_view bytes);
// Before a packet the run wrote is handed on: true when it is whole (P2K packets are taken as
// they are). One left open by a stopped run is cut back to its last whole message and closed;
// one that cannot be is renamed to .bad. Both are logged at level 1.
bool MakeOutboundPacketWhole(const std::string& name);

// The extensions (with their dot, lower case) of the packets the packet writer builds.
std::string PacketBuildExt();
std::string CrashPacketBuildExt();

// ---- Archiver table ----------------------------------------------------------------------------

void Pack_Init();
// Start-up: opens config.tdb for the run and loads the table (built-in commands when the file holds
// none). FreeArchiverTable releases it and closes config.tdb.
void LoadArchiverTable();
void FreeArchiverTable();
// The loaded table, or nullptr before LoadArchiverTable.
const ArchiverRecord* ArchiverTable();

// ---- Packing -----------------------------------------------------------------------------------

// The run driver's PACK step.
void PackOutbounds();
// Packs every finished packet of the configured outbound directory.
void PackFtnOutbound();
// One packet file of the outbound (which is the current directory); true when the mailer got it.
bool PackQQQFile(const std::string& name, int64_t size);
// Gives the packet Name a second name, its last three characters "p2k" or "pkt" (never replacing a
// file; the second name a stopped run left for the same file is taken); Name is the new name. The
// build name stays until FinishStagedPacket, so a stop before the mailer has the packet leaves it to
// be packed again, never an unlisted .pkt. Without hard links the packet is renamed.
bool StageAsPkt(bool isP2k, std::string& name);
// The second name goes again (the packet is renamed back where it has no build name any more).
void UnstagePkt(const std::string& from, const std::string& to);
// The packet is handed over: its build name is removed.
void FinishStagedPacket(const std::string& buildName);
// Runs the link's pack command on Dir + ArcName and PktName; the packet is deleted once it is in.
bool AddPacketToArchive(const std::string& dir, const std::string& arcName, const std::string& pktName,
                        const FtnAddress& address, uint8_t compression);
void WriteMailerRescanFlag();
void PackBbsOutbounds();

// ---- Hooks of units built later ------------------------------------------------------------------

// The mail tunnels: packets for a TUNNEL-TO destination or a tunnel link are handed to
// TunnelPacket; SweepMailTunnels mails the finished tunnel archives. Without them such packets
// stay in the outbound.
struct TunnelHooks {
  bool (*TunnelPacket)(const std::string& name, const FtnAddress& dest, const std::string& linkTunnelName,
                       uint16_t userRecNr, const FtnAddress& linkAddress, uint8_t compression,
                       bool isP2k) = nullptr;
  std::string (*TunnelArchiveBaseName)(uint16_t userRecNr) = nullptr;
  void (*SweepMailTunnels)() = nullptr;
};
void SetTunnelHooks(const TunnelHooks& hooks);

// Stores the current message in the primary netmail area (the FrontDoor announcements). The
// default writes a *.MSG file into "Netmail path".
using PrimaryNetmailImporter = void (*)(const std::string& toName, const FtnAddress& linkAddress);
void SetPrimaryNetmailImporter(PrimaryNetmailImporter importer);

}  // namespace crv

// The packet tosser: reads one type 2+ FTN packet from an FTN or BBS-interface inbound, decides
// whether it may be tossed (known sender, packet password), turns each packed message into the
// current message, checks echomail (unknown area, subscription, read-only groups, duplicates,
// circular PATH), adds its first destination and hands it to DeliverNow. The packet is deleted
// only after all its messages were stored and exported; a packet some of whose messages could
// not be written keeps just those under its working name for the next run; packets that cannot
// be tossed are renamed, never deleted.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "foundation/fbuffer.h"
#include "foundation/ftnaddress.h"
#include "foundation/records.h"

namespace crv {

inline constexpr size_t kPktHeaderSize = 58;
inline constexpr size_t kPktMsgFixedSize = 14;
inline constexpr uint32_t kPktBufferSize = 15000;

// The 58-byte packet header: the fields the tosser reads. A type 2.2 header (subversion 2 at
// offset 16, no valid 2+ capability word) has its zones at 34 and 36 and its points at 4 and 6, and
// domain names where the 2+ header keeps its zones: it is decoded into the same fields.
struct PktHeaderRecord {
  bool Type22 = false;
  uint16_t OrigNode = 0;   //  0
  uint16_t DestNode = 0;   //  2
  uint16_t OrigNet = 0;    // 20
  uint16_t DestNet = 0;    // 22
  std::string Password;    // 26, 8 bytes NUL-padded: the bytes up to the first NUL
  uint16_t QOrigZone = 0;  // 34 (older zone position)
  uint16_t QDestZone = 0;  // 36
  uint16_t AuxNet = 0;     // 38
  uint16_t CWValidationCopy = 0;  // 40, byte-swapped copy of the capability word
  uint16_t CapabilWord = 0;       // 44
  uint16_t OrigZone = 0;   // 46
  uint16_t DestZone = 0;   // 48
  uint16_t OrigPoint = 0;  // 50
  uint16_t DestPoint = 0;  // 52
};
PktHeaderRecord DecodePktHeader(const uint8_t* in);
// The origin and destination addresses of a packet (domain empty).
FtnAddress PktOriginAddress(const PktHeaderRecord& h);
FtnAddress PktDestinationAddress(const PktHeaderRecord& h);

// One packed message header.
struct PktMsgHeaderRecord {
  uint16_t MsgType = 0;
  uint16_t OrigNode = 0;
  uint16_t DestNode = 0;
  uint16_t OrigNet = 0;
  uint16_t DestNet = 0;
  uint16_t Attribute = 0;
  uint16_t Cost = 0;
  std::string Date;     // up to 20
  std::string ToName;   // up to 36
  std::string FromName; // up to 36
  std::string Subject;  // up to 72
};

// The sending link of the packet in hand: its record, and its number for every message
// (NILRecordNr for an unknown sender).
extern UserRecord SenderUser;
extern uint16_t DeliveringSystemRecNr;

// Tosses every file of Dir whose extension begins with Ext (ignoring case), in name order. Esc
// and the abort flag stop it between packets.
void TossPacketDir(const std::string& dir, const std::string& ext, uint8_t security, uint16_t userRecNr);
// Puts back what the stopped runs left in Dir wrote beyond the last committed group of each
// packet under the tosser's working name (its undo journal, the name with its last character
// '#'), before anything else writes the bases of this run: a packet whose group cannot be
// undone waits for the next run.
void UndoInterruptedTosses(const std::string& dir, const std::string& ext);
// Tosses the packets of Dir found under the tosser's working name (the packet extension Ext with
// its last two letters "pp"): a run that was stopped left them, and only part of them may have
// been stored. The group a stop cut is undone first (UndoInterruptedTosses), then each goes on
// behind the messages its mark says were committed. A mark whose packet is gone is removed.
void TossLeftoverPackets(const std::string& dir, const std::string& ext, uint8_t security, uint16_t userRecNr);
// What a toss holds for one input (log and statistics lines in blocks, record counts and free
// memory read once, message bases open, dupe keys indexed in memory), for a reader of another
// input of many messages; the pair nests and must be balanced.
void HoldForBatch();
void ReleaseForBatch();
// Tosses one packet. Security 0 is on; a user record number other than NILRecordNr names the BBS
// user whose inbound the packet came from.
void TossPacket(const std::string& fileName, uint8_t security, uint16_t userRecNr);

// Renames the packet to .ppp (FileName then names it), opens it and reads its header; NetmailOnly
// tells whether it holds netmail only. False after closing it when it cannot be read.
bool OpenPacketForToss(std::string& fileName, PktHeaderRecord& header, FBufferRecord& fb, bool& netmailOnly);
// True when the packet (read from the current position) holds netmail only and is well formed;
// FB's position is kept.
bool EchoCheck(FBufferRecord& fb);
// 0 a header was read, 1 the packet has ended, -1 read error. FileSize: the packet's size when the
// caller knows it (-1: asked of the file).
int ReadPackedMsgHeader(PktMsgHeaderRecord& header, FBufferRecord& fb, int64_t fileSize = -1);
// BBS mode: false for the SEEN-BY and PATH lines of a footer, which the BBS does not keep.
bool DropSeenByPathLine(const std::string& line);

}  // namespace crv

// FTN packet output: the packet jobs of the output pool (kinds 3 netmail, 4 echomail). Creates a
// link's packet in the outbound under eight hexadecimal digits and the extension of packets being
// built, writes the 58-byte type 2+ header (or the P2K header), ends each message with its NUL,
// finishes a packet at the link's size limit or at the end of the run with the end word and the
// "PK" statistics line. The packer finds the packets by their extension and header afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "delivery/outjobs.h"
#include "foundation/ftnaddress.h"
#include "foundation/records.h"

namespace crv {

inline constexpr size_t kPktHeaderBytes = 58;

// The 58-byte type 2+ header for Link (its address and packet password; a BBS interface link
// gets its system AKA) from Origin, dated Now (a std::tm of the local clock).
void EncodePktHeader(const UserRecord& link, const FtnAddress& origin, const struct tm& now, uint8_t* out);
void WritePktHeader(OutFileRecord* job, const UserRecord& link, const FtnAddress& origin);
// The P2K header (ftn/p2k.h) at the job's current position (the start of a new file); counts 129
// output bytes.
void WriteP2kHeader(OutFileRecord* job, const UserRecord& link, const FtnAddress& origin);

// The file name a new packet gets (directory, serial, extension) for the link or a non-link.
std::string PacketFileName(const UserRecord* link, bool crash, const std::string& serial);

// The link's open job of the kind is continued; otherwise a new packet is created. None when no
// handle is free or the file cannot be created (logged).
OutFileRecord* Outbound_NewNetmailPkt(uint16_t userRecNr, const FtnAddress& origin, bool crash);
OutFileRecord* Outbound_NewEchomailPkt(uint16_t userRecNr, const FtnAddress& origin);
// A new packet of its own for one netmail to a system that is not a link.
OutFileRecord* Outbound_NewPktForUnknownSystem(const FtnAddress& destination, const FtnAddress& origin,
                                               bool crash);
void ResetFakeUserRecNr();

// Ends one message; finishes the packet at its size limit. The caller must not use the job
// afterwards. False when the message did not reach the packet whole (the job then failed).
bool Outbound_EndNetmailMsg(OutFileRecord* job);
bool Outbound_EndEchomailMsg(OutFileRecord* job);
// End word, close, "PK" statistics line, release. A failed job is only released.
void Outbound_FinishNetmailPkt(OutFileRecord* job);
void Outbound_FinishEchomailPkt(OutFileRecord* job);

// P2K message headers: the offset of the header about to be written, and its later rewrite.
void Outbound_MarkMsgHeader(OutFileRecord* job);
bool Outbound_RewriteMsgHeader(OutFileRecord* job, const void* buffer, uint32_t count);

}  // namespace crv

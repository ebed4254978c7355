// Echomail export to the FTN links of an area: the current message written once per part through
// the text buffer, whose flush routine copies every block into the packet jobs of all subscribed
// links (type 2+ packets for ordinary links, P2K packets for pkt2000 links, type 2+ packets for
// BBS interface links). Long messages are split into numbered parts. Also the gateway AKA written
// as the sender into a link's packets, and the two callbacks netmail delivery writes packets with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ftnaddress.h"
#include "foundation/message.h"
#include "foundation/records.h"
#include "ftn/msgimport.h"
#include "internet/rfcheaders.h"

namespace crv {

struct OutFileRecord;

// One packet job of the export in hand, with the addresses its frames carry: every link's frame
// names its own sender address.
struct PktTarget {
  OutFileRecord* Job = nullptr;
  uint16_t UserRecNr = 0;
  FtnAddress Sender;     // origin of the frame (node and net)
  FtnAddress FrameDest;  // destination of the frame (node and net)
  FtnAddress Dest;       // the link's address (P2K record destination)
};

// The shared state of one export (news and echomail delivery and the rescan export use it too).
extern AreaRecord ExportArea;
extern UserRecord ExportUser;
extern std::vector<PktTarget> PktJobs;
extern uint16_t PktSplitParts;
extern int32_t PktSplitSize;
extern std::string CurrentMsgIdSerial;
extern bool RenumberMsgId;
extern bool BbsFooterMode;
extern bool RenumberNetmailMsgId;

// The conversions that adapt a copy to the area it goes to (EchoTextHooks) are those of
// ftn/msgimport.h, shared with the imports. SetOriginForArea is the one of ftn/msgimport.h.
void SetOriginForArea(const std::string& serial, const AreaRecord& area);

// The gateway address written as the sender into the link's packets; Address stays as it was for
// a link that is neither an FTN nor a BBS interface link.
void CalcPktSenderAddress(FtnAddress& address, uint16_t userRecNr);
// Split decision for the current message: Parts 0 and Size 2147483647 when it is not split.
// CursorMode: the body cursor mode the writer walks the body with (the parts are counted so).
void GetPktSplitSize(uint16_t& parts, int32_t& size, const std::string& toName, uint8_t cursorMode = 0);
// The subject of part Part of the current message.
std::string PktPartSubject(uint16_t part, uint16_t parts);

// Side bits of ExportEchomailToSubscribers.
inline constexpr uint8_t kSideP2k = 1;
inline constexpr uint8_t kSideBbs = 2;
inline constexpr uint8_t kSideOther = 4;

// Writes the PKT copies of ExportArea's ordinary FTN links; returns which other kinds of
// subscribers are waiting (kSide bits).
uint8_t ExportEchomailToSubscribers();
void ExportEchomailToP2kSubscribers();
void ExportEchomailToBbsSubscribers();

// The per-part writers shared with the rescan export: the 14-byte frame, the text header, and the
// text (AREA line, kludges, SPLIT, body within the budget, footer) through the buffer into every
// job of PktJobs. WritePktPartText returns true when the body is done (or cannot be written).
void WritePktFrame(const PktTarget& target);
void WritePktTextHeader(const std::string& subject);
bool WritePktPartText(uint16_t part, uint16_t parts, BodyCursor& cursor, bool bbsFooter);
// The P2K writers: the 36 bytes and the placeholder counts of a new record; one part's record body
// (returns done and fills the counts block).
void StartP2kRecord(const PktTarget& target);
bool WriteP2kPart(uint16_t part, uint16_t parts, BodyCursor& cursor, uint8_t* countsBlock);
// The first 36 bytes and the counts of the current message (origin, date, flags, charset).
void PrepareP2kHeader();

// Body lines through the text buffer from Cursor until PktSplitSize is used up; true when the body
// is done.
bool WritePktBodyPart(BodyCursor& cursor);
// Netmail packet callbacks: a buffer block into the job given as context, and a kludge line into
// the buffer (its MSGID renumbered for later parts of a split netmail).
void FlushNetmailJob(const uint8_t* buffer, uint16_t count, void* job);
bool WriteNetmailKludgeLine(std::string& line);

// P2K kludges whose content the record's fields carry are not written as kludge entries.
bool IsP2kKeptKludge(const std::string& line);
// The 8-byte entries of one SEEN-BY or PATH line (zone, net, node, point 0).
std::vector<FtnAddress> P2kNetNodeEntries(const std::string& line, uint16_t zone);

}  // namespace crv

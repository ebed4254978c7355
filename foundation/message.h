// The current message: one global MsgRecord with its header fields, line lists and destination chain.
//
// Every reader fills `crv::Msg`, the translations rewrite it in place and delivery writes it out.
// Lines are kept as exact-size heap strings in singly linked lists; when memory runs short they move
// to the swap file (foundation/swapfile.h) as runs that the walkers below read back transparently.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/ftnaddress.h"

namespace crv {

inline constexpr int MAX_BODY_PARTS = 50;
inline constexpr int kMsgAreaSlots = 35;
inline constexpr uint16_t kMsgNoRecord = 0xFFFF;  // the databases' NILRecordNr

// First argument of the add and insert operations.
inline constexpr uint8_t LineFtnHeader = 0;     // HeaderTop_F (kludges)
inline constexpr uint8_t LineRfcHeader = 1;     // HeaderTop_U
inline constexpr uint8_t LineBody = 2;          // Body[CurrentBodyPart] when appending, Body[1] when inserting
inline constexpr uint8_t LineFtnFooter = 3;     // FooterTop_F (tear, origin, SEEN-BY, PATH, Via)
inline constexpr uint8_t LineCopiedHeader = 4;  // CopiedHeadersTop_F
inline constexpr uint8_t LineDiscard = 6;       // nothing stored

// Ready_F values.
inline constexpr uint8_t ReadyF_None = 0;
inline constexpr uint8_t ReadyF_ScannedNet = 1;
inline constexpr uint8_t ReadyF_ScannedEcho = 2;
inline constexpr uint8_t ReadyF_Netmail = 3;
inline constexpr uint8_t ReadyF_Echomail = 4;
inline constexpr uint8_t ReadyF_Dupe = 7;
inline constexpr uint8_t ReadyF_Bad = 8;
// Ready_U values.
inline constexpr uint8_t ReadyU_None = 0;
inline constexpr uint8_t ReadyU_Mail = 5;
inline constexpr uint8_t ReadyU_News = 6;
inline constexpr uint8_t ReadyU_DupeNews = 7;
inline constexpr uint8_t ReadyU_Dropped = 8;

// UserDeliveryStates values.
inline constexpr uint8_t UdsOpen = 0;
inline constexpr uint8_t UdsDelivered = 1;
inline constexpr uint8_t UdsSender = 2;
inline constexpr uint8_t UdsExcluded = 3;
inline constexpr uint8_t UdsInSeenBy = 4;

// Body part kinds.
inline constexpr uint8_t PartPlain = 0;
inline constexpr uint8_t PartEncoded = 2;  // uuencode or BinHex block, or a decoded attachment standing as its PartText

// ---- Destination chain -------------------------------------------------------------------------

enum DestTypes : uint8_t {
  destNews = 0,
  destEchomail = 1,
  destNewsArea = 2,
  destEchoArea = 3,
  destNetArea = 4,
  destRFCRaw = 5,
  destRFC = 6,
  destRFCUser = 7,
  destFTN = 8,
  destFTNUser = 9,
  destRemoteGW = 10,
  destNetHold = 11,
  destBBS = 12,
};

enum GwTypes : uint8_t {
  gwtNothing = 0,
  gwtNormalTo = 1,  // body line "To:"
  gwtTo = 2,        // "GW-To:"
  gwtCc = 3,        // "GW-Cc:"
  gwtBcc = 4,       // "GW-Bcc:"
};

// One destination of the current message; made zero-filled, freed by the message store.
struct DestRecord {
  uint8_t Kind = 0;            // DestTypes
  uint8_t GwType = 0;          // GwTypes
  std::string Name;            // at most 50
  ::crv::FtnAddress FtnAddress;
  std::string RfcAddress;      // at most 50
  uint8_t RecipientKind = 0;   // 0 none, 1 To, 2 Cc, 3 Bcc
  uint16_t UserRecNr = 0;
  uint16_t AreaRecNr = 0;
  bool FromFilter = false;
  DestRecord* Next = nullptr;
};

// "News", "Echo", ... "BBS"; "?" for an unknown kind.
const char* DestTypeText(uint8_t kind);

// ---- Line lists --------------------------------------------------------------------------------

struct LineNode {
  LineNode* Next = nullptr;
  uint8_t Swapped = 0;    // 0 in memory (Text), 1 a run in the swap file starting at SwapPos
  int64_t SwapPos = 0;
  std::string Text;       // the line, normally ending in CR
};

struct LineList {
  int64_t Total = 0;      // characters of the lines added, wherever they are now
  LineNode* First = nullptr;
  LineNode* Last = nullptr;
  uint8_t PartKind = PartPlain;
  std::string PartText;   // the note line that stands for a decoded attachment part
  bool Locked = false;    // a walk is inside the list
  // No in-memory node lies before this one (nil: all nodes swapped); keeps swapping linear.
  LineNode* FirstInMemory = nullptr;
};

struct NetNodeBlock;  // foundation/seenby.h

// Reading position for MLFE.
struct BodyCursor {
  uint8_t Part = 0;          // 0 = before the first part
  LineNode* Node = nullptr;
  int64_t SwapPos = -1;      // inside the run of a swapped node; -1 none
  bool BoundaryCheck = false;
  uint8_t Mode = 0;          // 0: a part of kind 2 is given as its PartText; 1: all line by line
  bool InPart = false;       // Part/Node/SwapPos name the next line to give
};

// ---- The message ---------------------------------------------------------------------------------

// Texts are cut by the writers at the lengths noted; slots and parts are numbered from 1 (index 0 unused).
struct MsgRecord {
  uint8_t Ready_F = 0;
  uint8_t Ready_U = 0;
  DestRecord* FirstDest = nullptr;
  MsgRecord* PrevMsg = nullptr;
  bool DestEchoAdded = false;
  bool DestNewsAdded = false;
  bool ListDistributed = false;
  std::array<uint16_t, kMsgAreaSlots + 1> AreaRecNrs{};        // [1..35], kMsgNoRecord = free
  std::array<std::string, kMsgAreaSlots + 1> AreaMsgIds{};     // [1..35], 8 hex digits or empty
  std::string ToUser_F;        // 255
  FtnAddress ToAddr_F;
  bool IsBounce = false;
  uint16_t ExportArea = kMsgNoRecord;
  std::string FromUser_F;      // 35
  FtnAddress FromAddr_F;
  std::string OrigToUser_F;    // 35
  FtnAddress ReplyToAddr_F;
  std::string ReplyToName_F;   // 50
  std::string ReplyAddr_F;     // 255
  uint16_t Attr_F = 0;
  uint32_t Flags_F = 0;
  std::string Subj_F;          // 71
  // Files a base enclosed beside a subject of their own (a JAM message whose attachments were
  // decoded keeps its text subject): blank-separated paths; empty when the subject names them.
  std::string AttachedFiles_F;
  uint16_t Cost_F = 0;
  std::string Date_F;          // 19
  std::string Charset_F;       // 20
  std::string MsgId_F;         // 255
  std::string ReplyId_F;       // 255
  // RFC header fields: the whole header line (name, colon, one blank, value) without line end.
  std::string FromUser_U;
  std::string ToUser_U;
  std::string Subj_U;
  std::string Date_U;
  std::string ApparentlyTo;
  std::string ApparentlyFrom;
  std::string ReplyTo_U;
  std::string Sender_U;
  std::string Newsgroups_U;
  std::string Organisation_U;
  std::string InReplyTo_U;
  std::string MessageId_U;
  bool HasApproved = false;
  std::string UUCP_From_;      // ends in its only CR
  bool IsMime = false;
  std::string Boundary_U;      // 70, without the leading "--"
  LineList* HeaderTop_F = nullptr;
  LineList* HeaderTop_U = nullptr;
  LineList* CopiedHeadersTop_F = nullptr;
  LineList* FooterTop_F = nullptr;
  uint8_t CurrentBodyPart = 1;
  std::array<LineList*, MAX_BODY_PARTS + 1> Body{};           // [1..50]
  int64_t MsgBytes = 0;
  std::vector<uint8_t> UserDeliveryStates;  // [1..UserDeliveryCount], index 0 unused
  uint16_t UserDeliveryCount = 0;
  uint8_t FilterKindsDone = 0;
  uint8_t FilterUsed = 9;
  int32_t FilterPos = 0;
  uint8_t FilterMoveAction = 9;
  uint16_t SenderUserRecNr = kMsgNoRecord;
  uint16_t FromZone = 0;
  NetNodeBlock* FirstSeenByPtr = nullptr;
  NetNodeBlock* FirstPathPtr = nullptr;
  bool IsListCopy = false;
  int32_t ListPos = -1;
  std::string ListSubject;     // 255
  std::string PosterEmail;     // 50
  std::string PosterName;      // 35
  FtnAddress PosterAddr;
  std::string BounceText;      // 255
  std::string BadReason;       // 255
  bool FromEmail = false;
  std::string Area_F;          // 60, upper case, no CR
  std::string Control_U;
  std::string References_U;
  uint16_t BbsUserNr = kMsgNoRecord;
  uint16_t AreaRecNr_F = kMsgNoRecord;
};

// The one current message.
extern MsgRecord Msg;

// The files a file attach of the message in hand sends: those its base enclosed beside a text
// subject, else the words of its subject.
inline const std::string& AttachedFileList() {
  return Msg.AttachedFiles_F.empty() ? Msg.Subj_F : Msg.AttachedFiles_F;
}

// ---- Lists and nodes -----------------------------------------------------------------------------

LineList* NewLineList();
// A node with empty text (from the nodes freed before, else new) and its release.
LineNode* NewLineNode();
void FreeLineNode(LineNode* node);
LineNode* AppendLineNode(LineList*& list, int64_t length);
LineNode* PrependLineNode(LineList*& list, int64_t length);
void FreeLineList(LineList*& list);

// ---- The message ---------------------------------------------------------------------------------

void Msgs_Init();
void MsgsReset(bool keepSender);
void MsgsNew();          // a message of the gateway's own
void MsgsNewReceived();  // a message from the link already set in SenderUserRecNr

void MsgsAddText(uint8_t kind, const std::string& text);
void MsgsAddLine(uint8_t kind, const std::string& text);  // text + CR
// A line that ends in its CR already, counted as MsgsAddLine counts (without it); a line without
// one gets it as from MsgsAddLine.
void MsgsAddEndedLine(uint8_t kind, const std::string& line);
void MsgsInsertText(uint8_t kind, const std::string& text);
void MsgsInsertLine(uint8_t kind, const std::string& text);

// The list a kind appends to (nullptr for the discard kind).
LineList** MsgsListOfKind(uint8_t kind);

void FreeDestinations(bool quiet);
// Allocates the delivery states for the user base's record count (or Count where given).
void AllocUserDeliveryFlags();
void AllocUserDeliveryFlags(uint16_t count);
void FreeUserDeliveryFlags();
// An address as the chain log and the dump show it.
std::string MsgsAddressText(const FtnAddress& a);

// ---- Reading and walking -------------------------------------------------------------------------

// Returns true to stop the walk.
using LineCallback = std::function<bool(std::string& line)>;
using LineConsumer = std::function<void(std::string& line)>;

bool MFE(LineList* list, const LineCallback& callback);
void MFEK(LineList*& list, const LineConsumer& callback);
bool MLFE(BodyCursor& cursor, int64_t budget, const LineCallback& callback);
void InitBodyCursor(BodyCursor& cursor, uint8_t mode);

void MsgsGetFirstRowInBody(std::string& line);
void DeleteFirstRowFromBody();
void MsgsDeleteFirstRowFromBlock(LineList*& list);
int32_t MsgsCopyLineList(LineList* list, int32_t maxLines);
void MsgsCopyBodyFromPrevMsg();
int64_t MsgsBodySize(bool withAttachments);
// Parts the body is cut into when a part holds partSize bytes of it. A partSize under 1 KiB (kludges
// alone near the base's limit) is raised to 1 KiB so that every part carries body lines; `target`
// names the base in the log line.
uint16_t MsgsSplitParts(int64_t& partSize, const std::string& target, bool withAttachments);
// The number of parts the writers cut the body into with cursor Mode and PartSize.
uint16_t MsgsCountSplitParts(uint8_t mode, int64_t partSize);
int64_t MsgsTotalSize();
int64_t MsgsCountBodyLines();
void MsgsEnsureBlankLastLine();
bool MsgsInsertBodyPartAtTop();
void MergeBodyParts12();
void MsgsCheckHeaderCRs();

// True while the message goes to a dump file for lack of memory; delivery skips such a message.
bool MsgDumped();
// True when the message was too large for memory, the swap file and a dump file: its lines were
// dropped; delivery does not deliver it and its input is kept.
bool MsgRefused();
// Delivery of the current message begins (true) and ends (false); the calls nest. Meanwhile a
// message too large for memory only goes to the swap file: it is not dumped half delivered.
void MsgsDelivering(bool on);

// The kludge reader clears its per-message state on every reset through this hook.
void SetMsgsResetHook(void (*hook)());
// The routing test program keeps the swap file when a new message starts.
void SetMsgsEmptySwapOnNew(bool on);

}  // namespace crv

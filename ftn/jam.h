// JAM message base: base + ".jhr" (base header, message headers with subfields), ".jdt" (texts),
// ".jdx" (index) and ".jlr" (last-read records, created empty and never used here).
//
// One JAM base is current at a time. This is the file layer: the layouts, opening and creating,
// the byte lock, the index, subfields, the attribute translations, and storing and marking a message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ftn/msgbaseio.h"

namespace crv {

inline constexpr size_t kJamBaseHeaderSize = 1024;
inline constexpr size_t kJamMsgHeaderSize = 76;
inline constexpr size_t kJamIndexEntrySize = 8;
inline constexpr size_t kJamSubfieldHeadSize = 8;
inline constexpr uint32_t kJamDeletedIndex = 0xFFFFFFFF;

struct JamBaseHeaderRecord {
  bool SignatureOk = true;        // "JAM" + NUL at offset 0
  uint32_t DateCreated = 0;       // seconds since 1970 of the local clock
  uint32_t ModCounter = 0;
  uint32_t ActiveMsgs = 0;
  uint32_t PasswordCrc = 0xFFFFFFFF;
  uint32_t BaseMsgNum = 1;
};

struct JamMsgHeaderRecord {
  bool SignatureOk = true;
  uint16_t Revision = 1;
  uint32_t SubfieldLen = 0;
  uint32_t TimesRead = 0;
  uint32_t MsgIdCrc = 0xFFFFFFFF;
  uint32_t ReplyCrc = 0xFFFFFFFF;
  uint32_t ReplyTo = 0;
  uint32_t Reply1st = 0;
  uint32_t ReplyNext = 0;
  uint32_t DateWritten = 0;
  uint32_t DateReceived = 0;
  uint32_t DateProcessed = 0;
  uint32_t MsgNum = 0;
  uint32_t Attr = 0;
  uint32_t Attr2 = 0;
  uint32_t TxtOffset = 0;
  uint32_t TxtLen = 0;
  uint32_t PasswordCrc = 0xFFFFFFFF;
  uint32_t Cost = 0;
};

struct JamSubfield {
  uint16_t Id = 0;
  std::string Data;  // kept whole, also beyond 255 bytes
};

enum JamSubfieldIds : uint16_t {
  JamOAddress = 0,
  JamDAddress = 1,
  JamSenderName = 2,
  JamReceiverName = 3,
  JamMsgId = 4,
  JamReplyId = 5,
  JamSubject = 6,
  JamPid = 7,
  JamTrace = 8,
  JamEnclosedFile = 9,
  JamFtsKludge = 2000,
  JamSeenBy2D = 2001,
  JamPath2D = 2002,
  JamFlags = 2003,
};

// JAM attribute bits.
inline constexpr uint32_t kJamLocal = 0x00000001;
inline constexpr uint32_t kJamInTransit = 0x00000002;
inline constexpr uint32_t kJamPrivate = 0x00000004;
inline constexpr uint32_t kJamRead = 0x00000008;
inline constexpr uint32_t kJamSent = 0x00000010;
inline constexpr uint32_t kJamKillSent = 0x00000020;
inline constexpr uint32_t kJamArchiveSent = 0x00000040;
inline constexpr uint32_t kJamHold = 0x00000080;
inline constexpr uint32_t kJamCrash = 0x00000100;
inline constexpr uint32_t kJamImmediate = 0x00000200;
inline constexpr uint32_t kJamDirect = 0x00000400;
inline constexpr uint32_t kJamFileRequest = 0x00001000;
inline constexpr uint32_t kJamFileAttach = 0x00002000;
inline constexpr uint32_t kJamKillFile = 0x00008000;
inline constexpr uint32_t kJamReceiptReq = 0x00010000;
inline constexpr uint32_t kJamConfirmReq = 0x00020000;
inline constexpr uint32_t kJamOrphan = 0x00040000;
inline constexpr uint32_t kJamTypeEcho = 0x01000000;
inline constexpr uint32_t kJamTypeNet = 0x02000000;
inline constexpr uint32_t kJamLocked = 0x40000000;
inline constexpr uint32_t kJamDeleted = 0x80000000;

void PutJamBaseHeader(uint8_t* p, const JamBaseHeaderRecord& h);
JamBaseHeaderRecord GetJamBaseHeader(const uint8_t* p);
void PutJamMsgHeader(uint8_t* p, const JamMsgHeaderRecord& h);
JamMsgHeaderRecord GetJamMsgHeader(const uint8_t* p);

// CRC-32 (start 0xFFFFFFFF, no final inversion) of the recipient name with trailing blanks removed,
// lower-cased; 0xFFFFFFFF for an empty name.
uint32_t JamRecipientCrc(std::string_view name);
// The MSGID / REPLY CRC: the same CRC over the lower-cased text.
uint32_t JamTextCrc(std::string_view text);

// Attribute translations. FlagsKeywords is the text of a FLAGS kludge (keywords separated by blanks).
uint32_t JamAttrFromFtn(uint16_t ftnAttr, std::string_view flagsKeywords, bool echomail);
uint16_t FtnAttrFromJam(uint32_t jamAttr);
// The FLAGS keywords of a JAM attribute, blank-separated, in a fixed order.
std::string FlagsFromJam(uint32_t jamAttr);

// ---- The current base ------------------------------------------------------------------------

// Makes Path (without extension) the current base, creating it when .jhr does not exist. A base
// whose header is damaged is reported and not opened. Exclusive is kept for the reply linker; other
// programs are kept out by the lock, not by share modes.
bool JamOpenBase(bool exclusive, const std::string& name, const std::string& path);
void JamCloseBase();
// Creates the four files of the remembered base path anew.
bool JamCreateBase();
bool JamIsOpen();
// Increased at every create, open and close.
uint8_t JamGeneration();
const std::string& JamBasePath();

// The byte lock (bytes 0 and 1 of .jhr, so that it excludes also software locking byte 0). Taking it
// re-reads the base header, so that writes start from what other writers left.
bool JamLock();
void JamUnlock();
bool JamLockHeld();
// Retries of JamLock, one a second (50 unless a test changes it).
void JamSetLockRetries(int retries);

// 0 on success, else an errno value.
int JamReadBaseHeader();
// Increases the modification counter and writes the base header; refused without the lock.
int JamWriteBaseHeader();
JamBaseHeaderRecord& JamBaseHeader();

// Appends {recipient CRC, header offset} to .jdx; refused without the lock.
bool JamAppendIndex(std::string_view recipient, uint32_t headerOffset);

// Index walk: positions on the header of the first (next) entry that is not deleted.
bool JamFirstIndexEntry();
bool JamNextIndexEntry();
uint32_t JamIndexEntries();
// Base message number + index entries - 1 (0 when no base is open).
uint32_t JamHighestMsgNumber();
// Message number and header offset of the index position of the walk.
uint32_t JamCurrentMsgNumber();
uint32_t JamCurrentIndexPos();
bool JamSeekIndexPos(uint32_t indexPos);

// Reads the 76 bytes at the current header offset; true when the signature is "JAM" + NUL.
bool JamReadMsgHeader();
JamMsgHeaderRecord& JamCurrentHeader();
uint32_t JamCurrentHeaderOffset();
// The 76 bytes of the header at Offset, read and written in place (writing needs the lock). The
// signature is reported in the record; the current header follows a write at its own offset.
bool JamReadHeaderAt(uint32_t offset, JamMsgHeaderRecord& header);
bool JamWriteHeaderAt(uint32_t offset, const JamMsgHeaderRecord& header);
// Reads the subfields of the current header. False (and logged) when a subfield's length runs past
// the header's subfield length or the file.
bool JamReadSubfields(std::vector<JamSubfield>& out);
// Reads the text of the current header.
bool JamReadText(std::string& text);

// The subfield list of the message being built.
void JamAddSubfield(uint16_t id, std::string_view text);
void JamClearSubfields();
const std::vector<JamSubfield>& JamSubfields();

// Stores a message under the lock: the text at the end of .jdt, then the header (whose text offset,
// text length, subfield length and message number are filled in) with the subfield list at the end of
// .jhr, then the index entry, then the base header with the active count + 1. A failure before the
// index entry leaves no index entry to a missing header.
bool JamStoreMessage(JamMsgHeaderRecord& header, std::string_view text, std::string_view recipient);
// Adds attribute bits to the header at HeaderOffset under the lock. Setting the deleted bit on a
// message that did not have it lowers the active count.
bool JamSetAttribute(uint32_t headerOffset, uint32_t addAttr);

// The files of a rewritten base (new extension over old, in the order they are put in place) and
// the marker that says the new ones are complete; JamOpenBase completes or clears a stopped swap.
inline constexpr const char* kJamSwapMarker = ".$$R";
const std::vector<MsgBaseSwapFile>& JamSwapFiles();

// Closes the current base at the end of a run.
void JamFinish();
void Jam_Init();

// While held (a packet being tossed) a base left for another stays open, unlocked, and is taken
// up again without reopening, as long as its header file is the same; holds nest. The bases kept
// are closed at the last release, by JamCloseParkedBases (before an external program runs) and
// when another program's lock is waited for.
void JamHoldBases();
void JamReleaseBases();
void JamCloseParkedBases();
// While a toss delivers its messages in groups (JamBeginGroups .. JamEndGroups, nesting), a base
// stays locked from its first store until the group is committed, and its base header is written
// once then: JamCommitGroup writes what msgbaseio holds (ftn/msgbaseio.h), then the headers of
// the bases stored into, and unlocks them. False when a held write or a header failed (logged;
// the group is then to be undone). JamDiscardGroup drops the held headers without writing them
// and closes every base: the undo of the group changes their files under them.
void JamBeginGroups();
bool JamCommitGroup();
void JamDiscardGroup();
void JamEndGroups();

}  // namespace crv

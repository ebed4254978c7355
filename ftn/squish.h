// Squish message base: path + ".sqd" (256-byte base header, then a chain of frames: frame header,
// message header, control information, text) and path + ".sqi" (12-byte index entries).
//
// One Squish base is current at a time. This is the file layer: layouts, opening and creating, the
// byte lock, frames, message headers, the index with its cache, appending and deleting messages.
// Every write happens under the lock; taking the lock re-reads the base header and the index, and
// releasing it writes the base header back only when it changed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ftn/msgbaseio.h"

namespace crv {

struct AreaRecord;

inline constexpr size_t kSquishHeaderSize = 256;
inline constexpr size_t kSquishFrameSize = 28;
inline constexpr size_t kSquishMsgHeaderSize = 238;
inline constexpr size_t kSquishIndexSize = 12;
inline constexpr uint32_t kSquishFrameId = 0xAFAE4453;
inline constexpr uint16_t kSquishFrameNormal = 0;
inline constexpr uint16_t kSquishFrameFree = 1;
inline constexpr uint32_t kSquishIndexCacheSize = 500;

struct SquishHeaderRecord {
  uint16_t Len = 256;
  uint32_t NumMsg = 0;
  uint32_t HighMsg = 0;
  uint32_t SkipMsg = 0;
  uint32_t HighWater = 0;
  uint32_t Uid = 1;            // next UMSGID
  std::string Base;            // 80-byte field, NUL-terminated
  uint32_t BeginFrame = 0;
  uint32_t LastFrame = 0;
  uint32_t FreeFrame = 0;
  uint32_t LastFreeFrame = 0;
  uint32_t EndFrame = 256;
  int32_t MaxMsg = 0;
  uint16_t KeepDays = 0;
  uint16_t SzFrameHeader = 28;
};

struct SquishFrameRecord {
  uint32_t Id = kSquishFrameId;
  uint32_t Next = 0;
  uint32_t Prev = 0;
  uint32_t FrameLength = 0;
  uint32_t MsgLength = 0;
  uint32_t CtrlLength = 0;
  uint16_t Type = kSquishFrameNormal;
};

struct SquishAddr {
  uint16_t Zone = 0, Net = 0, Node = 0, Point = 0;
};

// A DOS date word followed by a DOS time word.
struct SquishStamp {
  uint16_t Date = 0;
  uint16_t Time = 0;
};

struct SquishMsgRecord {
  uint32_t Attr = 0;
  std::string From;     // 36
  std::string To;       // 36
  std::string Subject;  // 72
  SquishAddr Orig;
  SquishAddr Dest;
  SquishStamp Written;
  SquishStamp Arrived;
  int16_t UtcOfs = 0;
  uint32_t ReplyTo = 0;
  std::array<uint32_t, 9> Replies{};
  uint32_t Umsgid = 0;
  std::string FtsDate;  // 20
};

struct SquishIndexRecord {
  uint32_t Offset = 0;
  uint32_t Umsgid = 0;
  uint32_t Hash = 0;
};

void PutSquishHeader(uint8_t* p, const SquishHeaderRecord& h);
SquishHeaderRecord GetSquishHeader(const uint8_t* p);
void PutSquishFrame(uint8_t* p, const SquishFrameRecord& f);
SquishFrameRecord GetSquishFrame(const uint8_t* p);
void PutSquishMsg(uint8_t* p, const SquishMsgRecord& m);
SquishMsgRecord GetSquishMsg(const uint8_t* p);
void PutSquishIndex(uint8_t* p, const SquishIndexRecord& e);
SquishIndexRecord GetSquishIndex(const uint8_t* p);

// The hash of a to name: letters A-Z folded to lower case, nothing else folded.
uint32_t SquishHash(std::string_view name);
// Stamps of local seconds since 1970 (local wall time written as if UTC), and back.
SquishStamp SquishStampFromSecs(int64_t localSeconds);
int64_t SecsFromSquishStamp(SquishStamp s);

// ---- The current base ------------------------------------------------------------------------

// Makes Path (without extension) current; with Create a missing base is created, with the message
// limit and age given. A base whose header or index is damaged is reported and not opened.
bool SquishOpenPath(const std::string& path, const std::string& ftnName, bool create, int32_t maxMsg = 0,
                    uint16_t keepDays = 0);
// The same for an area: its path, FTN name, message limit and age (a new base is made with them);
// with -SQHEADER its limits go into the header of an existing base too.
bool Squish_Open(const AreaRecord& area, bool create);
// The files of a rewritten base (.S$D over .sqd, then .S$I over .sqi) and the marker that says
// they are complete; opening a base completes or clears a stopped swap.
inline constexpr const char* kSquishSwapMarker = ".S$R";
const std::vector<MsgBaseSwapFile>& SquishSwapFiles();
bool SquishCreateBase(const std::string& path, int32_t maxMsg = 0, uint16_t keepDays = 0);
// Closes the index and .sqd. Header changes still pending (high-water mark, -SQHEADER limits)
// are written under the lock first.
void SquishCloseBase();
void SquishFinish();
void Squish_Init();

// While held (a packet being tossed) a base left for another stays open, unlocked, and is taken
// up again without reopening while its data file is the same; holds nest. The bases kept are
// closed at the last release, by SquishCloseParkedBases and when another program's lock is
// waited for.
void SquishHoldBases();
void SquishReleaseBases();
void SquishCloseParkedBases();
// Group commit of a toss, as for JAM bases: between SquishBeginGroups and SquishEndGroups a base
// stays locked from its first store until SquishCommitGroup, which writes what msgbaseio holds,
// then the headers of the bases stored into, and unlocks them; false when a held write or a
// header failed (logged; the group is then to be undone). SquishDiscardGroup closes every base
// without writing its header: the undo of the group changes their files under them.
void SquishBeginGroups();
bool SquishCommitGroup();
void SquishDiscardGroup();
void SquishEndGroups();
bool SquishIsOpen();
uint8_t SquishGeneration();
const std::string& SquishBasePath();
const SquishHeaderRecord& SquishHeader();

bool SquishLock();
void SquishUnlock();
bool SquishLockHeld();
// Retries of SquishLock, one a second (15 unless a test changes it).
void SquishSetLockRetries(int retries);
// Header changes applied at the next lock / close (they need the lock).
void SquishSetHighWater(uint32_t umsgid);
void SquishSetLimits(int32_t maxMsg, uint16_t keepDays);

// Frames. Offset 0 is refused; a wrong frame id is reported as a corrupted base.
bool SquishLoadFrame(uint32_t offset, SquishFrameRecord& frame);
bool SquishSaveFrame(uint32_t offset, const SquishFrameRecord& frame);
// 0 first, 1 last, 2 previous, 3 next: makes that frame current; false when there is none.
bool SquishMoveToFrame(int direction);
bool SquishGoToFrame(uint32_t offset);
uint32_t SquishCurrentFrame();
const SquishFrameRecord& SquishCurrentFrameHeader();
bool SquishLoadMsgHeader(uint32_t frameOffset, SquishMsgRecord& msg);
bool SquishSaveMsgHeader(uint32_t frameOffset, const SquishMsgRecord& msg);
// Control information (up to its NUL) and text (up to its NUL) of the current frame.
bool SquishReadControl(std::string& ctrl);
bool SquishReadText(std::string& text);

// Appending a message under the lock: the message header and control information (which must end
// in its NUL), then text pieces, then the end, which saves the frame, links it into the chain,
// adds the index entry and counts it.
bool SquishBeginMessage(const SquishMsgRecord& msg, std::string_view ctrl);
bool SquishAppendText(std::string_view text);
bool SquishEndMessage(std::string_view toName);
// All three at once.
bool SquishWriteMessage(const SquishMsgRecord& msg, std::string_view ctrl, std::string_view text);
// Deletes the current message under the lock: its index entry, its frame to the free chain, the
// counts; the frame that followed it becomes current (0 when none).
bool SquishDeleteCurrent();

// Index, entries numbered from 1.
bool SquishOpenIdx();
void Squish_Close();
uint32_t SquishIndexCount();
bool SquishReadIdx(uint32_t n, SquishIndexRecord& entry);
bool SquishWriteIndex(uint32_t n, const SquishIndexRecord& entry);
bool SquishAddToIdx(uint32_t hash, uint32_t umsgid);
// Replaces the index by a copy without the current frame's entry, in one rename.
bool SquishDelFromIdx();
bool SquishIdxSearchByMsgId(uint32_t umsgid);
uint32_t SquishIdxSearchByFrameNr(uint32_t frameOffset, uint32_t& umsgid);
// The cached range: first entry number, one past the last (first 0 when empty).
void SquishIndexCacheRange(uint32_t& first, uint32_t& end);

}  // namespace crv

// Buffered input files that know the line conventions of FTN message text (lines end in CR, the
// text ends in NUL, LF is noise), of plain text files (lines end in LF), of kludge-split lines,
// NUL-terminated strings and binary blocks; and PackBuf, the one output buffer through which message
// text is written with the target's end of line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace crv {

inline constexpr uint32_t kFBufferMaxSize = 65000;

// One open input file with its read buffer; owned by the caller.
struct FBufferRecord {
  int File = -1;                // the open file descriptor, -1 when closed
  std::string Name;             // the name passed to FBufferOpen
  std::vector<uint8_t> Buffer;  // empty when none
  uint32_t Pos = 0;             // next unread byte in the buffer
  uint32_t Count = 0;           // valid bytes in the buffer
  uint32_t Size = 0;            // buffer size
  bool Eof = true;              // the last fill read fewer bytes than asked
  // A read failed: what was read so far is not the whole file. Line and block reads then answer
  // false like at the end of the file, so callers must look here before taking the input as complete.
  bool IoError = false;
  int64_t FileOffset = 0;       // file position: just behind the last byte in the buffer
};

// Opens Name for reading (and writing, when allowed) with a buffer of Size bytes and fills its first
// FirstRead bytes (0 = the whole buffer). False when it cannot; the file is then closed.
bool FBufferOpen(FBufferRecord& fb, const std::string& name, uint32_t size, uint32_t firstRead);
// The I/O result code of the last open that failed (2 file not found, 5 access denied ...).
uint8_t FBufferOpenResult();
void FBufferClose(FBufferRecord& fb);
void FBufferRelease(FBufferRecord& fb);
bool FBufferFill(FBufferRecord& fb);
bool FBSeek(FBufferRecord& fb, int64_t position);
// File position of the next unread byte.
int64_t FBTell(const FBufferRecord& fb);
std::string FBGetFileName(const FBufferRecord& fb);

char FBByteRead(FBufferRecord& fb);
std::string FBStringReadNul(FBufferRecord& fb);
bool FBSkipReadNul(FBufferRecord& fb);
bool FBBlockRead(FBufferRecord& fb, void* dest, uint32_t count);
bool FBBlockPeek(FBufferRecord& fb, void* dest, uint32_t count);

// FTN message text: a line ends with its CR (stored) or before a NUL; LF bytes are dropped; a NUL at
// the read position gives the one-character line #0. Skipped counts the dropped LFs and the ending NUL.
bool FBMsgLineReadCount(FBufferRecord& fb, std::string& line, uint32_t& skipped);
bool FBMsgLineRead(FBufferRecord& fb, std::string& line);
// Text files: LF ends the line and is stored as CR; CR bytes are dropped.
bool FBTextLineRead(FBufferRecord& fb, std::string& line);
// Like FBMsgLineRead, and a ^A glued to the text ends the line before it; #0 at a NUL or the end.
bool FBKludgeLineRead(FBufferRecord& fb, std::string& line);

// Writes Length bytes at Position without moving the read position; Position moves behind them.
bool FBSeekWrite(FBufferRecord& fb, int64_t& position, const void* data, uint32_t length);

// ---- PackBuf ----

// Called with the buffer, the bytes in it and the writer's context.
using PackBufFlushRoutine = std::function<void(const uint8_t* buffer, uint16_t count, void* context)>;

enum PackBufEol : uint8_t { PackEolCr = 0, PackEolLf = 1, PackEolCrLf = 2 };

void PackBuf_Init();
bool PackBufInit(PackBufFlushRoutine flush, uint8_t eolMode, void* context);
// Adds one stored line; always false, so it can serve as an MLFE callback.
bool PackBuf(std::string& line);
void PackBuf_Block(const void* data, uint16_t length);
void PackBuf_SetNulReplace(char ch);
int32_t PackBuf_TakeCount();
void PackBuf_Done();

}  // namespace crv

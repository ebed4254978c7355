// The swap file for message lines, the message stack and the emergency dump.
//
// The swap file is a sequence of runs appended at its end: each run is the lines of one list that were
// in memory when it was swapped (length byte + characters per line) closed by a zero byte. A swapped
// LineNode keeps the file position of its run. Nothing is rewritten until the file is emptied.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/message.h"

namespace crv {

void SwapFile_Init();

// Creates the swap file of Size bytes' limit; afterwards SwapFileInUse() tells whether it worked.
void STARTSWAPFILE(const std::string& path, int64_t size);
void RemoveSwapFile();
void EmptySwapFile();
bool SwapFileInUse();
// Largest size the file reached in this run (read at shut-down).
int64_t SwapFileHighWater();
// Current size of the file (0 when not in use).
int64_t SwapFileSize();

// Writes the in-memory lines of one list as one run (nothing for nil, locked lists or without a file).
void SwapOutLineList(LineList*& list);
// All lists of the message and of every message saved below it.
void SwapOutAllLists(MsgRecord& message);
void SwapOutMessage();

// Reads the line at Pos of a run and moves Pos behind it. Result 1: a line; 0: the run ended (Pos
// stays on its zero byte); -1: the file could not be read (logged).
int SwapReadLine(int64_t& pos, std::string& line);
// The length byte at Pos, or -1 when it cannot be read.
int SwapPeekLength(int64_t pos);

// The message stack.
void MsgPushState();
void MsgPopState();

// The dump: the message goes to a numbered file in the oversized-messages directory.
bool DumpActive();
// Starts the dump (header, body parts) when memory is exhausted; dump mode stays off on failure.
void DumpStart();
// Writes text to the dump file: each CR ends a line, text after the last CR has no line end.
void DumpWriteText(const std::string& text);
void DumpLineList(LineList* list);
void DumpClose();
// Name of the current (or last) dump file.
std::string DumpFileName();

}  // namespace crv

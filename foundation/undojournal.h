// The undo journal of a group of writes. Before a group first changes a file, the journal takes
// the file's length, and before it overwrites bytes the file held when the group began, it takes
// those bytes; files the group creates are named in it. Once everything of the group is written,
// one write of the journal's head moves the caller's mark past the group and empties it. A run
// that finds a journal whose group was not committed puts every file it names back as it was
// before the group (cut to its length, the saved bytes rewritten, the new files removed) and
// goes on from the mark: a stopped group leaves nothing behind, and nothing comes twice.
//
// The file: a 20-byte head (the caller's 12-byte mark, the number of the group in hand, a CRC-32
// of those 16 bytes), then the records of the group in hand, each one write: the group number,
// a kind byte, the length of its data, the data, a CRC-32 of all that. Records of older groups
// behind them, or a record cut short, do not match and end the list. Like the bases, the journal
// is not synced: it guards against a stopped process, not against a power cut.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace crv {

inline constexpr size_t kUndoMarkSize = 12;
inline constexpr size_t kUndoHeadSize = kUndoMarkSize + 8;
using UndoMark = std::array<uint8_t, kUndoMarkSize>;

enum class UndoRecovery {
  None,     // no journal, or one whose head does not match (nothing of its group was written)
  Clean,    // the mark was read; the last group was committed
  Undone,   // the mark was read; the group in hand was undone (and closed)
  Failed,   // a file of the group could not be put back (logged); the mark was read
};
// Reads the journal Path: its mark, and puts back every file of a group not committed; the
// group is then closed in the journal, so that a second call finds it Clean.
UndoRecovery UndoJournal_Recover(const std::string& path, UndoMark& mark);

// Creates (or empties) the journal Path with Mark committed and makes it the one the writes
// below go into. False (logged) when it cannot be written: nothing is then journaled.
bool UndoJournal_Start(const std::string& path, const UndoMark& mark);
bool UndoJournal_Active();
// The group is whole: one write of the head with the new mark; the next group begins empty.
bool UndoJournal_Commit(const UndoMark& mark);
// True when the group in hand has records (something was written since the last commit).
bool UndoJournal_GroupTouched();
// A writer could not write what it held for the group: the group takes no more writes and cannot
// be committed; it is to be undone (UndoJournal_UndoGroup). Without an active journal: nothing.
void UndoJournal_BreakGroup();
bool UndoJournal_GroupBroken();
// Puts back every file of the group in hand as a run that finds the journal does (the files cut
// to their lengths, the saved bytes rewritten, the files the group created removed) and goes on
// with an empty group under the last committed mark. The writers must have dropped what they hold
// and given up their locks. False (logged) when the journal is not active or a file could not be
// put back: the journal is then left as it is, for the next run to try again.
bool UndoJournal_UndoGroup();
// Leaves the journal (its file stays as it is) / removes its file.
void UndoJournal_Stop();
void UndoJournal_Remove();

// Announcements of the writers, each before the change it names; without an active journal
// they do nothing. False (logged) when the journal could not take it: the caller must then not
// make the change, as after a failed write. Pos -1: at the file's end (an append).
bool UndoJournal_BeforeWrite(int fd, int64_t pos, size_t n);
bool UndoJournal_BeforeTruncate(int fd, int64_t length);
// Path was just created empty by this program (exclusively): undo removes it.
bool UndoJournal_Created(const std::string& path);
// Path is about to be created holding exactly Size bytes with the CRC-32 Crc (from 0xFFFFFFFF):
// undo removes it only while it holds just those bytes, never a file another program made.
bool UndoJournal_BeforeCreate(const std::string& path, uint32_t size, uint32_t crc);
// Files about to be created in Dir (absolute or relative, ending in '/') under the names given,
// each holding exactly the bytes given: one record names them all. Files of one Batch (a number
// the writer chooses) listed again in a later call of the group are listed anew: the last list
// of a batch is the one undone (a name another program took meanwhile, and the files numbered
// after it, renamed). The files are to be created in the order listed. Undo removes a file
// listed while it holds just those bytes (its size and a 64-bit check value of them tell); the
// first one that does not may also be the one a stop cut short, and goes while it is empty or
// holds their first whole 4 KiB pages. A file another program made under a listed name stays.
struct UndoNewFile {
  std::string name;
  std::string_view bytes;
  std::string_view check = {};  // UndoJournal_FileCheck(bytes), or empty: it is taken here
};
// What the record of BeforeCreateFiles holds of a file's bytes (their size and check values),
// for a writer that takes it while the bytes are at hand.
std::string UndoJournal_FileCheck(std::string_view bytes);
bool UndoJournal_BeforeCreateFiles(const std::string& dir, uint32_t batch, const std::vector<UndoNewFile>& files);
// Fds are the files of one message base; the HeaderSize bytes at the start of HeadFd are its
// header, which every writer of the base changes, and Lock/LockLength the range its writers
// lock. Announced once the group holds that lock, before it changes the base. Undo puts the
// base's files back only while the header holds what it held then or what the group wrote into
// it (BeforeBaseHeader): a header that holds neither says another program wrote to the base
// since, and the base is left as it is (logged), the group's messages then perhaps stored
// twice in it rather than the other program's lost.
bool UndoJournal_BaseLocked(int headFd, size_t headerSize, int64_t lock, int64_t lockLength,
                            std::initializer_list<int> fds);
// The header of a base announced so is about to be written with the N bytes at Bytes.
bool UndoJournal_BeforeBaseHeader(int headFd, const void* bytes, size_t n);
// The writer closed Fd: a later file under the same number is another one.
void UndoJournal_Closed(int fd);

}  // namespace crv

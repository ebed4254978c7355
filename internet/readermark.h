// How far the reading of a mail file of many messages got (a BAG file, a POP3 mailbox, a SOUP
// message file): a small file beside the input records the offset of the first message not yet
// delivered. A run that is stopped leaves it, and the next run reads on from there, so what was
// delivered before is not delivered again.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace crv {

class ReaderProgressMark {
 public:
  ReaderProgressMark() = default;
  ~ReaderProgressMark();
  ReaderProgressMark(const ReaderProgressMark&) = delete;
  ReaderProgressMark& operator=(const ReaderProgressMark&) = delete;

  // The mark's name for an input: hidden, beside it, so that no reader's mask takes it.
  static std::string NameOf(const std::string& input);
  // A mark whose name this is, and the input it belongs to (false for other names).
  static bool IsMarkName(const std::string& name, std::string& input);
  // Removes the marks of Dir whose input is gone (a run stopped between the two deletes).
  static void RemoveOrphans(const std::string& dir);

  // Opens the mark of Input. A mark that matches the input (its size and first bytes) gives the
  // offset to read on from; otherwise 0 (a torn or stale mark reads the input again from its
  // start: duplicates, never a loss).
  int64_t Begin(const std::string& input);
  // Every message before Next was delivered. Now: a second delivery would not be known for a
  // duplicate, the mark moves at once; otherwise (articles with dupe keys) every few messages.
  // What the messages wrote is written out first: when that fails, the mark stands still for
  // the rest of the input.
  void Advance(int64_t next, bool now);
  // The input is gone or kept under another name: the mark goes.
  void Remove();
  // The input stays as it is: so does the mark.
  void Close();

 private:
  void Write(int64_t next);

  std::string name_;
  int fd_ = -1;
  int64_t size_ = 0;
  uint32_t headCrc_ = 0;
  int since_ = 0;
  bool stalled_ = false;
};

// The destinations still owed by the messages of a kept input. Once a message of the input
// failed somewhere, a small file beside the input records that the messages before it got
// everywhere, and for it and for every message after it, where its copies got (or that it got
// everywhere). A later run that reads the input again
// delivers each of them only where an earlier run did not: a message stored in its area whose
// packet could not be written goes to the packet only.
class ReaderOwedList {
 public:
  ReaderOwedList() = default;
  ~ReaderOwedList();
  ReaderOwedList(const ReaderOwedList&) = delete;
  ReaderOwedList& operator=(const ReaderOwedList&) = delete;

  static std::string NameOf(const std::string& input);
  static bool IsOwedName(const std::string& name, std::string& input);

  // Reads what earlier runs recorded for Input (nothing when the file is not that input's) and
  // makes the list the one the messages handed over now are checked against.
  void Begin(const std::string& input);
  // The input is gone or kept under another name: the list goes.
  void Remove();
  // The input stays: so does the list.
  void Close();

  // The list the reader in hand uses, or none.
  static ReaderOwedList* Current();
  // For the message that starts at At: false when an earlier run delivered it everywhere; else
  // true, with the keys of the copies earlier runs wrote.
  bool Owed(int64_t at, std::vector<std::string>& reached) const;
  // The message at At was delivered (Failed: not everywhere) and reached Keys.
  void Delivered(int64_t at, bool failed, const std::vector<std::string>& keys);

 private:
  struct Entry {
    bool complete = false;
    std::vector<std::string> keys;
  };
  void Append(int64_t at, const Entry& e, uint8_t kind = 0);

  std::string name_, input_;
  int fd_ = -1;
  int64_t size_ = -1;
  uint32_t headCrc_ = 0;
  bool recording_ = false;  // a message failed: every later one is recorded too
  bool broken_ = false;     // the list could not be written: nothing more is recorded
  int64_t completeBefore_ = 0;  // the messages before this offset got everywhere
  std::map<int64_t, Entry> entries_;
};

}  // namespace crv

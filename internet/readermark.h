// How far the reading of a mail file of many messages got (a BAG file, a POP3 mailbox, a SOUP
// message file): a small file beside the input records the offset of the first message not yet
// delivered. A run that is stopped leaves it, and the next run reads on from there, so what was
// delivered before is not delivered again.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace crv

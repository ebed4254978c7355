// The maintenance routines of one message base: JAM reindex, purge and renumber, Squish purge,
// *.MSG purge and renumber. Each logs its own problems and returns false when the area was left as
// it was because of a failure (a base that is absent or locked by another program counts as
// failed too). A rewritten base is built beside the old one, flushed, and put in its place by
// renames that the next open of the base completes after a kill.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace crv {

struct AreaRecord;
class TextWindow;

bool JamReindex(const AreaRecord& area, TextWindow* window);
bool JAMPurge(const AreaRecord& area, TextWindow* window);
bool RenumJAM(const AreaRecord& area, TextWindow* window);
bool SquishPurge(const AreaRecord& area, TextWindow* window);
bool UtilPurgeArea(const AreaRecord& area, TextWindow* window);
// Dir is the directory of the *.MSG area (a missing trailing '/' is added).
bool RenumberMSGArea(const std::string& dir, TextWindow* window);

// The receiver name (subfield 3) among the subfield bytes that follow a JAM message header; empty
// when they end first or a subfield longer than 255 bytes comes before it.
std::string ReadJamReceiverName(std::string_view subfields);
// From Pos on, the next position in Data that holds a JAM header signature; false when none.
bool JamSyncHeaderFile(std::string_view data, size_t& pos);

// The saving of a purge in percent, rounded, as the log line shows it.
uint8_t PercentSaved(int32_t oldSize, int32_t newSize);

// Test hook: the write into a new base file that passes Bytes more bytes fails with EIO, once
// (negative: never).
void SetBaseMaintWriteFault(int64_t bytes);

// A new file written through a buffer; a failure is kept and reported by Finish.
class BaseOutFile {
 public:
  BaseOutFile() = default;
  ~BaseOutFile();
  BaseOutFile(const BaseOutFile&) = delete;
  BaseOutFile& operator=(const BaseOutFile&) = delete;
  // Creates Path anew (truncating a leftover); 0 or errno.
  int Create(const std::string& path);
  void Write(std::string_view data);
  // Copies Count bytes at Pos of Fd; a short source counts as a read error.
  void CopyFrom(int fd, uint64_t pos, uint64_t count);
  uint64_t Size() const { return size_; }
  // Writes what is buffered, flushes the file to disk and closes it; 0 or the first errno.
  int Finish();
  // Closes and removes the file.
  void Discard();
  int Error() const { return err_; }
  const std::string& Path() const { return path_; }

 private:
  void Flush();
  std::string path_;
  std::string buf_;
  int fd_ = -1;
  int err_ = 0;
  uint64_t size_ = 0;
};

// The whole file, or false (errno kept).
bool ReadWholeFile(const std::string& path, std::string& out);

}  // namespace crv

// config.tdb: opening and creating it, scans by kind, positioned reads and writes, and the
// payload records with the archiver defaults.
#include "foundation/flexconfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/databases.h"
#include "foundation/log.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "platform/files.h"

namespace crv {

static_assert(sizeof(kFlexHead) - 1 == kFlexHeadSize);
// Here and below, each sum is the offset of the last field in the encoder plus its size, so a
// declared record size that does not fit the layout stops the build. The last archiver string
// starts at 1280 and takes 80 bytes: a length byte and 79 characters.
static_assert(1280 + 80 == kArchiverRecordSize);
static_assert(111 + 1 == kAreaFixForwardRecordSize);
static_assert(61 + 1 == kNewsFixForwardRecordSize);
static_assert(223 + 81 == kFilterRecordSize);
static_assert(316 + 4 == kMailingListRecordSize);

namespace {

// The module works on one file at a time; -1 means closed.
int g_fd = -1;
std::string g_fileName;

constexpr char kBlock = static_cast<char>(254);

void Console(std::string_view text) { ConsoleFailure(std::string(1, kBlock) + std::string(text)); }

std::string Hex4(uint16_t v) {
  char buf[5];
  std::snprintf(buf, sizeof buf, "%04X", v);
  return buf;
}

// Number of holds in force, so that holds can nest; the held size is dropped when the last one
// ends.
int g_sizeHold = 0;
int64_t g_heldSize = -1;  // while held: the size read once, -1 until then

// Returns -1 when the file is closed or fstat fails. Without a hold the size is asked for on each
// call, so records appended by another process are seen; once it has been read during a hold, they
// are not.
int64_t FlexSize() {
  if (g_sizeHold > 0 && g_heldSize >= 0 && g_fd >= 0) return g_heldSize;
  struct stat st {};
  if (g_fd < 0 || fstat(g_fd, &st) != 0) return -1;
  if (g_sizeHold > 0) g_heldSize = st.st_size;
  return st.st_size;
}

bool ReadAt(int64_t pos, uint8_t* buf, size_t len) {
  return platform::ReadFullyAt(g_fd, buf, len, static_cast<off_t>(pos));
}

bool WriteAt(int64_t pos, const uint8_t* buf, size_t len) {
  const bool ok = platform::WriteFullyAt(g_fd, buf, len, static_cast<off_t>(pos));
  // A failed write may have got part of the way and lengthened the file, so the held size is
  // forgotten and read anew. After a good write it grows only past the old end: with 1000 held,
  // 100 bytes at 1000 give 1100, while 100 bytes at 200 leave 1000.
  if (!ok) g_heldSize = -1;
  else if (g_heldSize >= 0) g_heldSize = std::max(g_heldSize, pos + static_cast<int64_t>(len));
  return ok;
}

// The four bytes in front of each payload, length at 0 and kind at 2. The length counts these four
// bytes too, so a filter record of 304 bytes stores 308.
struct FlexHeadAt {
  uint16_t length = 0;
  uint16_t kind = 0;
};

bool ReadHeadAt(int64_t pos, FlexHeadAt& head) {
  uint8_t b[4];
  if (!ReadAt(pos, b, sizeof b)) return false;
  head.length = GetU16(b);
  head.kind = GetU16(b + 2);
  return true;
}

// A length below the record head, or one that runs past the end, would stall or overrun the
// scan; the scan stops there.
bool HeadIsSound(const char* who, int64_t pos, const FlexHeadAt& head, int64_t fileSize) {
  // A head without payload, length 4, passes, and so does a record that ends exactly at the file
  // size. The sum is 64 bits wide, so it cannot wrap.
  if (head.length >= 4 && pos + head.length <= fileSize) return true;
  WriteLog(3, std::string("[") + who + "] Damaged flex record at " + std::to_string(pos) +
                  ", len " + std::to_string(head.length));
  return false;
}

int OpenExisting(const std::string& name) { return open(name.c_str(), O_RDWR | O_CLOEXEC); }

}  // namespace

// Eight pack commands of 80 bytes fill 0 to 639, eight unpack commands follow up to 1279, and Gus
// ends the record. Unpack[2] thus starts at 640 + 160 = 800.
void EncodeArchiverRecord(const ArchiverRecord& r, uint8_t* p) {
  for (size_t i = 0; i < 8; ++i) PutPStr(p + 80 * i, 79, r.Pack[i]);
  for (size_t i = 0; i < 8; ++i) PutPStr(p + 640 + 80 * i, 79, r.Unpack[i]);
  PutPStr(p + 1280, 79, r.Gus);
}

ArchiverRecord DecodeArchiverRecord(const uint8_t* p) {
  ArchiverRecord r;
  for (size_t i = 0; i < 8; ++i) r.Pack[i] = GetPStr(p + 80 * i, 79);
  for (size_t i = 0; i < 8; ++i) r.Unpack[i] = GetPStr(p + 640 + 80 * i, 79);
  r.Gus = GetPStr(p + 1280, 79);
  return r;
}

// An address takes 34 bytes and a string its maximum length plus one, so the path at 35 with 50
// characters ends at 85 and the type follows at 86. Moving a field would make existing files read
// wrongly, as nothing in the record describes its layout.
void EncodeAreaFixForwardRecord(const AreaFixForwardRecord& r, uint8_t* p) {
  PutFtnAddress(p + 0, r.Uplink);
  PutU8(p + 34, r.Unconditional);
  PutPStr(p + 35, 50, r.AreaListPath);
  PutU8(p + 86, r.AreaListType);
  PutPStr(p + 87, 10, r.ManagerName);
  PutPStr(p + 98, 10, r.Password);
  PutU8(p + 109, r.Group);
  PutU8(p + 110, r.AddPlus);
  PutU8(p + 111, r.ExportAka);
}

// Has to mirror the encoder field by field; a differing offset would show up as wrong values, not
// as an error.
AreaFixForwardRecord DecodeAreaFixForwardRecord(const uint8_t* p) {
  AreaFixForwardRecord r;
  r.Uplink = GetFtnAddress(p + 0);
  r.Unconditional = GetU8(p + 34);
  r.AreaListPath = GetPStr(p + 35, 50);
  r.AreaListType = GetU8(p + 86);
  r.ManagerName = GetPStr(p + 87, 10);
  r.Password = GetPStr(p + 98, 10);
  r.Group = GetU8(p + 109);
  r.AddPlus = GetU8(p + 110);
  r.ExportAka = GetU8(p + 111);
  return r;
}

// The string at 0 takes 11 bytes and the one at 11 takes 50, which puts Group at 61, the last of
// 62 bytes.
void EncodeNewsFixForwardRecord(const NewsFixForwardRecord& r, uint8_t* p) {
  PutPStr(p + 0, 10, r.SystemName);
  PutPStr(p + 11, 49, r.AreasFile);
  PutU8(p + 61, r.Group);
}

NewsFixForwardRecord DecodeNewsFixForwardRecord(const uint8_t* p) {
  NewsFixForwardRecord r;
  r.SystemName = GetPStr(p + 0, 10);
  r.AreasFile = GetPStr(p + 11, 49);
  r.Group = GetU8(p + 61);
  return r;
}

// The fields follow each other without gaps: the address at 138 takes 34 bytes and ends where
// Email starts, at 172. Argument, at 223 with 81 bytes, closes the record at 304.
void EncodeFilterRecord(const FilterRecord& r, uint8_t* p) {
  PutU8(p + 0, r.Kinds);
  PutU8(p + 1, r.Direction);
  PutU8(p + 2, r.Part);
  PutPStr(p + 3, 80, r.SearchText);
  PutU8(p + 84, r.Action);
  PutU8(p + 85, r.AddNote);
  PutU8(p + 86, r.AddressType);
  PutPStr(p + 87, 50, r.Name);
  PutFtnAddress(p + 138, r.Address);
  PutPStr(p + 172, 50, r.Email);
  PutPStr(p + 223, 80, r.Argument);
}

FilterRecord DecodeFilterRecord(const uint8_t* p) {
  FilterRecord r;
  r.Kinds = GetU8(p + 0);
  r.Direction = GetU8(p + 1);
  r.Part = GetU8(p + 2);
  r.SearchText = GetPStr(p + 3, 80);
  r.Action = GetU8(p + 84);
  r.AddNote = GetU8(p + 85);
  r.AddressType = GetU8(p + 86);
  r.Name = GetPStr(p + 87, 50);
  r.Address = GetFtnAddress(p + 138);
  r.Email = GetPStr(p + 172, 50);
  r.Argument = GetPStr(p + 223, 80);
  return r;
}

// Name at 2 takes 31 bytes and Description at 33 takes 41, which puts WelcomeFile at 74.
// Reserved243 is written and read like the other strings, so decoding a record and writing it back
// keeps its text.
void EncodeMailingListRecord(const MailingListRecord& r, uint8_t* p) {
  PutU16(p + 0, r.ListID);
  PutPStr(p + 2, 30, r.Name);
  PutPStr(p + 33, 40, r.Description);
  PutPStr(p + 74, 79, r.WelcomeFile);
  PutPStr(p + 154, 79, r.FooterFile);
  PutU8(p + 234, r.PrivateList);
  PutU8(p + 235, r.OnlyKnown);
  PutU8(p + 236, r.Passive);
  PutU8(p + 237, r.NameInSubject);
  PutU8(p + 238, r.Aka);
  PutU8(p + 239, r.ListAddress);
  PutU8(p + 240, r.Domain);
  PutU8(p + 241, r.DefaultAccess);
  PutU8(p + 242, r.ConfirmDays);
  PutPStr(p + 243, 8, r.Reserved243);
  PutPStr(p + 252, 60, r.AreaName);
  PutU8(p + 313, r.AreaToList);
  PutU8(p + 314, r.ListToArea);
  PutU8(p + 315, r.UseMsgNumbers);
  PutU32(p + 316, r.LastMsgNumber);
}

MailingListRecord DecodeMailingListRecord(const uint8_t* p) {
  MailingListRecord r;
  r.ListID = GetU16(p + 0);
  r.Name = GetPStr(p + 2, 30);
  r.Description = GetPStr(p + 33, 40);
  r.WelcomeFile = GetPStr(p + 74, 79);
  r.FooterFile = GetPStr(p + 154, 79);
  r.PrivateList = GetU8(p + 234);
  r.OnlyKnown = GetU8(p + 235);
  r.Passive = GetU8(p + 236);
  r.NameInSubject = GetU8(p + 237);
  r.Aka = GetU8(p + 238);
  r.ListAddress = GetU8(p + 239);
  r.Domain = GetU8(p + 240);
  r.DefaultAccess = GetU8(p + 241);
  r.ConfirmDays = GetU8(p + 242);
  r.Reserved243 = GetPStr(p + 243, 8);
  r.AreaName = GetPStr(p + 252, 60);
  r.AreaToList = GetU8(p + 313);
  r.ListToArea = GetU8(p + 314);
  r.UseMsgNumbers = GetU8(p + 315);
  r.LastMsgNumber = GetU32(p + 316);
  return r;
}

// Looks in the system directory first, then in the current one, and tries to create the file only
// if both fail. Calls do not nest: a second one finds the file open and changes nothing, and a
// single close ends it. SystemPath needs its trailing slash, because the file name is appended
// directly.
bool OpenFlexFile() {
  if (g_fd >= 0) return true;
  std::string sysPath = TrimRight(SysCfg.SystemPath);
  g_fileName = sysPath + kFlexFileName;
  g_fd = OpenExisting(g_fileName);
  if (g_fd < 0) {
    g_fileName = kFlexFileName;
    g_fd = OpenExisting(g_fileName);
  }
  if (g_fd < 0) {
    // Created only when absent: a file that is there but cannot be opened is never replaced.
    g_fileName = sysPath + kFlexFileName;
    g_fd = open(g_fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (g_fd >= 0 &&
        !WriteAt(0, reinterpret_cast<const uint8_t*>(kFlexHead), kFlexHeadSize)) {
      close(g_fd);
      g_fd = -1;
      // A file with a partly written head would fail the check below at each later opening, so it
      // is removed again.
      unlink(g_fileName.c_str());
    }
  }
  if (g_fd < 0) {
    Console(" Cannot open " + sysPath + kFlexFileName);
    return false;
  }
  uint8_t head[kFlexHeadSize];
  // A newly created file passes through this check as well. One that is shorter than the head is
  // refused like one with other contents.
  if (!ReadAt(0, head, sizeof head) || std::memcmp(head, kFlexHead, kFlexHeadSize) != 0) {
    Console(" Incompatible database type for config.tdb");
    CloseFlexFile();
    return false;
  }
  return true;
}

void CloseFlexFile() {
  if (g_fd >= 0) close(g_fd);
  g_fd = -1;
  // The held size belongs to the file just closed. The hold count stays, so a file opened again
  // during a hold gets its size read afresh.
  g_heldSize = -1;
}

// A scan asks for the size once per record, and a hold saves the repeated fstat. Each hold needs
// its own release; one release too many is ignored.
void HoldFlexFileSize() { ++g_sizeHold; }
void ReleaseFlexFileSize() {
  if (g_sizeHold > 0 && --g_sizeHold == 0) g_heldSize = -1;
}

bool FlexFileIsOpen() { return g_fd >= 0; }
std::string FlexFileName() { return g_fileName; }
bool OpenConfigTdb() { return OpenFlexFile(); }
void CloseConfigTdb() { CloseFlexFile(); }

// Walks the records from the end of the file head until one has the wanted kind. On success
// position is the start of that record's head, not of its payload, as the other functions expect
// it. At the end or at a damaged record it becomes FlexNone, but after a wrong size or a read
// error it stays where the scan stopped, so callers must test the return value.
bool ReadFirst(uint16_t kind, uint8_t* data, uint16_t size, int32_t& position) {
  int64_t fileSize = FlexSize();
  position = kFlexHeadSize;
  if (fileSize < 0) {
    position = FlexNone;
    return false;
  }
  // More than four bytes must be left, so the head read here lies inside the file.
  while (position < fileSize - 4) {
    FlexHeadAt head;
    if (!ReadHeadAt(position, head)) return false;
    if (!HeadIsSound("ReadFirst", position, head, fileSize)) break;
    if (head.kind == kind) {
      if (head.length - 4 == size) return ReadAt(position + 4, data, size);
      WriteLog(3, "[ReadFirst] Wrong flex length at " + std::to_string(position) + ", type " +
                      Hex4(kind) + ", len " + std::to_string(size) + ", db len " +
                      std::to_string(head.length - 4));
      CloseLogFile();
      return false;
    }
    position += head.length;
  }
  position = FlexNone;
  return false;
}

// Takes no kind: it reads the head at position and looks for the next record of that same kind. If
// the current record is deleted first, the search goes on among the deleted ones, so the next
// record has to be fetched before deleting.
bool ReadNext(int32_t& position, uint8_t* data, uint16_t size) {
  int64_t fileSize = FlexSize();
  // FlexNone is the normal end of a scan and is not logged. A closed file has size -1, so a
  // position left over from it is reported and reset here.
  if (position != FlexNone && (position < kFlexHeadSize || position >= fileSize - 4)) {
    WriteLog(3, "[ReadNext] Invalid flex pos on entry");
    position = FlexNone;
  }
  if (position == FlexNone) return false;
  FlexHeadAt first;
  if (!ReadHeadAt(position, first) || !HeadIsSound("ReadNext", position, first, fileSize)) {
    position = FlexNone;
    return false;
  }
  // The caller's buffer holds Size bytes; a record of another size is never read into it.
  if (first.length - 4 != size) {
    WriteLog(3, "[ReadNext] Wrong flex length at " + std::to_string(position) + ", type " +
                    Hex4(first.kind) + ", 1stlen " + std::to_string(first.length));
    position = FlexNone;
    return false;
  }
  position += first.length;
  while (position < fileSize - 4) {
    FlexHeadAt head;
    if (!ReadHeadAt(position, head)) return false;
    if (!HeadIsSound("ReadNext", position, head, fileSize)) break;
    if (head.kind == first.kind) {
      // After a mismatch position stays on the odd record; a further call fails the size check
      // above and ends the scan.
      if (head.length == first.length) return ReadAt(position + 4, data, size);
      WriteLog(3, "[ReadNext] Wrong flex length at " + std::to_string(position) + ", type " +
                      Hex4(first.kind) + ", 1stlen " + std::to_string(first.length));
      return false;
    }
    position += head.length;
  }
  position = FlexNone;
  return false;
}

// Neither kind nor length is checked, so position must come from a scan for a record of this size.
// Widening before the addition keeps a position near the 32-bit limit from overflowing.
bool ReadFlexAt(uint16_t size, int32_t position, uint8_t* data) {
  if (g_fd < 0 || position < kFlexHeadSize) return false;
  return ReadAt(static_cast<int64_t>(position) + 4, data, size);
}

// Overwrites the record at position or appends a new one, and leaves the place used in position.
// An overwrite needs the same size but not the same kind, so a deleted record can be filled again.
// Size may be at most 65531, as the length word counts the head too, and the file has to stay
// below 2 GiB for a 32-bit position.
bool WriteFlexRecord(uint16_t kind, uint16_t size, int32_t& position, const uint8_t* data) {
  int64_t fileSize = FlexSize();
  if (fileSize < 0) return false;
  // The head is never overwritten; positions inside it or past the end append.
  if (position < kFlexHeadSize || position >= fileSize) {
    position = static_cast<int32_t>(fileSize);
  } else {
    FlexHeadAt old;
    if (!ReadHeadAt(position, old) || old.length != size + 4) {
      WriteLog(1, "[WriteFlexRecord] Wrong flex length at " + std::to_string(position) +
                      ", type " + Hex4(kind) + ", len " + std::to_string(size));
      return false;
    }
  }
  // Head and payload are joined so that one write call stores both.
  std::vector<uint8_t> buf(static_cast<size_t>(size) + 4);
  PutU16(buf.data(), static_cast<uint16_t>(size + 4));
  PutU16(buf.data() + 2, kind);
  std::memcpy(buf.data() + 4, data, size);
  if (!WriteAt(position, buf.data(), buf.size())) {
    WriteLogIoError(IoErrorCode(errno), "Error writing to flex file");
    return false;
  }
  return true;
}

bool DeleteFlexRecord(int32_t position) {
  if (g_fd < 0 || position < kFlexHeadSize) return false;
  uint8_t b[4];
  if (!ReadAt(position, b, sizeof b)) return false;
  // Only the kind changes. The length stays, because scans need it to step to the next record; the
  // space is not given back.
  PutU16(b + 2, FlexDeleted);
  if (!WriteAt(position, b, sizeof b)) {
    WriteLogIoError(IoErrorCode(errno), "Error writing to flex file");
    return false;
  }
  return true;
}

// Entries with the same index in Pack and Unpack belong together. Gus keeps its initial value in
// both sets.
ArchiverRecord DefaultArchiverCommands(uint16_t kind) {
  ArchiverRecord r;
  r.Pack = {"pkpak -oct a", "arj a -e", "lha a /m", "pka a", "zip -a", "zoo -add", "rar a", ""};
  r.Unpack = {"pkunpak /r", "arj e -n", "lha e", "pak e /wn", "pkunzip -o", "zoo -extract",
              "rar e", ""};
  if (kind == FlexLinuxArchivers) {
    // Commands Debian ships (arc, nomarch, arj, zip, jlha, unar); a method Debian has no free
    // packer for (ZOO, RAR) has an empty pack command. Debian's zip has no -a for this; -j keeps
    // directory names out of the bundle. unar -D unpacks into the current directory, never a new one.
    r.Pack = {"arc a", "arj a -e", "jlha a", "arc a", "zip -j -q", "", "", ""};
    r.Unpack = {"nomarch", "arj e -n", "unar -q -f -D", "nomarch", "unzip -o -j -qq", "unar -q -f -D",
                "unar -q -f -D", ""};
  }
  return r;
}

// Fills the table either way and tells by the result where it came from: the position of the
// stored record, or FlexNone for the defaults. A record of the wrong size or one that cannot be
// read also ends in defaults.
int32_t ReadArchiverTable(uint16_t kind, ArchiverRecord& archivers) {
  uint8_t buf[kArchiverRecordSize];
  int32_t position = FlexNone;
  if (ReadFirst(kind, buf, kArchiverRecordSize, position)) {
    archivers = DecodeArchiverRecord(buf);
    return position;
  }
  archivers = DefaultArchiverCommands(kind);
  return FlexNone;
}

int32_t ReadArchiverCommands(ArchiverRecord& archivers) {
  int32_t position = ReadArchiverTable(FlexLinuxArchivers, archivers);
  // The routing test program lists what is configured, not what the defaults would be.
  if (position == FlexNone && GetDatabaseProgram() == DbProgram::RouteTest) archivers = ArchiverRecord{};
  return position;
}

// A position from ReadArchiverTable overwrites that record in place, with 1360 bytes of payload
// and a stored length of 1364.
bool WriteArchiverTable(uint16_t kind, const ArchiverRecord& archivers, int32_t& position) {
  uint8_t buf[kArchiverRecordSize];
  EncodeArchiverRecord(archivers, buf);
  return WriteFlexRecord(kind, kArchiverRecordSize, position, buf);
}

namespace {

// Size sets both the buffer and the length asked for, so the two cannot drift apart. The caller's
// record changes only after a successful read.
template <typename Rec, size_t Size, typename Decode>
bool ReadFirstOf(uint16_t kind, Rec& r, int32_t& position, Decode decode) {
  uint8_t buf[Size];
  if (!ReadFirst(kind, buf, Size, position)) return false;
  r = decode(buf);
  return true;
}

template <typename Rec, size_t Size, typename Decode>
bool ReadNextOf(Rec& r, int32_t& position, Decode decode) {
  uint8_t buf[Size];
  if (!ReadNext(position, buf, Size)) return false;
  r = decode(buf);
  return true;
}

}  // namespace

// The typed functions from here on tie a kind to its size and decoder. A scan calls the First
// function once and then the Next function with the same position until one returns false. A
// position from a scan of another record type is refused, since the sizes differ.
bool ReadFirstAreaFixForward(AreaFixForwardRecord& r, int32_t& position) {
  return ReadFirstOf<AreaFixForwardRecord, kAreaFixForwardRecordSize>(
      FlexAreaFixForward, r, position, DecodeAreaFixForwardRecord);
}
bool ReadNextAreaFixForward(AreaFixForwardRecord& r, int32_t& position) {
  return ReadNextOf<AreaFixForwardRecord, kAreaFixForwardRecordSize>(r, position,
                                                                     DecodeAreaFixForwardRecord);
}
bool ReadFirstNewsFixForward(NewsFixForwardRecord& r, int32_t& position) {
  return ReadFirstOf<NewsFixForwardRecord, kNewsFixForwardRecordSize>(
      FlexNewsFixForward, r, position, DecodeNewsFixForwardRecord);
}
bool ReadNextNewsFixForward(NewsFixForwardRecord& r, int32_t& position) {
  return ReadNextOf<NewsFixForwardRecord, kNewsFixForwardRecordSize>(r, position,
                                                                     DecodeNewsFixForwardRecord);
}
bool ReadFirstFilter(FilterRecord& r, int32_t& position) {
  return ReadFirstOf<FilterRecord, kFilterRecordSize>(FlexFilter, r, position, DecodeFilterRecord);
}
bool ReadNextFilter(FilterRecord& r, int32_t& position) {
  return ReadNextOf<FilterRecord, kFilterRecordSize>(r, position, DecodeFilterRecord);
}
// Reads a record again at a position that a scan gave. The kind is not compared, so the place must
// still hold a filter; r stays untouched on failure.
bool ReReadFilter(int32_t position, FilterRecord& r) {
  uint8_t buf[kFilterRecordSize];
  if (!ReadFlexAt(kFilterRecordSize, position, buf)) return false;
  r = DecodeFilterRecord(buf);
  return true;
}
bool ReadFirstMailingList(MailingListRecord& r, int32_t& position) {
  return ReadFirstOf<MailingListRecord, kMailingListRecordSize>(FlexMailingList, r, position,
                                                                DecodeMailingListRecord);
}
bool ReadNextMailingList(MailingListRecord& r, int32_t& position) {
  return ReadNextOf<MailingListRecord, kMailingListRecordSize>(r, position,
                                                               DecodeMailingListRecord);
}
bool ReReadMailingList(int32_t position, MailingListRecord& r) {
  uint8_t buf[kMailingListRecordSize];
  if (!ReadFlexAt(kMailingListRecordSize, position, buf)) return false;
  r = DecodeMailingListRecord(buf);
  return true;
}
// With the position of a list record it rewrites those 324 bytes, head included; a position at or
// past the end of the file appends and receives the new place.
bool WriteMailingList(int32_t& position, const MailingListRecord& r) {
  uint8_t buf[kMailingListRecordSize];
  EncodeMailingListRecord(r, buf);
  return WriteFlexRecord(FlexMailingList, kMailingListRecordSize, position, buf);
}

}  // namespace crv

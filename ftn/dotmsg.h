// *.MSG message base: a directory of numbered message files, each a 190-byte header and the text.
//
// This is the file layer: the header layout, the next-free-number cache, creating message files
// without ever replacing one, listing and reading them, and the msgindex.cl change stamps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace crv {

inline constexpr size_t kFidoMsgHeaderSize = 190;

// Attribute bits of the header's attribute word.
inline constexpr uint16_t kFidoPrivate = 0x0001;
inline constexpr uint16_t kFidoCrash = 0x0002;
inline constexpr uint16_t kFidoReceived = 0x0004;
inline constexpr uint16_t kFidoSent = 0x0008;
inline constexpr uint16_t kFidoFileAttached = 0x0010;
inline constexpr uint16_t kFidoInTransit = 0x0020;
inline constexpr uint16_t kFidoOrphan = 0x0040;
inline constexpr uint16_t kFidoKillSent = 0x0080;
inline constexpr uint16_t kFidoLocal = 0x0100;
inline constexpr uint16_t kFidoHold = 0x0200;
inline constexpr uint16_t kFidoUnused = 0x0400;
inline constexpr uint16_t kFidoFileRequest = 0x0800;

// The header at offset 0 of every message file; texts are NUL-terminated in their fields.
struct FidoMsgHeaderRecord {
  std::string FromName;   // 36-byte field, at most 35 characters
  std::string ToName;     // 36
  std::string Subject;    // 72
  std::string Date;       // 20
  uint16_t TimesRead = 0;
  uint16_t DestNode = 0;
  uint16_t OrigNode = 0;
  uint16_t Cost = 0;
  uint16_t OrigNet = 0;
  uint16_t DestNet = 0;
  uint16_t DestZone = 0;   // with Opus dates: DOS date word of the date written
  uint16_t OrigZone = 0;   //                  DOS time word of the date written
  uint16_t DestPoint = 0;  //                  DOS date word of the date arrived
  uint16_t OrigPoint = 0;  //                  DOS time word of the date arrived
  uint16_t ReplyTo = 0;
  uint16_t Attr = 0;
  uint16_t NextReply = 0;
};

void PutFidoMsgHeader(uint8_t* p, const FidoMsgHeaderRecord& h);
// Texts are taken up to their first NUL, unchanged (callers trim blanks where they need to).
FidoMsgHeaderRecord GetFidoMsgHeader(const uint8_t* p);

// The DOS date and time words of an FTN date text, read by character position: day 1-2,
// month 4-6 (January when no name matches), year 8-9 (above 79 is 19xx), hh 12-13, mm 15-16, ss 18-19.
void OpusDateWords(std::string_view ftnDate, uint16_t& dateWord, uint16_t& timeWord);

// ---- Numbering -------------------------------------------------------------------------------

// Run start and run end: the cache of last numbers handed out, one entry per directory.
void ResetMsgNumberCache();
void FreeMsgNumberCache();
// Directory with trailing blanks removed and a trailing '/'.
std::string FidoMsgDirectory(std::string_view dir);
// The decimal number of the next free message file in Dir. The first call for a directory takes the
// highest number present + 1; later calls step past numbers whose file has appeared meanwhile.
std::string NextFreeMsgNumber(const std::string& dir);
// Creates the next free message file (lower-case name) with O_EXCL, stepping on past numbers that
// turn out to be taken; never opens an existing file. Returns the descriptor (-1 on failure, errno
// kept) and the full name.
int CreateNextFidoMsgFile(const std::string& dir, std::string& name);

// ---- The toss's groups -------------------------------------------------------------------------

// While a toss delivers its messages in groups (DotMsgBeginGroups .. DotMsgEndGroups, nesting)
// with its undo journal active, the import keeps each new message file in memory. A group
// looks at the numbers of a directory when it first stores there (reading the directory again
// only when its change time moved since our files were written), and its commit writes each
// held file under its final number with one create, write and close, after one journal record
// per directory has named them with their bytes: undo removes just those. A
// reader or writer of a directory in this process (listing, numbering) finds its held files
// written first. DotMsgCommitGroup is false (logged, the store failure noted) when a file could
// not be written: what was created stays named in the journal, the rest stays held until
// DotMsgDiscardGroup drops it, and every commit until then fails too.
void DotMsgBeginGroups();
bool DotMsgCommitGroup();
void DotMsgDiscardGroup();
void DotMsgEndGroups();

// ---- Listing and reading ---------------------------------------------------------------------

struct FidoMsgEntry {
  std::string Name;       // the real file name as found (any case), without the directory
  bool NumberValid = false;
  uint32_t Number = 0;
};
// The *.msg files of Dir (the extension compared without case), ordered by number; names whose part
// before the first '.' is no number come last with NumberValid false. False when Dir cannot be read.
bool ListFidoMsgFiles(const std::string& dir, std::vector<FidoMsgEntry>& out);

// Reads a whole message file: header, and the text up to (without) its terminating NUL.
// False when the file cannot be opened or is shorter than a header.
bool ReadFidoMsgFile(const std::string& path, FidoMsgHeaderRecord& header, std::string& text);
// Writes a new message file (header, text, NUL) under the next free number; Name gets the file name.
bool WriteNewFidoMsg(const std::string& dir, const FidoMsgHeaderRecord& header, std::string_view text,
                     std::string* name);
// Rewrites the 190-byte header of an existing message file in place.
bool RewriteFidoMsgHeader(const std::string& path, const FidoMsgHeaderRecord& header);

// ---- msgindex.cl -----------------------------------------------------------------------------

inline constexpr const char* kMsgIndexName = "msgindex.cl";
// The change stamp of a message file: DOS time word of its last write (local time) in the upper
// 16 bits, its size modulo 65536 in the lower 16 bits. False when the file cannot be examined.
bool FidoMsgStamp(const std::string& path, uint32_t& stamp);
// Opens (creating when missing) the msgindex.cl of Dir for reading and writing; -1 on failure.
int OpenMsgIndex(const std::string& dir);
// Entry N lies at offset 4 * N. Reading beyond the end of the file gives false.
bool ReadMsgIndexEntry(int fd, uint32_t n, uint32_t& stamp);
bool WriteMsgIndexEntry(int fd, uint32_t n, uint32_t stamp);

// ---- Reading into the current message -------------------------------------------------------

// Fills the current message (already started) from a message file: names and subject with
// trailing blanks removed, the date normalised, cost, attribute, net/node addresses (zones and
// points 0 until the kludges give them), then every text line (LF dropped, soft CRs removed)
// through the kludge processor. False when the file cannot be read.
bool FidoMsgReadIntoMsg(const std::string& path, FidoMsgHeaderRecord& header);
// The header part of that: names, subject, date, cost, attribute and the net/node addresses.
void FidoMsgHeaderIntoMsg(const FidoMsgHeaderRecord& header);

// ---- Scan --------------------------------------------------------------------------------------

struct AreaRecord;
// Hands every new message of the *.MSG area to delivery and marks it as delivery says; msgindex.cl
// remembers what was handed over (not for TOSSBAD, which re-tosses every message of the BAD area).
void ScanFidoMsgArea(uint16_t areaRecNr, const AreaRecord& area, bool primary, bool tossBad);

// ---- Rescan ------------------------------------------------------------------------------------

// Passes every message file of the area that the rescan request accepts (by date and count; held
// ones and file requests never) to the requesting link, in number order. No file is changed.
void RescanFidoMsgArea(const AreaRecord& area);

// ---- ARCmail attaches ---------------------------------------------------------------------------

// FrontDoor with a *.MSG netmail area: the bundles attached by "ARCmail" netmails of ours are
// listed for their destinations; an attach whose file has gone is deleted (unless -KEEPFA).
void FidoMsg_ArcmailScan();

// ---- Import of the current message -------------------------------------------------------------

// The split of the current message for a *.MSG area: the number of parts (0: no split) and the body
// bytes per part. A part size below 1024 bytes is raised to 1024 with a warning.
void FidoMsg_CalcSplit(uint16_t& parts, int64_t& partSize, bool withAttachments);
// Writes the current message into the directory BasePath as one or more new message files.
// The area tag is not used.
void ImportToFidoMsgArea(const std::string& areaTag, const std::string& basePath,
                         const std::string& decodePath, bool decode);

}  // namespace crv

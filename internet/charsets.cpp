// Character sets: see charsets.h.
#include "internet/charsets.h"

#include <sys/stat.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/databases.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"

namespace crv {

namespace {

const char* const kKindNames[2] = {"FTN", "MIME"};
const char* const kDefaultKeywords[4] = {"FTN-IN", "FTN-OUT", "MIME-IN", "MIME-OUT"};

// One set that has been handed out as a number. Its record may be dropped from memory when more
// than kMaxLoadedCharSets are wanted; the number keeps naming the same set and the record is read
// again from the file when the set is used next. So a number held by a caller can never come to
// mean another set.
struct SetEntry {
  uint8_t Kind = CharSetFtn;
  std::string Name;                       // as spelled in the file
  std::unique_ptr<CharSetRecord> Record;  // nil while dropped
};

std::vector<SetEntry> gSets;              // number n is gSets[n - 1]
std::array<std::string, 4> gDefaultNames;  // FTN-IN, FTN-OUT, MIME-IN, MIME-OUT
std::array<uint8_t, 4> gDefaultNumbers{};
uint8_t gProtectedCount = 0;
CharSetConsoleSink gConsoleSink;

std::string SetFilePath() {
  std::string dir = SysCfg.SystemPath;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + kCharSetFileName;
}

bool DebugOn() { return SysCfg.Debug != 0; }

void Console(const std::string& text) {
  std::string line = "\xFE ";
  line += text;
  if (gConsoleSink) {
    gConsoleSink(line);
  } else {
    ConsoleFailure(line);
  }
}

std::string Quoted(std::string_view s) {
  std::string q = "\"";
  q += s;
  q += '"';
  return q;
}

// Reads the set file one line at a time; lines are cut at 255 characters, CR LF and LF both end one.
class SetFile {
 public:
  ~SetFile() {
    if (f_) std::fclose(f_);
  }
  bool Open(const std::string& path) {
    f_ = std::fopen(path.c_str(), "rb");
    err_ = f_ ? 0 : errno;
    struct stat st;
    if (f_ && (::fstat(fileno(f_), &st) != 0 || S_ISDIR(st.st_mode))) {
      std::fclose(f_);
      f_ = nullptr;
      err_ = EISDIR;
    }
    return f_ != nullptr;
  }
  int Error() const { return err_; }
  bool ReadLine(std::string& line) {
    line.clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(f_)) != EOF) {
      any = true;
      if (c == '\n') break;
      if (line.size() < kMaxShortString) line += static_cast<char>(c);
    }
    if (!any) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ++lineNr_;
    return true;
  }
  int LineNr() const { return lineNr_; }

 private:
  std::FILE* f_ = nullptr;
  int err_ = 0;
  int lineNr_ = 0;
};

// The line as the set file's statements see it: no tabs, no comment, no blanks at either end.
// Empty when the line holds no statement.
std::string PrepareLine(const std::string& raw) {
  if (raw.empty() || raw[0] == ';') return {};
  std::string line = raw;
  for (char& c : line)
    if (c == '\t') c = ' ';
  line = Trim(line);
  if (line.empty() || line[0] == ';') return {};
  size_t semi = line.find(';');
  if (semi != std::string::npos) line = TrimRight(line.substr(0, semi));
  return line;
}

// Splits a prepared line into keyword and argument; false when it holds no blank.
bool SplitStatement(const std::string& line, std::string& keyword, std::string& argument) {
  size_t blank = line.find(' ');
  if (blank == std::string::npos) return false;
  keyword = line.substr(0, blank);
  argument = TrimLeft(line.substr(blank + 1));
  return true;
}

int DefaultIndex(const std::string& keyword) {
  for (int i = 0; i < 4; ++i)
    if (EqualNoCase(keyword, kDefaultKeywords[i])) return i;
  return -1;
}

int BlockKind(const std::string& keyword) {
  if (EqualNoCase(keyword, "FTN-SET")) return CharSetFtn;
  if (EqualNoCase(keyword, "MIME-SET")) return CharSetMime;
  return -1;
}

// The outcome of reading the two values of a MAP-IN or MAP-OUT statement.
enum class MapError { None, NoSecondArgument, FirstNotNumber, FirstRange, SecondMissing, SecondRange };

struct MapRange {
  int32_t firstLow, firstHigh, secondLow, secondHigh;
};
constexpr MapRange kMapInRange{128, 255, kFirstIntermediateCode, kLastIntermediateCode};
constexpr MapRange kMapOutRange{128, kLastIntermediateCode, 1, 255};

MapError ParseMapValues(const std::string& argument, const MapRange& range, int32_t& a, int32_t& b) {
  size_t blank = argument.find(' ');
  if (blank == std::string::npos) return MapError::NoSecondArgument;
  if (!Str2Long(argument.substr(0, blank), a)) return MapError::FirstNotNumber;
  if (a < range.firstLow || a > range.firstHigh) return MapError::FirstRange;
  std::string second = TrimLeft(argument.substr(blank + 1));
  if (second.empty()) return MapError::SecondMissing;
  // A second value that is no number stands for the code of its first character ("A" is 65).
  if (!Str2Long(second, b)) b = static_cast<uint8_t>(second[0]);
  if (b < range.secondLow || b > range.secondHigh) return MapError::SecondRange;
  return MapError::None;
}

// The console text of a MAP error, without the following "  of FILE" line.
std::string MapErrorText(MapError e, const char* kw, bool mapIn, int lineNr) {
  std::string n = std::to_string(lineNr);
  std::string k = kw;
  switch (e) {
    case MapError::NoSecondArgument:
      return "Second argument for " + k + " not present in line " + n;
    case MapError::FirstNotNumber:
      return "Error in first value of " + k + " statement in line " + n;
    case MapError::FirstRange:
      return mapIn ? "First value out of range (128..255) in " + k + " statement in line " + n
                   : "First value out of range (128.." + std::to_string(kLastIntermediateCode) + ") in " +
                         k + " statement in line " + n;
    case MapError::SecondMissing:
      return "Second value missing in " + k + " statement in line " + n;
    case MapError::SecondRange:
      return mapIn ? "Second value out of range (32.." + std::to_string(kLastIntermediateCode) + ") in line " + n
                   : "Second value out of range (1..255) in line " + n;
    case MapError::None:
      break;
  }
  return {};
}

struct BlockName {
  uint8_t Kind;
  std::string Name;
};

// Reads the block of that kind and name from the set file into a fresh record. 0 on success, 1 when
// the file cannot be opened (Err holds errno), 2 when it holds no such block.
int ReadSetBlock(std::string_view name, uint8_t kind, CharSetRecord& rec, int& err) {
  SetFile file;
  if (!file.Open(SetFilePath())) {
    err = file.Error();
    return 1;
  }
  std::string raw, keyword, argument;
  bool inBlock = false;
  while (file.ReadLine(raw)) {
    std::string line = PrepareLine(raw);
    if (line.empty()) continue;
    if (inBlock && line == "SET-END") return 0;
    if (!SplitStatement(line, keyword, argument)) continue;
    if (!inBlock) {
      if (BlockKind(keyword) == kind && EqualNoCase(argument, name)) {
        inBlock = true;
        rec.Kind = kind;
        rec.Name = argument.substr(0, kCharSetNameMax);
        rec.UseCount = 0;
        rec.MapIn.fill('?');
        rec.MapOut.fill('?');
      }
      continue;
    }
    // Inside the block: a following block line does not end it, its maps are taken as well.
    int32_t a = 0, b = 0;
    if (EqualNoCase(keyword, "MAP-IN")) {
      if (ParseMapValues(argument, kMapInRange, a, b) == MapError::None)
        rec.MapIn[a - 128] = static_cast<uint16_t>(b);
    } else if (EqualNoCase(keyword, "MAP-OUT")) {
      if (ParseMapValues(argument, kMapOutRange, a, b) == MapError::None)
        rec.MapOut[a - 128] = static_cast<uint8_t>(b);
    }
  }
  return inBlock ? 0 : 2;
}

int ResidentCount() {
  int n = 0;
  for (const SetEntry& e : gSets)
    if (e.Record) ++n;
  return n;
}

// Makes room for one more record: when all places are taken, the unprotected set with the lowest
// use count (the lowest number on equal counts) is dropped from memory. Keep, when not 0, is a
// number that must stay in memory.
void MakeRoom(uint8_t keep) {
  if (ResidentCount() < kMaxLoadedCharSets) return;
  int victim = -1;
  for (size_t i = gProtectedCount; i < gSets.size(); ++i) {
    if (!gSets[i].Record || i + 1 == keep) continue;
    if (victim < 0 || gSets[i].Record->UseCount < gSets[victim].Record->UseCount) victim = static_cast<int>(i);
  }
  if (victim < 0) return;
  if (DebugOn()) WriteLog(6, "Discarding character set " + gSets[victim].Name);
  gSets[victim].Record.reset();
}

// Reads one set from the file. False when the file cannot be read (logged) or has no such block.
bool LoadRecord(std::string_view name, uint8_t kind, std::unique_ptr<CharSetRecord>& out) {
  auto rec = std::make_unique<CharSetRecord>();
  int err = 0;
  int r = ReadSetBlock(name, kind, *rec, err);
  if (r == 1) {
    WriteLogIoError(IoErrorCode(err), "Cannot re-open " + SetFilePath());
    WriteLogCont("Cannot load charset " + Quoted(name) + "; using default");
    return false;
  }
  if (r == 2) return false;
  if (DebugOn()) WriteLog(6, std::string("Loading ") + kKindNames[kind] + " character set " + rec->Name);
  out = std::move(rec);
  return true;
}

// Brings the record of a known number back into memory; false when the file no longer has it.
bool EnsureResident(uint8_t number) {
  SetEntry& e = gSets[number - 1];
  if (e.Record) return true;
  std::unique_ptr<CharSetRecord> rec;
  if (!LoadRecord(e.Name, e.Kind, rec)) return false;
  MakeRoom(number);
  gSets[number - 1].Record = std::move(rec);
  return true;
}

}  // namespace

void CharSets_Init() {
  gSets.clear();
  for (auto& n : gDefaultNames) n.clear();
  gDefaultNumbers.fill(0);
  gProtectedCount = 0;
}

void CharSets_SetConsoleSink(CharSetConsoleSink sink) { gConsoleSink = std::move(sink); }

bool LoadCharsetsTdb() {
  const std::string path = SetFilePath();
  SetFile file;
  if (!file.Open(path)) {
    int err = file.Error();
    const uint8_t code = IoErrorCode(err);
    Console((code == 2 || code == 3 ? "Cannot find " : "Error opening ") + path);
    WriteLogIoError(code, "Error open " + path);
    return false;
  }
  for (auto& n : gDefaultNames) n.clear();
  std::vector<BlockName> blocks;
  bool inBlock = false;
  std::string raw, keyword, argument;
  const std::string ofFile = "  of " + path;

  // Reports one error; every error but a few is followed by the file name line.
  auto fail = [&](const std::string& text, bool withFile) {
    Console(text);
    if (withFile) Console(ofFile);
    return false;
  };

  while (file.ReadLine(raw)) {
    const int n = file.LineNr();
    const std::string nr = std::to_string(n);
    std::string line = PrepareLine(raw);
    if (line.empty()) continue;
    if (line == "SET-END") {
      if (!inBlock) return fail("Need FTN-SET / MIME-SET keyword before SET-END in line " + nr, true);
      inBlock = false;
      continue;
    }
    if (!SplitStatement(line, keyword, argument))
      return fail("Syntax error in line " + nr + " in " + path, false);
    int def = DefaultIndex(keyword);
    if (def >= 0) {
      gDefaultNames[def] = argument.substr(0, kCharSetNameMax);
      continue;
    }
    int kind = BlockKind(keyword);
    if (kind >= 0) {
      if (argument.size() > kCharSetNameMax) {
        Console("Character set name is too long (max " + std::to_string(kCharSetNameMax) + ")");
        Console("  in line " + nr + " of " + path);
        return false;
      }
      if (blocks.size() >= static_cast<size_t>(kMaxCharSetBlocks))
        return fail("Maximum is 255 sets in line " + nr + " of " + path, false);
      blocks.push_back({static_cast<uint8_t>(kind), argument});
      inBlock = true;
      continue;
    }
    if (!inBlock) return fail("Need FTN-SET / MIME-SET keyword before " + keyword + " in line " + nr, true);
    bool mapIn = EqualNoCase(keyword, "MAP-IN");
    bool mapOut = EqualNoCase(keyword, "MAP-OUT");
    if (!mapIn && !mapOut) return fail("Unknown keyword " + Quoted(keyword) + " in line " + nr, true);
    int32_t a = 0, b = 0;
    MapError e = ParseMapValues(argument, mapIn ? kMapInRange : kMapOutRange, a, b);
    if (e != MapError::None) return fail(MapErrorText(e, mapIn ? "MAP-IN" : "MAP-OUT", mapIn, n), true);
  }

  bool missing = false;
  for (int i = 0; i < 4; ++i) {
    if (gDefaultNames[i].empty()) {
      Console(std::string(kDefaultKeywords[i]) + " set not defined in " + path);
      missing = true;
    }
  }
  if (missing) return false;
  for (int i = 0; i < 4; ++i) {
    const uint8_t kind = i < 2 ? CharSetFtn : CharSetMime;
    bool found = false;
    for (const BlockName& b : blocks)
      if (b.Kind == kind && EqualNoCase(b.Name, gDefaultNames[i])) found = true;
    if (!found) {
      Console(std::string("Cannot find ") + kKindNames[kind] + " set " + Quoted(gDefaultNames[i]) +
              " referenced in line " + std::to_string(file.LineNr()));
      Console(ofFile);
      Console(std::string("  (the ") + kDefaultKeywords[i] + " set!!)");
      return false;
    }
  }
  return true;
}

uint8_t CharSets_LoadSet(std::string_view name, uint8_t kind) {
  for (size_t i = 0; i < gSets.size(); ++i) {
    SetEntry& e = gSets[i];
    if (e.Kind != kind || !EqualNoCase(e.Name, name)) continue;
    const uint8_t number = static_cast<uint8_t>(i + 1);
    if (e.Record) {
      if (e.Record->UseCount < 255) ++e.Record->UseCount;
      return number;
    }
    return EnsureResident(number) ? number : 0;
  }
  if (gSets.size() >= static_cast<size_t>(kMaxCharSetBlocks)) return 0;
  std::unique_ptr<CharSetRecord> rec;
  // Read first, so that no set is dropped for a name the file does not have.
  if (!LoadRecord(UpCaseStr(name), kind, rec)) return 0;
  MakeRoom(0);
  SetEntry e;
  e.Kind = kind;
  e.Name = rec->Name;
  e.Record = std::move(rec);
  gSets.push_back(std::move(e));
  return static_cast<uint8_t>(gSets.size());
}

uint8_t CharSets_DefaultSet(uint8_t kind, uint8_t direction) {
  const int i = (kind == CharSetMime ? 2 : 0) + (direction == CharSetOut ? 1 : 0);
  return gDefaultNumbers[i];
}

uint8_t CharSets_GetSet(std::string_view name, uint8_t kind, uint8_t direction) {
  uint8_t number = CharSets_LoadSet(name, kind);
  if (number != 0) return number;
  WriteLog(2, "Charset " + Quoted(name) + " not found, using default");
  return CharSets_DefaultSet(kind, direction);
}

bool CharSets_FindSet(std::string_view name, uint8_t kind, uint8_t& number) {
  number = CharSets_LoadSet(name, kind);
  return number != 0;
}

void ResolveDefaultCharsets() {
  gDefaultNumbers[0] = CharSets_GetSet(gDefaultNames[0], CharSetFtn, CharSetIn);
  gDefaultNumbers[1] = CharSets_GetSet(gDefaultNames[1], CharSetFtn, CharSetOut);
  gDefaultNumbers[2] = CharSets_GetSet(gDefaultNames[2], CharSetMime, CharSetIn);
  // A MIME-OUT set that cannot be loaded takes the MIME-IN default.
  gDefaultNumbers[3] = CharSets_GetSet(gDefaultNames[3], CharSetMime, CharSetIn);
  gProtectedCount = 0;
  for (uint8_t n : gDefaultNumbers)
    if (n > gProtectedCount) gProtectedCount = n;
}

void FreeCharsets() {
  while (!gSets.empty()) gSets.pop_back();
  gDefaultNumbers.fill(0);
  gProtectedCount = 0;
}

const CharSetRecord* CharSets_Record(uint8_t number) {
  if (number == 0 || number > gSets.size()) return nullptr;
  if (!EnsureResident(number)) return nullptr;
  return gSets[number - 1].Record.get();
}

std::string CharSets_SetName(uint8_t number) {
  if (number == 0 || number > gSets.size()) return {};
  return gSets[number - 1].Name;
}

void CharSets_BuildTransTable(CharTransTable& table, uint8_t in, uint8_t out) {
  table.fill('?');
  const CharSetRecord* inSet = CharSets_Record(in);
  if (!inSet) {
    WriteLog(0, "[CharSets_BuildTransTable] In-charset number is undefined!");
    return;
  }
  // Copy the in map first: bringing the out set into memory may drop the in set's record.
  const std::array<uint16_t, 128> mapIn = inSet->MapIn;
  const CharSetRecord* outSet = CharSets_Record(out);
  if (!outSet) {
    WriteLog(0, "[CharSets_BuildTransTable] Out-charset number is undefined!");
    return;
  }
  for (int c = 128; c <= 255; ++c) {
    uint16_t m = mapIn[c - 128];
    if (m >= 128) m = outSet->Out(m);
    if (m == 0) m = '?';
    table[c - 128] = static_cast<uint8_t>(m);
  }
}

void CharSets_TranslateText(const CharTransTable& table, std::string& text) {
  for (char& ch : text) {
    const uint8_t c = static_cast<uint8_t>(ch);
    if (c >= 128)
      ch = static_cast<char>(table[c - 128]);
    else if (c == 0)
      ch = '?';
  }
}

namespace {
#include "internet/intermediate_unicode.inc"
constexpr size_t kTabledCount = sizeof(kIntermediateUnicode) / sizeof(kIntermediateUnicode[0]);
}  // namespace

uint32_t IntermediateToUnicode(uint16_t code) {
  if (code < kFirstTabledIntermediate) return code;
  const size_t i = code - kFirstTabledIntermediate;
  return i < kTabledCount ? kIntermediateUnicode[i] : 0;
}

uint16_t UnicodeToIntermediate(uint32_t codePoint) {
  if (codePoint < kFirstTabledIntermediate) return static_cast<uint16_t>(codePoint);
  // The table is in code-point order.
  const uint16_t* end = kIntermediateUnicode + kTabledCount;
  const uint16_t* it = std::lower_bound(kIntermediateUnicode, end, codePoint);
  if (it == end || *it != codePoint) return 0;
  return static_cast<uint16_t>(kFirstTabledIntermediate + (it - kIntermediateUnicode));
}

bool DecodeUtf8Char(std::string_view text, size_t pos, uint32_t& codePoint, size_t& length) {
  const auto b0 = static_cast<uint8_t>(text[pos]);
  length = 1;
  codePoint = b0;
  if (b0 < 0x80) return true;
  size_t n;
  uint32_t min;
  if ((b0 & 0xE0) == 0xC0) { n = 2; codePoint = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { n = 3; codePoint = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { n = 4; codePoint = b0 & 0x07; min = 0x10000; }
  else return false;
  if (pos + n > text.size()) return false;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<uint8_t>(text[pos + k]);
    if ((b & 0xC0) != 0x80) return false;
    codePoint = (codePoint << 6) | (b & 0x3F);
  }
  if (codePoint < min || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return false;
  length = n;
  return true;
}

namespace {

// The UTF-8 bytes of Cp into Buf (4 bytes); returns their count.
size_t EncodeUtf8(uint32_t cp, char* buf) {
  if (cp < 0x80) {
    buf[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (cp >> 6));
    buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (cp >> 12));
    buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  buf[0] = static_cast<char>(0xF0 | (cp >> 18));
  buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// The code point of an upper-half byte of an 8-bit in set ('?' where the set has none).
uint32_t HighByteCodePoint(const CharTranslator& t, uint8_t c) {
  const uint16_t m = t.InMap[c - 128];
  const uint32_t cp = m == 0 ? '?' : m < 128 ? m : IntermediateToUnicode(m);
  return cp == 0 ? '?' : cp;
}

}  // namespace

void AppendUtf8(std::string& out, uint32_t cp) {
  char buf[4];
  out.append(buf, EncodeUtf8(cp, buf));
}

bool CharSets_IsUtf8(uint8_t number) { return number != 0 && EqualNoCase(CharSets_SetName(number), kUtf8SetName); }

void CharSets_BuildTranslator(CharTranslator& t, uint8_t in, uint8_t out) {
  t.FromUtf8 = CharSets_IsUtf8(in);
  t.ToUtf8 = CharSets_IsUtf8(out);
  t.InMap.fill(0);
  t.OutMap.fill(0);
  if (!t.FromUtf8 && !t.ToUtf8) {
    CharSets_BuildTransTable(t.Table, in, out);
    return;
  }
  t.Table.fill('?');
  if (!t.FromUtf8) {
    if (const CharSetRecord* r = CharSets_Record(in)) t.InMap = r->MapIn;
  }
  if (!t.ToUtf8) {
    if (const CharSetRecord* r = CharSets_Record(out)) t.OutMap = r->MapOut;
  }
  t.HighUtf8Length.fill(0);
}

std::string CharSets_Translate(const CharTranslator& t, std::string_view text) {
  std::string out;
  CharSets_TranslateInto(t, text, out);
  return out;
}

void CharSets_TranslateInto(const CharTranslator& t, std::string_view text, std::string& out) {
  if (!t.FromUtf8 && !t.ToUtf8) {
    out.assign(text);
    CharSets_TranslateText(t.Table, out);
    return;
  }
  out.clear();
  out.reserve(text.size() + text.size() / 4);
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // Bytes 1-127 are the same in every in and out set here: copied as a run.
    size_t j = i;
    while (j < n && static_cast<uint8_t>(text[j] - 1) < 127) ++j;
    out.append(text.data() + i, j - i);
    i = j;
    if (i == n) break;
    const auto c = static_cast<uint8_t>(text[i]);
    if (c == 0) {
      out += '?';
      ++i;
      continue;
    }
    if (!t.FromUtf8 && t.ToUtf8) {
      uint8_t& length = t.HighUtf8Length[c - 128];
      if (length == 0) length = static_cast<uint8_t>(EncodeUtf8(HighByteCodePoint(t, c), t.HighUtf8[c - 128].data()));
      out.append(t.HighUtf8[c - 128].data(), length);
      ++i;
      continue;
    }
    uint32_t cp;
    size_t len = 1;
    if (t.FromUtf8) {
      if (!DecodeUtf8Char(text, i, cp, len)) cp = '?';
    } else {
      cp = HighByteCodePoint(t, c);
    }
    i += len;
    if (cp == 0) cp = '?';
    if (t.ToUtf8) {
      AppendUtf8(out, cp);
      continue;
    }
    if (cp < 128) {
      out += static_cast<char>(cp);
      continue;
    }
    const uint16_t m = UnicodeToIntermediate(cp);
    const uint8_t b = (m >= 128 && m <= kLastIntermediateCode) ? t.OutMap[m - 128] : 0;
    out += b == 0 ? '?' : static_cast<char>(b);
  }
}

void AddRfcBodyText(const std::string& text, bool& atLineStart) {
  if (text.empty()) return;
  const bool kludgeStart = atLineStart && text[0] == '\x01';
  atLineStart = text.back() == '\r';
  if (!kludgeStart) {
    MsgsAddText(LineBody, text);
    return;
  }
  std::string line = text;
  line[0] = '@';
  MsgsAddText(LineBody, line);
}

void TranslateRfcBodyToFtn(uint8_t in, uint8_t out) {
  if (DebugOn()) WriteLog(6, "Translating RFC body to FTN");
  static CharTranslator translator;
  CharSets_BuildTranslator(translator, in, out);
  if (DebugOn()) WriteLog(6, "Charsets: " + Quoted(CharSets_SetName(in)) + " -> " + Quoted(CharSets_SetName(out)));
  for (int part = 1; part <= MAX_BODY_PARTS; ++part) {
    if (!Msg.Body[part]) continue;
    Msg.CurrentBodyPart = static_cast<uint8_t>(part);
    LineList* old = Msg.Body[part];
    Msg.Body[part] = nullptr;
    const uint8_t kind = old->PartKind;
    const std::string description = old->PartText;
    bool atLineStart = true;
    MFEK(old, [&atLineStart](std::string& line) { AddRfcBodyText(CharSets_Translate(translator, line), atLineStart); });
    FreeLineList(old);
    if (!Msg.Body[part]) Msg.Body[part] = NewLineList();
    Msg.Body[part]->PartKind = kind;
    Msg.Body[part]->PartText = description;
  }
}

namespace {

// The charsets an RFC message names and the sets of its areas, counted during one choice.
struct CharsetTally {
  struct Entry {
    uint8_t ListKind;  // 1 MIME name, 2 FTN name
    std::string Name;  // 30
    uint8_t Count;
  };
  std::vector<Entry> entries;  // in the order first counted
  uint8_t mimeNames = 0, ftnNames = 0;
  bool multipart = false;
  bool insideContentType = false;

  void Count(uint8_t listKind, const std::string& name) {
    if (name.empty()) return;
    for (Entry& e : entries) {
      if (e.ListKind == listKind && EqualNoCase(e.Name, name)) {
        if (e.Count < 255) ++e.Count;
        return;
      }
    }
    entries.push_back({listKind, CutShort(name, kCharSetNameMax), 1});
    uint8_t& distinct = listKind == 1 ? mimeNames : ftnNames;
    if (distinct < 255) ++distinct;
  }

  // The most counted name of a kind; on equal counts the first counted, or the last with Last.
  std::string Winner(uint8_t listKind, bool last) const {
    const Entry* best = nullptr;
    for (const Entry& e : entries) {
      if (e.ListKind != listKind) continue;
      if (!best || e.Count > best->Count || (last && e.Count == best->Count)) best = &e;
    }
    return best ? best->Name : std::string();
  }

  void Examine(const std::string& text) {
    const std::string u = UpCaseStr(text);
    if (u.find("MULTIPART") != std::string::npos) multipart = true;
    const size_t p = u.find("CHARSET");
    if (p == std::string::npos || p == 0) return;
    const char before = u[p - 1];
    if (before != '\t' && before != ' ' && before != ',' && before != ';') return;
    std::string value = u.substr(p + 7);
    value = value.substr(0, value.find(';'));
    const size_t eq = value.find('=');
    if (eq == std::string::npos) return;
    value = TrimLeft(value.substr(eq + 1));
    if (!value.empty() && value.back() == '\r') value.pop_back();
    // A blank before the next parameter's ";" is no part of the name.
    value = TrimRight(value);
    if (!value.empty() && value.front() == '"') value.erase(0, 1);
    if (!value.empty() && value.back() == '"') value.pop_back();
    Count(1, value);
  }

  // One header line (ending in CR); true to stop the walk.
  bool Collect(std::string& line) {
    if (line.empty()) return true;
    if (line[0] == '\t' || line[0] == ' ') {
      if (insideContentType) Examine(line);
      return false;
    }
    insideContentType = StartsWithNoCase(line, "Content-Type: ");
    if (insideContentType) Examine(line.substr(14));
    return false;
  }
};

}  // namespace

std::string ChooseRfcToFtnCharsets(bool useAreas, uint8_t& in, uint8_t& out) {
  CharsetTally tally;
  auto collect = [&tally](std::string& line) { return tally.Collect(line); };
  if (Msg.IsMime) {
    MFE(Msg.HeaderTop_U, collect);
    if (tally.multipart) {
      for (int part = 1; part <= MAX_BODY_PARTS; ++part) {
        if (!Msg.Body[part]) continue;
        tally.insideContentType = false;
        MFE(Msg.Body[part], collect);
      }
    }
  }
  if (useAreas) {
    for (int slot = 1; slot <= kMsgAreaSlots; ++slot) {
      const uint16_t nr = Msg.AreaRecNrs[slot];
      if (nr == kMsgNoRecord) continue;
      AreaRecord area;
      if (!ReadAreaRecord(nr, area)) continue;
      tally.Count(1, area.Charset_U);
      tally.Count(2, area.Charset_F);
    }
  }
  in = CharSets_DefaultSet(CharSetMime, CharSetIn);
  out = CharSets_DefaultSet(CharSetFtn, CharSetOut);
  if (tally.mimeNames > 0) in = CharSets_GetSet(tally.Winner(1, false), CharSetMime, CharSetIn);
  if (tally.ftnNames > 0) out = CharSets_GetSet(tally.Winner(2, true), CharSetFtn, CharSetOut);
  return CharSets_SetName(out);
}

std::string MakeChrsKludge(std::string_view name) {
  std::string n(name);
  if (n.empty()) n = CharSets_SetName(gDefaultNumbers[1]);
  return "\x01" "CHRS: " + n + " 2";
}

}  // namespace crv

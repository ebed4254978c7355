// Rule file statements and their records: see rulestatements.h.
#include "delivery/rulestatements.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "delivery/routetdb.h"
#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/filetools.h"
#include "foundation/log.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/users.h"

namespace crv {

namespace {

const std::string& StatementLine() { return RouteTdbStatementLine(); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool SameAddress4(const FtnAddress& a, const FtnAddress& b) { return SameFtnAddress(a, b); }

// A bare file name: no directory part and none of the names that mean a directory.
bool IsBareFileName(const std::string& name) {
  // The backslash is refused as well, although POSIX would allow it in a file name, so the name
  // cannot act as a path under either convention.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

// Names are compared with their case, so "Joe" and "joe" make two rules. Rules with equal left
// sides but different right sides also differ and are both kept, which makes their order in the
// table matter.
bool SameMapRule(const MapRecord& a, const MapRecord& b) {
  return a.Direction == b.Direction && a.KindA == b.KindA && a.NameA == b.NameA && a.KindB == b.KindB &&
         a.NameB == b.NameB && SameAddress4(a.AddrA, b.AddrA) && SameAddress4(a.AddrB, b.AddrB);
}

// Appends a MAP rule unless the table already has the same one.
void AddMapRule(OwnedPtrList<MapRecord>& table, const MapRecord& rec, const char* duplicateText) {
  // The list keeps the position of the walk itself, since Next takes no argument. Do not start
  // another walk of the same table inside this loop.
  for (MapRecord* r = table.First(); r; r = table.Next()) {
    if (SameMapRule(*r, rec)) {
      RouteTdbComplain(2, duplicateText);
      WriteLogCont(StatementLine());
      return;
    }
  }
  // The table gets its own heap copy, so the caller's record may be a local variable. A duplicate
  // has returned before this point and does not count in the memory total.
  table.Add(new MapRecord(rec));
  RouteTdbMemory.Mapping += kMapRecordMemory;
}

// Removes the first token (as GetMapToken found it) from the front of the trimmed text.
void DropToken(std::string& text, const std::string& token) {
  // Works by length alone, so the text must still begin with the token; GetMapToken ensures this
  // by trimming the caller's text in place. The size test keeps substr from throwing when the
  // token is longer than the text.
  text = Trim(text.substr(token.size() <= text.size() ? token.size() : text.size()));
}

// Decimal number of an address pattern part, digits only.
bool PartNumber(const std::string& s, uint16_t& out) { return Str2Word(s, out); }

}  // namespace

// ---- MAP-FTN and MAP-RFC ----

void InitMapRecord(MapRecord& rec) { rec = MapRecord{}; }

// Finds the next operand but leaves it in the text; the caller removes it with DropToken. Blanks
// inside quotes do not end the operand: from "New Name"%2:280/1 x it returns everything up to the
// x, because the search for a blank starts at the closing quote. Without a closing quote the whole
// text is the operand, and an empty text gives an empty one.
std::string GetMapToken(std::string& text) {
  text = Trim(text);
  size_t end;
  if (!text.empty() && text[0] == '"') {
    size_t close = text.find('"', 1);
    end = close == std::string::npos ? text.size() : text.find(' ', close);
  } else {
    end = text.find(' ');
  }
  if (end == std::string::npos) end = text.size();
  return TrimRight(text.substr(0, end));
}

// Classifies one operand by its characters, and the order of the tests matters: a leading quote
// means an FTN name with an optional %address, then a slash means a bare FTN address, then "@"
// means e-mail, and what remains is a word such as a host. Name and address are cleared first, so
// a part the operand lacks reads as empty or zero.
void ParseMapOperand(std::string token, uint8_t& kind, std::string& name, FtnAddress& address) {
  name.clear();
  address = FtnAddress{};
  token = TrimRight(token);
  if (!token.empty() && token[0] == '"') {
    kind = MapOperandFtnUser;
    size_t close = token.find('"', 1);
    // The name may hold at most 41 characters between its quotes.
    if (close == std::string::npos || close > 42) {
      RouteTdbComplain(2, "Invalid name in following MAP line:");
      WriteLogCont(StatementLine());
      return;
    }
    name = token.substr(1, close - 1);
    size_t pct = token.find('%');
    if (pct != std::string::npos) {
      TextToFtnAddress(token.substr(pct + 1), address);
      if (address.zone == 0) {
        RouteTdbComplain(2, "Invalid Fido adres in following MAP line:");
        WriteLogCont(StatementLine());
      }
    }
    return;
  }
  if (token.find('/') != std::string::npos) {
    TextToFtnAddress(token, address);
    // The same kind as a quoted name, but with the name left empty, which stands for any user at
    // that address.
    kind = MapOperandFtnUser;
    return;
  }
  name = CutShort(token, 60);
  kind = token.find('@') != std::string::npos ? MapOperandEmail : MapOperandWord;
}

// Accepts an FTN user or address on the left and an FTN user, FTN address or e-mail address on the
// right; a bare word is refused on both sides. A refused line is logged and adds nothing.
void ParseMapFtnLine(const std::string& argument) {
  MapRecord rec;
  InitMapRecord(rec);
  std::string text = argument;
  auto invalid = [] {
    RouteTdbComplain(2, "Following MAP-FIDO line is invalid:");
    WriteLogCont(StatementLine());
  };
  std::string token = GetMapToken(text);
  // GetMapToken has trimmed the text but not shortened it, so this catches an empty argument. A
  // missing second operand shows up later as an empty token.
  if (text.empty()) return invalid();
  ParseMapOperand(token, rec.KindA, rec.NameA, rec.AddrA);
  rec.Direction = 0;
  DropToken(text, token);
  if (rec.KindA != MapOperandFtnUser) return invalid();
  token = GetMapToken(text);
  if (token.empty()) return invalid();
  ParseMapOperand(token, rec.KindB, rec.NameB, rec.AddrB);
  if (rec.KindB == MapOperandWord) return invalid();
  AddMapRule(RouteTables.MapFtnTable, rec, "Following MAP-FIDO line is a duplicate:");
}

// Unlike MAP-FTN this takes any kind of operand on either side, because the rules serve both
// directions: from e-mail to FTN and back.
void ParseMapRfcLine(const std::string& argument) {
  MapRecord rec;
  InitMapRecord(rec);
  std::string text = argument;
  auto invalid = [] {
    RouteTdbComplain(2, "Following MAP-UUCP line is invalid:");
    WriteLogCont(StatementLine());
  };
  std::string token = GetMapToken(text);
  if (text.empty()) return invalid();
  const std::string flag = UpCaseStr(token.substr(0, 3));
  if (flag == "-FU" || flag == "-UF") {
    // Direction stays 0 for a rule that works both ways. With -FU it is used only for FTN senders,
    // with -UF only for e-mail destinations.
    rec.Direction = flag == "-FU" ? 1 : 2;
    text = Trim(text.substr(3));
  }
  // Fetched again because the text may have lost its flag. Without a flag this returns the same
  // token as before.
  token = GetMapToken(text);
  ParseMapOperand(token, rec.KindA, rec.NameA, rec.AddrA);
  DropToken(text, token);
  token = GetMapToken(text);
  if (token.empty()) return invalid();
  ParseMapOperand(token, rec.KindB, rec.NameB, rec.AddrB);
  AddMapRule(RouteTables.MapRfcTable, rec, "Following MAP-UUCP line is a duplicate:");
}

// ---- Address patterns ----

uint8_t ParseAddressPattern(std::string& text, FtnAddress& pattern) {
  text = TrimLeft(text);
  std::string word;
  size_t blank = text.find(' ');
  if (blank == std::string::npos) {
    word = text;
    text.clear();
  } else {
    word = text.substr(0, blank);
    text = TrimLeft(text.substr(blank + 1));
  }
  if (word.empty()) return 0;
  if (word == "*") {
    RouteTdbComplain(2, "Error in address:  *");
    return 0;
  }
  auto error = [&word] {
    RouteTdbComplain(2, "Error in address: " + word);
    return uint8_t{0};
  };
  // Positions counted from 1, 0 when absent, as the order rule is written.
  auto pos = [&word](char c) {
    size_t p = word.find(c);
    return p == std::string::npos ? size_t{0} : p + 1;
  };
  const size_t c = pos(':'), s = pos('/'), d = pos('.');
  // The separators must come in the order ":", "/", "."; an absent one is 0 and is not compared.
  // For "280/2:1" the colon is at 6 and the slash at 4, so the word is refused.
  if ((c > s && s > 0) || (c > d && d > 0) || (s > d && d > 0)) return error();

  // Zone, point and net are cut off in turn, and what is left is the node. "2:280/1.7" loses "2",
  // then "7", then "280", and leaves "1".
  std::string rest = word, zone, net, node, point;
  bool hasZone = false, hasNet = false, hasPoint = false;
  if (c > 0) {
    zone = rest.substr(0, rest.find(':'));
    rest = rest.substr(rest.find(':') + 1);
    hasZone = true;
  }
  if (d > 0) {
    point = rest.substr(rest.find('.') + 1);
    rest = rest.substr(0, rest.find('.'));
    hasPoint = true;
  }
  if (s > 0) {
    net = rest.substr(0, rest.find('/'));
    rest = rest.substr(rest.find('/') + 1);
    hasNet = true;
  }
  node = rest;

  auto hasStar = [](const std::string& p) { return p.find('*') != std::string::npos; };
  if (hasZone && hasStar(zone)) return error();
  for (const std::string* p : {&net, &node, &point})
    if (hasStar(*p) && *p != "*") return error();
  if (net == "*" && (node == "*" || point == "*")) return error();
  if (node == "*" && point == "*") return error();

  struct Part {
    bool given;
    const std::string* text;
    uint16_t* value;
  };
  const Part parts[4] = {{hasZone, &zone, &pattern.zone},
                         {hasNet, &net, &pattern.net},
                         {true, &node, &pattern.node},
                         {hasPoint, &point, &pattern.point}};
  uint8_t level = 0;
  for (int i = 0; i < 4; ++i) {
    if (!parts[i].given || *parts[i].text == "*") continue;
    uint16_t v = 0;
    if (!PartNumber(*parts[i].text, v)) return error();
    *parts[i].value = v;
    level = static_cast<uint8_t>(i + 1);
  }
  return level;
}

// ---- SIGNATURE ----

void ParseSignatureLine(const std::string& argument) {
  auto invalid = [] {
    RouteTdbComplain(2, "Invalid SIGNATURE line format in following line:");
    WriteLogCont(StatementLine());
  };
  // The line is a file name, a blank and then a selector: "*", an FTN pattern, or text. After "*"
  // or a pattern, further text may follow as an extra condition.
  size_t blank = argument.find(' ');
  if (blank == std::string::npos) return invalid();
  SignatureRecord rec;
  rec.FileName = CutShort(argument.substr(0, blank), 79);
  std::string rest = TrimLeft(argument.substr(blank + 1));
  // The file is tested while the rules are read, so a rule whose file is missing is reported here
  // and never enters the table.
  if (!FileExists(rec.FileName)) {
    RouteTdbComplain(1, "Cannot open signature file " + rec.FileName);
    return;
  }
  if (!rest.empty() && rest[0] == '*') {
    // "*" alone at the end of the line is any sender of any name.
    if (rest.size() >= 2 && rest[1] != ' ') return invalid();
    rec.Level = 0;
    rec.Text = CutShort(UpCaseStr(Trim(rest.substr(1))), 80);
  } else if (!rest.empty() && IsDigit(rest[0])) {
    rec.Pattern = FtnAddress{};
    rec.Level = ParseAddressPattern(rest, rec.Pattern);
    // ParseAddressPattern has already reported the error. The rule must not be stored, because
    // level 0 is the catch-all and a mistyped address would then match every sender.
    if (rec.Level == 0) return;
    rec.Text = CutShort(UpCaseStr(Trim(rest)), 80);
  } else {
    rec.Level = kSignatureByText;
    rec.Pattern = FtnAddress{};
    rec.Text = CutShort(UpCaseStr(rest), 80);
  }
  RouteTables.SignatureTable.Add(new SignatureRecord(rec));
  RouteTdbMemory.Signatures += kSignatureRecordMemory;
}

// ---- SENDFILE and SENDTEXTFILE ----

void ParseSendFileLine(const std::string& argument, uint8_t kind) {
  // The key is compared in upper case; the file name keeps the case it was written in, since
  // the file system here tells names apart by case.
  std::string text = argument + " ";
  // The blank appended above means one is always found, so the substr calls below stay within the
  // text even when the line holds only a key.
  size_t blank = text.find(' ');
  SendFileRecord rec;
  rec.Key = CutShort(UpCaseStr(text.substr(0, blank)), 50);
  std::string rest = TrimLeft(text.substr(blank + 1));
  // The name ends at the next blank, and anything after it is ignored.
  rec.FileName = CutShort(rest.substr(0, rest.find(' ')), 80);
  rec.TextOnly = kind;
  if (!FileExists(rec.FileName)) {
    RouteTdbComplain(1, "Cannot access SENDFILE: " + rec.FileName);
    return;
  }
  RouteTables.SendFileTable.Add(new SendFileRecord(rec));
  RouteTdbMemory.Sendfile += kSendFileRecordMemory;
}

// ---- BOUNCE and BOUNCEFROM ----

void ParseBounceLine(uint8_t kind, const std::string& argument) {
  std::string text = argument + " ";
  size_t blank = text.find(' ');
  BounceRecord rec;
  std::string pattern = CutShort(UpCaseStr(text.substr(0, blank)), 60);
  // The star only sets the flag and is not part of the stored pattern: "*evil.example" becomes
  // EVIL.EXAMPLE with Anywhere set. The cut to 60 characters comes first, so the star counts
  // towards that length.
  if (!pattern.empty() && pattern[0] == '*') {
    rec.Anywhere = 1;
    pattern.erase(0, 1);
  }
  rec.Pattern = pattern;
  // Set before the quotes are examined, so both error branches below leave the rule with a usable
  // reason.
  rec.Reason = kDefaultBounceReason;
  rec.FromSide = kind;
  std::string rest = TrimLeft(text.substr(blank + 1));
  if (rest.empty() || rest[0] != '"') {
    RouteTdbComplain(2, "Missing \" at start of bounce reason in the following line:");
    WriteLogCont(StatementLine());
  } else {
    size_t close = rest.find('"', 1);
    if (close == std::string::npos) {
      RouteTdbComplain(2, "Missing \" at end of bounce reason in the following line:");
      WriteLogCont(StatementLine());
    } else {
      rec.Reason = CutShort(rest.substr(1, close - 1), 80);
    }
  }
  // Kept even with a badly quoted reason: the operator meant to bounce these addresses.
  RouteTables.BounceTable.Add(new BounceRecord(rec));
}

// ---- NEWSFILTER ----

void ReadNewsFilterFile(const std::string& fileName) {
  int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  // On Linux open succeeds on a directory and only the read fails, so directories are sorted out
  // here and sent through the same error path as a file that cannot be opened.
  if (fd >= 0 && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
    ::close(fd);
    // errno is set only after the close, which could overwrite it.
    fd = -1;
    errno = EACCES;
  }
  if (fd < 0) {
    const uint8_t code = IoErrorCode(errno);
    if (code == 2)
      RouteTdbComplain(1, "Cannot find filter file " + fileName);
    else
      WriteLogIoError(code, "Cannot open filter file " + fileName);
    RouteTdbNoteComplaint();
    RouteTdb_NoteNewsFilterUnreadable();
    return;
  }
  WriteLog(6, "Reading new newsgroup names filter file " + fileName);
  // The whole file is read before any line is parsed, so a read error halfway adds no patterns
  // instead of leaving the first part of the filter in force.
  std::string data;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
  const bool readFailed = n < 0;
  ::close(fd);
  if (readFailed) {
    WriteLogIoError(IoErrorCode(errno), "Cannot open filter file " + fileName);
    RouteTdbNoteComplaint();
    RouteTdb_NoteNewsFilterUnreadable();
    return;
  }
  uint16_t lineNr = 0;
  size_t start = 0;
  // The last line needs no newline: end then becomes the size of the data and start moves past it,
  // which ends the loop. Blank and comment lines are counted too, so LineNr is the line's position
  // in the file.
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    std::string line = CutShort(data.substr(start, end - start));
    start = end + 1;
    ++lineNr;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = line.substr(0, line.find(';'));
    // Tabs become blanks before the trim, so a tab also separates the pattern from its base path.
    for (char& c : line)
      if (c == '\t') c = ' ';
    line = Trim(line);
    if (line.empty()) continue;
    size_t blank = line.find(' ');
    std::string pattern = line.substr(0, blank);
    // The base path is the rest of the line, so it may contain blanks.
    std::string basePath = blank == std::string::npos ? std::string() : TrimLeft(line.substr(blank + 1));
    AddNewsFilterPattern(pattern, basePath, lineNr);
  }
}

// Translates the notation into Allow, MatchKind and a bare upper-case pattern. A leading "!"
// refuses. A trailing point gives kind 0, the exact name; "*" or a trailing ".*" gives kind 2,
// names below the pattern; everything else is kind 1, the name and those below it. "!alt.*" is
// stored as ALT with Allow 0 and kind 2, and "*" as an empty pattern of kind 2.
void AddNewsFilterPattern(std::string pattern, const std::string& basePath, uint16_t lineNr) {
  NewsFilterRecord rec;
  rec.Allow = 1;
  if (!pattern.empty() && pattern[0] == '!') {
    rec.Allow = 0;
    pattern.erase(0, 1);
  }
  rec.MatchKind = 1;
  if (!pattern.empty() && pattern.back() == '.') {
    pattern.pop_back();
    rec.MatchKind = 0;
  } else if (pattern == "*") {
    pattern.clear();
    rec.MatchKind = 2;
  } else if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0) {
    pattern.resize(pattern.size() - 2);
    rec.MatchKind = 2;
  }
  rec.Pattern = UpCaseStr(pattern);
  // The base path is a directory of this file system: kept in the case it was written in.
  rec.HasBasePath = !basePath.empty();
  rec.BasePath = basePath;
  rec.LineNr = lineNr;
  RouteTdbMemory.NewsFilter += static_cast<int32_t>(basePath.size() + pattern.size() + 18);
  RouteTables.NewsFilterTable.Add(new NewsFilterRecord(rec));
}

// ---- TUNNEL-TO and TUNNEL-FROM ----

void ParseTunnelLine(uint8_t kind, const std::string& line) {
  auto fail = [&line](const std::string& what) { RouteTdbComplain(2, what + line); };
  // The line still begins with its keyword, which lets the complaints quote the statement in full.
  // After the keyword is dropped, at least two more words are needed, whichever kind it is.
  size_t blank = line.find(' ');
  std::string text = blank == std::string::npos ? std::string() : Trim(line.substr(blank + 1));
  blank = text.find(' ');
  if (blank == std::string::npos) return fail("Error in ");
  TunnelRecord rec;
  rec.IsTo = kind;
  rec.Email = CutShort(text.substr(0, blank), 60);
  text = TrimLeft(text.substr(blank + 1));
  if (kind == 1) {
    blank = text.find(' ');
    if (blank == std::string::npos) return fail("Error in ");
    TextToFtnAddress(text.substr(0, blank), rec.Address);
    text = TrimLeft(text.substr(blank + 1));
    blank = text.find(' ');
    // The packet name becomes part of a path in the outbound: a plain name of 1..8 characters only.
    std::string name = blank == std::string::npos ? text : text.substr(0, blank);
    // blank is the length of the name here, so the limit is 8 characters in both forms: "pkt00001
    // 40" has its blank at 8, and 8 + 1 is not above 9.
    if ((blank != std::string::npos && blank + 1 > 9) || (blank == std::string::npos && text.size() > 8) ||
        !IsBareFileName(name))
      return fail("Filename error in ");
    rec.FileName = name;
    if (blank != std::string::npos) {
      std::string size = TrimLeft(text.substr(blank + 1));
      int32_t kb = 0;
      if (!Str2Long(size, kb)) return fail("MinimumSize error in ");
      // The range is tested while the number is still 32 bits wide, because MinimumSize is a
      // single byte and the cast would turn 256 into 0.
      if (kb < 0 || kb > 255) return fail("MinimumSize range is 0 to 255 (Kb) in ");
      rec.MinimumSize = static_cast<uint8_t>(kb);
    }
  } else {
    rec.Address = FtnAddress{};
    // For this kind the whole rest of the line is the directory, blanks included.
    rec.Directory = CutShort(NormalizeDirName(text), 79);
  }
  RouteTables.TunnelTable.Add(new TunnelRecord(rec));
  RouteTdbMemory.MailTunnels += kTunnelRecordMemory;
}

// ---- ROUTE-FTN and BBS-VIA ----

void AppendRouteFtnRecord(uint8_t level, const FtnAddress& pattern, const FtnAddress& via) {
  auto* rec = new RouteFtnRecord;
  rec->Level = level;
  rec->Pattern = pattern;
  rec->Via = via;
  // tail points at the link to fill, either the chain's head or the last Next, so an empty chain
  // needs no special case. Adding at the end keeps the records in the order of the rule file.
  RouteFtnRecord** tail = &RouteFtnChain;
  while (*tail) tail = &(*tail)->Next;
  *tail = rec;
}

// The first address is the link, and the patterns routed through it follow. The record number
// found for the link is not used; the look-up only proves that such a link exists.
void ParseRouteFtnLine(const std::string& argument) {
  std::string text = Trim(argument);
  FtnAddress via;
  ParseAddressPattern(text, via);
  uint16_t linkNr = kRouteNoRecord;
  if (!RouteLookup_FindFtnLink(via, linkNr)) {
    RouteTdbComplain(2, "Unknown ROUTE-FTN destination " + FtnAddressToText(via));
    return;
  }
  while (!text.empty()) {
    FtnAddress pattern = via;
    uint8_t level = ParseAddressPattern(text, pattern);
    // Stops at the first bad pattern. Those before it are already in the chain and stay there,
    // while the rest of the line is dropped.
    if (level == 0) {
      RouteTdbComplain(2, "Invalid: ROUTE-FTN " + Trim(argument));
      return;
    }
    AppendRouteFtnRecord(level, pattern, via);
  }
}

void ParseBbsViaLine(const std::string& argument) {
  FtnAddress address;
  TextToFtnAddress(TrimLeft(argument), address);
  // Assigned whether or not a user is found, so a later BBS-VIA line replaces an earlier one even
  // when its own address is unknown.
  BbsViaUserRecNr = RouteLookup_FindBbsViaUser(address);
  if (BbsViaUserRecNr == kRouteNoRecord) RouteTdbComplain(2, "Cannot find user with BBS-VIA node number " + argument);
}

// ---- Database look-ups ----

bool RouteLookup_FindUserByRfcName(const std::string& name, uint16_t& recNr) {
  return FindUserByRfcName(name, recNr);
}

uint16_t RouteLookup_AreaByFtnName(const std::string& name) { return GetAreaRecNrByFtnName(name); }

bool RouteLookup_FindFtnLink(const FtnAddress& address, uint16_t& recNr) {
  return FindUserByFtnAddress(address, recNr);
}

// Walks the user records from 1 and returns the first match, so the lowest record number wins when
// several users fit. Unreadable and deleted records are passed over.
uint16_t RouteLookup_FindBbsViaUser(const FtnAddress& address) {
  const uint16_t count = GetUserCount();
  // The second condition keeps the value that means "no record" from being returned as a real
  // record number.
  for (uint16_t n = 1; n <= count && n != kRouteNoRecord; ++n) {
    UserRecord u;
    if (!ReadUserRecord(n, u) || u.Deleted == 1) continue;
    if (u.UserType == UserFtn && SameAddress4(u.Ftn.Address, address)) return n;
    // A BBS user's FakeAka is compared as zone, net and node only, so an address with a point can
    // never match one.
    if (u.UserType == UserBbs && u.Bbs.FakeAka[0] == address.zone && u.Bbs.FakeAka[1] == address.net &&
        u.Bbs.FakeAka[2] == address.node && address.point == 0)
      return n;
  }
  return kRouteNoRecord;
}

}  // namespace crv

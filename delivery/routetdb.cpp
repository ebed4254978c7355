// The rule file route.tdb: see routetdb.h.
#include "delivery/routetdb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/filetools.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"

namespace crv {

// Reads route.tdb one statement per line and turns the statements into rule tables, single
// settings and a nodelist list kept as globals. LoadRouteTdb picks the program that is reading,
// has ReadRouteTdbFile split each line into keyword and argument, and then fills in defaults for
// what the file left open. Each line goes to the gateway or the utility dispatcher, which hands it
// to a parser; INCLUDE calls the reader again from inside a statement. A parser reports a refusal
// through a shared flag, and the reader then adds the line number. Loading appends to the tables,
// so RouteTdb_Init and Address_Init belong before it.
RouteTdbTables RouteTables;
RouteFtnRecord* RouteFtnChain = nullptr;
OwnedPtrList<std::string> NodelistFileList;

char GzipBatchLetter = 'g';
std::string GigoTErrorAddress;
std::string Mail2NewsAddress;
std::string NewsDomain;
uint16_t BbsAreaRecNr = kRouteNoRecord;
uint16_t BbsEmailAreaRecNr = kRouteNoRecord;
uint16_t BbsViaUserRecNr = kRouteNoRecord;
std::array<std::string, kMaxIgnoreFidoUsers + 1> IgnoreFidoUsers;
uint8_t IgnoreFidoUserCount = 0;
bool InIncludeFile = false;
RouteTdbMemoryCounters RouteTdbMemory;

namespace {

RouteTdbNeighbours gNeighbours;
// Kept as a global so that lines of an included file reach the same dispatcher as those of the
// main file.
RouteTdbReader gReader = RouteTdbReader::Gateway;
std::string gStatementLine;   // the line being handled, as read (tabs made blanks)
bool gNewsFilterUnreadable = false;
bool gComplained = false;     // the statement being handled was refused or questioned

// The result ends in a slash, so a file name can be appended directly: "/srv/crv" becomes
// "/srv/crv/". An empty system path stays empty, which leaves the name relative to the working
// directory.
std::string SystemDir() {
  std::string dir = SysCfg.SystemPath;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// Warnings for the four old keywords, written once per file.
struct OldKeywordWarnings {
  bool mapUucp = false, mapFido = false, routeUucp = false, routeFido = false;
};

// Turns an old keyword into its new form, warning the first time in this file.
void ReplaceOldKeyword(std::string& keyword, OldKeywordWarnings& warned) {
  // Each row ties an old name to its new one and, by member pointer, to the flag that remembers
  // its warning, so one loop serves all four.
  struct Old {
    const char* oldName;
    const char* newName;
    bool OldKeywordWarnings::*flag;
  };
  static const Old kOld[] = {
      {"MAP-UUCP", "MAP-RFC", &OldKeywordWarnings::mapUucp},
      {"MAP-FIDO", "MAP-FTN", &OldKeywordWarnings::mapFido},
      {"ROUTE-UUCP", "ROUTE-RFC", &OldKeywordWarnings::routeUucp},
      {"ROUTE-FIDO", "ROUTE-FTN", &OldKeywordWarnings::routeFido},
  };
  for (const Old& o : kOld) {
    if (keyword != o.oldName) continue;
    if (!(warned.*o.flag)) {
      // Logged directly and not as a complaint, so no line number follows and the statement still
      // runs under its new name.
      WriteLog(2, std::string("Please replace ") + o.oldName + " with " + o.newName);
      warned.*o.flag = true;
    }
    keyword = o.newName;
    return;
  }
}

void ReadInclude(const std::string& argument) {
  // The flag is tested before anything is opened, which stops a file that includes itself at the
  // second level. The nested line is refused and the rest of the included file is still read.
  if (InIncludeFile) {
    RouteTdbComplain(2, "Nested INCLUDE statements not supported");
    return;
  }
  std::string name = argument;
  // A bare name is looked up in the system directory; a name with any slash is used as written.
  if (name.find('/') == std::string::npos) name = SystemDir() + name;
  InIncludeFile = true;
  ReadRouteTdbFile(name);
  // Reached after a failed open too, since ReadRouteTdbFile simply returns, so a later INCLUDE in
  // the main file is accepted again.
  InIncludeFile = false;
}

void RouteRfc(const std::string& argument) {
  size_t blank = argument.find(' ');
  // Without a blank, substr takes the whole argument as the user and the pattern is empty. "joe
  // *.example.org" gives user "joe" and pattern "*.example.org".
  std::string user = argument.substr(0, blank);
  std::string pattern = blank == std::string::npos ? std::string() : TrimLeft(argument.substr(blank + 1));
  uint16_t recNr = kRouteNoRecord;
  if (!RouteLookup_FindUserByRfcName(user, recNr)) {
    RouteTdbComplain(2, "Found unknown ROUTE-RFC address " + user + " in " + kRouteTdbFileName);
    return;
  }
  if (gNeighbours.AddRfcRouteEntry) RouteTdbMemory.Routing += gNeighbours.AddRfcRouteEntry(recNr, pattern);
}

void GzipBatch(const std::string& line) {
  size_t blank = line.find(' ');
  // Without a blank the statement names no letter at all.
  if (blank == std::string::npos || blank + 1 >= line.size()) {
    RouteTdbComplain(2, "Ignoring invalid GZIPBATCH letter! ()");
    return;
  }
  // Takes the one character right after the first blank of the full line: "GZIPBATCH Z" sets 'z',
  // while two blanks in a row put a blank here and are refused. A refused letter leaves the
  // earlier setting in force.
  const char ch = LoCase(line[blank + 1]);
  if (ch >= 'a' && ch <= 'z') {
    GzipBatchLetter = ch;
    return;
  }
  RouteTdbComplain(2, std::string("Ignoring invalid GZIPBATCH letter! (") + ch + ")");
}

// An address needs an '@' or a '!' to be accepted. A refused one is cleared, and an empty argument
// passes without complaint; in both cases LoadRouteTdb finds the setting empty and puts in its
// default.
void GigoTError(const std::string& argument) {
  GigoTErrorAddress = CutShort(argument, 80);
  if (!GigoTErrorAddress.empty() && GigoTErrorAddress.find('@') == std::string::npos &&
      GigoTErrorAddress.find('!') == std::string::npos) {
    RouteTdbComplain(2, "GIGOTERROR: invalid error address");
    GigoTErrorAddress.clear();
  }
}

void Mail2News(const std::string& argument) {
  Mail2NewsAddress = CutShort(argument, 50);
  if (Mail2NewsAddress.empty())
    RouteTdbComplain(2, "MAIL2NEWS misses e-mail address argument");
  else
    WriteLog(6, "Enabled mail2news via " + Mail2NewsAddress);
}

// The looked-up number is stored before it is checked, so an unknown area also wipes a number that
// an earlier statement had set.
void BbsArea(const std::string& name, bool email) {
  uint16_t nr = RouteLookup_AreaByFtnName(name);
  (email ? BbsEmailAreaRecNr : BbsAreaRecNr) = nr;
  if (nr == kRouteNoRecord)
    RouteTdbComplain(2, std::string(email ? "Cannot find BBS-EMAILAREA " : "Cannot find BBS-AREA ") + "\"" + name + "\"");
}

void IgnoreFidoUser(const std::string& name) {
  // Checked before the count goes up, because the count is also the index: names fill slots 1 to
  // 5, slot 0 stays unused, and a sixth statement is refused.
  if (IgnoreFidoUserCount >= kMaxIgnoreFidoUsers) {
    RouteTdbComplain(2, "Only " + std::to_string(kMaxIgnoreFidoUsers) + " IGNOREFIDOUSER statements possible!");
    return;
  }
  ++IgnoreFidoUserCount;
  IgnoreFidoUsers[IgnoreFidoUserCount] = CutShort(UpCaseStr(name), 35);
}

// Reads a text file line by line, lines cut at 255 characters; refuses directories.
class RuleFile {
 public:
  ~RuleFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Open(const std::string& path) {
    // Opening a directory read-only succeeds, so only the fstat check below can turn it away; it
    // is then reported as EACCES.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      err_ = errno;
      return false;
    }
    struct stat st;
    if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
      err_ = S_ISDIR(st.st_mode) ? EACCES : errno;
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    return true;
  }
  int Error() const { return err_; }
  // Returns false only when not a single character was left, so an empty line still counts as a
  // line and a last line without a newline is still delivered. The buffer position survives
  // between calls, as one read may hold many lines.
  bool ReadLine(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
      if (pos_ == len_) {
        ssize_t n = ::read(fd_, buf_, sizeof buf_);
        if (n <= 0) break;
        pos_ = 0;
        len_ = static_cast<size_t>(n);
      }
      char c = buf_[pos_++];
      any = true;
      if (c == '\n') break;
      // Characters past the limit are read but dropped, so the tail of an overlong line does not
      // turn up as a statement of its own: of 300 characters the first 255 are kept.
      if (line.size() < kMaxShortString) line += c;
    }
    if (!any) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }

 private:
  int fd_ = -1;
  int err_ = 0;
  char buf_[4096];
  size_t pos_ = 0, len_ = 0;
};

// Runs one statement of the gateway (or the routing test program).
void RunGatewayStatement(const std::string& keyword, const std::string& line, const std::string& rest,
                         const std::string& afterBlank) {
  // Parsers differ in the argument they take: most get rest, some the whole line with its keyword,
  // and NEWSDOMAIN and IGNOREFIDOUSER get afterBlank with extra leading blanks kept. A new
  // statement needs the form its parser expects, and an entry in the utility's lists as well, or
  // the utility reports it as unknown.
  if (keyword == "INCLUDE") {
    ReadInclude(Trim(rest));
  } else if (keyword == "MAP-FTN") {
    ParseMapFtnLine(rest);
  } else if (keyword == "MAP-RFC") {
    ParseMapRfcLine(rest);
  } else if (keyword == "ROUTE-RFC") {
    RouteRfc(rest);
  } else if (keyword == "ROUTE-FTN") {
    ParseRouteFtnLine(Trim(rest));
  } else if (keyword == "SIGNATURE") {
    ParseSignatureLine(rest);
  } else if (keyword == "SENDFILE") {
    ParseSendFileLine(rest, 0);
  } else if (keyword == "SENDTEXTFILE") {
    ParseSendFileLine(rest, 1);
  } else if (keyword == "BOUNCE") {
    ParseBounceLine(0, rest);
  } else if (keyword == "BOUNCEFROM") {
    ParseBounceLine(1, rest);
  } else if (keyword == "NEWSFILTER") {
    // The routing test program does not read filter files.
    if (gReader == RouteTdbReader::RouteTest) return;
    std::string name = Trim(rest);
    // Same rule as for INCLUDE: a bare name means the system directory.
    if (name.find('/') == std::string::npos) name = SystemDir() + name;
    ReadNewsFilterFile(name);
  } else if (keyword == "TUNNEL-TO") {
    ParseTunnelLine(1, line);
  } else if (keyword == "TUNNEL-FROM") {
    ParseTunnelLine(0, line);
  } else if (keyword == "FORCEPACK") {
    ParseForcePackLine(rest);
  } else if (keyword == "NOTLOCAL") {
    AddNotLocalDomain(rest);
  } else if (keyword == "MIME-ATTACH") {
    AddMimeAttachType(rest);
  } else if (keyword == "ALLOW-FIDO") {
    if (gNeighbours.AddAllowFidoPattern) gNeighbours.AddAllowFidoPattern(line);
  } else if (keyword == "FORBID-FIDO") {
    if (gNeighbours.AddForbidFidoPattern) gNeighbours.AddForbidFidoPattern(line);
  } else if (keyword == "GZIPBATCH") {
    GzipBatch(line);
  } else if (keyword == "GIGOTERROR") {
    GigoTError(Trim(rest));
  } else if (keyword == "MAIL2NEWS") {
    Mail2News(rest);
  } else if (keyword == "NEWSDOMAIN") {
    NewsDomain = CutShort(afterBlank, 50);
  } else if (keyword == "BBS-AREA") {
    BbsArea(UpCaseStr(rest), false);
  } else if (keyword == "BBS-EMAILAREA") {
    BbsArea(UpCaseStr(rest), true);
  } else if (keyword == "BBS-VIA") {
    ParseBbsViaLine(rest);
  } else if (keyword == "IGNOREFIDOUSER") {
    IgnoreFidoUser(afterBlank);
  } else if (keyword == "NODELIST") {
    // Only the maintenance utility compiles nodelists.
  } else if (keyword == "MAP-AREA") {
    RouteTdbComplain(2, "Replace MAP-AREA with a Filter Definition please");
  } else if (keyword == "SAVE") {
    RouteTdbComplain(2, "Replace SAVE with a Filter definition please");
  } else if (keyword == "SAVEFROM") {
    RouteTdbComplain(2, "Replace SAVEFROM with a Filter definition please");
  } else if (keyword == "FORCENOBITMASK") {
    RouteTdbComplain(2, "FORCENOBITMASK is now an option in CrvConf,System Configuration,UUCP Settings");
  } else {
    RouteTdbComplain(2, "route.tdb: Don't know how to handle \"" + line + "\"");
  }
}

// The statements of the vocabulary that the maintenance utility passes over without a word.
bool IsSilentForUtility(const std::string& keyword) {
  // Keep this in step with the gateway's keywords. A word in neither this list nor
  // RunUtilityStatement is logged as unknown when the utility reads the file.
  static const char* const kWords[] = {
      "MAP-FTN",   "MAP-RFC",     "ROUTE-RFC",  "ROUTE-FTN",   "SIGNATURE", "SENDFILE",      "SENDTEXTFILE",
      "BOUNCE",    "BOUNCEFROM",  "NEWSFILTER", "TUNNEL-TO",   "TUNNEL-FROM", "FORCEPACK",   "ALLOW-FIDO",
      "FORBID-FIDO", "GZIPBATCH", "GIGOTERROR", "MAIL2NEWS",   "BBS-AREA",  "BBS-EMAILAREA", "BBS-VIA",
      "FORCENOBITMASK"};
  for (const char* w : kWords)
    if (keyword == w) return true;
  return false;
}

void RunUtilityStatement(const std::string& keyword, const std::string& line, const std::string& rest,
                         const std::string& afterBlank) {
  if (keyword == "NODELIST") {
    AddNodelistStatement(Trim(afterBlank));
  } else if (keyword == "INCLUDE" || keyword == "IGNOREFIDOUSER" || keyword == "NEWSDOMAIN" ||
             keyword == "NOTLOCAL" || keyword == "MIME-ATTACH" || keyword == "MAP-AREA" || keyword == "SAVE" ||
             keyword == "SAVEFROM") {
    // These share the gateway's handling. An INCLUDE comes back here for the included lines,
    // because gReader is unchanged; MAP-AREA, SAVE and SAVEFROM only produce their message about
    // replacing them.
    RunGatewayStatement(keyword, line, rest, afterBlank);
  } else if (!IsSilentForUtility(keyword)) {
    RouteTdbComplain(2, "route.tdb: Don't know how to handle \"" + line + "\"");
  }
}

}  // namespace

const std::string& RouteTdbStatementLine() { return gStatementLine; }

// Keeps a copy of the entries. Set them before LoadRouteTdb, which calls the preload entry first
// and the others while statements are handled.
void RouteTdb_SetNeighbours(const RouteTdbNeighbours& neighbours) { gNeighbours = neighbours; }
const RouteTdbNeighbours& RouteTdb_Neighbours() { return gNeighbours; }

void RouteTdb_Init() {
  RouteTables.MapFtnTable.Clear();
  RouteTables.MapRfcTable.Clear();
  RouteTables.SignatureTable.Clear();
  RouteTables.NewsFilterTable.Clear();
  RouteTables.SendFileTable.Clear();
  RouteTables.BounceTable.Clear();
  RouteTables.TunnelTable.Clear();
  RouteTables.ForcePackTable.Clear();
  RouteTables.NotLocalTable.Clear();
  RouteTables.MimeAttachTable.Clear();
  NodelistFileList.Clear();
}

// Frees the ROUTE-FTN chain and resets the rule settings listed here, so entries added to the
// chain earlier are lost.
void Address_Init() {
  while (RouteFtnChain) {
    // Next has to be fetched before the delete, since the record that holds it is gone afterwards.
    RouteFtnRecord* next = RouteFtnChain->Next;
    delete RouteFtnChain;
    RouteFtnChain = next;
  }
  IgnoreFidoUserCount = 0;
  for (auto& n : IgnoreFidoUsers) n.clear();
  Mail2NewsAddress.clear();
  NewsDomain.clear();
  BbsEmailAreaRecNr = kRouteNoRecord;
  BbsAreaRecNr = kRouteNoRecord;
  BbsViaUserRecNr = kRouteNoRecord;
}

// Logs at once but only marks the statement; the place is added by ReadRouteTdbFile when the
// dispatcher returns. Several complaints in one statement therefore share one line with the place.
void RouteTdbComplain(uint8_t level, const std::string& text) {
  WriteLog(level, text);
  gComplained = true;
}

void RouteTdbNoteComplaint() { gComplained = true; }

void ReadRouteTdbFile(const std::string& fileName) {
  // A file that cannot be opened is a complaint about the INCLUDE line that named it.
  const bool outerComplained = gComplained;
  RuleFile file;
  if (!file.Open(fileName)) {
    WriteLogIoError(IoErrorCode(file.Error()), "Error opening " + fileName);
    gComplained = true;
    return;
  }
  WriteLog(6, (InIncludeFile ? "Reading include file " : "Reading ") + fileName);
  // Local to this call, so an included file warns about old keywords afresh.
  OldKeywordWarnings warned;
  std::string raw;
  int lineNr = 0;
  while (file.ReadLine(raw)) {
    ++lineNr;
    std::string line = TrimRight(raw);
    // Only a semicolon in the first column makes a comment; after leading blanks it is treated as
    // a statement.
    if (line.empty() || line[0] == ';') continue;
    for (char& c : line)
      if (c == '\t') c = ' ';
    // A line that starts with a blank gives an empty keyword, which ends as an unknown statement.
    const size_t blank = line.find(' ');
    std::string keyword = CutShort(UpCaseStr(line.substr(0, blank)), 30);
    ReplaceOldKeyword(keyword, warned);
    // The three forms of the argument the statements take.
    const std::string rest = blank == std::string::npos ? std::string() : TrimLeft(line.substr(blank));
    // For "NEWSDOMAIN  a.b" with two blanks, rest is "a.b" while afterBlank is " a.b".
    const std::string afterBlank = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    gStatementLine = line;
    // Cleared before each statement so that one refusal is not reported again for the next line.
    gComplained = false;
    if (gReader == RouteTdbReader::Utility)
      RunUtilityStatement(keyword, line, rest, afterBlank);
    else
      RunGatewayStatement(keyword, line, rest, afterBlank);
    // Every refused line is told with its place, so the operator can find it.
    if (gComplained) WriteLogCont("  in line " + std::to_string(lineNr) + " of " + fileName);
  }
  gStatementLine.clear();
  // The included lines have used the flag for themselves. Without putting back the old value, a
  // complaint about the last included line would be reported a second time against the INCLUDE
  // line.
  gComplained = outerComplained;
}

// The order matters: flag and counters are reset before the parsers touch them, and defaults come
// after the file so that its statements win. A missing file is only logged, and the defaults are
// still set.
void LoadRouteTdb(RouteTdbReader reader) {
  gReader = reader;
  gNewsFilterUnreadable = false;
  RouteTdbMemory = RouteTdbMemoryCounters{};
  if (gNeighbours.PreloadUserDomains) gNeighbours.PreloadUserDomains();
  const std::string path = SystemDir() + kRouteTdbFileName;
  if (!FileExists(path)) {
    WriteLog(2, "Unable to locate " + path);
  } else {
    InIncludeFile = false;
    ReadRouteTdbFile(path);
  }
  // Only warns; all three numbers stay as they were set.
  if (BbsViaUserRecNr != kRouteNoRecord &&
      (BbsAreaRecNr != kRouteNoRecord || BbsEmailAreaRecNr != kRouteNoRecord))
    WriteLog(2, "Found both BBS-(EMAIL)AREA and BBS-VIA. Latter will be used.");
  // Without filter rules every new newsgroup name is allowed; but a filter file that could not be
  // read means the operator wanted rules, so nothing is allowed rather than everything.
  if (RouteTables.NewsFilterTable.Count() == 0 && reader != RouteTdbReader::RouteTest &&
      !gNewsFilterUnreadable) {
    if (SysCfg.Debug) WriteLog(4, "Allowing all new newsgroup names");
    AddNewsFilterPattern("*", "", 0);
  }
  // Added after the file's own types; one the file already named, in whatever case, is not added
  // twice.
  AddMimeAttachType("image");
  AddMimeAttachType("sound");
  AddMimeAttachType("application");
  if (GigoTErrorAddress.empty()) GigoTErrorAddress = CutShort("crvlink@" + SysCfg.SystemDomains[0], 80);
  if (NewsDomain.empty()) NewsDomain = CutShort(SysCfg.SystemDomains[0], 50);
  if (MemUsage) {
    WriteLogCont("Memory usage for Signatures = " + std::to_string(RouteTdbMemory.Signatures));
    WriteLogCont("Memory usage for Mapping = " + std::to_string(RouteTdbMemory.Mapping));
    WriteLogCont("Memory usage for Routing = " + std::to_string(RouteTdbMemory.Routing));
    WriteLogCont("Memory usage for Sendfile = " + std::to_string(RouteTdbMemory.Sendfile));
    WriteLogCont("Memory usage for NewsFilter = " + std::to_string(RouteTdbMemory.NewsFilter));
    WriteLogCont("Memory usage for MailTunnels = " + std::to_string(RouteTdbMemory.MailTunnels));
  }
}

void RouteTdb_NoteNewsFilterUnreadable() { gNewsFilterUnreadable = true; }

// Single settings such as NewsDomain keep their values; only the chain and the lists are released.
void FreeRouteTdb() {
  while (RouteFtnChain) {
    RouteFtnRecord* next = RouteFtnChain->Next;
    delete RouteFtnChain;
    RouteFtnChain = next;
  }
  RouteTdb_Init();
}

void ParseForcePackLine(const std::string& argument) {
  FtnAddress a;
  TextToFtnAddress(argument, a);
  // All four numbers at zero are taken as text that could not be read as an address.
  if (a.zone == 0 && a.net == 0 && a.node == 0 && a.point == 0) {
    RouteTdbComplain(2, "Error interpreting FORCEPACK line: " + argument);
    return;
  }
  RouteTables.ForcePackTable.Add(new FtnAddress(a));
}

void AddNotLocalDomain(const std::string& argument) {
  RouteTables.NotLocalTable.Add(new std::string(CutShort(Trim(argument), 60)));
}

// Compares whole entries, so a listed "image" matches "IMAGE" but not "image/png".
bool IsMimeAttachType(const std::string& type) {
  for (std::string* t = RouteTables.MimeAttachTable.First(); t; t = RouteTables.MimeAttachTable.Next())
    if (EqualNoCase(*t, type)) return true;
  return false;
}

// The type is trimmed and cut before the search, so the comparison sees exactly what would be
// stored.
void AddMimeAttachType(const std::string& argument) {
  std::string type = CutShort(Trim(argument), 80);
  if (IsMimeAttachType(type)) return;
  RouteTables.MimeAttachTable.Add(new std::string(type));
}

void AddNodelistStatement(const std::string& path) {
  if (path.find('/') == std::string::npos) {
    RouteTdbComplain(2, "NODELIST requires complete path to nodelist files!");
    return;
  }
  // The slash found above guarantees that path is not empty, which back() needs. "nodelist" fails
  // the first test, "/fido/" this one, and "/fido/nodelist" is stored.
  if (path.back() == '/') {
    RouteTdbComplain(2, "NODELIST requires path PLUS filename, without extension");
    return;
  }
  NodelistFileList.Add(new std::string(CutShort(path, 255)));
}

}  // namespace crv

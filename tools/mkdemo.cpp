// Developer demo: makes a demonstration installation in a new directory through the system's own
// routines: the configuration with three AKAs and its directories, the five databases with a few
// areas, FTN and UUCP links and their subscriptions, config.tdb, a small route.tdb and a copy of
// charsets.tdb.
//
//   mkdemo DIRECTORY [CHARSETS.TDB]
//
// An existing installation (a crvcfg.tdb in the directory) is never replaced.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/databases.h"
#include "foundation/filetools.h"
#include "foundation/flexconfig.h"
#include "foundation/ftnaddress.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "foundation/tdb.h"
#include "foundation/users.h"
#include "platform/files.h"

using namespace crv;

namespace {

// The file scripts/demo looks for before it clears an old demonstration directory.
constexpr const char kDemoMark[] = ".crvdemo";

// The result is false in every case, so callers can write "return Fail(...)" or "step ||
// Fail(...)".
bool Fail(const std::string& text) {
  std::fprintf(stderr, "mkdemo: %s\n", text.c_str());
  return false;
}

// Data is left alone when the file cannot be opened. An empty file counts as read, which is why
// MakeDemo tests for empty data itself.
bool ReadWhole(const std::string& name, std::string& data) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  data = s.str();
  return static_cast<bool>(in) || in.eof();
}

bool WriteNew(const std::string& name, const std::string& data) {
  int fd = -1;
  if (platform::CreateExclusive(name, fd, 0644) != 0) return Fail("cannot create " + name);
  const bool ok = platform::WriteFully(fd, data) == 0;
  // close stands first in the condition, so the descriptor is released even after a failed write;
  // success needs both to have worked.
  return (::close(fd) == 0 && ok) || Fail("cannot write " + name);
}

// N counts from 1 while the array starts at 0: SetAka(2, ...) fills Aka[1].
void SetAka(int n, const std::string& text) { TextToFtnAddress(text, SysCfg.Aka[static_cast<size_t>(n - 1)]); }

// Starts from an empty configuration plus the defaults, so nothing left in SysCfg gets into the
// demo. Dir must end in '/', because the paths are made by plain appending.
bool MakeConfiguration(const std::string& dir) {
  SysCfg = SystemConfig{};
  SetSystemConfigDefaults();
  SysCfg.SystemPath = dir;
  SysCfg.SysopName = "Demo Sysop";
  SysCfg.LogFilePath = dir + "crvlink.log";
  SysCfg.OversizedPath = dir + "oversized/";
  SysCfg.Inbound1 = dir + "inbound/";
  SysCfg.Inbound2 = dir + "inbound/secure/";
  SysCfg.OutboundDir = dir + "outbound/";
  SysCfg.SpoolDirectory = dir + "spool/";
  SysCfg.NetmailType = BaseMsg;
  SysCfg.NetmailPath = dir + "netmail/";
  SysCfg.BadmailType = BaseJam;
  // A JAM base is named by the common stem of its files, so this path has no closing slash, unlike
  // the *.MSG netmail directory above.
  SysCfg.BadmailPath = dir + "bases/bad";
  SysCfg.DupemailType = BaseJam;
  SysCfg.DupemailPath = dir + "bases/dupes";
  SysCfg.MsgBaseType = BaseJam;
  SysCfg.DefaultNewPath = dir + "bases/";
  SysCfg.DupeChecking = 1;
  SysCfg.AutoLink = 1;
  SysCfg.SwapFilePath = dir + "crvlink.swp";
  SysCfg.SystemUucpName = "demo";
  SysCfg.SystemDomains[0] = "demo.example.org";
  // Spells out AKA 1 as a domain: node 100, net 280, zone 2.
  SysCfg.SystemDomains[1] = "f100.n280.z2.fidonet.example.org";
  SysCfg.Origin1 = "Carvelink/2 demonstration system";
  SysCfg.DrivesToCheck = "C";
  SysCfg.MinimumDiskFree = 1;
  SetAka(1, "2:280/100");
  SetAka(2, "2:280/100.1");
  SetAka(3, "1:123/456");
  SysCfg.PointNet[0] = 31100;
  ConfigFileName = dir + kSystemConfigFileName;
  return SaveSystemConfig() || Fail("cannot write " + ConfigFileName);
}

// Returns the new record number, or NILRecordNr on failure. The tag also gives the base its name
// in lower case: DEMO.TECH gets bases/demo.tech.
uint16_t AddArea(const std::string& dir, const std::string& tag, uint8_t baseType, const std::string& comment) {
  AreaRecord a;
  a.AreaType = AreaEcho;
  a.AreaName_F = tag;
  a.AreaName_U = LoCaseStr(tag);
  a.Comment = comment;
  a.OriginAka = 1;
  a.OriginKind = 1;
  SetSingleAkaSet(a.SeenByAkas, 1);
  AddToGroupSet(a.Groups, 1);
  a.MsgBaseType = baseType;
  a.MsgBasePath = dir + "bases/" + LoCaseStr(tag);
  // A *.MSG base is a directory of message files, so DEMO.NEWS becomes bases/demo.news/, which
  // MakeDemo has already made.
  if (baseType == BaseMsg) a.MsgBasePath += "/";
  a.Keep_Days = 30;
  a.Max_Msg = 500;
  a.DupeWeeks = 4;
  return AppendAreaRecord(a);
}

uint16_t AddUser(const UserRecord& user) {
  // Record numbers start at 1, so the count plus one is the first free number: with no users yet,
  // the first link gets 1.
  const uint16_t n = static_cast<uint16_t>(GetUserCount() + 1);
  return WriteUserRecord(n, user) ? n : NILRecordNr;
}

// The one password serves both as the link's general password and as its packet password.
uint16_t AddFtnLink(const std::string& address, const std::string& sysop, const std::string& password) {
  UserRecord u;
  u.UserType = UserFtn;
  AddToGroupSet(u.Groups, 1);
  u.Password = password;
  TextToFtnAddress(address, u.Ftn.Address);
  u.Ftn.SysOp = sysop;
  u.Ftn.PktPassword = password;
  u.Ftn.Compression = 4;  // zip
  u.Ftn.ArcmailIndex = 255;
  return AddUser(u);
}

uint16_t AddUucpLink(const std::string& name, const std::string& domain) {
  UserRecord u;
  u.UserType = UserUucp;
  AddToGroupSet(u.Groups, 1);
  u.SystemName = name;
  u.Domains[0] = domain;
  // UUCP grades rank from A down to Z here, so queued mail goes out before news.
  u.Uucp.MailGrade = 'A';
  u.Uucp.NewsGrade = 'Z';
  return AddUser(u);
}

// Both the databases and config.tdb have to be open before the first record is written. A failure
// returns with them still open, and main then ends the program.
bool MakeDatabases(const std::string& dir) {
  SetDatabaseProgram(DbProgram::Editor);
  if (!OpenOrCreateDatabases()) return Fail("cannot create the databases");
  if (!OpenFlexFile()) return Fail("cannot create config.tdb");
  GroupDescrRecord g;
  g.Description = "Demonstration areas";
  g.DefaultOriginAka = 1;
  WriteGroupDescr(1, g);

  const uint16_t general = AddArea(dir, "DEMO.GENERAL", BaseJam, "General chat");
  const uint16_t tech = AddArea(dir, "DEMO.TECH", BaseSquish, "Technical questions");
  const uint16_t news = AddArea(dir, "DEMO.NEWS", BaseMsg, "Announcements");
  const uint16_t hub = AddFtnLink("2:280/1", "Hub Sysop", "HUBPW");
  const uint16_t point = AddFtnLink("2:280/100.7", "Point Sysop", "PT7");
  const uint16_t uplink = AddUucpLink("uplink", "uplink.example.net");
  // One check covers all six records, and it stands before the subscriptions because those need
  // valid record numbers.
  if (general == NILRecordNr || tech == NILRecordNr || news == NILRecordNr || hub == NILRecordNr ||
      point == NILRecordNr || uplink == NILRecordNr)
    return Fail("cannot add the areas and links");
  // Hub and uplink get all three areas; the point gets DEMO.GENERAL alone.
  for (uint16_t area : {general, tech, news}) {
    ConnectAreaToUser(area, hub);
    ConnectAreaToUser(area, uplink);
  }
  ConnectAreaToUser(general, point);
  CloseFlexFile();
  CloseDatabases();
  return true;
}

// Everything that can be refused is checked before the first directory is made, so a wrong
// argument or an unreadable charset file leaves nothing behind. After that a failure stops the run
// and keeps what was already written.
bool MakeDemo(std::string dir, const std::string& charsetSource) {
  dir = NormalizeDirName(dir);
  if (dir.empty()) return Fail("no directory given");
  if (FileExists(dir + kSystemConfigFileName)) return Fail(dir + " already holds an installation");
  std::string charsets;
  if (!ReadWhole(charsetSource, charsets) || charsets.empty()) return Fail("cannot read " + charsetSource);
  // Parents are listed before their children, and the empty name stands for the target directory
  // itself.
  for (const char* sub : {"", "oversized", "inbound", "inbound/secure", "outbound", "spool", "netmail",
                          "bases", "bases/demo.news", "txts"}) {
    const int code = MakeDirTree(dir + sub);
    if (code != 0) return Fail("cannot create " + dir + sub + " (code " + std::to_string(code) + ")");
  }
  // The mark is written before the configuration, so a directory left by a run that failed later
  // can still be recognised as a demo.
  if (!WriteNew(dir + kDemoMark, "Carvelink/2 demonstration installation\n")) return false;
  if (!MakeConfiguration(dir) || !MakeDatabases(dir)) return false;
  if (!WriteNew(dir + "charsets.tdb", charsets)) return false;
  const std::string rules =
      "; Rules of the demonstration installation.\r\n"
      "; Mail to the UUCP uplink's domain goes to the uplink.\r\n";
  return WriteNew(dir + "route.tdb", rules);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: mkdemo DIRECTORY [CHARSETS.TDB]\n");
    return 2;
  }
  // These set up the units whose globals and routines MakeDemo uses, so they come before it.
  SysUtil_Init();
  Tdb_Init();
  Log_Init();
  Databases_Init();
  // The default is relative to the working directory, so without a second argument the program has
  // to be started where data/ lies.
  const std::string charsets = argc == 3 ? argv[2] : "data/charsets.tdb";
  if (!MakeDemo(argv[1], charsets)) return 1;
  // MakeDemo normalizes its own copy of the name, so it is done again here for the message.
  std::printf("Demonstration installation in %s\n", NormalizeDirName(argv[1]).c_str());
  return 0;
}

/*
 * Makes one scratch installation per process and brings it back to the same state between runs.
 * Make writes the configuration, links, areas and text files, goes once through Open and Close so
 * that the run-time files exist, and then keeps the bytes of the system directory's files in
 * made_. From then on a target calls Open, runs a gateway routine on pieces taken from Input, and
 * calls Close, which checks the log and restores the files from made_. Require ends the process at
 * the first property that does not hold.
 */
#include "fuzz/fuzzsupport.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "delivery/allowforbid.h"
#include "delivery/gateway.h"
#include "delivery/netmaildelivery.h"
#include "delivery/outjobs.h"
#include "delivery/rfcroute.h"
#include "delivery/routetdb.h"
#include "delivery/rundriver.h"
#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/dupebase.h"
#include "foundation/flexconfig.h"
#include "foundation/indexreaders.h"
#include "foundation/language.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/stats.h"
#include "foundation/systemconfig.h"
#include "foundation/tdb.h"
#include "foundation/users.h"
#include "ftn/dotmsg.h"
#include "ftn/jam.h"
#include "ftn/squish.h"
#include "ftn/kludges.h"
#include "ftn/squishmail.h"
#include "ftn/jammail.h"
#include "internet/charsets.h"
#include "platform/console.h"
#include "platform/files.h"
#include "ui/desktop.h"
#include "ui/screen.h"
#include "tests/msgbase_testutil.h"
#include "tests/installation.h"

namespace crv::fuzz {

namespace fs = std::filesystem;

uint8_t Input::Byte() {
  if (n_ == 0) return 0;
  --n_;
  return *p_++;
}

// The length byte is cut first to max and then to what is left. Bytes beyond max are not skipped
// but stay for the next read: with a length byte of 40 and max 35, the other 5 bytes open the next
// field.
std::string Input::Text(size_t max) {
  size_t len = Byte();
  if (len > max) len = max;
  if (len > n_) len = n_;
  std::string s(reinterpret_cast<const char*>(p_), len);
  p_ += len;
  n_ -= len;
  return s;
}

void AddCrBodyLines(const std::string& body) {
  size_t start = 0;
  // The test is <= so that the empty line after a final CR counts: "a\r" gives "a" and "", and an
  // empty body gives one empty line. The last step sets start to size + 1, which ends the loop.
  while (start <= body.size()) {
    size_t end = body.find('\r', start);
    if (end == std::string::npos) end = body.size();
    MsgsAddLine(LineBody, body.substr(start, end - start));
    start = end + 1;
  }
}

std::string Input::Rest() {
  std::string s(reinterpret_cast<const char*>(p_), n_);
  p_ += n_;
  n_ = 0;
  return s;
}

void Require(bool holds, const std::string& what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property broken: %s\n", what.c_str());
  // abort skips the static destructors, so the scratch directory is left behind after a broken
  // property.
  std::abort();
}

void OpenHeadlessDesktopOnce() {
  static bool open = false;
  // Later calls return here, so a target can call this for each input; the desktop stays open from
  // one run to the next.
  if (open) return;
  platform::UseHeadlessConsole();
  ResetPalette();
  OpenDesktop("Fuzz", "1");
  open = true;
}

bool PutFile(const std::string& path, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = platform::WriteFully(fd, data) == 0;
  // close stands first so that the descriptor is released even when the write failed; its own
  // error also counts as a failed write.
  return ::close(fd) == 0 && ok;
}

namespace {

// The directories a run may write into; emptied after each run.
constexpr const char* kWorkDirs[] = {"inbound", "outbound", "netmail", "bases", "bases/fuzzmsg",
                                     "bad", "dupes", "oversized", "newareas", "txts"};

// Written as route.tdb. The addresses are those of the two links made below, and the last line
// brings in kIncludedRules, which is stored as rules.inc.
const char kRules[] =
    "; Rules of the fuzzing installation.\r\n"
    "NOTLOCAL local.example\r\n"
    "MAP-RFC \"Fuzz Sysop\"%2:100/1 sysop@example.org\r\n"
    "ROUTE-FTN 2:200/300 2:*\r\n"
    "GZIPBATCH Z\r\n"
    "BBS-AREA FUZZ.JAM\r\n"
    "NODELIST nodelist.000\r\n"
    "INCLUDE rules.inc\r\n";
const char kIncludedRules[] =
    "FORCEPACK 2:200/301\r\n"
    "IGNOREFIDOUSER Robot\r\n";

// Appends an FTN user in group 1 and returns its record number, or NILRecordNr when the write
// fails. The right to create areas hangs on the packet password: a link with an empty one gets
// CreateAreas 0.
uint16_t AddLink(const FtnAddress& address, const std::string& packetPassword, const std::string& areaFixPassword) {
  UserRecord u;
  u.UserType = UserFtn;
  AddToGroupSet(u.Groups, 1);
  u.Ftn.Address = address;
  u.Ftn.SysOp = "Link Sysop";
  u.Ftn.PktPassword = packetPassword;
  u.Password = areaFixPassword;
  u.CreateAreas = packetPassword.empty() ? 0 : 1;
  u.Ftn.Compression = 9;  // packets as they are: no archiver is started
  u.Ftn.ArcmailIndex = 255;
  // Record numbers start at 1, so the count plus one is the next free one.
  const uint16_t n = static_cast<uint16_t>(GetUserCount() + 1);
  return WriteUserRecord(n, u) ? n : NILRecordNr;
}

// base is joined to the path as it stands: a *.MSG area needs a closing slash because its base is
// a directory, while JAM and Squish take a file name to which the extensions are added. The area
// is put in group 1, the same as the links.
uint16_t AddArea(const std::string& dir, const std::string& tag, uint8_t baseType, const std::string& base) {
  AreaRecord a;
  a.AreaType = AreaEcho;
  a.AreaName_F = tag;
  a.AreaName_U = LoCaseStr(tag);
  a.OriginAka = 1;
  SetSingleAkaSet(a.SeenByAkas, 1);
  AddToGroupSet(a.Groups, 1);
  a.MsgBaseType = baseType;
  a.MsgBasePath = dir + "bases/" + base;
  a.Keep_Days = 30;
  a.Max_Msg = 500;
  a.DupeWeeks = 2;
  return AppendAreaRecord(a);
}

std::string ReadWhole(const std::string& path) { return testutil::ReadFileBytes(path); }

// Two users, as the utility's builder writes them.
std::string MadeBbsUserIndex() {
  std::string out;
  uint32_t id = 1;
  for (const char* name : {"Fuzz User", "Other User"}) {
    uint8_t bytes[kBbsUserIndexRecordSize];
    PutBbsUserIndexRecord(bytes, BbsUserIndexRecord{id++, BbsUsers_NameHash(name)});
    out.append(reinterpret_cast<char*>(bytes), sizeof bytes);
  }
  return out;
}

// One nodelist: zone 2, net 200 with the nodes 44 (a one-byte number) and 301 (a two-byte one).
std::string MadeNodelistIndex() {
  // The parts are built from the inside out, because each outer head stores the size of what it
  // encloses: the zone head the size of net, the block head that of zone and net together.
  uint8_t net[kNodelistNetHeadSize + 1 + 2];
  PutNodelistNetHead(net, NodelistNetHead{200, 1, 1});
  net[4] = 44;
  // The node numbers follow the 4-byte head. 301 is 0x012D and is stored low byte first, as 2D 01.
  net[5] = 301 & 0xFF;
  net[6] = 301 >> 8;
  uint8_t zone[kNodelistZoneHeadSize];
  PutNodelistZoneHead(zone, NodelistZoneHead{2, static_cast<uint16_t>(sizeof net)});
  uint8_t head[kNodelistBlockHeadSize];
  PutNodelistBlockHead(head, NodelistFileBlock{"NODELIST.000", static_cast<int32_t>(sizeof zone + sizeof net)});
  return std::string(reinterpret_cast<char*>(head), sizeof head) + std::string(reinterpret_cast<char*>(zone), sizeof zone) +
         std::string(reinterpret_cast<char*>(net), sizeof net);
}

// A local message not yet sent (SCAN exports it) and one received from a link.
void StoreMessage(const AreaRecord& area, bool local) {
  // Builds the message as the current one and hands it to the import routine of the area's base
  // type. The caller must have the installation open and closes the base afterwards.
  MsgsNew();
  Msg.Ready_F = ReadyF_Echomail;
  Msg.FromUser_F = local ? "Fuzz Sysop" : "Remote Author";
  Msg.ToUser_F = "All";
  Msg.Subj_F = local ? "Written here" : "Tossed here";
  Msg.Date_F = "26 Dec 26  10:11:12";
  Msg.FromAddr_F = local ? FtnAddress{2, 100, 1, 0, ""} : FtnAddress{2, 200, 300, 0, ""};
  Msg.Attr_F = local ? 0x0100 : 0;
  MsgsAddLine(LineFtnHeader, local ? "\x01MSGID: 2:100/1 00000001" : "\x01MSGID: 2:200/300 00000002");
  // The literal is split because F is a hexadecimal digit and would otherwise be read as part of
  // the \x01 escape.
  MsgsAddLine(LineFtnHeader, "\x01" "FLAGS DIR");
  MsgsAddLine(LineBody, "First line of the text");
  MsgsAddLine(LineBody, "Second line");
  MsgsAddLine(LineFtnFooter, "--- Editor");
  MsgsAddLine(LineFtnFooter, " * Origin: Somewhere (2:200/300)");
  // SEEN-BY and PATH stand only in the message that came from a link; the local one has not been
  // through any system yet.
  if (!local) {
    MsgsAddLine(LineFtnFooter, "SEEN-BY: 200/300 100/1");
    MsgsAddLine(LineFtnFooter, "\x01PATH: 200/300");
  }
  switch (area.MsgBaseType) {
    case BaseMsg: ImportToFidoMsgArea(area.AreaName_F, area.MsgBasePath, "", false); break;
    case BaseSquish: SquishImport(area); break;
    default: JamImport(area.AreaName_F, area.MsgBasePath, "", false); break;
  }
}

}  // namespace

// The object is never deleted, so a reference to it stays valid until the process ends.
Gateway& Gateway::Get() {
  static Gateway* gateway = nullptr;
  if (gateway == nullptr) {
    gateway = new Gateway();
    gateway->Make();
  }
  return *gateway;
}

// The order matters: the configuration is saved before the records are added, the databases are
// closed before Open loads them again, and the copy into made_ comes last so that it holds all
// files a later Close has to restore.
void Gateway::Make() {
  StartGatewayUnits(false);
  // Lives as long as the process; the fuzzer ends it with exit(), which removes the directory.
  static std::unique_ptr<testutil::Installation> inst;
  inst = std::make_unique<testutil::Installation>("fuzz");
  Require(inst->ok(), "scratch installation made");
  dir_ = inst->dir();
  // mkdir makes one level at a time, so "bases" must stand before "bases/fuzzmsg" in the list.
  for (const char* sub : kWorkDirs) Require(::mkdir((dir_ + sub).c_str(), 0755) == 0, std::string("mkdir ") + sub);

  SysCfg.Aka[0] = FtnAddress{2, 100, 1, 0, ""};
  SysCfg.Aka[1] = FtnAddress{2, 100, 1, 5, ""};
  SysCfg.Inbound1 = dir_ + "inbound/";
  SysCfg.Inbound1Security = 0;
  SysCfg.OutboundDir = dir_ + "outbound/";
  SysCfg.OversizedPath = dir_ + "oversized/";
  SysCfg.DefaultNewPath = dir_ + "newareas/";
  SysCfg.NetmailType = BaseMsg;
  SysCfg.NetmailPath = dir_ + "netmail/";
  SysCfg.BadmailType = BaseJam;
  SysCfg.BadmailPath = dir_ + "bad/bad";
  SysCfg.DupemailType = BaseJam;
  SysCfg.DupemailPath = dir_ + "dupes/dupes";
  SysCfg.DupeChecking = 1;
  SysCfg.MinimumDiskFree = 0;
  SysCfg.UseSwapFile = 0;
  SysCfg.Debug = 1;
  SysCfg.LogSwitches.fill(1);
  Require(SaveSystemConfig(), "crvcfg.tdb written");

  link = AddLink(FtnAddress{2, 200, 300, 0, ""}, kPacketPassword, kAreaFixPassword);
  otherLink = AddLink(FtnAddress{2, 200, 301, 0, ""}, "", "");
  areaJam = AddArea(dir_, "FUZZ.JAM", BaseJam, "fuzzjam");
  areaSquish = AddArea(dir_, "FUZZ.SQUISH", BaseSquish, "fuzzsquish");
  areaMsg = AddArea(dir_, "FUZZ.MSG", BaseMsg, "fuzzmsg/");
  for (uint16_t area : {areaJam, areaSquish, areaMsg}) {
    Require(area != NILRecordNr, "area added");
    // Both links are added before the areas, because the subscription needs the record numbers of
    // both sides.
    ConnectAreaToUser(area, link);
    ConnectAreaToUser(area, otherLink);
  }
  int32_t position = FlexNone;
  Require(WriteArchiverTable(FlexLinuxArchivers, DefaultArchiverCommands(FlexLinuxArchivers), position),
          "archiver table written");
  AreaFixForwardRecord forward;
  forward.Uplink = FtnAddress{2, 200, 300, 0, ""};
  forward.ManagerName = "AreaFix";
  forward.Password = kAreaFixPassword;
  forward.Group = 1;
  uint8_t record[kAreaFixForwardRecordSize];
  EncodeAreaFixForwardRecord(forward, record);
  // Set back so that the forward record does not start from whatever position the archiver table
  // left here.
  position = FlexNone;
  Require(WriteFlexRecord(FlexAreaFixForward, kAreaFixForwardRecordSize, position, record), "forward record written");

  Require(PutFile(dir_ + "charsets.tdb", ReadWhole(std::string(CRV_SOURCE_DIR) + "/data/charsets.tdb")),
          "charsets.tdb copied");
  Require(PutFile(dir_ + "route.tdb", kRules) && PutFile(dir_ + "rules.inc", kIncludedRules), "route.tdb written");
  Require(Lang_WriteDefaultFile(dir_ + "crvlink.lng"), "crvlink.lng written");
  inst->Close();

  // The duplicate base, the statistics file and the indexes exist as a run leaves them.
  setenv("CRVLINK", dir_.c_str(), 1);
  // From here on relative paths lead into the scratch directory; a program that takes a path from
  // its user must make it absolute before the first Get.
  Require(::chdir(dir_.c_str()) == 0, "chdir to the system directory");
  Open();
  StatEntry_Packet(0, "2:200/300", "2:100/1", 1, 0, 0);
  // made_ is still empty at this point, so Close neither deletes nor restores anything in the
  // system directory and the new files stay.
  Close();
  Require(PutFile(dir_ + kBbsUsersFileName, MadeBbsUserIndex()) && PutFile(dir_ + kNodelistIndexFileName, MadeNodelistIndex()),
          "indexes written");

  // Only regular files directly in the system directory are kept. Those in the working directories
  // are not, since Close empties these.
  for (const auto& e : fs::directory_iterator(dir_))
    if (e.is_regular_file()) made_[e.path().filename().string()] = ReadWhole(e.path().string());
}

void Gateway::Open() { Require(Load(), "the installation loads"); }

// The configuration comes first because the language file is looked up under SysCfg.SystemPath,
// and the databases are opened before the user and area index tables are read from them.
bool Gateway::Load() {
  SetDatabaseProgram(DbProgram::Gateway);
  if (!LoadSystemConfig(ConfigProgram::Gateway)) return false;
  if (!Lang_Load(SysCfg.SystemPath) || !LoadCharsetsTdb() || !OpenDatabases()) return false;
  RunSteps& steps = CurrentRunSteps();
  // The run steps are function pointers that may be unset, so each is tested before the call.
  if (steps.LoadArchiverTable != nullptr) steps.LoadArchiverTable();
  ReadUserBaseIndexTable();
  ReadAreaBaseIndexTable();
  if (steps.Outbound_Reset != nullptr) steps.Outbound_Reset();
  AllocUserDeliveryFlags();
  InstallNetmailRouting();
  LoadRouteTdb(RouteTdbReader::Gateway);
  BbsUsers_Load(false);
  ResolveDefaultCharsets();
  Stats_Open();
  DupeBase_Open(DupeBaseUser::Gateway);
  ResetMsgNumberCache();
  MsgsReset(false);
  return true;
}

// Bases and outbound jobs are closed while the tables and databases are still there; the databases
// go after the index tables. A run that Load gave up halfway also passes through here.
void Gateway::Close(std::string_view input) {
  Outbound_CloseAll();
  JamCloseBase();
  SquishCloseBase();
  DupeBase_Close();
  Stats_Close();
  JunkAreaBaseIndexTable();
  JunkUserBaseIndexTable();
  FreeUserDeliveryFlags();
  FreeRouteTdb();
  FreeRfcRouteTable();
  BbsUsers_Free();
  FreeAllowForbidLists();
  CloseDatabases();
  Lang_Free();
  FreeCharsets();
  FreeTdbSlots();
  MsgsReset(false);
  // The log is read after the other parts are closed, so that lines written while closing are
  // checked too.
  EndLog(input);

  std::error_code ec;
  // The directory fuzzmsg is spared while "bases" is emptied, because it is itself in the list and
  // its contents go in its own turn. The error code keeps the directory iterators from throwing.
  for (const char* sub : kWorkDirs)
    for (const auto& e : fs::directory_iterator(dir_ + sub, ec))
      if (e.path().filename() != "fuzzmsg") fs::remove_all(e.path(), ec);
  if (made_.empty()) return;  // still being made
  // First the files the run added are deleted, then those it changed are written back. Files with
  // unchanged bytes are not written again, which saves work on each input.
  for (const auto& e : fs::directory_iterator(dir_, ec))
    if (!e.is_directory() && made_.count(e.path().filename().string()) == 0) fs::remove(e.path(), ec);
  for (const auto& [name, bytes] : made_)
    if (ReadWhole(dir_ + name) != bytes) Require(PutFile(dir_ + name, bytes), "restored " + name);
}

void Gateway::EndLog(std::string_view input) {
  CloseLogFile();
  const std::string path = dir_ + "crvlink.log";
  const std::string log = ReadWhole(path);
  // Each password is judged on its own: an input that holds the packet password is excused for
  // that one, but the AreaFix password must still be absent from the log. With an empty input both
  // are checked.
  for (const char* password : {kPacketPassword, kAreaFixPassword})
    if (input.find(password) == std::string_view::npos)
      Require(log.find(password) == std::string::npos, std::string("the password ") + password + " is not logged");
  // While the installation is being made there is no kept log yet, so the first one is left as it
  // is.
  if (!made_.empty() && log != Made("crvlink.log")) Require(PutFile(path, Made("crvlink.log")), "log restored");
}

const std::string& Gateway::Made(const std::string& name) const {
  // Static, so that the reference returned for an unknown name stays valid; such a name gives an
  // empty string and no error.
  static const std::string none;
  auto it = made_.find(name);
  return it == made_.end() ? none : it->second;
}

// Opens and closes the installation itself, so it must not be called during a run.
AreaBase MakeAreaBase(uint8_t baseType) {
  Gateway& g = Gateway::Get();
  AreaBase b;
  b.areaRecNr = baseType == BaseMsg ? g.areaMsg : baseType == BaseSquish ? g.areaSquish : g.areaJam;
  g.Open();
  Require(ReadAreaRecord(b.areaRecNr, b.area), "area record read");
  StoreMessage(b.area, true);
  StoreMessage(b.area, false);
  // The bases are closed before their files are read, so that the bytes are those a finished
  // import leaves on disk.
  JamCloseBase();
  SquishCloseBase();
  std::vector<std::string> names;
  const std::string& p = b.area.MsgBasePath;
  if (baseType == BaseMsg) names = {p + "1.msg", p + "2.msg", p + "msgindex.cl", p + "lastread"};
  else if (baseType == BaseSquish) names = {p + ".sqd", p + ".sqi", p + ".sql"};
  else names = {p + ".jhr", p + ".jdx", p + ".jdt", p + ".jlr"};
  for (const std::string& name : names) b.files.emplace_back(name, testutil::ReadFileBytes(name));
  // Close empties the working directories, so the files must have been read by now; the result
  // holds copies of their bytes.
  g.Close();
  return b;
}


}  // namespace crv::fuzz

// Every target runs in the installation: it is made before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  crv::fuzz::Gateway::Get();
  return 0;
}

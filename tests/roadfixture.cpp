/*
 * Runs the built crvlink program on a temporary installation and reads back what it leaves on
 * disk. A test sets up links, puts packets or mail into the inbound directories, runs the program
 * and then parses packets, netmail or SMTP jobs. Since the program is a separate process, settings
 * reach it through the saved configuration and not through SysCfg in memory. A CrashmailPeer
 * stands for the other system, with its own directories and settings, and can toss the packets
 * produced.
 */
#include "tests/roadfixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "foundation/bytes.h"
#include "foundation/databases.h"
#include "foundation/records.h"
#include "foundation/users.h"
#include "ftn/dotmsg.h"
#include "platform/files.h"
#include "tests/pktgen.h"
#include "tests/run_python.h"

namespace crv::testutil {

namespace {

constexpr uint8_t kNoCompression = 9;  // packets go out as they are, not in a mail archive
const std::string kCrvlink = CRV_BINARY_DIR "/bin/crvlink";

}  // namespace

// Dir must end in '/', since names are appended directly. The results are added to Out, which is
// then sorted as a whole; a directory that cannot be listed adds nothing.
void ListTree(const std::string& dir, std::vector<std::string>& out) {
  std::vector<std::string> names;
  if (platform::ListDirectory(dir, names) != 0) return;
  for (const std::string& n : names) {
    const std::string p = dir + n;
    struct stat st {};
    // lstat does not follow symbolic links, so links are neither listed nor entered and cannot
    // lead the walk in a circle.
    if (::lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) ListTree(p + "/", out);
    else if (S_ISREG(st.st_mode)) out.push_back(p);
  }
  std::sort(out.begin(), out.end());
}

// Accepts a packet only if it is well formed to its last byte. On false, P may already hold the
// addresses and the messages read before the error.
bool ParsePacket(const std::string& b, ParsedPkt& p) {
  // Does no bounds check of its own, so the size must be tested before each use.
  auto u16 = [&](size_t at) { return GetU16(reinterpret_cast<const uint8_t*>(b.data()) + at); };
  // 60 bytes is the smallest packet: the 58-byte header and the closing zero word.
  if (b.size() < 60 || u16(18) != 2) return false;
  if ((u16(44) & 1) == 0) return false;  // not a 2+ capability word
  p.orig = FtnAddress{u16(46), u16(20), u16(0), u16(50), ""};
  p.dest = FtnAddress{u16(48), u16(22), u16(2), u16(52), ""};
  size_t at = 58;
  for (;;) {
    if (at + 2 > b.size()) return false;
    // The zero word must be the last two bytes; anything after it makes the packet invalid.
    if (u16(at) == 0) return at + 2 == b.size();
    // Each message opens with the word 2 and has a fixed part of 14 bytes. The cost at offset 12
    // is skipped.
    if (u16(at) != 2 || at + 14 > b.size()) return false;
    ParsedPktMsg m;
    m.origNode = u16(at + 2);
    m.destNode = u16(at + 4);
    m.origNet = u16(at + 6);
    m.destNet = u16(at + 8);
    m.attr = u16(at + 10);
    at += 14;
    std::string* fields[] = {&m.date, &m.toName, &m.fromName, &m.subject, &m.text};
    // The five texts follow in the order MakePktMessage writes them. A missing NUL means a cut-off
    // message.
    for (std::string* f : fields) {
      size_t nul = b.find('\0', at);
      if (nul == std::string::npos) return false;
      *f = b.substr(at, nul - at);
      at = nul + 1;
    }
    p.texts.push_back(m.text);
    p.msgs.push_back(m);
  }
}

std::vector<ParsedPkt> PacketsFor(const std::string& outbound, const FtnAddress& dest,
                                  std::vector<std::string>* paths) {
  std::vector<std::string> files;
  ListTree(outbound, files);
  std::vector<ParsedPkt> found;
  for (const std::string& f : files) {
    ParsedPkt p;
    // Other files in the outbound, such as flow files, fail to parse and are passed over.
    if (!ParsePacket(ReadFileBytes(f), p)) continue;
    // The point is not compared, so packets for 2:200/1.5 are found under 2:200/1 too.
    if (!(p.dest.zone == dest.zone && p.dest.net == dest.net && p.dest.node == dest.node)) continue;
    found.push_back(p);
    if (paths) paths->push_back(f);
  }
  return found;
}

// Returns the first matching line without its CR, or an empty string. In "A\r\nB" the LF is taken
// off, so the head "B" matches; text after the last CR counts as a line as well.
std::string LineStarting(const std::string& text, const std::string& head) {
  size_t at = 0;
  while (at < text.size()) {
    size_t cr = text.find('\r', at);
    if (cr == std::string::npos) cr = text.size();
    std::string l = text.substr(at, cr - at);
    if (!l.empty() && l[0] == '\n') l.erase(0, 1);
    if (l.compare(0, head.size(), head) == 0) return l;
    at = cr + 1;
  }
  return "";
}

std::vector<StoredNetmail> ReadMsgDirectory(const std::string& dir) {
  std::vector<StoredNetmail> out;
  std::vector<FidoMsgEntry> entries;
  if (!ListFidoMsgFiles(dir, entries)) return out;
  for (const FidoMsgEntry& e : entries) {
    StoredNetmail m;
    m.path = dir + e.Name;
    FidoMsgHeaderRecord h;
    // A message that cannot be read is left out, so a test that counts the results notices it.
    if (!ReadFidoMsgFile(m.path, h, m.text)) continue;
    m.fromName = h.FromName;
    m.toName = h.ToName;
    m.subject = h.Subject;
    m.attr = h.Attr;
    out.push_back(m);
  }
  return out;
}

CrashmailPeer::CrashmailPeer(const std::string& tag, const std::string& aka, const std::string& extra,
                             const std::string& nodeLines)
    : dir_(std::make_unique<ScratchDir>(tag)) {
  const std::string& d = dir();
  for (const char* sub : {"in", "out", "msg", "bad", "tmp"}) ::mkdir((d + sub).c_str(), 0755);
  // NodeLines is followed directly by the NETMAIL line, so it must be empty or end in LF. Extra
  // comes last, after the netmail and BAD areas.
  const std::string prefs =
      "SYSOP \"Bob\"\nLOGFILE \"" + d + "cm.log\"\nLOGLEVEL 6\n"
      "DUPEFILE \"" + d + "dupes\" 200\nDUPEMODE BAD\n"
      "INBOUND \"" + d + "in\"\nOUTBOUND \"" + d + "out\"\nTEMPDIR \"" + d + "tmp\"\n"
      "CREATEPKTDIR \"" + d + "tmp\"\nPACKETDIR \"" + d + "out\"\nSTATSFILE \"" + d + "stats\"\n"
      "AKA " + aka + "\nDOMAIN \"FidoNet\"\nNODE 2:100/1.0 \"\" \"\"\n" + nodeLines +
      "NETMAIL \"NETMAIL\" " + aka + " MSG \"" + d + "msg\"\n"
      "AREA \"BAD\" " + aka + " MSG \"" + d + "bad\"\n" + extra;
  WriteFileBytes(d + "cm.prefs", prefs);
}

bool CrashmailPeer::Toss(const std::vector<std::string>& packets) {
  int n = 0;
  for (const std::string& p : packets) {
    char name[16];
    // Numbered names keep packets of the same name apart and rise in the order given: 00000001.pkt
    // first, 0000000a.pkt tenth. Numbering starts again with each call.
    std::snprintf(name, sizeof name, "%08x.pkt", ++n);
    if (!WriteFileBytes(dir() + "in/" + name, ReadFileBytes(p))) return false;
  }
  return RunProgram({"crashmail", "SETTINGS", dir() + "cm.prefs", "TOSS"}, &out) == 0;
}

// The log file, followed by the output the last Toss kept.
std::string CrashmailPeer::Log() const { return ReadFileBytes(dir() + "cm.log") + out; }

std::string CrashmailPeer::Prefs() const { return ReadFileBytes(dir() + "cm.prefs"); }

void RoadFixture::SetUp() {
  // SysCfg is global, so it is saved before anything here changes it, and TearDown puts it back
  // for the next test.
  saved_ = SysCfg;
  inst_ = std::make_unique<Installation>("road");
  ASSERT_TRUE(inst_->ok());
  dir_ = inst_->dir();
  for (const char* sub : {"inbound", "outbound", "netmail", "bases", "bad", "dupes"})
    ASSERT_EQ(::mkdir((dir_ + sub).c_str(), 0755), 0);
  SysCfg.Aka[0] = ours_;
  SysCfg.Inbound1 = dir_ + "inbound/";
  SysCfg.Inbound1Security = 0;
  SysCfg.Inbound2.clear();
  SysCfg.OutboundDir = dir_ + "outbound/";
  SysCfg.NetmailType = BaseMsg;
  SysCfg.NetmailPath = dir_ + "netmail/";
  SysCfg.BadmailType = BaseJam;
  SysCfg.BadmailPath = dir_ + "bad/bad";
  SysCfg.DupemailType = BaseJam;
  SysCfg.DupemailPath = dir_ + "dupes/dupes";
  SysCfg.DefaultNewPath = dir_ + "bases/";
  SysCfg.SwapFilePath = dir_ + "crvlink.swp";
  SysCfg.DupeChecking = 1;
  SysCfg.MinimumDiskFree = 0;
  SysCfg.SysopName = "Gate Sysop";
  SysCfg.DefaultArchiver = kNoCompression;  // systems that are no link get loose packets too
  SysCfg.LogSwitches.fill(1);
  // Written to disk for the crvlink process. A test that changes SysCfg later has to save it
  // again, as AddSmartHost does.
  ASSERT_TRUE(SaveSystemConfig());
  const std::string charsets = ReadFileBytes(CRV_SOURCE_DIR "/data/charsets.tdb");
  // An empty result means the table could not be read from the source tree; stopping here is
  // clearer than a later failure in conversion.
  ASSERT_FALSE(charsets.empty());
  ASSERT_TRUE(WriteFileBytes(dir_ + "charsets.tdb", charsets));
}

void RoadFixture::TearDown() {
  inst_.reset();
  SysCfg = saved_;
}

uint16_t RoadFixture::AddLink(const FtnAddress& address, uint8_t sendFormat) {
  UserRecord u;
  u.UserType = UserFtn;
  AddToGroupSet(u.Groups, 1);
  u.Ftn.Address = address;
  u.Ftn.SysOp = "Link Sysop";
  // The same value as the default archiver, so packets for links stay loose and ListTree and
  // ParsePacket can read them.
  u.Ftn.Compression = kNoCompression;
  u.Ftn.ArcmailIndex = 255;
  u.Ftn.SendFormat = sendFormat;
  return inst_->AddUser(u);
}

int RoadFixture::RunCrvlink(const std::vector<std::string>& commands, const std::vector<std::string>& prefix) {
  // Closes this process's side of the installation before another process works on the same files.
  // Nothing here opens it again.
  inst_->Close();
  // Prefix comes before the program, so a wrapper can start it: {"env", "A=b"} runs env A=b
  // crvlink, then the commands and the switch.
  std::vector<std::string> argv = prefix;
  argv.push_back(kCrvlink);
  argv.insert(argv.end(), commands.begin(), commands.end());
  argv.push_back("-NOFULLSCREEN");
  return RunProgram(argv, &out_, dir_);
}

void RoadFixture::ClearOutbound() {
  std::vector<std::string> files;
  ListTree(dir_ + "outbound/", files);
  // Only files are removed and directories stay. What PacketsFor finds afterwards comes from later
  // runs.
  for (const std::string& f : files) ASSERT_EQ(::unlink(f.c_str()), 0) << f;
}

std::string RoadFixture::NetmailFrom(const std::string& fromName, const std::string& from, const std::string& toName,
                                     const std::string& to, const std::string& subject, const std::string& body,
                                     const std::vector<std::string>& extra) {
  std::vector<std::string> o = {"FROMNAME", fromName, "FROMADDR",    from, "TONAME",    toName,   "TOADDR", to,
                                "SUBJECT",  subject,  "PKTFROMADDR", from, "PKTTOADDR", "2:100/1"};
  // Extra options follow the fixed ones, such as AREA or PASSWORD with its value.
  o.insert(o.end(), extra.begin(), extra.end());
  // The counter gives 1001.pkt, 1002.pkt and so on, so packets of one test do not replace each
  // other before they are tossed.
  return CrashWritePacket(dir_ + "inbound/", std::to_string(1000 + ++packets_) + ".pkt", o, body);
}

std::string RoadFixture::EchoFromLinkA(const std::string& packetName, const std::string& fromName,
                                       const std::string& area, const std::string& subject, const std::string& body) {
  // The caller picks the name here; using one that is still in the inbound replaces that packet.
  return CrashWritePacket(dir_ + "inbound/", packetName,
                          {"FROMNAME", fromName, "FROMADDR", "2:200/1", "TONAME", "All", "TOADDR", "2:100/1", "SUBJECT",
                           subject, "AREA", area, "ORIGIN", "Link A", "PKTFROMADDR", "2:200/1", "PKTTOADDR", "2:100/1"},
                          body);
}

// Keeps empty lines, but a closing CR adds none: "a\r\rb\r" gives "a", "" and "b". Unlike
// LineStarting it leaves an LF after the CR in place.
std::vector<std::string> CrLines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t cr = text.find('\r', start);
    if (cr == std::string::npos) cr = text.size();
    out.push_back(text.substr(start, cr - start));
    start = cr + 1;
  }
  return out;
}

std::string RoadFixture::Log() const { return ReadFileBytes(dir_ + "crvlink.log"); }

uint16_t RoadFixture::AddSmartHost() {
  // EXPECT is used because the ASSERT macros of GoogleTest return without a value, which a
  // function with a result cannot do.
  for (const char* sub : {"smtpout", "smtpin"}) EXPECT_EQ(::mkdir((dir_ + sub).c_str(), 0755), 0);
  UserRecord hub;
  hub.UserType = UserSmtp;
  hub.SystemName = "mailhub";
  hub.Smtp.OutPath = dir_ + "smtpout/";
  hub.Smtp.InPath = dir_ + "smtpin/";
  const uint16_t nr = inst_->AddUser(hub);
  SysCfg.SystemDomains[0] = "gate.example";
  // Names the user record added above, so this text and its SystemName must stay equal.
  SysCfg.SmartHost = "mailhub";
  EXPECT_TRUE(SaveSystemConfig());
  return nr;
}

// Needs AddSmartHost first, which creates smtpin. The first call writes JOB1.TXT and JOB1.WRK,
// with one TO line for each recipient.
void RoadFixture::MailIn(const std::vector<std::string>& recipients, const std::string& text) {
  const std::string stem = dir_ + "smtpin/JOB" + std::to_string(++mails_);
  std::string wrk;
  for (const std::string& r : recipients) wrk += "TO: " + r + "\n";
  // The text is written before the work file that belongs to it, so a work file is not left
  // without its text when this write fails.
  ASSERT_TRUE(WriteFileBytes(stem + ".TXT", text));
  ASSERT_TRUE(WriteFileBytes(stem + ".WRK", wrk));
}

// An empty item at the end is lost: "a,,b," gives "a", "" and "b". Empty text gives no items.
std::vector<std::string> SplitText(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, sep)) out.push_back(item);
  return out;
}

std::vector<SmtpJob> ReadSmtpJobs(const std::string& dir) {
  const auto split = SplitText;
  std::string out;
  EXPECT_EQ(fixtures::RunPythonReader("read_smtpjobs.py", {dir}, out), 0) << out;
  std::vector<SmtpJob> jobs;
  for (const std::string& line : split(out, '\n')) {
    std::vector<std::string> f = split(line, '\t');
    // SplitText drops an empty last field, so a line with nine fields may come back as eight;
    // resizing makes f[8] valid and empty.
    f.resize(9);
    // Field 3 holds a comma-separated list and goes to the last member, so the other fields move
    // up by one from there.
    jobs.push_back(SmtpJob{f[0], f[1], f[2], f[4], f[5], f[6], f[7], f[8], split(f[3], ',')});
  }
  return jobs;
}

}  // namespace crv::testutil

// The area list in and out. The exports by the real crvconf on an installation made by our own
// routines, read back by an independent reader and compared with what crashexport writes for the
// same areas; the imports on the headless console over an installation the gateway then runs on:
// what they create is read back by the independent reader, tossed into by crvlink and forwarded to
// links crashmail tosses as.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "confeditor/areaform.h"
#include "confeditor/grouplist.h"
#include "confeditor/importexport.h"
#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/ftnaddress.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "platform/console.h"
#include "tests/innfixture.h"
#include "tests/installation.h"
#include "tests/msgbase_testutil.h"
#include "tests/pktgen.h"
#include "tests/roadfixture.h"
#include "tests/screens.h"
#include "tests/termkeys.h"
#include "ui/desktop.h"
#include "ui/screen.h"

namespace crv {
namespace {

using namespace fixtures;
using testutil::ReadFileBytes;
using testutil::RunProgram;
using testutil::WriteFileBytes;

// Shorthand for the address literals of the tests. The result of the conversion is not checked, so
// a mistyped literal shows up only in the test that uses it.
FtnAddress A(const std::string& text) {
  FtnAddress a;
  TextToFtnAddress(text, a);
  return a;
}

// The text drops the leading parts that equal those of the address before it. After 99:990/10, the
// address 99:990/20.1 shares zone and net and becomes "20.1"; 99:991/5 shares the zone alone and
// becomes "991/5"; a point of the same node keeps just ".3", and the same address again gives an
// empty text. Another zone brings back the full form.
TEST(AreaListWords, RelativeAddresses) {
  struct Case {
    const char* previous;
    const char* address;
    const char* text;
  } cases[] = {
      {"0:0/0", "99:990/10", "99:990/10"},
      {"99:990/10", "99:990/20.1", "20.1"},
      {"99:990/20.1", "99:991/5", "991/5"},
      {"99:990/10", "99:990/10.3", ".3"},
      {"99:990/10", "99:990/10", ""},
      {"99:990/10", "21:1/2.3@othernet", "21:1/2.3@othernet"},
      {"99:990/10@a", "99:990/11@b", "11"},  // the domain is not compared
  };
  for (const Case& c : cases) EXPECT_EQ(FtnAddressToRelativeText(A(c.previous), A(c.address)), c.text) << c.address;
}

TEST(AreaListWords, BaseFieldsAndPadding) {
  // A pass-through area takes its path from this setting and not from the path handed in, as the
  // last case shows.
  SysCfg.DefaultNewPath = "/var/spool/ftn/new/";
  struct Case {
    uint8_t type;
    int limit, days;
    const char* tail;
  } cases[] = {
      {BaseSquish, 250, 10, "-$ -$m250 -$d10 "},
      {BaseMsg, 100, 0, "-f -m100 "},
      {BaseJam, 0, 30, "-J -d30 "},
      {BasePassThrough, 0, 0, "-0 "},
  };
  // The switches follow the base type: Squish writes its limits as -$m and -$d, the other types as
  // -m and -d, and a limit or age of 0 writes no switch at all. The blanks behind "/bases/x" are
  // cut before the path is padded to 30.
  for (const Case& c : cases) {
    const std::string field = BuildSquishBaseField("TAG", "/bases/x   ", c.type, c.limit, c.days);
    const std::string path = c.type == BasePassThrough ? "/var/spool/ftn/new/" : "/bases/x";
    EXPECT_EQ(field, "TAG " + PadRight(30, path) + " " + c.tail);
  }
  // The text is filled up to the width, but a longer one is kept whole instead of being cut.
  EXPECT_EQ(PadRightKeep(5, "ab"), "ab   ");
  EXPECT_EQ(PadRightKeep(2, "abcdef"), "abcdef");
  // The word takes a blank with it, so the blank counts against the limit: 250 + 5 + 1 is 256 and
  // refused, while 250 + 4 + 1 is 255 and just fits.
  std::string line(250, 'x'), word = "12345";
  EXPECT_FALSE(AppendWordWithin255(line, word));
  word = "1234";
  EXPECT_TRUE(AppendWordWithin255(line, word));
  EXPECT_EQ(line.size(), 255u);
}

// An installation with areas of every base type, a tag longer than 30 characters, an extra
// SEEN-BY AKA, links of one net, a point and a BBS subscriber; crvconf then runs in it.
class AreaListExport : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kept before the first change, because the tests of one process share the global SysCfg;
    // TearDown puts it back.
    saved_ = SysCfg;
    inst_ = std::make_unique<testutil::Installation>("arealists");
    ASSERT_TRUE(inst_->ok());
    dir_ = inst_->dir();
    // AKA 2 serves as a second origin and as an extra SEEN-BY address. AKA 3 is a point of AKA 1,
    // so the exports have an own address with a point to write.
    SysCfg.Aka[0] = A("99:990/1");
    SysCfg.Aka[1] = A("99:990/2");
    SysCfg.Aka[2] = A("99:990/1.7");
    SysCfg.Origin1 = "Our Test BBS";
    SysCfg.SysopName = "Sam Sysop";
    SysCfg.NetmailType = BaseMsg;
    SysCfg.NetmailPath = "/ftn/netmail/";
    SysCfg.BadmailType = BaseJam;
    SysCfg.BadmailPath = "/ftn/bad";
    SysCfg.DupemailType = 0;
    SysCfg.DefaultNumber = 250;
    SysCfg.DefaultDays = 10;
    SysCfg.DefaultNewPath = "/ftn/new/";
    // crvconf runs as a program of its own and sees the stored configuration, not the SysCfg of
    // this process.
    ASSERT_TRUE(SaveSystemConfig());

    // Links 10, 20 and 20.1 share net 990 while 991/5 lies in another net, which gives the exports
    // the different shortened forms to write. The BBS and UUCP users have no FTN address and must
    // not turn up among the links.
    const uint16_t l10 = inst_->AddFtnUser("99:990/10");
    const uint16_t l20p = inst_->AddFtnUser("99:990/20.1");
    const uint16_t l991 = inst_->AddFtnUser("99:991/5");
    const uint16_t l20 = inst_->AddFtnUser("99:990/20");
    const uint16_t bbs = inst_->AddRfcUser(UserBbs, "BBS");
    const uint16_t uucp = inst_->AddRfcUser(UserUucp, "uuhost");

    AreaRecord sq = testutil::EchoArea("TEST.SQUISH", "/ftn/sq/test");
    sq.MsgBaseType = BaseSquish;
    sq.Max_Msg = 250;
    sq.Keep_Days = 10;
    // The extra AKA beside the origin AKA, expected in the Squish export as -+99:990/2.
    AddToAkaSet(sq.SeenByAkas, 2);
    const uint16_t s = inst_->AddArea(sq);
    for (uint16_t u : {l10, l20p, l991, bbs, uucp}) inst_->Subscribe(s, u);

    AreaRecord jam = testutil::EchoArea("TEST.JAM", "/ftn/jam/test");
    jam.Keep_Days = 30;
    jam.OriginAka = 2;
    // The set holds the origin AKA alone, so this area's line needs no -+ switch.
    SetSingleAkaSet(jam.SeenByAkas, 2);
    inst_->Subscribe(inst_->AddArea(jam), l10);

    AreaRecord msg = testutil::EchoArea("TEST.MSG", "/ftn/msg/test/");
    msg.MsgBaseType = BaseMsg;
    msg.Max_Msg = 100;
    const uint16_t m = inst_->AddArea(msg);
    for (uint16_t u : {l20, l20p}) inst_->Subscribe(m, u);

    // Its tag is longer than the 30-character column, and its path consists of digits. AREAS.BBS
    // writes such a path as a base number, while the Squish export puts the default path in its
    // place.
    AreaRecord pass = testutil::EchoArea("A.PASS.THROUGH.AREA.WITH.A.LONG.TAG", "12");
    pass.MsgBaseType = BasePassThrough;
    const uint16_t p = inst_->AddArea(pass);
    for (uint16_t u : {l10, l991}) inst_->Subscribe(p, u);

    AreaRecord pass2 = testutil::EchoArea("TEST.PASS", "");
    pass2.MsgBaseType = BasePassThrough;
    inst_->Subscribe(inst_->AddArea(pass2), l991);

    AreaRecord local = testutil::EchoArea("LOCAL.NOTES", "/ftn/local/notes");
    local.AreaType = AreaLocal;
    local.MsgBaseType = BaseSquish;
    inst_->AddArea(local);

    // This deleted area and the next one, which has no FTN name, are there to be left out; neither
    // is in the expected lists below.
    AreaRecord gone = testutil::EchoArea("DELETED.AREA", "/ftn/gone");
    gone.Deleted = 1;
    inst_->AddArea(gone);
    AreaRecord rfcOnly = testutil::EchoArea("", "/ftn/rfc", "alt.only.rfc");
    inst_->AddArea(rfcOnly);
    // The databases are closed before crvconf opens them from its own process.
    inst_->Close();
  }
  void TearDown() override {
    inst_.reset();
    SysCfg = saved_;
  }
  // Runs crvconf inside the installation directory, so the relative file names given by the tests
  // land there. Returns its exit code and puts what it printed into out.
  int Crvconf(const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> argv{std::string(CRV_BINARY_DIR) + "/bin/crvconf"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, out, dir_);
  }
  // The file with its date line made constant.
  std::string Normalized(const std::string& path) {
    // The exports carry the time they were made, in the form "; 26 Dec 26  12:00:00". The first
    // such line becomes "; DATE", so that the rest can be compared byte by byte.
    std::string t = ReadFileBytes(path);
    std::smatch m;
    if (std::regex_search(t, m, std::regex("\r\n; \\d\\d \\w\\w\\w \\d\\d  \\d\\d:\\d\\d:\\d\\d\r\n")))
      t.replace(static_cast<size_t>(m.position(0)), static_cast<size_t>(m.length(0)), "\r\n; DATE\r\n");
    return t;
  }
  // Compares a text with the stored copy of that name. With CRV_UPDATE_GOLDEN set it writes the
  // copy instead and compares nothing, so a run in that mode proves nothing about the text.
  void ExpectGolden(const std::string& name, const std::string& text) {
    const std::string path = std::string(CRV_SOURCE_DIR) + "/tests/golden/exports/" + name;
    if (std::getenv("CRV_UPDATE_GOLDEN") != nullptr) {
      WriteFileBytes(path, text);
      return;
    }
    EXPECT_EQ(text, ReadFileBytes(path)) << name;
  }
  // Hands the file to the Python reader, which shares no code with the exporter; an error common
  // to writing and reading would otherwise go unnoticed.
  std::string Reader(const std::string& mode, const std::string& file) {
    std::string out;
    EXPECT_EQ(RunProgram({"python3", CRV_SOURCE_DIR "/tests/read_area_lists.py", mode, file}, &out), 0) << out;
    return out;
  }

  std::unique_ptr<testutil::Installation> inst_;
  SystemConfig saved_;
  std::string dir_;
};

TEST_F(AreaListExport, SquishConfigFromTheCommandLine) {
  std::string out;
  ASSERT_EQ(Crvconf({"EXPORT_SQUISH", "out.cfg"}, &out), 0) << out;
  EXPECT_NE(out.find("\nExporting Squish Config (out.cfg)\n"), std::string::npos) << out;
  const std::string text = ReadFileBytes(dir_ + "out.cfg");
  // Every line ends in CR LF.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(text.begin(), text.end(), '\r'));
  EXPECT_NE(text.find("\r\n; Created by Carvelink/2 v2.92.6 (32bit)\r\n"), std::string::npos);
  // The Part's example words after the padded tag and path.
  EXPECT_NE(text.find("EchoArea  " + PadRight(30, "TEST.SQUISH") + " " + PadRight(30, "/ftn/sq/test") +
                      " -$ -$m250 -$d10 -p99:990/1 -+99:990/2 99:990/10 20.1 991/5 \r\n"),
            std::string::npos)
      << text;
  ExpectGolden("squish.cfg", Normalized(dir_ + "out.cfg"));

  // The reader expands the shortened addresses again, so this checks that they can be resolved.
  // The netmail and bad-mail lines show 250 and 10 from the defaults set above. There is no line
  // for duplicates, because their base type is 0.
  EXPECT_EQ(Reader("squish", dir_ + "out.cfg"),
            "address|99:990/1\n"
            "address|99:990/2\n"
            "address|99:990/1.7\n"
            "net|NETMAIL|msg|/ftn/netmail/|250|10|||\n"
            "bad|BAD_MSGS|jam|/ftn/bad|250|10|||\n"
            "echo|TEST.SQUISH|squish|/ftn/sq/test|250|10|99:990/1|99:990/2|99:990/10 99:990/20.1 99:991/5\n"
            "echo|TEST.JAM|jam|/ftn/jam/test|0|30|99:990/2||99:990/10\n"
            "echo|TEST.MSG|msg|/ftn/msg/test/|100|0|99:990/1||99:990/20 99:990/20.1\n"
            "echo|A.PASS.THROUGH.AREA.WITH.A.LONG.TAG|passthrough|/ftn/new/|0|0|99:990/1||99:990/10 99:991/5\n"
            "echo|TEST.PASS|passthrough|/ftn/new/|0|0|99:990/1||99:991/5\n"
            "local|LOCAL.NOTES|squish|/ftn/local/notes|0|0|99:990/1||\n");
}

// crashmail configured with the same areas and links: crashexport's AREAS.BBS and ours read the
// same, but for the pass-through base number ours keeps.
TEST_F(AreaListExport, AreasBbsReadsLikeCrashexports) {
  std::string out;
  ASSERT_EQ(Crvconf({"EXPORT_AREAS"}, &out), 0) << out;
  EXPECT_NE(out.find("\nExporting AREAS.BBS (AREAS.BBS)\n"), std::string::npos) << out;
  const std::string text = ReadFileBytes(dir_ + "AREAS.BBS");
  // The first line joins the origin text and the sysop's name with " ! ".
  EXPECT_EQ(text.substr(0, text.find("\r\n") + 2), "Our Test BBS ! Sam Sysop\r\n");
  // The dollar sign in front of the path marks a Squish base and stands outside the 30-character
  // path column.
  EXPECT_NE(text.find("\r\n$" + PadRight(30, "/ftn/sq/test") + " " + PadRight(30, "TEST.SQUISH") +
                      " 99:990/10 20.1 991/5 \r\n"),
            std::string::npos)
      << text;
  // The base number takes the place of the path: two digits and 30 blanks make the 32 characters
  // before the tag. The long tag is not cut; one blank follows it.
  EXPECT_NE(text.find("\r\n12" + std::string(30, ' ') + "A.PASS.THROUGH.AREA.WITH.A.LONG.TAG 99:990/10 991/5 \r\n"),
            std::string::npos);
  // Without a usable number the column holds a P and 31 blanks, the same 32 characters in all.
  EXPECT_NE(text.find("\r\nP" + std::string(31, ' ') + PadRight(30, "TEST.PASS") + " 99:991/5 \r\n"), std::string::npos);
  // A *.MSG base has no mark before its path. The second link is a point of the first one, so ".1"
  // is all that is left of 99:990/20.1.
  EXPECT_NE(text.find("\r\n" + PadRight(30, "/ftn/msg/test/") + " " + PadRight(30, "TEST.MSG") + " 99:990/20 .1 \r\n"),
            std::string::npos);
  ExpectGolden("areas.bbs", Normalized(dir_ + "AREAS.BBS"));

  const std::string d = dir_;
  // The same areas, origin AKAs and links as in SetUp, in crashmail's own words. A change to the
  // areas there has to be repeated here, or the two lists stop agreeing.
  const std::string prefs =
      "SYSOP \"Sam Sysop\"\nLOGFILE \"" + d + "cm.log\"\nINBOUND \"" + d + "\"\nOUTBOUND \"" + d + "\"\n"
      "TEMPDIR \"" + d + "\"\nAKA 99:990/1\nAKA 99:990/2\nAKA 99:990/1.7\n"
      "NODE 99:990/10 \"\" \"\"\nNODE 99:990/20.1 \"\" \"\"\nNODE 99:991/5 \"\" \"\"\nNODE 99:990/20 \"\" \"\"\n"
      "AREA \"TEST.SQUISH\" 99:990/1 SQUISH \"/ftn/sq/test\"\nEXPORT 99:990/10 99:990/20.1 99:991/5\n"
      "AREA \"TEST.JAM\" 99:990/2 JAM \"/ftn/jam/test\"\nEXPORT 99:990/10\n"
      "AREA \"TEST.MSG\" 99:990/1 MSG \"/ftn/msg/test/\"\nEXPORT 99:990/20 99:990/20.1\n"
      "AREA \"A.PASS.THROUGH.AREA.WITH.A.LONG.TAG\" 99:990/1\nEXPORT 99:990/10 99:991/5\n"
      "AREA \"TEST.PASS\" 99:990/1\nEXPORT 99:991/5\n"
      "LOCALAREA \"LOCAL.NOTES\" 99:990/1 SQUISH \"/ftn/local/notes\"\n";
  ASSERT_TRUE(WriteFileBytes(d + "cm.prefs", prefs));
  ASSERT_EQ(RunProgram({"crashexport", d + "cm.prefs", d + "crash.bbs", "AREASBBS"}, &out), 0) << out;

  std::string ours = Reader("areasbbs", d + "AREAS.BBS"), theirs = Reader("areasbbs", d + "crash.bbs");
  // crashexport's origin line is its default text; the number 12 is ours alone.
  ours = ours.substr(ours.find('\n') + 1);
  theirs = theirs.substr(theirs.find('\n') + 1);
  EXPECT_EQ(ours,
            "TEST.SQUISH|squish|/ftn/sq/test|99:990/10 99:990/20.1 99:991/5\n"
            "TEST.JAM|jam|/ftn/jam/test|99:990/10\n"
            "TEST.MSG|msg|/ftn/msg/test/|99:990/20 99:990/20.1\n"
            "A.PASS.THROUGH.AREA.WITH.A.LONG.TAG|passthrough|12|99:990/10 99:991/5\n"
            "TEST.PASS|passthrough||99:991/5\n"
            "LOCAL.NOTES|squish|/ftn/local/notes|\n");
  // crashmail lists no local areas in its AREAS.BBS.
  std::string expected = ours.substr(0, ours.find("LOCAL.NOTES|"));
  // The 16 characters replaced are exactly "|passthrough|12|"; without the number the line reads
  // as crashexport's does. LOCAL.NOTES could be cut off by a plain substr because it stands last.
  expected.replace(expected.find("|passthrough|12|"), 16, "|passthrough||");
  EXPECT_EQ(theirs, expected);
}

TEST_F(AreaListExport, AFailedExportSaysWhyEndsWith1AndKeepsTheOldFile) {
  std::string out;
  // Both exports go through the same two failures: a directory that does not exist, and a write
  // that breaks off halfway.
  for (const char* cmd : {"EXPORT_SQUISH", "EXPORT_AREAS"}) {
    SCOPED_TRACE(cmd);
    EXPECT_EQ(Crvconf({cmd, "no/such/dir/out.cfg"}, &out), 1) << out;
    EXPECT_NE(out.find("# Cannot open file no/such/dir/out.cfg: No such file or directory"), std::string::npos) << out;

    // A file size limit lets the temporary file fail on its first block: the old file stays.
    ASSERT_TRUE(WriteFileBytes(dir_ + "old.cfg", "old contents\r\n"));
    // Going over the size limit normally kills a program with SIGXFSZ. An ignored signal stays
    // ignored across exec, so crvconf gets a write error instead and can report it as "File too
    // large". The limit of one block is smaller than the export.
    const std::string sh = "trap '' XFSZ; ulimit -f 1; exec " + std::string(CRV_BINARY_DIR) + "/bin/crvconf " + cmd +
                           " old.cfg";
    EXPECT_EQ(RunProgram({"sh", "-c", sh}, &out, dir_), 1) << out;
    EXPECT_NE(out.find("# Cannot open file old.cfg: File too large"), std::string::npos) << out;
    // The old contents survive because the new ones go to a temporary file first; the loop below
    // checks that this file is cleaned up too.
    EXPECT_EQ(ReadFileBytes(dir_ + "old.cfg"), "old contents\r\n");
    for (const std::string& name : testutil::FileNamesIn(dir_)) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
}

// The gateway's installation (AKA 1 2:100/1) with the links 99:990/10 and 99:990/20, and the
// editor's screens on the headless console over it.
class AreaImport : public testutil::RoadFixture {
 protected:
  void SetUp() override {
    RoadFixture::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it must be asked for
    // here before the links are added to an installation that may not exist.
    if (HasFatalFailure()) return;
    link10_ = AddLink(A("99:990/10"));
    link20_ = AddLink(A("99:990/20"));
    SysCfg.DefaultNumber = 250;
    SysCfg.DefaultDays = 10;
    ASSERT_TRUE(SaveSystemConfig());
    // The imports run as the editor does. TearDown sets the program back to the gateway before the
    // base class cleans up.
    SetDatabaseProgram(DbProgram::Editor);
    // Keys come from the queue that Type fills, and the recorded screens are what SomeScreenHolds
    // searches. The console has to be in place before the desktop is opened on it.
    platform::UseHeadlessConsole();
    ResetPalette();
    OpenDesktop("Carvelink/2 Conf", "2.92.6 (32bit)");
    StartRecordingScreens();
    ImportExport_Init();
  }
  void TearDown() override {
    CloseDesktop();
    SetDatabaseProgram(DbProgram::Gateway);
    RoadFixture::TearDown();
  }
  // The area records as the independent reader prints them, by FTN name: field -> value.
  std::map<std::string, std::map<std::string, std::string>> Areas() {
    std::string out;
    EXPECT_EQ(RunProgram({"python3", CRV_SOURCE_DIR "/tests/read_databases.py", dir_}, &out), 0) << out;
    std::map<std::string, std::map<std::string, std::string>> areas;
    for (const std::string& line : testutil::SplitText(out, '\n')) {
      if (line.rfind("area\t", 0) != 0) continue;
      std::map<std::string, std::string> f;
      for (const std::string& kv : testutil::SplitText(line.substr(5), '\t')) {
        const size_t eq = kv.find('=');
        f[kv.substr(0, eq)] = kv.substr(eq + 1);
      }
      areas[f["ftn"]] = f;
    }
    return areas;
  }
  // INN's docheckgroups -u run on the checkgroups text for Inn: it writes Inn's newsgroups file.
  static void Docheckgroups(testutil::InnServer& inn, const std::string& checkgroups, std::string& out) {
    testutil::ScratchDir tmp("ng-tmp");
    // docheckgroups reads the message from its standard input. INNCONF points it at the test's own
    // server, which keeps a news system installed on the machine out of it.
    ASSERT_TRUE(WriteFileBytes(tmp.path() + "checkgroups", checkgroups));
    ASSERT_EQ(testutil::RunProgramWithInput({"/usr/lib/news/bin/docheckgroups", "-u"}, tmp.path() + "checkgroups", &out,
                                            {"INNCONF=" + inn.InnConf(), "TMPDIR=" + tmp.path()}),
              0)
        << out;
  }
  // The area of that FTN name, by a walk over the file (no index is loaded after an import).
  static uint16_t FindArea(const std::string& tag) {
    AreaRecord a;
    for (uint16_t n = 1; n <= GetAreaCount(); ++n)
      if (ReadAreaRecord(n, a) && a.Deleted == 0 && TrimRight(a.AreaName_F) == tag) return n;
    return NILRecordNr;
  }
  // The FTN addresses in the order of the subscription chain. The list is also empty when the
  // area's record cannot be read, so comparing it with a filled list fails then too.
  std::vector<std::string> Subscribers(const std::string& tag) {
    std::vector<std::string> out;
    AreaRecord a;
    if (!ReadAreaRecord(FindArea(tag), a)) return out;
    SubscrIterator it;
    UserRecord u;
    for (bool f = FindFirstSubscrUser(a.FirstSubscr, it); f; f = FindNextSubscrUser(it))
      if (ReadUserRecord(it.Result, u)) out.push_back(FtnAddressToText(u.Ftn.Address));
    return out;
  }
  // Looks for the expected lines in this order but allows others between them. The search goes on
  // behind the last match, so a line named twice, such as the two "Connected 99:990/10" of the
  // Squish import, must really be there twice.
  static void ExpectResultsInOrder(const std::vector<std::string>& expected) {
    const std::vector<std::string>& got = LastImportResults();
    size_t at = 0;
    for (const std::string& e : expected) {
      auto it = std::find(got.begin() + static_cast<long>(at), got.end(), e);
      ASSERT_NE(it, got.end()) << "missing or out of order: \"" << e << "\"\n" << testing::PrintToString(got);
      at = static_cast<size_t>(it - got.begin()) + 1;
    }
  }

  // The keys were all taken; the one read that found none is the results list's closing Esc.
  static void ExpectKeysUsedUp(int starved = 0) {
    EXPECT_EQ(platform::PendingKeys(), 0u);
    EXPECT_EQ(platform::StarvedReads(), starved);
  }

  uint16_t link10_ = 0, link20_ = 0;
};

// The first 60 characters, which are kept as the area name, end in "NAME."; the five digits fall
// away.
const std::string kLongTag = "A.TAG.OF.SIXTY.FIVE.CHARACTERS.IS.LONGER.THAN.ANY.AREA.NAME.12345";

TEST_F(AreaImport, SquishConfigCreatesAreasConnectsLinksAndAddsTheAka) {
  const std::string file = dir_ + "Squish.Cfg";
  const std::string lines[] = {
      "; Squish area configuration of 99:990/1",
      "Address 2:100/1",
      "Address\t99:990/1",
      "NetArea\tNETMAIL\t" + dir_ + "netmail -f",
      "EchoArea\tTEST\t" + dir_ + "bases/test\t-$m100 -$d30 -p99:990/1 99:990/10 20",
      "EchoArea OTHER " + dir_ + "bases/other -J -p99:999/9 -+2:100/1 -+3:3/3 99:990/10 30 -m12x",
      "EchoArea " + kLongTag + " " + dir_ + "bases/long -f",
      "EchoArea NOPATH",
      "EchoArea DOS.AREA c:\\squish\\dos -$xz",
      "EchoArea test " + dir_ + "elsewhere 99:990/20",
  };
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  ASSERT_TRUE(WriteFileBytes(file, text));
  ImportExportFileName = file;
  // Starts without a group, so that the import has to refuse the first Esc.
  SysCfg.FtnUserGroups = GroupSet{};
  SysCfg.SysopName = "Not saved";  // a change the operator has not saved (yet)
  // No group chosen is refused; then A1 is added from the other groups.
  Type({kEsc, kEsc, kIns, kEnter, kEsc});
  ASSERT_TRUE(ImportSquishConfig());
  EXPECT_TRUE(SomeScreenHolds("You must select at least one group!"));
  EXPECT_TRUE(SomeScreenHolds("Import " + file + " results"));

  // The short "20" behind 99:990/10 is read as 99:990/20, and "30" as 99:990/30, which is in the
  // address form of a link but not in the user base. A faulty part is reported and the rest of its
  // line still used: OTHER is created in spite of four complaints.
  ExpectResultsInOrder({
      "Adding 99:990/1 as system AKA",
      "Created area TEST",
      "    Connected 99:990/10",
      "    Connected 99:990/20",
      "Created area OTHER",
      "    Unknown origin AKA 99:999/9",
      "    Seen-by AKA 3:3/3 is not a system AKA!",
      "    Connected 99:990/10",
      "    System 99:990/30 not in User Base!",
      "    Invalid number (-M) in line 6: " + lines[5],
      "Area name too long: \"" + kLongTag + "\"",
      "     Changing into: \"" + kLongTag.substr(0, 60) + "\"",
      "Created area " + kLongTag.substr(0, 60),
      "Error in line 8: EchoArea NOPATH",
      "Created area DOS.AREA",
      "    Path c:\\squish\\dos is a DOS path; it is kept as a name",
      "Unexpected \"X\" in line 9: EchoArea DOS.AREA c:\\squish\\dos -$xz",
      "Area \"test\" already exists",
      "    99:990/20 already subscribed",
      "",
      "Import done. Scroll the list to see the results; Escape/Enter when done ",
  });
  ExpectKeysUsedUp(1);

  // The AKA is in memory and in the stored configuration as AKA 2.
  EXPECT_EQ(FtnAddressToText(SysCfg.Aka[1]), "99:990/1");
  std::string out;
  ASSERT_EQ(RunProgram({"python3", CRV_SOURCE_DIR "/tests/check_config_layout.py", "field", dir_ + "crvcfg.tdb", "AKA 2"},
                       &out),
            0);
  EXPECT_EQ(out, "AKA 2=(99, 990, 1, 0, '')\n");
  ASSERT_EQ(RunProgram({"python3", CRV_SOURCE_DIR "/tests/check_config_layout.py", "field", dir_ + "crvcfg.tdb",
                        "Sysop name"},
                       &out),
            0);
  EXPECT_EQ(out, "Sysop name=Gate Sysop\n");  // the AKA alone was saved
  // Adding the AKA must not save the operator's other pending changes: the file keeps the old
  // sysop name while the memory keeps the new one.
  EXPECT_EQ(SysCfg.SysopName, "Not saved");

  auto areas = Areas();
  ASSERT_EQ(areas.count("TEST"), 1u);
  EXPECT_EQ(areas["TEST"]["rfc"], "test");
  // The base types as stored: 1 for *.MSG, 2 for Squish and 3 for Jam. The Squish area DOS.AREA
  // has type 2 although the letters after its -$ were refused.
  EXPECT_EQ(areas["TEST"]["basetype"], "2");
  EXPECT_EQ(areas["TEST"]["basepath"], dir_ + "bases/test");
  EXPECT_EQ(areas["TEST"]["maxmsg"], "100");
  EXPECT_EQ(areas["TEST"]["keepdays"], "30");
  EXPECT_EQ(areas["TEST"]["originaka"], "2");
  // AKA n is bit n-1 of the set, so AKA 2 shows as 02 in the first byte.
  EXPECT_EQ(areas["TEST"]["seenby"], "02000000000000000000000000");
  EXPECT_EQ(areas["TEST"]["groups"], "01000000000000000000000000000000");
  EXPECT_EQ(areas["OTHER"]["basetype"], "3");
  // The unknown -p address leaves the area with AKA 1 as its origin.
  EXPECT_EQ(areas["OTHER"]["originaka"], "1");
  EXPECT_EQ(areas["OTHER"]["seenby"], "01000000000000000000000000");  // -+2:100/1 is its origin AKA already
  EXPECT_EQ(areas[kLongTag.substr(0, 60)]["basetype"], "1");
  EXPECT_EQ(areas["DOS.AREA"]["basepath"], "c:\\squish\\dos");
  EXPECT_EQ(areas["DOS.AREA"]["basetype"], "2");
  EXPECT_EQ(areas.count("NOPATH"), 0u);
  EXPECT_EQ(areas.count("NETMAIL"), 0u);
  // TEST, OTHER, the shortened tag and DOS.AREA. The line without a path, the NetArea line and the
  // second "test" made no record.
  EXPECT_EQ(areas.size(), 4u);
  EXPECT_EQ(Subscribers("TEST"), (std::vector<std::string>{"99:990/10", "99:990/20"}));
  EXPECT_EQ(Subscribers("OTHER"), (std::vector<std::string>{"99:990/10"}));

  // An echomail of 99:990/10 in TEST, tossed by the gateway: stored in TEST's Squish base and
  // forwarded to 99:990/20, whose crashmail tosses it.
  ASSERT_FALSE(testutil::CrashWritePacket(dir_ + "inbound/", "0000abcd.pkt",
                                          {"FROMNAME", "Link Ten", "FROMADDR", "99:990/10", "TONAME", "All", "TOADDR",
                                           "99:990/1", "SUBJECT", "Imported", "AREA", "TEST", "ORIGIN", "Ten",
                                           "PKTFROMADDR", "99:990/10", "PKTTOADDR", "99:990/1"},
                                          "Into the imported area\n")
                   .empty());
  CloseDesktop();
  ASSERT_EQ(RunToss(), 0) << out_ << Log();
  ASSERT_EQ(RunProgram({"python3", CRV_SOURCE_DIR "/tests/read_squish.py", dir_ + "bases/test"}, &out), 0) << out << Log();
  EXPECT_NE(out.find("Imported"), std::string::npos) << out;
  EXPECT_NE(out.find("Into the imported area"), std::string::npos) << out;

  std::vector<std::string> pkts;
  // The directory extension is the zone in hexadecimal: 99 is 063.
  testutil::PacketsFor(dir_ + "outbound.063/", A("99:990/20"), &pkts);  // the outbound of zone 99
  ASSERT_FALSE(pkts.empty()) << Log();
  // Plays the receiving link: an installation of crashmail at 99:990/20 that has the area TEST and
  // us as its uplink. The area's directory has to exist before it tosses.
  testutil::CrashmailPeer cm("import-cm", "99:990/20.0",
                             "AREA \"TEST\" 99:990/20.0 MSG \"" + dir_ + "cm-test\"\nEXPORT 99:990/1.0\n",
                             "NODE 99:990/1.0 \"\" \"\"\n");
  ASSERT_EQ(::mkdir((dir_ + "cm-test").c_str(), 0755), 0);
  ASSERT_TRUE(cm.Toss(pkts)) << cm.Log();
  // Nothing in the bad-mail area means that crashmail knew the area and accepted us as its sender.
  EXPECT_TRUE(cm.Bad().empty()) << cm.Log();
  const std::vector<testutil::StoredNetmail> echo = testutil::ReadMsgDirectory(dir_ + "cm-test/");
  ASSERT_EQ(echo.size(), 1u) << cm.Log();
  EXPECT_EQ(echo[0].subject, "Imported");
  EXPECT_NE(echo[0].text.find("Into the imported area"), std::string::npos);
}

TEST_F(AreaImport, ImportingOurOwnExportFindsEverythingThere) {
  AreaRecord sq = testutil::EchoArea("OWN.SQUISH", dir_ + "bases/own");
  sq.MsgBaseType = BaseSquish;
  const uint16_t s = inst_->AddArea(sq);
  inst_->Subscribe(s, link10_);
  inst_->Subscribe(s, link20_);
  AreaRecord mail = testutil::EchoArea("OWN.MAIL", dir_ + "bases/mail");
  // An e-mail area is exported as an echo area too, so the import finds it and its link again. The
  // local area, in contrast, must leave no trace in the results.
  mail.AreaType = AreaEmail;
  inst_->Subscribe(inst_->AddArea(mail), link20_);
  AreaRecord local = testutil::EchoArea("OWN.LOCAL", dir_ + "bases/local");
  local.AreaType = AreaLocal;
  inst_->AddArea(local);
  const uint16_t before = GetAreaCount();
  AddToGroupSet(SysCfg.FtnUserGroups, 1);

  ImportExportFileName = dir_ + "own.cfg";
  // The export here is not started from the menu and prints its messages, which are caught so that
  // they do not mix with the test output.
  testutil::ConsoleCapture console;
  ASSERT_TRUE(ExportSquishConfig());
  console.Text();
  // Taken after the export and before the import, so that any write to the configuration by the
  // import shows as a difference.
  const std::string before_cfg = ReadFileBytes(dir_ + "crvcfg.tdb");
  Type({kEsc});  // the groups as they are
  ASSERT_TRUE(ImportSquishConfig());
  ExpectResultsInOrder({"Area \"OWN.SQUISH\" already exists", "    99:990/10 already subscribed",
                        "    99:990/20 already subscribed", "Area \"OWN.MAIL\" already exists",
                        "    99:990/20 already subscribed", ""});
  for (const std::string& line : LastImportResults()) {
    EXPECT_EQ(line.find("Created"), std::string::npos) << line;
    EXPECT_EQ(line.find("Connected"), std::string::npos) << line;
    EXPECT_EQ(line.find("OWN.LOCAL"), std::string::npos) << line;
  }
  EXPECT_EQ(GetAreaCount(), before);
  EXPECT_EQ(ReadFileBytes(dir_ + "crvcfg.tdb"), before_cfg);  // its Address lines are ours
}

TEST_F(AreaImport, EscStopsTheImportBeforeTheNextLine) {
  ASSERT_TRUE(WriteFileBytes(dir_ + "squish.cfg", "EchoArea NEVER " + dir_ + "never -$\n"));
  ImportExportFileName = dir_ + "squish.cfg";
  AddToGroupSet(SysCfg.FtnUserGroups, 1);
  Type({kEsc, kEsc});  // the groups as they are, then Esc while it reads
  // Being stopped still counts as a finished import: the results are shown and the return value is
  // true.
  ASSERT_TRUE(ImportSquishConfig());
  ExpectResultsInOrder({"Aborted by operator", ""});
  EXPECT_EQ(FindArea("NEVER"), NILRecordNr);
}

// A line of an export never ends inside a word: the links that do not fit are left off and named.
TEST_F(AreaImport, AnExportLineLeavesOffTheLinksThatDoNotFit) {
  AreaRecord sq = testutil::EchoArea("MANY.LINKS", dir_ + "bases/many");
  const uint16_t s = inst_->AddArea(sq);
  // Forty links in the nets 1001 to 1040. No two share a net, so the addresses shorten to the net
  // form at best, about seven characters with the blank, and they cannot all fit in 255.
  for (int n = 1; n <= 40; ++n) inst_->Subscribe(s, AddLink(A("99:" + std::to_string(1000 + n) + "/1")));
  for (bool squish : {true, false}) {
    std::string warnings;
    const std::string text = squish ? SquishConfigText(warnings) : AreasBbsText(warnings);
    const size_t at = text.find("MANY.LINKS");
    ASSERT_NE(at, std::string::npos);
    const size_t start = text.rfind("\r\n", at) + 2, end = text.find("\r\n", at);
    const std::string line = text.substr(start, end - start);
    EXPECT_LE(line.size(), 255u) << line;
    // A lower bound as well, so that an export which gives up long before the limit fails the
    // test.
    EXPECT_GT(line.size(), 240u) << line;
    EXPECT_EQ(line.back(), ' ');
    // A link starts with a blank and must be followed by one. The lookahead does not use that
    // second blank up, so the next match can begin with it; otherwise every other link would be
    // missed.
    const std::regex link(" (99:)?10\\d\\d/1(?= )");
    const size_t shown = static_cast<size_t>(std::distance(std::sregex_iterator(line.begin(), line.end(), link),
                                                           std::sregex_iterator()));
    // The number in the warning has to agree with the links counted in the line itself: shown and
    // left off together make 40.
    EXPECT_EQ(warnings, "Area MANY.LINKS: the line would be longer than 255 characters; " + std::to_string(40 - shown) +
                            (squish ? " addresses" : " links") + " left off\n");
  }
}

// ---- NEWSGROUPS -------------------------------------------------------------------------------

// inn2's newsgroups file with Waffle lines and the lines that are skipped after it.
TEST_F(AreaImport, NewsgroupsOfInnAndWaffleMakeOneAreaPerGroup) {
  const std::string inn = ReadFileBytes("/usr/lib/news/examples/newsgroups");
  ASSERT_FALSE(inn.empty());
  const std::string file = dir_ + "Usenet";
  // Waffle's options stand between the name and the description. The second alt.update line
  // updates the area the first one made, "lots" is no number and leaves the default limit, and the
  // lines from DEFAULT on must not create an area.
  ASSERT_TRUE(WriteFileBytes(file, inn +
                                       "test.group /MOD=mod@example.com /MEXP=300 A moderated group\n"
                                       "alt.update\tFirst line\r\n"
                                       "alt.update /MEXP=77\n"
                                       "alt.bad.number /MEXP=lots\n"
                                       "DEFAULT /MEXP=10\n"
                                       "default.group\n"
                                       "# a comment\n"
                                       " leading.blank\n"
                                       "\n"));
  ImportExportFileName = file;
  // The groups are set to A2 alone, whatever the fixture had, so that the value of the groups
  // field below is known.
  SysCfg.UucpBagUserGroups = GroupSet{};
  AddToGroupSet(SysCfg.UucpBagUserGroups, 2);
  Type({kEsc, kEsc});  // the groups as they are; the box
  ASSERT_TRUE(ImportNewsgroups());
  ExpectKeysUsedUp();
  // INN's eight groups with test.group, alt.update and alt.bad.number make 11; the one update is
  // the second alt.update line.
  EXPECT_TRUE(SomeScreenHolds("Created 11 new areas and updated 1 areas."));
  auto areas = Areas();
  // Names are stored in capitals, as FTN and as RFC name alike. The descriptions in INN's file are
  // not taken over, so the comment stays empty.
  for (const char* name : {"CONTROL", "CONTROL.CANCEL", "CONTROL.CHECKGROUPS", "CONTROL.NEWGROUP", "CONTROL.RMGROUP",
                           "JUNK", "LOCAL.GENERAL", "LOCAL.TEST"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(areas.count(name), 1u);
    EXPECT_EQ(areas[name]["rfc"], name);
    EXPECT_EQ(areas[name]["comment"], "");
    // A2 is group 2, the second bit of the first byte.
    EXPECT_EQ(areas[name]["groups"], "02000000000000000000000000000000");
    EXPECT_EQ(areas[name]["moderated"], "0");
    EXPECT_EQ(areas[name]["maxmsg"], "250");
  }
  EXPECT_EQ(areas["TEST.GROUP"]["rfc"], "TEST.GROUP");
  EXPECT_EQ(areas["TEST.GROUP"]["moderated"], "1");
  EXPECT_EQ(areas["TEST.GROUP"]["moderator"], "MOD@EXAMPLE.COM");
  EXPECT_EQ(areas["TEST.GROUP"]["maxmsg"], "300");
  EXPECT_EQ(areas["TEST.GROUP"]["comment"], "");
  EXPECT_EQ(areas["ALT.UPDATE"]["maxmsg"], "77");
  EXPECT_EQ(areas["ALT.BAD.NUMBER"]["maxmsg"], "250");
  EXPECT_EQ(areas.count("DEFAULT.GROUP"), 0u);
  EXPECT_EQ(areas.count("LEADING.BLANK"), 0u);
  EXPECT_EQ(areas.size(), 11u);
}

// ---- FIDONET.NA -------------------------------------------------------------------------------

struct DescriptionCase {
  // Names the test instance, so it may hold only letters, digits and underscores.
  const char* name;
  std::vector<std::string> keys;  // the mode menu, the questions, the results window
  std::vector<std::string> created;
  // Counts the described areas read until the import ended, which makes it smaller when a question
  // is answered with Abort.
  const char* found;  // the counters in the results window
  const char* made;
};

class AreaDescriptions : public AreaImport, public ::testing::WithParamInterface<DescriptionCase> {};

// crashexport's FORWARD list of crashmail's areas, imported over two known areas.
TEST_P(AreaDescriptions, ImportCrashexportsForwardList) {
  const DescriptionCase& c = GetParam();
  AreaRecord known = testutil::EchoArea("KNOWN.ONE", dir_ + "bases/one");
  known.Comment = "old comment";
  inst_->AddArea(known);
  // Has the same description as the list, so it counts as known but not as updated; KNOWN.ONE with
  // its old comment is the one update.
  AreaRecord same = testutil::EchoArea("KNOWN.TWO", dir_ + "bases/two");
  same.Comment = "Described already";
  inst_->AddArea(same);
  const std::string prefs = "SYSOP \"Bob\"\nLOGFILE \"" + dir_ + "cm.log\"\nAKA 2:100/1\n"
                            "AREA \"KNOWN.ONE\" 2:100/1 MSG \"" + dir_ + "b1\"\nDESCRIPTION \"Known area one\"\n"
                            "AREA \"KNOWN.TWO\" 2:100/1 MSG \"" + dir_ + "b2\"\nDESCRIPTION \"Described already\"\n"
                            "AREA \"NEW.ONE\" 2:100/1 MSG \"" + dir_ + "b3\"\nDESCRIPTION \"The first new area\"\n"
                            "AREA \"NODESC\" 2:100/1 MSG \"" + dir_ + "b4\"\n"
                            "AREA \"NEW.TWO\" 2:100/1 MSG \"" + dir_ + "b5\"\nDESCRIPTION \"The second new area\"\n";
  ASSERT_TRUE(WriteFileBytes(dir_ + "cm.prefs", prefs));
  std::string out;
  ASSERT_EQ(RunProgram({"crashexport", dir_ + "cm.prefs", dir_ + "fidonet.na", "FORWARD"}, &out), 0) << out;
  std::string list = ReadFileBytes(dir_ + "fidonet.na");
  ASSERT_NE(list.find("NEW.ONE The first new area"), std::string::npos) << list;
  // Two lines added by hand that must not be taken for areas, one with a tag in small letters and
  // one behind a semicolon. NODESC, which has no description, is not counted either.
  list += "lower.case Not a tag\n;COMMENTED Not a tag either\n";
  ASSERT_TRUE(WriteFileBytes(dir_ + "fidonet.na", list));

  ImportExportFileName = dir_ + "fidonet.na";
  Type(c.keys);
  ASSERT_TRUE(ImportAreaDescriptions());
  ExpectKeysUsedUp();
  auto areas = Areas();
  EXPECT_EQ(areas["KNOWN.ONE"]["comment"], "Known area one");
  EXPECT_EQ(areas["KNOWN.TWO"]["comment"], "Described already");
  std::vector<std::string> created;
  // The map runs in the order of the names, so the created lists of the cases have to be sorted.
  for (auto& [tag, f] : areas) {
    if (tag.rfind("KNOWN.", 0) == 0) continue;
    created.push_back(tag);
    EXPECT_EQ(f["rfc"], tag);
    // There are five groups to a letter, so Z3 is number 25 * 5 + 3 = 128, the highest bit in the
    // last of the 16 bytes.
    EXPECT_EQ(f["groups"], "00000000000000000000000000000080");  // Z3
    EXPECT_EQ(f["comment"], tag == "NEW.ONE" ? "The first new area" : "The second new area");
  }
  EXPECT_EQ(created, c.created);
  EXPECT_TRUE(SomeScreenHolds(std::string("Descriptions found:    ") + c.found));
  EXPECT_TRUE(SomeScreenHolds("Of which known areas:  2"));
  EXPECT_TRUE(SomeScreenHolds("Of which were updated: 1"));
  EXPECT_TRUE(SomeScreenHolds(std::string("Newly created areas:   ") + c.made));
  EXPECT_TRUE(SomeScreenHolds("New areas were put in group Z3"));
}

// The mode menu offers always, ask, never and abort from the top. A question offers Always, Yes,
// No, Never and Abort, so one Down and Enter is Yes and two Downs are No; Esc counts as No. The
// last Enter closes the results. With Abort at the first question, KNOWN.ONE, KNOWN.TWO and
// NEW.ONE have been read, which gives 3 instead of 4.
INSTANTIATE_TEST_SUITE_P(
    Modes, AreaDescriptions,
    ::testing::Values(
        DescriptionCase{"always", {kEnter, kEnter}, {"NEW.ONE", "NEW.TWO"}, "4", "2"},
        DescriptionCase{"never", {kDown, kDown, kEnter, kEnter}, {}, "4", "0"},
        DescriptionCase{"ask_yes_then_no", {kDown, kEnter, kDown, kEnter, kDown, kDown, kEnter, kEnter}, {"NEW.ONE"}, "4",
                        "1"},
        DescriptionCase{"ask_esc_is_no", {kDown, kEnter, kEsc, kDown, kEnter, kEnter}, {"NEW.TWO"}, "4", "1"},
        DescriptionCase{"ask_always", {kDown, kEnter, kEnter, kEnter}, {"NEW.ONE", "NEW.TWO"}, "4", "2"},
        DescriptionCase{"ask_never", {kDown, kEnter, kDown, kDown, kDown, kEnter, kEnter}, {}, "4", "0"},
        DescriptionCase{"ask_abort", {kDown, kEnter, kDown, kDown, kDown, kDown, kEnter, kEnter}, {}, "3", "0"}),
    [](const ::testing::TestParamInfo<DescriptionCase>& i) { return std::string(i.param.name); });

TEST_F(AreaImport, AbortInTheModeMenuChangesNothing) {
  ASSERT_TRUE(WriteFileBytes(dir_ + "fidonet.na", "NEW.AREA A description\n"));
  ImportExportFileName = dir_ + "fidonet.na";
  // Esc and the fourth entry, Abort, have to do the same: no area, and no results window to close,
  // so no further key is needed.
  for (const std::vector<std::string>& keys : {std::vector<std::string>{kEsc}, {kDown, kDown, kDown, kEnter}}) {
    Type(keys);
    ASSERT_TRUE(ImportAreaDescriptions());
    ExpectKeysUsedUp();
  }
  EXPECT_EQ(GetAreaCount(), 0);
  EXPECT_FALSE(SomeScreenHolds("Import results"));
}

// ---- The file-name prompt ----------------------------------------------------------------------

std::vector<std::string> g_handled;
bool RecordName() {
  g_handled.push_back(ImportExportFileName);
  return true;
}

TEST_F(AreaImport, ThePromptFindsTheFileInAnyCaseAndRemembersTheNamePerPrompt) {
  ASSERT_TRUE(WriteFileBytes(dir_ + "SQUISH.CFG", "; x\n"));
  g_handled.clear();
  // The default name in another case is found; Enter takes it.
  Type({kEnter});
  EXPECT_TRUE(PromptImportExportFile(true, dir_ + "squish.cfg", RecordName, kPromptSquish));
  // A name of no file is refused and edited again; Esc leaves without running the handler.
  Type({kCtrlY, dir_ + "nothing.cfg", kEnter, kEsc, kEsc});
  EXPECT_FALSE(PromptImportExportFile(true, dir_ + "squish.cfg", RecordName, kPromptSquish));
  EXPECT_TRUE(SomeScreenHolds("File does not exist (" + dir_ + "nothing.cfg)"));
  // The same prompt offers the last name typed; an export takes a name of no file.
  Type({kEnter});
  EXPECT_TRUE(PromptImportExportFile(false, "SQUISH.CFG", RecordName, kPromptSquish));
  // Another prompt starts from its own default.
  Type({kEnter});
  EXPECT_TRUE(PromptImportExportFile(false, "AREAS.BBS", RecordName, kPromptAreasBbs));
  ExpectKeysUsedUp();
  // Three calls for four prompts. The first entry has the name as it is on disk, in capitals,
  // although the prompt was given small letters.
  EXPECT_EQ(g_handled, (std::vector<std::string>{dir_ + "SQUISH.CFG", dir_ + "nothing.cfg", "AREAS.BBS"}));
  EXPECT_TRUE(SomeScreenHolds("Filename and path of file to import (F3 to pick file)"));
  EXPECT_TRUE(SomeScreenHolds("Filename and path of file to export (F3 to pick file)"));
}

// The newsgroups file that INN's docheckgroups -u writes from a checkgroups message for the private
// innd of the tests.
TEST_F(AreaImport, NewsgroupsWrittenByDocheckgroupsImportOneAreaPerGroup) {
  testutil::InnServer inn("ng-innd");
  // The server must carry the groups before docheckgroups runs for it.
  ASSERT_TRUE(inn.Start({"fido.test", "fido.other"}, {})) << inn.Log();
  std::string out;
  ASSERT_NO_FATAL_FAILURE(
      Docheckgroups(inn, "fido.other\tThe other Fido group\nfido.test\tFido test group (Moderated)\n", out));
  const std::string file = inn.dir() + "db/newsgroups";
  const std::string written = ReadFileBytes(file);
  // INN's form: the name, TABs, the description.
  ASSERT_TRUE(std::regex_search(written, std::regex("(^|\n)fido\\.test\t+Fido test group \\(Moderated\\)\n")))
      << written << out;
  ASSERT_TRUE(std::regex_search(written, std::regex("(^|\n)fido\\.other\t+The other Fido group\n"))) << written;

  ImportExportFileName = file;
  AddToGroupSet(SysCfg.UucpBagUserGroups, 1);
  // The first Esc accepts the groups as they are and the second closes the box with the counts.
  Type({kEsc, kEsc});
  ASSERT_TRUE(ImportNewsgroups());
  ExpectKeysUsedUp();
  auto areas = Areas();
  EXPECT_EQ(areas.size(), 2u);
  for (const char* name : {"FIDO.TEST", "FIDO.OTHER"}) {
    EXPECT_EQ(areas[name]["rfc"], name);
    EXPECT_EQ(areas[name]["moderated"], "0");  // a description is no option
  }
  EXPECT_TRUE(SomeScreenHolds("Created 2 new areas and updated 0 areas."));
}

// ---- Group moves and AreaFix -------------------------------------------------------------------

// A link allowed in A1 asks AreaFix for an area of A1; after A1 moved to C3 with its users and
// areas, its request for another area of the group is granted as the first was.
TEST_F(AreaImport, AfterMovingA1ToC3AreaFixGrantsRequestsAsBefore) {
  UserRecord u;
  ASSERT_TRUE(ReadUserRecord(link10_, u));
  // AreaFix compares this password with the subject of the request, which is where the lambda
  // below puts it.
  u.Password = "Afpass";
  ASSERT_TRUE(WriteUserRecord(link10_, u));
  const uint16_t one = inst_->AddArea("TEST.ONE"), two = inst_->AddArea("TEST.TWO");
  // Sends "+AREA" to AreaFix as a netmail from the link and lets the gateway work on it. The
  // databases are opened again afterwards, since the gateway changed them from another process and
  // the checks must see its version.
  auto request = [&](const std::string& area) {
    ASSERT_FALSE(NetmailFrom("Sysop", "99:990/10", "AreaFix", "2:100/1", "Afpass", "+" + area + "\n").empty());
    ASSERT_EQ(RunToss(), 0) << out_ << Log();
    ASSERT_TRUE(inst_->Reopen(DbProgram::Editor));
  };
  auto subscribed = [&](uint16_t area) {
    AreaRecord a;
    EXPECT_TRUE(ReadAreaRecord(area, a));
    return IsUserInAreaSubscr(a.FirstSubscr, link10_);
  };
  request("TEST.ONE");
  EXPECT_TRUE(subscribed(one)) << Log();

  // Eleven steps down lead to C3. With five groups to a letter, A and B take the numbers 1 to 10,
  // so C3 is the 13 that MoveGroup returns.
  const std::vector<std::string> toC3 = {kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown,
                                         kEnter, kEnter, kEnter, kEnter};
  Type(toC3);
  ASSERT_EQ(MoveGroup(1), 13);
  ASSERT_TRUE(ReadUserRecord(link10_, u));
  // Both the link and the area it has not asked for yet must have moved; if one of them stayed in
  // A1, the next request would be refused.
  EXPECT_EQ(GroupSetToText(u.Groups, 40), "C3");
  AreaRecord a;
  ASSERT_TRUE(ReadAreaRecord(two, a));
  EXPECT_EQ(GroupSetToText(a.Groups, 40), "C3");

  request("TEST.TWO");
  EXPECT_TRUE(subscribed(two)) << Log();
  // The subscription made before the move is still there.
  EXPECT_TRUE(subscribed(one));
}

// The group docheckgroups describes for the private innd is imported; an article of it, batched by
// innd's feed for us and queued by our uuxqt adapter as Taylor's uuxqt runs it, is read by
// crvlink UUCP and reaches the FTN link subscribed to the new area as echomail crashmail tosses.
TEST_F(AreaImport, AnArticleOfAnImportedGroupIsGatedToTheFtnLink) {
  testutil::InnServer inn("ng-uucp-innd");
  // The second list names the system innd feeds; its batch is fetched under the same name,
  // crvgate, further down.
  ASSERT_TRUE(inn.Start({"fido.news"}, {"crvgate"})) << inn.Log();
  std::string out;
  ASSERT_NO_FATAL_FAILURE(Docheckgroups(inn, "fido.news\tNews for the Fido side\n", out));

  const uint16_t linkA = AddLink(linkA_);
  // The name matches the UU_MACHINE given to the adapter below, which ties the incoming batch to
  // this user.
  const uint16_t inews = inst_->AddRfcUser(UserUucp, "INEWS");
  const std::string spool = dir_ + "spool/";
  ASSERT_EQ(::mkdir(spool.c_str(), 0755), 0);
  SysCfg.SpoolDirectory = spool;
  SysCfg.SystemUucpName = "crvgate";
  SysCfg.SystemDomains[0] = "crvgate.test.invalid";
  ASSERT_TRUE(SaveSystemConfig());
  ImportExportFileName = inn.dir() + "db/newsgroups";
  AddToGroupSet(SysCfg.UucpBagUserGroups, 1);
  Type({kEsc, kEsc});
  ASSERT_TRUE(ImportNewsgroups());
  const uint16_t area = FindArea("FIDO.NEWS");
  ASSERT_NE(area, NILRecordNr);
  // The new area gets both sides: the FTN link that receives the echomail and the UUCP system the
  // article comes from.
  inst_->Subscribe(area, linkA);
  inst_->Subscribe(area, inews);
  inst_->Close();

  testutil::ScratchDir bin("ng-uucp-bin");
  // The adapter is called under the name rnews, the command a news batch asks uuxqt to run, so it
  // is reached through a link of that name.
  ASSERT_EQ(::symlink(CRV_SOURCE_DIR "/scripts/uuxqt/crvlink-uuxqt", (bin.path() + "rnews").c_str()), 0);
  const std::string article =
      "Path: inews.test.invalid!not-for-mail\nFrom: Poster <poster@inews.test.invalid>\nNewsgroups: fido.news\n"
      "Subject: Gated from innd\nMessage-ID: <ng1@inews.test.invalid>\nDate: Sat, 26 Dec 2026 12:00:00 +0000\n\n"
      "An article of the imported group.\n";
  ASSERT_TRUE(inn.Ihave("<ng1@inews.test.invalid>", article)) << inn.Log();
  // innd's feed pipes the batch into the adapter, which gets the sending system and the spool
  // directory through the environment, as the test has no uuxqt to set them.
  ASSERT_TRUE(inn.Batch("crvgate", "env UU_MACHINE=INEWS CRVLINK_SPOOL=" + spool + " " + bin.path() + "rnews", &out))
      << out << inn.Log();
  ASSERT_EQ(RunCrvlink({"UUCP"}), 0) << out_ << Log();

  std::vector<std::string> paths;
  const std::vector<testutil::ParsedPkt> packets = testutil::PacketsFor(dir_ + "outbound/", linkA_, &paths);
  ASSERT_EQ(packets.size(), 1u) << Log();
  ASSERT_EQ(packets[0].msgs.size(), 1u);
  EXPECT_EQ(packets[0].msgs[0].subject, "Gated from innd");
  // The position 0 ties the search to the start of the text: the AREA line has to come first, or
  // the message would be taken for a netmail.
  EXPECT_EQ(packets[0].msgs[0].text.rfind("AREA:FIDO.NEWS\r", 0), 0u) << packets[0].msgs[0].text;
  testutil::ScratchDir cmArea("ng-uucp-cmarea");
  testutil::CrashmailPeer cm("ng-uucp-cm", "2:200/1.0",
                             "AREA \"FIDO.NEWS\" 2:200/1.0 MSG \"" + cmArea.path() + "\"\nEXPORT 2:100/1.0\n");
  ASSERT_TRUE(cm.Toss(paths)) << cm.Log();
  EXPECT_TRUE(cm.Bad().empty()) << cm.Log();
  const std::vector<testutil::StoredNetmail> echo = testutil::ReadMsgDirectory(cmArea.path());
  ASSERT_EQ(echo.size(), 1u) << cm.Log();
  EXPECT_EQ(echo[0].subject, "Gated from innd");
  EXPECT_NE(echo[0].text.find("An article of the imported group."), std::string::npos) << echo[0].text;
}

// A pass-through path of digits is a base number in AREAS.BBS only when it fits a byte.
TEST_F(AreaImport, APassThroughPathIsABaseNumberOnlyUpTo255) {
  // 255 is the last value that fits a byte and 256 the first that does not; 1000 has one digit
  // more, and 12a begins like a number without being one.
  for (const char* path : {"0", "255", "256", "1000", "12a"}) {
    AreaRecord a = testutil::EchoArea(std::string("PASS.") + path, path);
    a.MsgBaseType = BasePassThrough;
    inst_->AddArea(a);
  }
  std::string warnings;
  const std::string text = AreasBbsText(warnings);
  // Falling back to P is no error, so it gives no warning.
  EXPECT_EQ(warnings, "");
  for (const auto& [path, column] : std::vector<std::pair<std::string, std::string>>{
           {"0", "0"}, {"255", "255"}, {"256", "P"}, {"1000", "P"}, {"12a", "P"}})
    EXPECT_NE(text.find("\r\n" + PadRight(32, column) + PadRight(30, "PASS." + path) + " \r\n"), std::string::npos)
        << path << "\n" << text;
}

// From the menu the exports ask for the name and report in boxes.
TEST_F(AreaImport, ExportsFromTheMenuAskForTheNameAndReportInBoxes) {
  inst_->AddArea("MENU.ECHO");
  // Ctrl-Y removes the default name, so that the typed path replaces it.
  Type({kCtrlY, dir_ + "menu.cfg", kEnter});
  // An empty argument makes the command ask for the name. A name given on the command line would
  // be used directly.
  EXPECT_TRUE(ExportSquishCommand(""));
  EXPECT_TRUE(ExportInteractive);
  EXPECT_NE(ReadFileBytes(dir_ + "menu.cfg").find("\r\nEchoArea  MENU.ECHO "), std::string::npos);
  Type({kCtrlY, dir_ + "menu.bbs", kEnter});
  EXPECT_TRUE(ExportAreasCommand(""));
  EXPECT_NE(ReadFileBytes(dir_ + "menu.bbs").find(" MENU.ECHO "), std::string::npos);
  // A name in a missing directory: the box says why and waits for Esc.
  Type({kCtrlY, dir_ + "no/such.cfg", kEnter, kEsc});
  EXPECT_FALSE(ExportSquishCommand(""));
  ExpectKeysUsedUp();
  EXPECT_TRUE(SomeScreenHolds("Cannot open file " + dir_ + "no/such.cfg:"));  // the reason may wrap
  EXPECT_TRUE(SomeScreenHolds("No such file"));
  EXPECT_TRUE(SomeScreenHolds("Filename and path of file to export (F3 to pick file)"));
}

}  // namespace
}  // namespace crv

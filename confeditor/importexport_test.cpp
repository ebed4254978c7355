// The area list in and out: the exports by the real crvconf on an installation made by our own
// routines, read back by an independent reader and compared with what crashexport writes for the
// same areas; the imports on the headless console, then used by the real crvlink.
#include "confeditor/importexport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "confeditor/areaform.h"
#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/ftnaddress.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "tests/installation.h"
#include "tests/msgbase_testutil.h"

namespace crv {
namespace {

using testutil::ReadFileBytes;
using testutil::RunProgram;
using testutil::WriteFileBytes;

FtnAddress A(const std::string& text) {
  FtnAddress a;
  TextToFtnAddress(text, a);
  return a;
}

// The rows build on one another the way a line of links does: after net 990, node 10, the next
// link needs just "20.1", and the one after it, in net 991, needs "991/5". The first row starts
// from 0:0/0, whose zone differs from 99, so the address comes out whole. A point of the same node
// shrinks to ".3", and a repeated address to an empty text.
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

// A limit or day count of 0 leaves its word out: the Msg row with limit 100 and 0 days ends after
// "-m100 ", and the Jam row with limit 0 has just "-d30 ".
TEST(AreaListWords, BaseFieldsAndPadding) {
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
  for (const Case& c : cases) {
    // The path is passed with trailing blanks to show that they are dropped before the padding.
    // "/bases/x" has 8 characters, so 22 blanks follow it up to the width of 30, then the
    // separating blank and the base words.
    const std::string field = BuildSquishBaseField("TAG", "/bases/x   ", c.type, c.limit, c.days);
    // A pass-through area ignores the path it was given and shows SysCfg.DefaultNewPath instead,
    // which is why the test sets that first.
    const std::string path = c.type == BasePassThrough ? "/var/spool/ftn/new/" : "/bases/x";
    EXPECT_EQ(field, "TAG " + PadRight(30, path) + " " + c.tail);
  }
  EXPECT_EQ(PadRightKeep(5, "ab"), "ab   ");
  EXPECT_EQ(PadRightKeep(2, "abcdef"), "abcdef");
  // The blank after the word counts towards the limit: 250 + 5 + 1 is 256 and is refused, while
  // 250 + 4 + 1 is exactly 255 and fits. The second call also relies on the refused one having
  // left the line at 250 characters.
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
    // Taken before anything below changes SysCfg, so that TearDown can give later tests the
    // settings they would have had.
    saved_ = SysCfg;
    inst_ = std::make_unique<testutil::Installation>("arealists");
    ASSERT_TRUE(inst_->ok());
    dir_ = inst_->dir();
    SysCfg.Aka[0] = A("99:990/1");
    SysCfg.Aka[1] = A("99:990/2");
    SysCfg.Aka[2] = A("99:990/1.7");
    SysCfg.Origin1 = "Our Test BBS";
    SysCfg.SysopName = "Sam Sysop";
    SysCfg.NetmailType = BaseMsg;
    SysCfg.NetmailPath = "/ftn/netmail/";
    SysCfg.BadmailType = BaseJam;
    SysCfg.BadmailPath = "/ftn/bad";
    // With type 0 there is no duplicates area to export: the Squish test expects a net line and a
    // bad line but none for duplicates.
    SysCfg.DupemailType = 0;
    SysCfg.DefaultNumber = 250;
    SysCfg.DefaultDays = 10;
    SysCfg.DefaultNewPath = "/ftn/new/";
    // crvconf runs as a separate process and cannot see this SysCfg, so the settings have to be on
    // disk before it starts.
    ASSERT_TRUE(SaveSystemConfig());

    const uint16_t l10 = inst_->AddFtnUser("99:990/10");
    const uint16_t l20p = inst_->AddFtnUser("99:990/20.1");
    const uint16_t l991 = inst_->AddFtnUser("99:991/5");
    const uint16_t l20 = inst_->AddFtnUser("99:990/20");
    // These two users subscribe to TEST.SQUISH next to three FTN links. The expected lines name
    // the FTN links alone, so a BBS or UUCP subscriber showing up in an export fails the tests.
    const uint16_t bbs = inst_->AddRfcUser(UserBbs, "BBS");
    const uint16_t uucp = inst_->AddRfcUser(UserUucp, "uuhost");

    AreaRecord sq = testutil::EchoArea("TEST.SQUISH", "/ftn/sq/test");
    sq.MsgBaseType = BaseSquish;
    sq.Max_Msg = 250;
    sq.Keep_Days = 10;
    // AKA numbers count from 1, so 2 is SysCfg.Aka[1]. As an addition to the area's own AKA it
    // must come out as the "-+" word of the Squish line.
    AddToAkaSet(sq.SeenByAkas, 2);
    const uint16_t s = inst_->AddArea(sq);
    for (uint16_t u : {l10, l20p, l991, bbs, uucp}) inst_->Subscribe(s, u);

    AreaRecord jam = testutil::EchoArea("TEST.JAM", "/ftn/jam/test");
    jam.Keep_Days = 30;
    // Here AKA 2 is both the origin and the whole SEEN-BY set, so the export has to give it as the
    // area's own address and list no extra one. TEST.SQUISH covers the opposite case.
    jam.OriginAka = 2;
    SetSingleAkaSet(jam.SeenByAkas, 2);
    inst_->Subscribe(inst_->AddArea(jam), l10);

    AreaRecord msg = testutil::EchoArea("TEST.MSG", "/ftn/msg/test/");
    msg.MsgBaseType = BaseMsg;
    msg.Max_Msg = 100;
    const uint16_t m = inst_->AddArea(msg);
    // The node comes before its point, which makes the second link shrink to ".1" in AREAS.BBS.
    for (uint16_t u : {l20, l20p}) inst_->Subscribe(m, u);

    // The tag has 35 characters, more than the 30 of its column, and must not be cut. The path
    // "12" is a base number: AREAS.BBS keeps it, while the Squish export writes DefaultNewPath in
    // its place.
    AreaRecord pass = testutil::EchoArea("A.PASS.THROUGH.AREA.WITH.A.LONG.TAG", "12");
    pass.MsgBaseType = BasePassThrough;
    const uint16_t p = inst_->AddArea(pass);
    for (uint16_t u : {l10, l991}) inst_->Subscribe(p, u);

    // A pass-through area without a base number, which AREAS.BBS marks with "P" where the number
    // would stand.
    AreaRecord pass2 = testutil::EchoArea("TEST.PASS", "");
    pass2.MsgBaseType = BasePassThrough;
    inst_->Subscribe(inst_->AddArea(pass2), l991);

    AreaRecord local = testutil::EchoArea("LOCAL.NOTES", "/ftn/local/notes");
    local.AreaType = AreaLocal;
    local.MsgBaseType = BaseSquish;
    inst_->AddArea(local);

    // Neither this deleted area nor the one below, which has a newsgroup name but no FTN tag, may
    // appear in an export. The full listings expected by the tests would show them.
    AreaRecord gone = testutil::EchoArea("DELETED.AREA", "/ftn/gone");
    gone.Deleted = 1;
    inst_->AddArea(gone);
    AreaRecord rfcOnly = testutil::EchoArea("", "/ftn/rfc", "alt.only.rfc");
    inst_->AddArea(rfcOnly);
    inst_->Close();
  }
  void TearDown() override {
    inst_.reset();
    SysCfg = saved_;
  }
  // Runs in the installation's directory, so a relative name such as out.cfg ends up there.
  // Returns the exit status; Out receives what the program printed.
  int Crvconf(const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> argv{std::string(CRV_BINARY_DIR) + "/bin/crvconf"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, out, dir_);
  }
  // The file with its date line made constant.
  std::string Normalized(const std::string& path) {
    std::string t = ReadFileBytes(path);
    std::smatch m;
    // The pattern takes in the line ends on both sides, so the replacement has to put them back. A
    // text without a date line in this exact form, two blanks before the time included, is
    // returned unchanged and then differs from the golden file.
    if (std::regex_search(t, m, std::regex("\r\n; \\d\\d \\w\\w\\w \\d\\d  \\d\\d:\\d\\d:\\d\\d\r\n")))
      t.replace(static_cast<size_t>(m.position(0)), static_cast<size_t>(m.length(0)), "\r\n; DATE\r\n");
    return t;
  }
  void ExpectGolden(const std::string& name, const std::string& text) {
    const std::string path = std::string(CRV_SOURCE_DIR) + "/tests/golden/exports/" + name;
    // With CRV_UPDATE_GOLDEN set the golden file is rewritten and nothing is compared, so such a
    // run says nothing about whether the text is right.
    if (std::getenv("CRV_UPDATE_GOLDEN") != nullptr) {
      WriteFileBytes(path, text);
      return;
    }
    EXPECT_EQ(text, ReadFileBytes(path)) << name;
  }
  // The script prints one line per entry with its fields separated by "|" and relative addresses
  // made full again. The tests therefore check what the file means, apart from its spacing.
  std::string Reader(const std::string& mode, const std::string& file) {
    std::string out;
    EXPECT_EQ(RunProgram({"python3", CRV_SOURCE_DIR "/tests/read_area_lists.py", mode, file}, &out), 0) << out;
    return out;
  }

  std::unique_ptr<testutil::Installation> inst_;
  SystemConfig saved_;
  // Ends in a slash; file names are appended to it directly.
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

  // The 250 and 10 of the net and bad lines come from DefaultNumber and DefaultDays. The echo
  // areas show their own values, so TEST.JAM reads 0 and 30.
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
  EXPECT_EQ(text.substr(0, text.find("\r\n") + 2), "Our Test BBS ! Sam Sysop\r\n");
  // The base mark takes one character, the path 30 and a blank follows, so the tag starts after 32
  // characters. The lines below keep that column with "12" and 30 blanks, and with "P" and 31
  // blanks. The Msg area has no mark, so its tag starts one character earlier.
  EXPECT_NE(text.find("\r\n$" + PadRight(30, "/ftn/sq/test") + " " + PadRight(30, "TEST.SQUISH") +
                      " 99:990/10 20.1 991/5 \r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\r\n12" + std::string(30, ' ') + "A.PASS.THROUGH.AREA.WITH.A.LONG.TAG 99:990/10 991/5 \r\n"),
            std::string::npos);
  EXPECT_NE(text.find("\r\nP" + std::string(31, ' ') + PadRight(30, "TEST.PASS") + " 99:991/5 \r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n" + PadRight(30, "/ftn/msg/test/") + " " + PadRight(30, "TEST.MSG") + " 99:990/20 .1 \r\n"),
            std::string::npos);
  ExpectGolden("areas.bbs", Normalized(dir_ + "AREAS.BBS"));

  const std::string d = dir_;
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
  // The preferences repeat the areas, AKAs and links of SetUp by hand. A change to an area there
  // needs the same change here, or the two exports stop matching.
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
  // "|passthrough|12|" is 16 characters long, the count given to replace. Cutting at LOCAL.NOTES
  // above works because SetUp adds that area after the other exported ones.
  expected.replace(expected.find("|passthrough|12|"), 16, "|passthrough||");
  EXPECT_EQ(theirs, expected);
}

TEST_F(AreaListExport, AFailedExportSaysWhyEndsWith1AndKeepsTheOldFile) {
  std::string out;
  for (const char* cmd : {"EXPORT_SQUISH", "EXPORT_AREAS"}) {
    SCOPED_TRACE(cmd);
    EXPECT_EQ(Crvconf({cmd, "no/such/dir/out.cfg"}, &out), 1) << out;
    EXPECT_NE(out.find("# Cannot open file no/such/dir/out.cfg: No such file or directory"), std::string::npos) << out;

    // A file size limit lets the temporary file fail on its first block: the old file stays.
    ASSERT_TRUE(WriteFileBytes(dir_ + "old.cfg", "old contents\r\n"));
    // A write past the limit raises SIGXFSZ, which would kill the program. Ignored in the shell,
    // the signal stays ignored across exec, so the write fails with "File too large" and crvconf
    // can report it. The export has to be longer than one block for this to happen.
    const std::string sh = "trap '' XFSZ; ulimit -f 1; exec " + std::string(CRV_BINARY_DIR) + "/bin/crvconf " + cmd +
                           " old.cfg";
    EXPECT_EQ(RunProgram({"sh", "-c", sh}, &out, dir_), 1) << out;
    EXPECT_NE(out.find("# Cannot open file old.cfg: File too large"), std::string::npos) << out;
    EXPECT_EQ(ReadFileBytes(dir_ + "old.cfg"), "old contents\r\n");
    // The failed export must also clean up after itself: no temporary file may stay behind in the
    // directory.
    for (const std::string& name : testutil::FileNamesIn(dir_)) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace crv

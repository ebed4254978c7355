/*
 * Drives the import routines with a prepared current message and then reads back what reached the
 * disk. Each test fills the global Msg through MakeMessage or MsgsNew, points an area record or
 * SysCfg at a base below the installation directory, calls one import routine and checks the
 * stored headers, the log and sometimes Msg itself. The *.MSG results are read with ReadMsgDir,
 * while JAM and Squish bases are counted through their own readers. Configuration, open bases and
 * lock retries are process-wide, so the fixture sets them before a test and puts them back
 * afterwards. The last two tests hold a foreign lock on a base to see that an import leaves it
 * unchanged.
 */
#include "ftn/msgimport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "delivery/routetdb.h"
#include "delivery/rundriver.h"
#include "foundation/databases.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "ftn/dotmsg.h"
#include "ftn/jam.h"
#include "ftn/squish.h"
#include "tests/installation.h"
#include "tests/msgbase_testutil.h"
#include "tests/msgstore_fixture.h"

namespace crv {
namespace {

using testutil::Installation;
using testutil::ListText;
using testutil::ReadFileBytes;

// SysCfg, Msg and the base writers are globals shared by the tests of this process. SetUp
// therefore brings them to a known state, and TearDown must undo whatever a test changed, even
// when an assertion ended that test early.
class MsgImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied before anything below alters the configuration, so that TearDown can restore it as a
    // whole.
    saved_ = SysCfg;
    inst_ = std::make_unique<Installation>("msgimport");
    ASSERT_TRUE(inst_->ok());
    // Areas name their AKA by a number counted from one: OriginAka 1 means 2:100/1 in slot 0, and
    // OriginAka 2 means 2:100/2 in slot 1.
    SysCfg.Aka[0] = FtnAddress{2, 100, 1, 0, ""};
    SysCfg.Aka[1] = FtnAddress{2, 100, 2, 0, ""};
    SysCfg.Debug = 0;
    SysCfg.LogSwitches.fill(0);
    SysCfg.MessageSizeJam = 0;
    SysCfg.MessageSizeMsg = 0;
    SysCfg.MessageSizeSquish = 0;
    Jam_Init();
    Squish_Init();
    ResetMsgNumberCache();
    EditorRescanNeeded = false;
    Msgs_Init();
    MsgsReset(false);
  }
  void TearDown() override {
    // The bases are closed while the installation still exists, because inst_.reset() further down
    // destroys it.
    JamCloseBase();
    SquishCloseBase();
    // The lock tests lower these counts to as little as 1. Setting them here keeps the shortened
    // wait from reaching a later test.
    JamSetLockRetries(50);
    SquishSetLockRetries(15);
    FreeMsgNumberCache();
    MsgsReset(false);
    inst_.reset();
    SysCfg = saved_;
    EditorRescanNeeded = false;
  }

  // The returned path ends in a slash because callers append file names to it directly. The result
  // of mkdir is not looked at, so a directory that already exists is simply reused, but its parent
  // has to be there.
  std::string Dir(const std::string& name) {
    std::string d = inst_->dir() + name + "/";
    ::mkdir(d.c_str(), 0755);
    return d;
  }

  // MsgsNew comes first so that lines of the previous message do not run into this one; several
  // tests call this repeatedly. The sender 2:999/9 is none of the AKAs from SetUp, and ToUser_F
  // differs from OrigToUser_F, so a check can tell which of them was stored.
  static void MakeMessage(uint8_t ready) {
    MsgsNew();
    Msg.Ready_F = ready;
    Msg.FromUser_F = "Joe Poster";
    Msg.ToUser_F = "Someone";
    Msg.OrigToUser_F = "All";
    Msg.Subj_F = "Subject";
    Msg.Date_F = "01 Jan 26  12:00:00";
    Msg.FromAddr_F = FtnAddress{2, 999, 9, 0, ""};
    MsgsAddLine(LineFtnHeader, "\x01MSGID: 2:999/9 12345678");
    MsgsAddLine(LineBody, "Hello there");
    MsgsAddLine(LineFtnFooter, " * Origin: Somewhere (2:999/9)");
  }

  // The *.MSG files of a directory: their headers and texts in number order.
  static std::vector<std::pair<FidoMsgHeaderRecord, std::string>> ReadMsgDir(const std::string& dir) {
    std::vector<std::pair<FidoMsgHeaderRecord, std::string>> out;
    std::vector<FidoMsgEntry> files;
    // A directory that cannot be listed gives the same empty result as one without messages.
    if (!ListFidoMsgFiles(dir, files)) return out;
    for (const FidoMsgEntry& f : files) {
      FidoMsgHeaderRecord h;
      std::string text;
      // Unreadable files are left out, so a test that asserts the number of messages also notices
      // a damaged one.
      if (ReadFidoMsgFile(dir + f.Name, h, text)) out.emplace_back(h, text);
    }
    return out;
  }

  // Closes whatever JAM base an import left open, opens this one afresh and counts the entries by
  // walking the index. A base that cannot be opened also counts as 0, so callers look for a
  // positive number.
  static uint32_t JamMessageCount(const std::string& base) {
    JamCloseBase();
    if (!JamOpenBase(false, "X", base)) return 0;
    uint32_t n = 0;
    for (bool more = JamFirstIndexEntry(); more; more = JamNextIndexEntry()) ++n;
    JamCloseBase();
    return n;
  }

  // Gives a complete *.MSG echomail area whose directory already exists. Tests for other base
  // types overwrite MsgBaseType, and for JAM and Squish the path too, because those take a base
  // name instead of a directory. The record is not in the area database until a test adds it.
  AreaRecord MsgArea(const std::string& name, uint8_t originAka) {
    AreaRecord a;
    a.AreaType = AreaEcho;
    a.AreaName_F = name;
    a.OriginAka = originAka;
    a.MsgBaseType = BaseMsg;
    a.MsgBasePath = Dir(LoCaseStr(name));
    return a;
  }

  SystemConfig saved_;
  std::unique_ptr<Installation> inst_;
};

// The marker in the domain is what makes the import replace the sender. With it 2:999/9 is stored
// as 2:100/2, the AKA numbered 2 by the area; with an empty domain 2:999/9 stays.
TEST_F(MsgImportTest, GatewayMadeEchomailTakesTheAreaAkaInTheStoredCopyOnly) {
  struct Case {
    std::string domain;
    uint16_t storedNode;
    bool logged;
  } cases[] = {
      {std::string(kNoDomainMarker), 2, true},  // the area's origin AKA 2:100/2
      {"", 9, false},                           // a real sender keeps its own address
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.storedNode);
    AreaRecord area = MsgArea(c.logged ? "GW.AREA" : "OTHER.AREA", 2);
    // The log keeps growing over both cases. Searching from this offset stops the line logged by
    // the first case from being found in the second.
    const size_t logStart = inst_->LogText().size();
    MakeMessage(ReadyF_Echomail);
    Msg.FromAddr_F.domain = c.domain;
    // Two attribute bits are set so that the stored value 0 proves they were dropped and not
    // merely absent.
    Msg.Attr_F = 0x0101;
    ImportEchomail(area, "00000001");

    auto stored = ReadMsgDir(area.MsgBasePath);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].first.OrigNode, c.storedNode);
    EXPECT_EQ(stored[0].first.OrigNet, c.logged ? 100 : 999);
    EXPECT_EQ(stored[0].first.ToName, "All");  // the echomail to-name
    EXPECT_EQ(stored[0].first.Attr, 0);
    // The current message keeps its own sender for the other destinations.
    EXPECT_EQ(Msg.FromAddr_F.node, 9);
    EXPECT_EQ(Msg.FromAddr_F.domain, c.domain);
    EXPECT_EQ(inst_->LogText().find("Set From AKA to 2:100/2", logStart) != std::string::npos, c.logged);
  }
}

// The area keeps an existing directory as its path, so the empty listing comes from the base type
// and not from a missing place to write.
TEST_F(MsgImportTest, PassThroughAreaStoresNothing) {
  AreaRecord area = MsgArea("PASS.AREA", 1);
  area.MsgBaseType = BasePassThrough;
  MakeMessage(ReadyF_Echomail);
  ImportEchomail(area, "00000001");
  EXPECT_TRUE(ReadMsgDir(area.MsgBasePath).empty());
  EXPECT_EQ(inst_->LogText().find("Importing echomail message"), std::string::npos);
}

TEST_F(MsgImportTest, PrimaryNetmailRescanFlagOnlyForMsgBases) {
  struct Case {
    uint8_t type;
    bool rescan;
    std::string probe;  // a file the store must have made
  } cases[] = {
      {BaseMsg, true, "netmail/1.msg"},
      {BaseJam, false, "netmail.jhr"},
      {BaseSquish, false, "netmail.sqd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    // The flag and the IMPORTED.CL file would survive from the previous round, so both are cleared
    // and each base type has to produce its own result.
    EditorRescanNeeded = false;
    ::unlink((inst_->dir() + "IMPORTED.CL").c_str());
    SysCfg.NetmailType = c.type;
    // For *.MSG the path is a directory with a closing slash. For JAM and Squish it is a base name
    // to which the writers add extensions, so "netmail" becomes netmail.jhr or netmail.sqd.
    SysCfg.NetmailPath = c.type == BaseMsg ? Dir("netmail") : inst_->dir() + "netmail";
    SysCfg.LogSwitches[10] = 1;  // "Importing of netmail"
    MakeMessage(ReadyF_Netmail);
    ImportPrimaryNetmail("Sysop", FtnAddress{2, 100, 1, 0, ""});
    JamCloseBase();
    SquishCloseBase();
    EXPECT_EQ(EditorRescanNeeded, c.rescan);
    EXPECT_TRUE(testutil::FileExistsAt(inst_->dir() + c.probe));
    EXPECT_TRUE(testutil::FileExistsAt(inst_->dir() + "IMPORTED.CL"));
    // Unlike the echomail sender, the addressee is changed in the current message itself:
    // "Someone" from MakeMessage has become "Sysop".
    EXPECT_EQ(Msg.ToUser_F, "Sysop");
  }
  EXPECT_NE(inst_->LogText().find("Importing (primary) netmail for \"Sysop\" at 2:100/1"), std::string::npos);
}

// The area kludge comes before the reason, both stand ahead of the MSGID, an empty value yields no
// kludge, and trailing blanks of the area name are cut. The literals are split after \x01 because
// a hex escape swallows every hex digit that follows, and the C of CRV is one.
TEST_F(MsgImportTest, BadKludgesStandAreaFirst) {
  struct Case {
    std::string reason, area, kludges;
  } cases[] = {
      {"Unknown area", "FOO.BAR   ", "\x01" "CRVBAD_AREA: FOO.BAR\r\x01" "CRVBAD_REASON: Unknown area\r"},
      {"", "FOO.BAR", "\x01" "CRVBAD_AREA: FOO.BAR\r"},
      {"Too old", "", "\x01" "CRVBAD_REASON: Too old\r"},
  };
  SysCfg.BadmailType = BaseMsg;
  SysCfg.BadmailPath = Dir("bad");
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason + "/" + c.area);
    MakeMessage(ReadyF_Bad);
    Msg.BadReason = c.reason;
    Msg.Area_F = c.area;
    ImportToBad();
    EXPECT_EQ(ListText(Msg.HeaderTop_F), c.kludges + "\x01MSGID: 2:999/9 12345678\r");
    auto stored = ReadMsgDir(SysCfg.BadmailPath);
    // The cases share one directory, so each adds one file to those before. ReadMsgDir returns
    // number order, which makes back() the message just stored.
    ASSERT_EQ(stored.size(), ++n);
    EXPECT_EQ(stored.back().second.find(c.kludges), 0u) << stored.back().second;
  }
  EXPECT_NE(inst_->LogText().find("Writing message to BAD: Unknown area"), std::string::npos);
}

// Debug is 0 here, so the line has to appear without any debug level being raised.
TEST_F(MsgImportTest, RefusedMailWithoutBadAreaIsLoggedAtLevelOne) {
  SysCfg.BadmailType = BasePassThrough;
  SysCfg.Debug = 0;
  MakeMessage(ReadyF_Bad);
  ImportToBad();
  EXPECT_NE(inst_->LogText().find("! No BAD area defined"), std::string::npos) << inst_->LogText();
}

// No destination is added to the message, and the stored to-name is then "?" instead of either
// name set by MakeMessage.
TEST_F(MsgImportTest, DupeGetsItsKludgeAndTheFirstDestination) {
  SysCfg.DupemailType = BaseMsg;
  SysCfg.DupemailPath = Dir("dupe");
  MakeMessage(ReadyF_Dupe);
  Msg.Area_F = "SOME.ECHO ";
  ImportToDupe();
  EXPECT_EQ(ListText(Msg.HeaderTop_F).find("\x01" "CRVDUPE:SOME.ECHO\r"), 0u);
  auto stored = ReadMsgDir(SysCfg.DupemailPath);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].first.ToName, "?");

  // No DUPE base: nothing, silently.
  SysCfg.DupemailType = BasePassThrough;
  MakeMessage(ReadyF_Dupe);
  ImportToDupe();
  // The directory still holds the file from the first half, so a count of 1 means that the second
  // call added nothing.
  EXPECT_EQ(ReadMsgDir(SysCfg.DupemailPath).size(), 1u);
}

TEST_F(MsgImportTest, AreaNetmailAddressedToTheFirstDestination) {
  AreaRecord area = MsgArea("NET.AREA", 1);
  area.AreaType = AreaNetmail;
  // The routine takes a record number and not a record, so the area has to be in the database
  // first.
  uint16_t nr = inst_->AddArea(area);
  MakeMessage(ReadyF_Netmail);
  auto* d = new DestRecord;
  d->Kind = destNetArea;
  d->Name = "Area Reader";
  d->FtnAddress = FtnAddress{2, 100, 1, 0, ""};
  Msg.FirstDest = d;
  ImportAreaNetmail(nr);
  auto stored = ReadMsgDir(area.MsgBasePath);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].first.ToName, "Area Reader");
  EXPECT_EQ(stored[0].first.DestNode, 1);
}

// Three imports are spread over two areas: mail from e-mail goes to the e-mail area, other mail to
// the plain area, and the third message to the e-mail area because no plain one is set. That makes
// two messages in one and one in the other.
TEST_F(MsgImportTest, BbsImportPrefersTheEmailAreaForMailFromEmail) {
  AreaRecord plain = MsgArea("BBS.PLAIN", 1);
  AreaRecord mail = MsgArea("BBS.MAIL", 1);
  uint16_t plainNr = inst_->AddArea(plain);
  uint16_t mailNr = inst_->AddArea(mail);
  // These two numbers are not part of SysCfg, so TearDown would not bring them back; the test
  // saves and restores them itself.
  const uint16_t savedArea = BbsAreaRecNr, savedMail = BbsEmailAreaRecNr;
  BbsAreaRecNr = plainNr;
  BbsEmailAreaRecNr = mailNr;
  MakeMessage(ReadyF_Netmail);
  Msg.FromEmail = true;
  Msg.Attr_F = 0x0101;
  ImportToBbsArea(nullptr);
  MakeMessage(ReadyF_Netmail);
  Msg.FromEmail = false;
  ImportToBbsArea(nullptr);
  BbsAreaRecNr = NILRecordNr;
  MakeMessage(ReadyF_Netmail);
  ImportToBbsArea(nullptr);  // falls back to the e-mail area
  BbsAreaRecNr = savedArea;
  BbsEmailAreaRecNr = savedMail;

  auto inMail = ReadMsgDir(mail.MsgBasePath);
  ASSERT_EQ(inMail.size(), 2u);
  EXPECT_EQ(inMail[0].first.Attr & 0x0100, 0);  // Local cleared
  EXPECT_EQ(ReadMsgDir(plain.MsgBasePath).size(), 1u);
}

// Compares everything from the trigger section to the end of the dump exactly. The lines above it
// contain the creation time, so there only the fixed pieces are looked for.
TEST_F(MsgImportTest, RfcBadDumpListsTriggerDestinationsHeadersAndText) {
  SysCfg.RfcBadPath = Dir("rfcbad");
  MsgsNew();
  MsgsAddLine(LineRfcHeader, "From: a@b.example");
  MsgsAddLine(LineRfcHeader, "Subject: test");
  // Added without a line end, so it runs together with the next piece and the dump shows "joined
  // line" as one line.
  MsgsAddText(LineBody, "joined ");
  MsgsAddLine(LineBody, "line");
  MsgsAddLine(LineBody, "second");
  // Appends at the end of the chain, so destinations are dumped in the order of the calls. Walking
  // a pointer to the link handles the empty chain like any other.
  auto add = [](uint8_t kind, const std::string& name, FtnAddress a, const std::string& rfc, uint8_t rk,
                uint16_t area) {
    auto* d = new DestRecord;
    d->Kind = kind;
    d->Name = name;
    d->FtnAddress = a;
    d->RfcAddress = rfc;
    d->RecipientKind = rk;
    d->AreaRecNr = area;
    DestRecord** p = &Msg.FirstDest;
    while (*p) p = &(*p)->Next;
    *p = d;
    return d;
  };
  uint16_t areaNr = inst_->AddArea("DUMP.AREA");
  // The recipient kinds 1, 2 and 3 used in these three calls come out as To, Cc and Bcc.
  add(destRFC, "", FtnAddress{}, "x@y.example", 1, 0);
  DestRecord* second = add(destFTN, "Fido User", FtnAddress{2, 100, 5, 0, ""}, "u@h.example", 2, 0);
  add(destEchoArea, "", FtnAddress{}, "", 3, areaNr);

  // The second destination is the trigger, so its block is expected twice: alone in the trigger
  // section and again in the full list.
  ASSERT_TRUE(WriteRfcBadDump("Bad header", second));
  std::string name = SysCfg.RfcBadPath + "00000001.TXT";
  std::string text = ReadFileBytes(name);
  const std::string block2 = "Destination: FTN\n  Cc  : \"Fido User\" at 2:100/5 (u@h.example)\n";
  std::string expectedTail =
      "---- following destinations trigged this dump ----\n" + block2 +
      "---- end of destination info ----\n\n"
      "---- following were the destinations ----\n"
      "Destination: RFC\n  To  : x@y.example\n\n" +
      block2 +
      "\nDestination: EchoArea\n  Bcc : \n  Area: " + std::to_string(areaNr) +
      " / DUMP.AREA\n"
      "---- end of destinations list ----\n\n"
      "---- message headers follow ----\nFrom: a@b.example\nSubject: test\n"
      "---- end of message headers ----\n\n"
      "---- message text follows ----\njoined line\nsecond\n---- end of message text ----\n";
  EXPECT_EQ(text.find("RFC bad file\n\nCreated: "), 0u) << text;
  EXPECT_NE(text.find("\nReason: Bad header\n\n"), std::string::npos);
  // Stops the test before the subtraction below, which would wrap around if the dump were shorter
  // than the expected tail.
  ASSERT_GE(text.size(), expectedTail.size());
  EXPECT_EQ(text.substr(text.size() - expectedTail.size()), expectedTail) << text;

  // A trigger that is not in the chain is reported and left out.
  DestRecord stray;
  // The destination is on the stack and not linked into Msg. The dump is still written, under the
  // next number, but without the trigger section.
  ASSERT_TRUE(WriteRfcBadDump("Other", &stray));
  std::string text2 = ReadFileBytes(SysCfg.RfcBadPath + "00000002.TXT");
  EXPECT_EQ(text2.find("trigged"), std::string::npos);
  EXPECT_NE(inst_->LogText().find("* Invalid BadDestPtr: $"), std::string::npos);
  MsgsReset(false);
}

// The dump does not create its directory; a path that is not there makes it return false.
TEST_F(MsgImportTest, RfcBadDumpIntoMissingDirectoryFails) {
  SysCfg.RfcBadPath = inst_->dir() + "no/such/dir/";
  MsgsNew();
  EXPECT_FALSE(WriteRfcBadDump("x", nullptr));
}

using testutil::ForeignLock;

TEST_F(MsgImportTest, LockedJamBaseIsWaitedForAndNeverWrittenWithoutTheLock) {
  AreaRecord area = MsgArea("JAM.AREA", 1);
  area.MsgBaseType = BaseJam;
  area.MsgBasePath = inst_->dir() + "jamarea";
  MakeMessage(ReadyF_Echomail);
  ImportEchomail(area, "00000001");
  ASSERT_EQ(JamMessageCount(area.MsgBasePath), 1u);
  const std::string jhr = area.MsgBasePath + ".jhr";
  // The header file is kept byte for byte, so even a small change made without the lock would show
  // up.
  const std::string before = ReadFileBytes(jhr);

  // Held throughout: the import gives up and the base is untouched.
  {
    // A single retry keeps the wait short, as this lock is not released before the import gives
    // up.
    JamSetLockRetries(1);
    ForeignLock lock(jhr);
    ASSERT_TRUE(lock.locked());
    MakeMessage(ReadyF_Echomail);
    ImportEchomail(area, "00000002");
    EXPECT_EQ(ReadFileBytes(jhr), before);
    EXPECT_NE(inst_->LogText().find("[JAM] Timeout on file lock request for " + area.MsgBasePath),
              std::string::npos)
        << inst_->LogText();
  }
  EXPECT_EQ(JamMessageCount(area.MsgBasePath), 1u);

  // Released while the import waits: the message is stored.
  {
    // The lock goes away after 1.2 seconds, so early attempts fail and one of the retries has to
    // succeed. With too few retries the import would give up first.
    JamSetLockRetries(5);
    auto lock = std::make_unique<ForeignLock>(jhr);
    ASSERT_TRUE(lock->locked());
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1200));
      lock->Release();
    });
    MakeMessage(ReadyF_Echomail);
    ImportEchomail(area, "00000003");
    // The thread uses lock by reference, so it must have ended before the block destroys it.
    releaser.join();
  }
  // One message from the start and one from the wait make 2. The message that timed out was not
  // kept for later.
  EXPECT_EQ(JamMessageCount(area.MsgBasePath), 2u);
}

TEST_F(MsgImportTest, LockedSquishBaseIsNeverWrittenWithoutTheLock) {
  AreaRecord area = MsgArea("SQ.AREA", 1);
  area.MsgBaseType = BaseSquish;
  area.MsgBasePath = inst_->dir() + "sqarea";
  MakeMessage(ReadyF_Echomail);
  ImportEchomail(area, "00000001");
  SquishCloseBase();
  const std::string sqd = area.MsgBasePath + ".sqd";
  const std::string sqi = area.MsgBasePath + ".sqi";
  // Both files are compared although only the .sqd is locked: a refused import must not touch the
  // index either. The base is closed before each reading, so the bytes are those of a closed base.
  const std::string beforeD = ReadFileBytes(sqd), beforeI = ReadFileBytes(sqi);
  {
    SquishSetLockRetries(1);
    ForeignLock lock(sqd);
    ASSERT_TRUE(lock.locked());
    MakeMessage(ReadyF_Echomail);
    ImportEchomail(area, "00000002");
    SquishCloseBase();
    EXPECT_EQ(ReadFileBytes(sqd), beforeD);
    EXPECT_EQ(ReadFileBytes(sqi), beforeI);
  }
  EXPECT_NE(inst_->LogText().find("[SquishImport] Unable to lock SQ.AREA"), std::string::npos) << inst_->LogText();
  // Once free, the next message is stored behind the first.
  MakeMessage(ReadyF_Echomail);
  ImportEchomail(area, "00000003");
  SquishCloseBase();
  ASSERT_TRUE(SquishOpenPath(area.MsgBasePath, "SQ.AREA", false));
  // The first and the third message are counted; the one refused under the lock is missing.
  EXPECT_EQ(SquishHeader().NumMsg, 2u);
  SquishCloseBase();
}

}  // namespace
}  // namespace crv

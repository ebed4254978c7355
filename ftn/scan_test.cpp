/*
 * Checks SCAN and TOSSBAD at three depths. The first tests put a recording function in place of
 * the base readers, so that the choice and order of areas can be compared as one string. The
 * middle ones swap netmail and echomail delivery for stubs and look at the disposition a message
 * gets. The last ones run the default readers over real message bases in a temporary installation
 * and inspect what is delivered and what stays on disk. Nearly all state is global (SysCfg, Msg,
 * the run flags, the services and the delivery actions), so the fixtures set it in SetUp and put
 * it back in TearDown, a derived one calling its base first in SetUp and last in TearDown.
 */
#include "ftn/scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "delivery/deliver.h"
#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/globals.h"
#include "foundation/message.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "ftn/dotmsg.h"
#include "ftn/jam.h"
#include "ftn/jammail.h"
#include "ftn/kludges.h"
#include "ftn/msgimport.h"
#include "ftn/squish.h"
#include "ftn/squishmail.h"
#include "tests/installation.h"
#include "tests/msgbase_testutil.h"
#include "ftn/tosser.h"
#include "tests/pktgen.h"
#include "tests/tossfixture.h"

namespace crv {
namespace {

using testutil::FileExistsAt;
using testutil::Installation;
using testutil::WriteFileBytes;

// One reader call as it looked at that moment. The area name is a copy, because ScanArea's callers
// and TossBadArea pass records that do not outlive the call.
struct ReaderCall {
  uint16_t recNr;
  std::string name;
  bool primary;
  bool tossBad;
  bool kludgeTossBad;
};
// Global because ScanServices::Reader is a plain function pointer and cannot carry a fixture with
// it. A test that scans more than once has to clear it in between.
std::vector<ReaderCall> g_calls;

// The kludge mode is sampled here, inside the call: TossBadArea puts the old mode back before it
// returns, so a look afterwards would miss it.
void RecordingReader(uint16_t recNr, const AreaRecord& area, bool primary, bool tossBad) {
  g_calls.push_back({recNr, area.AreaName_F, primary, tossBad, KludgeTossBadMode()});
}

// Joins the names in call order, so one comparison catches a missing area, an extra one, a double
// scan and a wrong order. No calls give an empty string.
std::string CalledNames() {
  std::string s;
  for (const ReaderCall& c : g_calls) s += c.name + ";";
  return s;
}

class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the installation is built and restored after it is destroyed, so the settings
    // changed in between do not reach the next test.
    saved_ = SysCfg;
    inst_ = std::make_unique<Installation>("scan");
    ASSERT_TRUE(inst_->ok());
    SysCfg.Aka[0] = FtnAddress{2, 100, 1, 0, ""};
    SysCfg.NetmailType = BaseMsg;
    SysCfg.NetmailPath = inst_->dir() + "netmail/";
    SysCfg.BadmailType = BaseJam;
    SysCfg.BadmailPath = inst_->dir() + "bad";
    NoNetScan = NoEchoScan = CleanScan = false;
    AbortFlag = false;
    g_calls.clear();
    ScanServices s;
    // All three base kinds go to the same recorder, so the tests need not care which type an area
    // has. The rule look-ups stay null, which the export decision takes as "no".
    s.ScanFidoMsgArea = s.SquishScan = s.JamScan = RecordingReader;
    SetScanServices(s);

    // The full scan goes by record number, so this is also the order the tests expect. The last
    // two areas must not turn up: LOCAL.A is ruled out by its type and AUTO.NET by group 127,
    // which lies in the range from 126 up that ScanArea refuses.
    Add("ECHO.A", AreaEcho, 1);
    Add("ECHO.B", AreaEcho, 1);
    Add("NET.A", AreaNetmail, 1);
    Add("MAIL.A", AreaEmail, 1);
    Add("LOCAL.A", AreaLocal, 1);
    Add("AUTO.NET", AreaNetmail, 127);
    // Read after the last Add, since the tags in ECHOTOSS.LOG are turned into record numbers by
    // name.
    ReadAreaBaseIndexTable();
  }
  void TearDown() override {
    SetScanServices(DefaultScanServices());
    NoNetScan = NoEchoScan = CleanScan = false;
    AbortFlag = false;
    inst_.reset();
    SysCfg = saved_;
  }
  // AddArea takes no area type, so the new record is read back, given its type and written again.
  uint16_t Add(const std::string& name, uint8_t kind, uint8_t group) {
    uint16_t nr = inst_->AddArea(name, "", group);
    AreaRecord a;
    ReadAreaRecord(nr, a);
    a.AreaType = kind;
    WriteAreaRecord(nr, a);
    return nr;
  }
  std::string Log() const { return inst_->LogText(); }

  SystemConfig saved_;
  std::unique_ptr<Installation> inst_;
};

TEST_F(ScanTest, AreasChosenByChangeListAndOptions) {
  // In the second case "echo.a" is upper-cased and scanned, "ECHO.A  " trims to the same record
  // and is skipped by its bit, UNKNOWN is logged and the empty line ignored. The follow-up pass
  // then adds NET.A and MAIL.A but not ECHO.B, as it takes netmail and e-mail areas alone.
  struct Case {
    const char* what;
    std::string listName, listText;
    bool noNet, noEcho;
    std::string scanned;
    bool listRemains;
  } cases[] = {
      {"no list: every area SCAN may read", "", "", false, false,
       "PRIMARY NETMAIL;ECHO.A;ECHO.B;NET.A;MAIL.A;", false},
      {"ECHOTOSS.LOG: listed once each, then net and e-mail areas", "echotoss.log",
       "echo.a\r\nECHO.A  \nUNKNOWN\n\n", false, false, "PRIMARY NETMAIL;ECHO.A;NET.A;MAIL.A;", false},
      {"ECHOTOSS.LOG naming a net area: not scanned again", "ECHOTOSS.LOG", "NET.A\nECHO.B\n", false, false,
       "PRIMARY NETMAIL;NET.A;ECHO.B;MAIL.A;", false},
      {"ECHOMAIL.JAM: by base path", "EchoMail.Jam", "%DIR%ECHO.B ECHO.B\r\n", false, false,
       "PRIMARY NETMAIL;ECHO.B;NET.A;MAIL.A;", false},
      {"ECHOMAIL.JAM: a line of only a path names that base, an empty one none", "ECHOMAIL.JAM",
       "\r\n%DIR%echo.b\n", false, false, "PRIMARY NETMAIL;ECHO.B;NET.A;MAIL.A;", false},
      {"-NOECHOSCAN: the list is neither read nor deleted", "ECHOTOSS.LOG", "ECHO.A\n", false, true,
       "PRIMARY NETMAIL;NET.A;MAIL.A;", true},
      {"-NONETSCAN: no primary base, no follow-up pass", "ECHOTOSS.LOG", "ECHO.A\n", true, false, "ECHO.A;",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_calls.clear();
    NoNetScan = c.noNet;
    NoEchoScan = c.noEcho;
    // The file names vary in case on purpose: the list is looked up without regard to case.
    std::string list = c.listName.empty() ? "" : inst_->dir() + c.listName;
    if (!list.empty()) {
      std::string text = c.listText;
      // The directory is known only at run time, so the table holds a placeholder, of which the
      // first is replaced. It must not contain a blank, because the ECHOMAIL.JAM branch cuts the
      // line at the first one.
      size_t p = text.find("%DIR%");
      if (p != std::string::npos) text.replace(p, 5, inst_->dir());
      ASSERT_TRUE(WriteFileBytes(list, text));
    }
    ScanOutgoingMail();
    EXPECT_EQ(CalledNames(), c.scanned);
    // With -NOECHOSCAN the list survives the scan. It is unlinked here in any case, so that the
    // next case starts with its own list and no other.
    if (!list.empty()) {
      EXPECT_EQ(FileExistsAt(list), c.listRemains);
      ::unlink(list.c_str());
    }
    for (const ReaderCall& call : g_calls) {
      EXPECT_FALSE(call.tossBad);
      EXPECT_EQ(call.primary, call.name == "PRIMARY NETMAIL");
      if (call.primary) {
        EXPECT_EQ(call.recNr, NILRecordNr);
      }
    }
  }
  // The log gathers the output of all the cases, so it is searched once after the loop. The
  // listing is logged under its name on disk, hence the lower case.
  const std::string log = Log();
  EXPECT_NE(log.find("Ignoring undefined area UNKNOWN"), std::string::npos);
  EXPECT_NE(log.find("Using found " + inst_->dir() + "echotoss.log listing"), std::string::npos) << log;
  EXPECT_NE(log.find("SCAN finished"), std::string::npos);
}

TEST_F(ScanTest, UnreadableChangeListEndsTheScanAtOnce) {
  // A directory under the list's name can be opened for reading, but read() on it fails, which
  // takes OpenChangeList through its read error branch. The primary netmail comes before the list
  // is opened and is therefore still scanned; the early return leaves out the "SCAN finished"
  // line.
  ASSERT_EQ(::mkdir((inst_->dir() + "ECHOTOSS.LOG").c_str(), 0755), 0);
  ScanOutgoingMail();
  EXPECT_EQ(CalledNames(), "PRIMARY NETMAIL;");
  EXPECT_NE(Log().find("Failed to open " + inst_->dir() + "ECHOTOSS.LOG"), std::string::npos) << Log();
  EXPECT_EQ(Log().find("SCAN finished"), std::string::npos);
}

TEST_F(ScanTest, EscapeOrAbortStopsBetweenAreas) {
  ScanServices s = CurrentScanServices();
  // Raises AbortFlag from within a reader, as a pressed Esc would between areas. The primary
  // netmail is a *.MSG base and goes to the other recorder, so the run gets as far as ECHO.A, the
  // first JAM area, and the loop condition then stops it.
  s.JamScan = [](uint16_t recNr, const AreaRecord& area, bool primary, bool tossBad) {
    RecordingReader(recNr, area, primary, tossBad);
    AbortFlag = true;
  };
  SetScanServices(s);
  ScanOutgoingMail();
  EXPECT_EQ(CalledNames(), "PRIMARY NETMAIL;ECHO.A;");
}

TEST_F(ScanTest, MissingReaderIsReportedNotSkippedSilently) {
  // A default ScanServices has null readers. The primary netmail is switched off because it would
  // report *.MSG; the areas of the database are JAM. The leading "! " is how a level 1 message
  // appears in the log.
  SetScanServices(ScanServices{});
  NoNetScan = true;
  ScanOutgoingMail();
  EXPECT_NE(Log().find("! Scanning of JAM bases is not available in this build"), std::string::npos) << Log();
}

TEST_F(ScanTest, TossBadReadsTheBadAreaWithTheBadKludgesHonoured) {
  // Starts from false so that both halves show: the recorder must see the mode on, and it must be
  // off again after the call.
  SetKludgeTossBadMode(false);
  TossBadArea();
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].name, "CrvBad");
  EXPECT_EQ(g_calls[0].recNr, NILRecordNr);
  EXPECT_TRUE(g_calls[0].tossBad);
  EXPECT_FALSE(g_calls[0].primary);
  EXPECT_TRUE(g_calls[0].kludgeTossBad);
  EXPECT_FALSE(KludgeTossBadMode());
  EXPECT_NE(Log().find("TOSSBAD finished"), std::string::npos);

  g_calls.clear();
  // Pass-through means there is no BAD base, so the job ends before any reader is called.
  SysCfg.BadmailType = BasePassThrough;
  TossBadArea();
  EXPECT_TRUE(g_calls.empty());
  EXPECT_NE(Log().find("No BAD area defined"), std::string::npos);
}

// ---- The export decision -----------------------------------------------------------------------

bool MappedJoe(const std::string& upName, const FtnAddress&) { return upName == "MAPPED JOE"; }
// The export decision compares the result with 2, so the 1 for the other nets counts as no route.
uint8_t RouteTo3(const FtnAddress& dest, FtnAddress& route) {
  route = dest;
  return dest.net == 3 ? 2 : 1;
}

TEST_F(ScanTest, ShouldExportNetmail) {
  SysCfg.GatewayUser = "UUCP";
  SysCfg.AreafixName[0] = "AreaFix";
  SysCfg.AcceptTo = 0;
  ScanServices s = CurrentScanServices();
  s.IsMappedFtnUser = MappedJoe;
  s.GetFtnRoute = RouteTo3;
  SetScanServices(s);
  // The first is the AKA given in SetUp, so IsOurAka holds for it. The second lies in net 3, which
  // RouteTo3 routes, and the third in net 5, which it does not.
  const FtnAddress ours{2, 100, 1, 0, ""};
  const FtnAddress other{2, 3, 4, 0, ""};
  const FtnAddress noRoute{2, 5, 6, 0, ""};
  // The attributes are bits: 0x0100 is Local, 0x0020 in transit, and 0x0110 is Local with a file
  // attached. localAfter tells whether the Local bit is set afterwards: a gateway name at our AKA
  // gains it, while a refused message keeps what it had, as with "Nobody".
  struct Case {
    const char* what;
    std::string name;
    FtnAddress addr;
    uint16_t attr;
    bool primary;
    uint8_t mailer;
    uint8_t acceptTo;
    bool result;
    bool localAfter;
  } cases[] = {
      {"gateway user at our AKA", "uucp", ours, 0, false, 0, 0, true, true},
      {"unknown name at our AKA", "Nobody", ours, 0x0100, false, 0, 0, false, true},
      {"AreaFix name", "AREAFIX", ours, 0, false, 0, 0, true, true},
      {"list server", "ListServ", ours, 0, false, 0, 0, true, true},
      {"e-mail address without Accept To:", "a@b.example", ours, 0, false, 0, 0, false, false},
      {"e-mail address with Accept To:", "a@b.example", ours, 0, false, 0, 1, true, true},
      {"mapped FTN user anywhere", "Mapped Joe", noRoute, 0, false, 0, 0, true, true},
      {"written for elsewhere, Local", "Someone", other, 0x0100, false, 0, 0, true, true},
      {"in transit", "Someone", other, 0x0020, false, 0, 0, true, false},
      {"neither Local nor in transit", "Someone", other, 0, false, 0, 0, false, false},
      {"FrontDoor primary: routed", "Someone", other, 0x0100, true, 1, 0, true, true},
      {"FrontDoor primary: file attach left to the mailer", "Someone", other, 0x0110, true, 1, 0, false, true},
      {"FrontDoor primary: no route", "Someone", noRoute, 0x0100, true, 1, 0, false, true},
      {"FrontDoor, not the primary base", "Someone", noRoute, 0x0100, false, 1, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh message for each case, because the decision may set the Local bit in Msg.Attr_F and
    // that would carry over.
    MsgsNew();
    // Without this state the name and address rules are skipped and the attribute bits alone
    // decide.
    Msg.Ready_F = ReadyF_ScannedNet;
    Msg.Attr_F = c.attr;
    SysCfg.MailerType = c.mailer;
    SysCfg.AcceptTo = c.acceptTo;
    EXPECT_EQ(ShouldExportNetmail(c.primary, c.name, c.addr), c.result);
    EXPECT_EQ((Msg.Attr_F & 0x0100) != 0, c.localAfter);
  }
  MsgsReset(false);
}

// ---- The hand-over -----------------------------------------------------------------------------

uint8_t g_result = 0;
// Filled by the two delivery stubs, which as plain function pointers have no other way to report.
// It grows until a test clears it.
std::string g_served;

// Writes down what DeliverScannedMessage prepared (destinations, sender record, original
// addressee) and returns g_result, so that a test can choose the delivery result the disposition
// is made from.
uint8_t StubNetmail() {
  for (DestRecord* d = Msg.FirstDest; d; d = d->Next)
    g_served += std::string(DestTypeText(d->Kind)) + " " + d->Name + " " + FtnAddressToText(d->FtnAddress) + ";";
  g_served += "sender " + std::to_string(Msg.SenderUserRecNr) + " orig " + Msg.OrigToUser_F + ";";
  FreeDestinations(true);
  return g_result;
}
void StubEchomail() {
  for (DestRecord* d = Msg.FirstDest; d; d = d->Next) g_served += std::string(DestTypeText(d->Kind)) + ";";
  // Slots count from 1, and one that holds NILRecordNr is unused.
  for (int i = 1; i <= kMsgAreaSlots; ++i)
    if (Msg.AreaRecNrs[i] != NILRecordNr) g_served += "slot " + std::to_string(Msg.AreaRecNrs[i]) + ";";
  FreeDestinations(true);
}

class DeliverScannedTest : public ScanTest {
 protected:
  void SetUp() override {
    // The base fixture comes first because it sets up the installation and areas; TearDown undoes
    // the delivery parts before handing back to it.
    ScanTest::SetUp();
    DeliveryActions a;
    a.DeliverNetmail = StubNetmail;
    a.DeliverEchomail = StubEchomail;
    SetDeliveryActions(a);
    g_served.clear();
    g_result = 0;
    Msgs_Init();
    MsgsReset(false);
  }
  void TearDown() override {
    SetDeliveryActions(DefaultDeliveryActions());
    MsgsReset(false);
    FreeUserDeliveryFlags();
    ScanTest::TearDown();
  }
  // A netmail to 2:3/4, which is not one of our addresses, so the AreaFix removal rule cannot
  // apply by accident. MsgsNew starts the message over, so a test has to change fields after this
  // call, not before.
  static void MakeNetmail(const std::string& to, uint16_t attr) {
    MsgsNew();
    Msg.Ready_F = ReadyF_ScannedNet;
    Msg.FromUser_F = "Local User";
    Msg.ToUser_F = to;
    Msg.ToAddr_F = FtnAddress{2, 3, 4, 0, ""};
    Msg.FromAddr_F = FtnAddress{2, 100, 1, 0, ""};
    Msg.Subj_F = "Hi";
    Msg.Date_F = "01 Jan 26  12:00:00";
    Msg.Attr_F = attr;
    MsgsAddLine(LineBody, "text");
  }
};

TEST_F(DeliverScannedTest, NetmailDispositions) {
  // 0x0180 is Local plus Kill/Sent. With HandledByGateway the result alone would give
  // ScanHandledKeep, but the removal wish overrides it and yields ScanExportedRemove. With
  // NotDelivered a netmail returns before that step, so neither Kill/Sent nor the reader's wish
  // removes it.
  struct Case {
    const char* what;
    uint8_t result;
    uint8_t killGated;
    uint16_t attr;
    uint32_t flags;
    bool remove;
    uint8_t disposition;
  } cases[] = {
      {"delivered", DeliveredNormally, 0, 0x0100, 0, false, ScanExported},
      {"handled by the gateway", HandledByGateway, 0, 0x0100, 0, false, ScanHandledKeep},
      {"gated, kept", GatedToEmail, 0, 0x0100, 0, false, ScanExported},
      {"gated, Kill gated netmail", GatedToEmail, 1, 0x0100, 0, false, ScanExportedRemove},
      {"unknown result", 9, 0, 0x0100, 0, false, ScanExported},
      {"Kill/Sent bit whatever the result", HandledByGateway, 0, 0x0180, 0, false, ScanExportedRemove},
      {"FLAGS K/S", DeliveredNormally, 0, 0x0100, FlagBit(flgKS), false, ScanExportedRemove},
      {"removal asked by the reader", DeliveredNormally, 0, 0x0100, 0, true, ScanExportedRemove},
      {"not delivered: left as it is, Kill/Sent or not", NotDelivered, 0, 0x0180, 0, false, ScanNotDelivered},
      {"not delivered: not removed for the reader either", NotDelivered, 0, 0x0100, 0, true, ScanNotDelivered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_result = c.result;
    g_served.clear();
    SysCfg.KillGatedNetmail = c.killGated;
    MakeNetmail("Fido Friend", c.attr);
    Msg.Flags_F = c.flags;
    EXPECT_EQ(DeliverScannedMessage(3, c.remove), c.disposition);
    // 65535 is NILRecordNr, since a scanned message has no sender record. The original addressee
    // is copied from the To name before delivery.
    EXPECT_EQ(g_served, "FTN Fido Friend 2:3/4;sender 65535 orig Fido Friend;");
    EXPECT_EQ(Msg.ExportArea, 3);
  }
  EXPECT_NE(Log().find("* Unknown DeliverResult: 9"), std::string::npos) << Log();
}

TEST_F(DeliverScannedTest, KillAfterAreaFixRemovesRequestsToOurAreaFix) {
  SysCfg.AreafixName[0] = "AreaFix";
  for (uint8_t kill : {0, 1}) {
    SysCfg.KillAfterAreaFix = kill;
    MakeNetmail("AreaFix", 0x0100);
    // Set after MakeNetmail, which fills in a foreign address: the rule needs both an AreaFix name
    // and one of our AKAs.
    Msg.ToAddr_F = FtnAddress{2, 100, 1, 0, ""};
    EXPECT_EQ(DeliverScannedMessage(3, false), kill ? ScanExportedRemove : ScanExported);
  }
}

TEST_F(DeliverScannedTest, EmptyToNameIsNotExported) {
  MakeNetmail("", 0x0100);
  EXPECT_EQ(DeliverScannedMessage(3, false), ScanNotExported);
  // The refusal comes before any destination is added, so delivery is not called at all.
  EXPECT_TRUE(g_served.empty());
  EXPECT_NE(Log().find("! To-user is empty; not exporting message"), std::string::npos);
}

TEST_F(DeliverScannedTest, EchomailGoesToItsAreaThroughTheEchoDestination) {
  MsgsNew();
  Msg.Ready_F = ReadyF_ScannedEcho;
  Msg.Area_F = "ECHO.B";
  Msg.FromAddr_F = FtnAddress{2, 100, 1, 0, ""};
  Msg.ToUser_F = "All";
  MsgsAddLine(LineBody, "text");
  MsgsAddLine(LineFtnFooter, "SEEN-BY: 100/1 200/5");
  EXPECT_EQ(DeliverScannedMessage(2, false), ScanExported);
  // ECHO.B is the second area added in SetUp, so its tag resolves to record 2, which goes into a
  // slot beside the single Echo destination.
  EXPECT_EQ(g_served, "Echo;slot 2;");
  // SEEN-BY went from the footer into the message's list.
  EXPECT_NE(Msg.FirstSeenByPtr, nullptr);
}

// ---- Whole jobs with the real base readers -----------------------------------------------------

// Echomail delivery that stores the message in every area of its slots, as the real one does
// for areas with a local base.
void ImportIntoSlotAreas() {
  // Returns nothing about a failed import. DeliverScannedMessage notices one by comparing
  // MsgBase_StoreFailures() before and after delivery.
  for (int i = 1; i <= kMsgAreaSlots; ++i) {
    if (Msg.AreaRecNrs[i] == NILRecordNr) continue;
    AreaRecord area;
    if (ReadAreaRecord(Msg.AreaRecNrs[i], area)) ImportEchomail(area, "00000000");
  }
  FreeDestinations(true);
}

class ScanJobTest : public testutil::TossFixture {
 protected:
  void SetUp() override {
    TossFixture::SetUp();
    Jam_Init();
    Squish_Init();
    ResetMsgNumberCache();
    // The real readers, so that these tests cover parsing and marking in the bases as well.
    SetScanServices(DefaultScanServices());
    NoNetScan = NoEchoScan = CleanScan = false;
    AreaRecord a;
    ASSERT_TRUE(ReadAreaRecord(area_, a));
    a.MsgBaseType = BaseJam;
    a.MsgBasePath = inst_->dir() + "testarea";
    ASSERT_TRUE(WriteAreaRecord(area_, a));
    // Kept as a member because PutEcho writes through it. It has to agree with the stored record
    // that SCAN reads.
    echo_ = a;
    SysCfg.NetmailType = BaseMsg;
    SysCfg.NetmailPath = inst_->dir() + "netmail/";
    ASSERT_EQ(::mkdir(SysCfg.NetmailPath.c_str(), 0755), 0);
    SysCfg.BadmailType = BaseJam;
    SysCfg.BadmailPath = inst_->dir() + "bad";
  }
  void TearDown() override {
    // Closed before the base fixture goes, so that no message base stays open into the next test.
    JamCloseBase();
    SquishCloseBase();
    FreeMsgNumberCache();
    TossFixture::TearDown();
  }
  // An echomail written here (Local), or with Attr 0 one tossed in from outside.
  void PutEcho(const std::string& subject, uint16_t attr = 0x0100) {
    MsgsNew();
    Msg.Ready_F = ReadyF_Echomail;
    Msg.FromUser_F = "Local Writer";
    Msg.ToUser_F = "All";
    Msg.Subj_F = subject;
    Msg.Date_F = "01 Jan 26  12:00:00";
    Msg.FromAddr_F = ourAka_;
    Msg.Attr_F = attr;
    MsgsAddLine(LineBody, "Text of " + subject);
    // Stores through the importer of the base type and closes the Squish or JAM base again, so
    // that the scan opens it anew.
    if (echo_.MsgBaseType == BaseSquish) {
      SquishImport(echo_);
      SquishCloseBase();
    } else if (echo_.MsgBaseType == BaseMsg) {
      ImportToFidoMsgArea(echo_.AreaName_F, echo_.MsgBasePath, "", false);
    } else {
      JamImport(echo_.AreaName_F, echo_.MsgBasePath, "", false);
      JamCloseBase();
    }
  }
  // Changes the copy and the stored record together. A new name for each case gives it a base
  // without earlier messages.
  void UseEchoBase(uint8_t type, const std::string& name) {
    echo_.MsgBaseType = type;
    echo_.MsgBasePath = inst_->dir() + name;
    ASSERT_TRUE(WriteAreaRecord(area_, echo_));
  }
  void PutNetmail(const std::string& subject, uint16_t attr = kFidoLocal) {
    FidoMsgHeaderRecord h;
    h.FromName = "Local Writer";
    h.ToName = "Far Away";
    h.Subject = subject;
    h.Date = "01 Jan 26  12:00:00";
    h.OrigNet = 100;
    h.OrigNode = 1;
    h.DestNet = 200;
    h.DestNode = 300;
    h.Attr = attr;
    // The header fields set here have net and node but no zone; the INTL line supplies zone 2 for
    // both addresses, destination first.
    ASSERT_TRUE(WriteNewFidoMsg(SysCfg.NetmailPath, h, "\x01INTL 2:200/300 2:100/1\rHello\r", nullptr));
  }
  // Empties the record as it reads it, so each call tells what was delivered since the last one.
  // An empty string after a scan therefore means that nothing was handed over again.
  std::string Subjects() {
    std::string s;
    for (const auto& d : testutil::RecordedDeliveries()) s += d.action + ":" + d.subject + ";";
    testutil::RecordedDeliveries().clear();
    return s;
  }
  // The BAD area of one base type (a *.MSG one is a directory, made here).
  struct BadCase {
    uint8_t badType;
    std::string badPath, tag;
  };
  void UseBad(const BadCase& c) {
    SysCfg.BadmailType = c.badType;
    SysCfg.BadmailPath = inst_->dir() + c.badPath;
    if (c.badType == BaseMsg) {
      ASSERT_EQ(::mkdir(SysCfg.BadmailPath.c_str(), 0755), 0);
    }
  }
  // A refused echomail of the link for area Tag, stored in the BAD area as the tosser does it.
  void PutBad(const std::string& tag, const std::string& subject, const std::string& body) {
    MsgsNew();
    Msg.Ready_F = ReadyF_Bad;
    Msg.FromUser_F = "Far Poster";
    Msg.ToUser_F = "All";
    Msg.OrigToUser_F = "All";
    Msg.Subj_F = subject;
    Msg.Date_F = "01 Jan 26  12:00:00";
    Msg.FromAddr_F = linkAddr_;
    // The tag has to stay with the message in BAD: on the re-toss DeliverScannedMessage looks up
    // the destination by Msg.Area_F.
    Msg.Area_F = tag;
    Msg.BadReason = "Unknown area";
    MsgsAddLine(LineBody, body);
    MsgsAddLine(LineFtnFooter, "--- Foreign 1.0");
    MsgsAddLine(LineFtnFooter, " * Origin: Far (2:200/300)");
    ImportToBad();
    JamCloseBase();
    SquishCloseBase();
  }
  AreaRecord echo_;
};

TEST_F(ScanJobTest, ScanHandsOnlyNewLocalMessagesToDelivery) {
  for (uint8_t type : {BaseJam, BaseSquish}) {
    SCOPED_TRACE(static_cast<int>(type));
    UseEchoBase(type, type == BaseJam ? "jamecho" : "sqecho");
    PutNetmail("net one");
    PutEcho("echo one");
    // Drops whatever was recorded while the messages were being written, leaving the deliveries of
    // the scan itself.
    testutil::RecordedDeliveries().clear();
    ScanOutgoingMail();
    EXPECT_EQ(Subjects(), "netmail:net one;echomail:echo one;");

    // The first scan marked both messages as sent, so this one finds nothing to export.
    ScanOutgoingMail();
    EXPECT_EQ(Subjects(), "");

    PutEcho("echo two");
    PutNetmail("net two");
    ScanOutgoingMail();
    EXPECT_EQ(Subjects(), "netmail:net two;echomail:echo two;");

    // -CLEANSCAN reads every message again and still leaves the sent ones alone.
    CleanScan = true;
    ScanOutgoingMail();
    CleanScan = false;
    EXPECT_EQ(Subjects(), "");
  }
  EXPECT_NE(LogText().find("SCAN finished"), std::string::npos);
}

TEST_F(ScanJobTest, EchomailTossedInIsNotExportedFromAnyBaseType) {
  NoNetScan = true;
  // A *.MSG base is a directory, hence the slash at the end and the mkdir below; for the other two
  // the name is a path to which the base files add their extensions.
  struct Case {
    uint8_t type;
    std::string name;
  } cases[] = {{BaseMsg, "msgecho/"}, {BaseSquish, "sqtossed"}, {BaseJam, "jamtossed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseEchoBase(c.type, c.name);
    if (c.type == BaseMsg) {
      ASSERT_EQ(::mkdir(echo_.MsgBasePath.c_str(), 0755), 0);
    }
    // Without the Local bit the message counts as received from elsewhere. Exporting it would send
    // it back into the echo.
    PutEcho("tossed in", 0);
    PutEcho("written here");
    testutil::RecordedDeliveries().clear();
    ScanOutgoingMail();
    EXPECT_EQ(Subjects(), "echomail:written here;");
  }
}

TEST_F(ScanJobTest, UndeliveredNetmailIsNeitherMarkedNorRemoved) {
  // A build without netmail delivery: nothing can write these netmails.
  testutil::RestoreDelivery();
  DeliveryActions a = CurrentDeliveryActions();
  // With no routine to deliver netmail the result is NotDelivered, which must win even over the
  // Kill/Sent bit of the first message.
  a.DeliverNetmail = nullptr;
  SetDeliveryActions(a);
  NoEchoScan = true;
  struct Case {
    const char* subject;
    uint16_t attr;
  } cases[] = {{"kill sent", kFidoLocal | kFidoKillSent}, {"keep", kFidoLocal}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    PutNetmail(c.subject, c.attr);
  }
  ScanOutgoingMail();
  std::vector<FidoMsgEntry> files;
  ASSERT_TRUE(ListFidoMsgFiles(SysCfg.NetmailPath, files));
  ASSERT_EQ(files.size(), std::size(cases)) << LogText();
  for (size_t i = 0; i < files.size(); ++i) {
    FidoMsgHeaderRecord h;
    std::string text;
    ASSERT_TRUE(ReadFidoMsgFile(SysCfg.NetmailPath + files[i].Name, h, text));
    EXPECT_EQ(h.Subject, cases[i].subject);
    // The whole attribute word is compared, so a Sent mark added by the scan would show as well as
    // a lost bit.
    EXPECT_EQ(h.Attr, cases[i].attr) << h.Subject;
  }
  EXPECT_NE(LogText().find("Not delivered to: "), std::string::npos) << LogText();
}

uint32_t LiveBadMessages();

TEST_F(ScanJobTest, MessageMovedOutOfBadIsADupeWhenItArrivesAgain) {
  DeliveryActions a = CurrentDeliveryActions();
  // The fixture's recorded action would store nothing; the real one is needed so that TOSSBAD has
  // a message to read.
  a.ImportToBad = ImportToBad;
  SetDeliveryActions(a);
  const BadCase cases[] = {
      {BaseJam, "badjam", "LATE.JAM"}, {BaseSquish, "badsq", "LATE.SQUISH"}, {BaseMsg, "badmsg/", "LATE.MSG"}};
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.tag);
    UseBad(c);
    AreaRecord late = echo_;
    late.AreaName_F = c.tag;
    late.AreaName_U = LoCaseStr(c.tag);
    // The area keeps no messages of its own, so no store can fail and the duplicate key is
    // recorded after delivery.
    late.MsgBaseType = BasePassThrough;
    late.MsgBasePath.clear();
    // With 0 the duplicate check is skipped for the area and no key would be kept.
    late.DupeWeeks = 2;
    late.FirstSubscr = NILRecordNr;
    const uint16_t lateNr = inst_->AddArea(late);
    ReloadIndexes();
    testutil::PktMessage m;
    m.from = linkAddr_;
    m.to = ourAka_;
    m.fromName = "Far Poster";
    m.subject = "Comes twice";
    m.text = testutil::EchoText(c.tag, linkAddr_, "0badbad1", {"Only once, please"}, "200/300", "200/300");
    const std::string packet = testutil::MakePacket(linkAddr_, ourAka_, "", {m});
    // Tosses the identical packet both times, so sender, addressee, subject and date give the same
    // duplicate key. The bases are closed afterwards so that the counting and the next job open
    // them afresh.
    auto toss = [&] {
      ASSERT_TRUE(testutil::WriteFileBytes(inbound() + "00000001.pkt", packet));
      TossPacket(inbound() + "00000001.pkt", 0, NILRecordNr);
      JamCloseBase();
      SquishCloseBase();
    };

    toss();  // the link is not subscribed yet: BAD
    EXPECT_EQ(LiveBadMessages(), 1u) << LogText();
    inst_->Subscribe(lateNr, link_);
    ReloadIndexes();
    testutil::RecordedDeliveries().clear();
    TossBadArea();
    JamCloseBase();
    SquishCloseBase();
    EXPECT_EQ(Subjects(), "echomail:Comes twice;");
    EXPECT_EQ(LiveBadMessages(), 0u);

    // TOSSBAD recorded the key with the destination zone set to 0, as the tosser computes it. Were
    // the two made differently, this second copy would be delivered instead of caught.
    toss();
    EXPECT_EQ(Subjects(), "dupe:Comes twice;") << LogText();
  }
}

TEST_F(ScanJobTest, BadMessageThatCannotBeStoredStaysInBadAndComesAgain) {
  DeliveryActions a = CurrentDeliveryActions();
  a.DeliverEchomail = ImportIntoSlotAreas;
  SetDeliveryActions(a);
  UseBad({BaseJam, "badjam", "STUCK.AREA"});
  // A regular file in the middle of the path keeps the base "blocker/stuck" from being created,
  // which makes the store fail without relying on permissions.
  ASSERT_TRUE(testutil::WriteFileBytes(inst_->dir() + "blocker", "a file where a directory should be"));
  AreaRecord stuck = echo_;
  stuck.AreaName_F = "STUCK.AREA";
  stuck.AreaName_U = "stuck.area";
  stuck.MsgBaseType = BaseJam;
  stuck.MsgBasePath = inst_->dir() + "blocker/stuck";
  stuck.DupeWeeks = 2;
  const uint16_t stuckNr = inst_->AddArea(stuck);
  inst_->Subscribe(stuckNr, link_);
  ReloadIndexes();
  PutBad("STUCK.AREA", "nowhere yet", "Keep me");
  ASSERT_EQ(LiveBadMessages(), 1u);

  TossBadArea();
  JamCloseBase();
  // The failed store is counted, so the message is not removed and its duplicate key is not
  // recorded.
  EXPECT_EQ(LiveBadMessages(), 1u) << LogText();

  // Once the base can be written, the next TOSSBAD moves it: no duplicate of the failed attempt.
  stuck.MsgBasePath = inst_->dir() + "stuck";
  ASSERT_TRUE(WriteAreaRecord(stuckNr, stuck));
  TossBadArea();
  JamCloseBase();
  EXPECT_EQ(LiveBadMessages(), 0u) << LogText();
  ASSERT_TRUE(JamOpenBase(false, "STUCK.AREA", stuck.MsgBasePath));
  EXPECT_EQ(JamBaseHeader().ActiveMsgs, 1u);
  JamCloseBase();
}

using testutil::ForeignLock;

TEST_F(ScanJobTest, LockedBaseIsNotMarkedAndTheMessageComesAgain) {
  NoNetScan = true;
  // A single try makes the lock failure come quickly. The setting outlives the test, so the counts
  // are raised again at the end.
  JamSetLockRetries(1);
  SquishSetLockRetries(1);
  struct Case {
    uint8_t type;
    std::string name, lockedFile;
  } cases[] = {{BaseJam, "lockjam", ".jhr"}, {BaseSquish, "locksq", ".sqd"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseEchoBase(c.type, c.name);
    PutEcho("echo one");
    const std::string file = echo_.MsgBasePath + c.lockedFile;
    const std::string before = testutil::ReadFileBytes(file);
    testutil::RecordedDeliveries().clear();
    {
      // Held to the end of this block, so the first scan runs against a locked base and the second
      // against a free one.
      ForeignLock lock(file);
      ASSERT_TRUE(lock.locked());
      ScanOutgoingMail();
      JamCloseBase();
      SquishCloseBase();
      EXPECT_EQ(testutil::ReadFileBytes(file), before);
    }
    // The lock prevents marking, not reading, so the message is delivered although its sent mark
    // cannot be written. The next scan hands it over once more, and then it is marked.
    EXPECT_EQ(Subjects(), "echomail:echo one;");
    ScanOutgoingMail();
    EXPECT_EQ(Subjects(), "echomail:echo one;");  // not marked before: handed over again
    ScanOutgoingMail();
    EXPECT_EQ(Subjects(), "");
  }
  JamSetLockRetries(50);
  SquishSetLockRetries(15);
  EXPECT_NE(LogText().find("[JAM.SCANAREA] Cannot lock area to update Flags"), std::string::npos) << LogText();
}

// Messages left in the BAD area that are not deleted.
uint32_t LiveBadMessages() {
  // JAM keeps deleted messages in its index, so the headers are checked one by one; Squish has a
  // count in its header, and for *.MSG the files are counted. A base that cannot be opened also
  // gives 0, so a test should see 1 before it relies on 0.
  uint32_t n = 0;
  switch (SysCfg.BadmailType) {
    case BaseJam:
      JamCloseBase();
      if (!JamOpenBase(false, "CrvBad", SysCfg.BadmailPath)) return 0;
      for (bool more = JamFirstIndexEntry(); more; more = JamNextIndexEntry())
        if (JamReadMsgHeader() && (JamCurrentHeader().Attr & kJamDeleted) == 0) ++n;
      JamCloseBase();
      break;
    case BaseSquish:
      SquishCloseBase();
      if (!SquishOpenPath(SysCfg.BadmailPath, "CrvBad", false)) return 0;
      n = SquishHeader().NumMsg;
      SquishCloseBase();
      break;
    default: {
      std::vector<FidoMsgEntry> files;
      if (ListFidoMsgFiles(SysCfg.BadmailPath, files)) n = static_cast<uint32_t>(files.size());
      break;
    }
  }
  return n;
}

TEST_F(ScanJobTest, TossBadMovesAMessageToItsAreaOnceTheAreaExists) {
  DeliveryActions a = CurrentDeliveryActions();
  // Really stores the message, because this test reads the text back from the destination area.
  a.DeliverEchomail = ImportIntoSlotAreas;
  SetDeliveryActions(a);
  const BadCase cases[] = {
      {BaseJam, "badjam", "NEW.JAM"},
      {BaseSquish, "badsq", "NEW.SQUISH"},
      {BaseMsg, "badmsg/", "NEW.MSG"},
  };
  SysCfg.ReplaceTear = 1;
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.tag);
    UseBad(c);
    PutBad(c.tag, "refused", "Body of the refused message");
    ASSERT_EQ(LiveBadMessages(), 1u);

    // No such area yet: the message stays in BAD.
    TossBadArea();
    EXPECT_EQ(LiveBadMessages(), 1u);

    AreaRecord area = echo_;
    area.AreaName_F = c.tag;
    area.AreaName_U = LoCaseStr(c.tag);
    // The destination is *.MSG whatever type BAD has, so the moved message can be checked as one
    // plain file.
    area.MsgBaseType = BaseMsg;
    area.MsgBasePath = inst_->dir() + LoCaseStr(c.tag) + "/";
    ASSERT_EQ(::mkdir(area.MsgBasePath.c_str(), 0755), 0);
    inst_->AddArea(area);
    // The new tag resolves to a record only after the indexes are loaded again.
    ReloadIndexes();

    TossBadArea();
    JamCloseBase();
    SquishCloseBase();
    std::vector<FidoMsgEntry> files;
    ASSERT_TRUE(ListFidoMsgFiles(area.MsgBasePath, files));
    ASSERT_EQ(files.size(), 1u);
    FidoMsgHeaderRecord h;
    std::string text;
    ASSERT_TRUE(ReadFidoMsgFile(area.MsgBasePath + files[0].Name, h, text));
    EXPECT_EQ(h.Subject, "refused");
    EXPECT_NE(text.find("Body of the refused message\r"), std::string::npos) << text;
    // Not written here: its tear line stays, "Replace tear" or not.
    EXPECT_NE(text.find("\r--- Foreign 1.0\r * Origin: Far"), std::string::npos) << text;
    // The kludges that carry the BAD details are internal and must not follow the message into its
    // area.
    EXPECT_EQ(text.find("CRVBAD_"), std::string::npos) << text;
    EXPECT_EQ(LiveBadMessages(), 0u);
    EXPECT_NE(LogText().find("Re-tossing BAD message to " + c.tag), std::string::npos) << LogText();
  }
}

}  // namespace
}  // namespace crv

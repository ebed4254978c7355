/*
 * Drives the delivery unit with fake deliverers and translations that note their names in g_trace,
 * so a test can compare the whole order of passes and translations as one string. The fakes change
 * Msg as the loop expects: deliverers unlink their entries through Serve, and translations switch
 * the ready states. The fixture points the log at a scratch directory, and many tests read it
 * back, since several outcomes show up nowhere else.
 */
#include "delivery/deliver.h"

#include <gtest/gtest.h>

#include <string>

#include "delivery/destchain.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/records.h"
#include "foundation/systemconfig.h"
#include "tests/msgbase_testutil.h"

namespace crv {
namespace {

using testutil::ReadFileBytes;
using testutil::ScratchDir;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What the fake deliverers and translations did, in order.
std::string g_trace;

void Trace(const std::string& what) { g_trace += (g_trace.empty() ? "" : ",") + what; }

// Serves the entries of the given kinds.
void Serve(std::initializer_list<uint8_t> kinds) {
  for (DestRecord* d = Msg.FirstDest; d;) {
    // Read before the entry may be removed, because RemoveDestRecord clears Next and frees the
    // entry.
    DestRecord* next = d->Next;
    for (uint8_t k : kinds)
      if (d->Kind == k) {
        RemoveDestRecord(d, true);
        // The entry is freed by now, so its Kind must not be compared with the remaining kinds.
        break;
      }
    d = next;
  }
}

std::string FirstBodyLines(int count) {
  std::string s;
  int n = 0;
  // The count runs on across body parts, so a note in part 1 and the text in part 2 come out as
  // one string. The callback returns true once enough lines are collected.
  for (int p = 1; p <= MAX_BODY_PARTS && n < count; ++p)
    MFE(Msg.Body[p], [&](std::string& line) {
      s += line;
      return ++n >= count;
    });
  return s;
}

// The entries for mappers, saving, bounces and the name conversion stay empty, so DeliverBody
// skips the filter scan and a test sets Msg.FilterUsed itself.
DeliveryActions FullActions() {
  DeliveryActions a;
  a.DeliverMail = [] {
    Trace("mail");
    Serve({destRFC, destRFCUser});
  };
  a.DeliverNews = [] {
    Trace("news");
    Serve({destNews, destNewsArea});
  };
  a.DeliverNetmail = []() -> uint8_t {
    Trace("net");
    Serve({destNetArea, destFTN, destFTNUser, destRemoteGW, destNetHold});
    return GatedToEmail;
  };
  a.DeliverEchomail = [] {
    // The first body lines go into the trace because the area line is there just during the pass
    // and couldn't be checked afterwards.
    Trace("echo:" + FirstBodyLines(3));
    Serve({destEchomail, destEchoArea});
  };
  a.ImportToBad = [] { Trace("bad"); };
  a.ImportToDupe = [] { Trace("dupe"); };
  a.MailToNews = [] { Trace("M>N"); Msg.Ready_U = ReadyU_News; };
  a.NewsToMail = [] { Trace("N>M"); Msg.Ready_U = ReadyU_Mail; };
  a.NetmailToEchomail = [] { Trace("Net>Echo"); Msg.Ready_F = ReadyF_Echomail; };
  a.EchomailToNetmail = [] { Trace("Echo>Net"); Msg.Ready_F = ReadyF_Netmail; };
  a.NetmailToMail = [] { Trace("Net>M"); Msg.Ready_F = 0; Msg.Ready_U = ReadyU_Mail; };
  a.MailToNetmail = [] { Trace("M>Net"); Msg.Ready_U = 0; Msg.Ready_F = ReadyF_Netmail; };
  a.EchomailToNews = [] { Trace("Echo>N"); Msg.Ready_F = 0; Msg.Ready_U = ReadyU_News; };
  a.NewsToEchomail = [] { Trace("N>Echo"); Msg.Ready_U = 0; Msg.Ready_F = ReadyF_Echomail; };
  return a;
}

class DeliverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = SysCfg;
    // A log still open from earlier is closed before the path changes, so that this test's lines
    // go to its own file.
    CloseLogFile();
    SysCfg.LogFilePath = dir_.path() + "crvlink.log";
    SysCfg.Debug = 0;
    SysCfg.Aka[0] = FtnAddress{2, 100, 1, 0, ""};
    SysCfg.SystemDomains[0] = "gate.example";
    Msgs_Init();
    MsgsReset(false);
    g_trace.clear();
    SetDeliveryActions(FullActions());
  }
  void TearDown() override {
    SetDeliveryActions(DefaultDeliveryActions());
    // The reset may still log undelivered entries, so it runs while the log path points into the
    // scratch directory. The settings come back last.
    MsgsReset(false);
    CloseLogFile();
    SysCfg = saved_;
  }
  std::string Log() {
    // Closing the file first makes sure that the lines written so far are on disk.
    CloseLogFile();
    return ReadFileBytes(SysCfg.LogFilePath);
  }
  void Add(uint8_t kind, const std::string& rfc = "") {
    // Allocated with new because the chain owns its entries and RemoveDestRecord deletes them.
    DestRecord* d = new DestRecord;
    d->Kind = kind;
    d->RfcAddress = rfc;
    AppendDestRecord(d);
  }
  SystemConfig saved_;
  ScratchDir dir_{"deliver"};
};

TEST_F(DeliverTest, EachPassServesTheFormTheMessageHas) {
  Msg.Ready_F = ReadyF_Netmail;
  Msg.ToUser_F = "Someone";
  Add(destNetArea);
  Add(destRFC, "someone@example.com");
  // The netmail pass takes the area entry and leaves the e-mail one, which needs a translation and
  // a mail pass. The netmail result survives that second pass.
  EXPECT_EQ(DeliverNow(), GatedToEmail);
  EXPECT_EQ(g_trace, "net,Net>M,mail");
  EXPECT_EQ(Msg.FirstDest, nullptr);
}

TEST_F(DeliverTest, TranslationFollowsTheFirstRowThatHolds) {
  struct Case {
    uint8_t f, u;
    std::vector<uint8_t> kinds;
    const char* expected;
  } cases[] = {
      {0, ReadyU_Mail, {destNews}, "M>N"},
      {0, ReadyU_News, {destRFC}, "N>M"},
      {ReadyF_Netmail, 0, {destEchoArea}, "Net>Echo"},
      {ReadyF_ScannedEcho, 0, {destFTN}, "Echo>Net"},
      {ReadyF_ScannedNet, 0, {destRFCUser}, "Net>M"},
      {0, ReadyU_Mail, {destNetHold}, "M>Net"},
      {ReadyF_Echomail, 0, {destNewsArea}, "Echo>N"},
      {0, ReadyU_News, {destEchomail}, "N>Echo"},
      {ReadyF_Netmail, 0, {destNews}, "Net>M,M>N"},
      {0, ReadyU_News, {destFTNUser}, "N>M,M>Net"},
      {0, ReadyU_Mail, {destEchomail}, "M>N,N>Echo"},
      {ReadyF_Echomail, 0, {destRFC}, "Echo>N,N>M"},
      // E-mail and news needs come before netmail and echomail needs.
      {0, ReadyU_Mail, {destFTN, destNews}, "M>N"},
  };
  for (const Case& c : cases) {
    MsgsReset(false);
    g_trace.clear();
    Msg.Ready_F = c.f;
    Msg.Ready_U = c.u;
    for (uint8_t k : c.kinds) Add(k);
    // Called without DeliverNow, so no deliverer runs and the trace holds the translations of a
    // single round.
    Deliver_TranslateNow();
    EXPECT_EQ(g_trace, c.expected) << int(c.f) << "/" << int(c.u) << " " << int(c.kinds[0]);
    // Nothing served the entries, so they're freed here before the reset of the next case could
    // report them.
    FreeDestinations(true);
  }
}

TEST_F(DeliverTest, UndecidableChainRunsOutOfPasses) {
  DeliveryActions a = FullActions();
  a.DeliverMail = [] { Trace("mail"); };  // serves nothing
  SetDeliveryActions(a);
  Msg.Ready_U = ReadyU_Mail;
  Add(destRFC, "a@b.example");
  DeliverNow();
  // Six passes for a limit of five, since the counter is tested after the pass. No translation
  // shows up between them because no row fits.
  EXPECT_EQ(g_trace, "mail,mail,mail,mail,mail,mail");
  std::string log = Log();
  EXPECT_TRUE(Contains(log, "Could not decide on next translation!")) << log;
  // The fields are kind, name, FTN address, e-mail address and user record. The empty name leaves
  // two slashes together, and the unset FTN address prints as 0.
  EXPECT_TRUE(Contains(log, "Dest: Status:RFC//0/a@b.example/UserRecNr:0")) << log;
  EXPECT_TRUE(Contains(log, "Ready:F=0,U=5,Needs:1,0,0,0"));
  EXPECT_TRUE(Contains(log, "Detected too many loops; aborting"));
}

TEST_F(DeliverTest, MissingDeliverersWriteNothingAndLeaveTheChain) {
  SetDeliveryActions(DeliveryActions{});
  Msg.Ready_F = ReadyF_Echomail;
  Msg.ToUser_F = "All";
  Msg.AreaRecNrs[1] = 7;
  AddEcho();
  EXPECT_EQ(DeliverNow(), NotDelivered);
  ASSERT_NE(Msg.FirstDest, nullptr) << Log();
  EXPECT_EQ(Msg.FirstDest->Kind, destEchomail);
  // The reset writes the "Not delivered to" line, so it has to come before the log is read.
  MsgsReset(false);
  std::string log = Log();
  EXPECT_TRUE(Contains(log, "Echomail delivery is not available in this build")) << log;
  EXPECT_TRUE(Contains(log, "Not delivered to: Echo/All/")) << log;
  EXPECT_FALSE(Contains(log, "PLEASE REPORT")) << log;
}

TEST_F(DeliverTest, BadDupeAndDeletedMessagesGoNowhereElse) {
  struct Case {
    uint8_t f, u, filter;
    const char* trace;
    const char* logged;
  } cases[] = {
      {ReadyF_Bad, 0, 9, "bad", ""},
      {ReadyF_Dupe, 0, 9, "dupe", ""},
      {0, ReadyU_DupeNews, 9, "", "Deleting DUPE message from RFC side"},
      {ReadyF_Netmail, 0, 2, "", "Message stops here"},
  };
  for (const Case& c : cases) {
    MsgsReset(false);
    g_trace.clear();
    Msg.Ready_F = c.f;
    Msg.Ready_U = c.u;
    // The value 9 matches no case of the filter switch, so it stands for no filter here, while 2
    // is the delete action.
    Msg.FilterUsed = c.filter;
    Msg.ToUser_F = "Someone";
    Add(destFTN);
    DeliverNow();
    EXPECT_EQ(g_trace, c.trace);
    EXPECT_TRUE(Contains(Log(), c.logged)) << c.logged;
    if (c.filter == 2) {
      EXPECT_EQ(Msg.FirstDest, nullptr);  // freed without "Not delivered to"
    }
    Msg.FilterUsed = 9;
  }

  // Without the BAD area import a refused message is reported, not silently lost.
  SetDeliveryActions(DeliveryActions{});
  MsgsReset(false);
  Msg.Ready_F = ReadyF_Bad;
  DeliverNow();
  EXPECT_TRUE(Contains(Log(), "! Refused message not stored")) << Log();
}

TEST_F(DeliverTest, FilterMoveLinesStandAtTheTopOnlyDuringThePass) {
  Msg.Ready_F = ReadyF_Echomail;
  Msg.ToUser_F = "All";
  Msg.FilterMoveAction = 0;
  // With Area_F already set, FilterAreaName uses it and reads no area record.
  Msg.Area_F = "SOME.AREA";
  Msg.AreaRecNrs[1] = 3;
  MsgsAddLine(LineBody, "Original first line");
  AddEcho();
  DeliverNow();
  // Only the area kludge: no working text of the gateway reaches the delivered body.
  EXPECT_EQ(g_trace, "echo:\x01" "AREA:SOME.AREA\rOriginal first line\r");
  EXPECT_EQ(FirstBodyLines(1), "Original first line\r");
}

TEST_F(DeliverTest, FilterNoteIsAFirstBodyPartOfItsOwn) {
  MsgsAddLine(LineBody, "Original first line");
  Msg.FilterMoveAction = 1;
  Deliver_AddNote(destEchoArea);
  // There is no export area and no echomail state, so the "from" part is missing. An FTN-side
  // target takes the first AKA, and an empty line separates the note from the text.
  EXPECT_EQ(FirstBodyLines(3), "** This message was copied by 2:100/1\r\rOriginal first line\r");
  Deliver_RemoveNote();
  EXPECT_EQ(FirstBodyLines(1), "Original first line\r");

  Deliver_AddNote(destRFC);
  EXPECT_EQ(FirstBodyLines(1), "** This message was copied by gate.example\r");
  Deliver_RemoveNote();

  // No note for a filter action without one; removing then keeps the message's own text.
  Msg.FilterMoveAction = 9;
  Deliver_AddNote(destEchoArea);
  Deliver_RemoveNote();
  EXPECT_EQ(FirstBodyLines(1), "Original first line\r");
  EXPECT_TRUE(Contains(Log(), "[Deliver_AddNote] Based on FilterUsed, we shouldn't be here?"));
}

TEST_F(DeliverTest, HeaderFixNamesTheFirstRealDestination) {
  // HeaderFix logs the change just in debug mode, and the last check needs that line.
  SysCfg.Debug = 1;
  Add(destEchoArea);
  Add(destRFC, "john.doe@example.com");
  Add(destFTN);
  HeaderFix();
  // The area entry is skipped and the e-mail entry decides. The fake table has no name conversion,
  // so the local part is used as it stands.
  EXPECT_EQ(Msg.ToUser_F, "john.doe");
  EXPECT_TRUE(IsEmptyFtnAddress(Msg.ToAddr_F));
  EXPECT_TRUE(Contains(Log(), "[HeaderFix] Changed empty to-header to \"john.doe\""));
}

TEST_F(DeliverTest, RemovingAnEntryOutsideTheChainIsReported) {
  Add(destFTN);
  // Lives on the stack, so a delete on it would be undefined behaviour: the test depends on the
  // chain lookup coming before the free.
  DestRecord stray;
  RemoveDestRecord(&stray, true);  // must not free what the chain does not hold
  EXPECT_NE(Msg.FirstDest, nullptr);
  EXPECT_TRUE(Contains(Log(), "Failed to find DestRecord in chain!"));
  RemoveDestRecord(Msg.FirstDest, true);
  EXPECT_EQ(Msg.FirstDest, nullptr);
}

}  // namespace
}  // namespace crv

/*
 * Tests the destination chain and the area slots through the global Msg, which the tests fill by
 * calling the public functions and then compare as text or as a list of slot numbers. One fixture
 * needs only a scratch directory for the log; the other builds an installation with four areas for
 * the newsgroup checks. Both change the global SysCfg and put it back afterwards, and both reset
 * the message so that no entries pass from one test to the next.
 */
#include "delivery/destchain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/areaindex.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/records.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "tests/installation.h"
#include "tests/msgbase_testutil.h"

namespace crv {
namespace {

using testutil::ReadFileBytes;
using testutil::ScratchDir;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The chain as "Kind:address" items.
std::string Chain() {
  // Keeps the chain order, so the tests check the sequence as well as the content. Entries without
  // an e-mail address, such as FTN or echomail ones, show their name instead.
  std::string s;
  for (DestRecord* d = Msg.FirstDest; d; d = d->Next)
    s += std::string(DestTypeText(d->Kind)) + ":" + (d->RfcAddress.empty() ? d->Name : d->RfcAddress) + ";";
  return s;
}

class DestChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = SysCfg;
    // Closed before the path changes, so that the next log line goes to the file in the scratch
    // directory.
    CloseLogFile();
    SysCfg.LogFilePath = dir_.path() + "crvlink.log";
    SysCfg.Debug = 0;
    SysCfg.LogSwitches.fill(0);
    SysCfg.SystemDomains[0] = "gate.example";
    Msgs_Init();
    MsgsReset(false);
  }
  void TearDown() override {
    MsgsReset(false);
    CloseLogFile();
    SysCfg = saved_;
  }
  // Closes the log before reading it, so that the lines written so far are in the file. Tests may
  // go on logging and call this again.
  std::string Log() {
    CloseLogFile();
    return ReadFileBytes(SysCfg.LogFilePath);
  }
  SystemConfig saved_;
  ScratchDir dir_{"destchain"};
};

TEST_F(DestChainTest, ReceivedAddressesAreCheckedBeforeTheyAreAdded) {
  struct Case {
    const char* address;
    uint8_t kind;
    const char* chain;
    const char* logged;
  } cases[] = {
      {"joe@example.com", 1, "RFCRaw:joe@example.com;", ""},
      {"joe@@example.com", 1, "", "Ignoring invalid e-mail address: \"joe@@example.com\""},
      {"joe@example.com (Joe)", 1, "RFCRaw:joe@example.com;", "                    New: joe@example.com"},
      {"joe @example.com", 1, "", "Ignoring invalid e-mail address (contains space): \"joe @example.com\""},
      {"a-very-long-local-part-of-an-address@an-equally-long-domain.example", 1, "",
       "Ignoring over-long e-mail address: \"a-very-long-local-part"},
  };
  for (const Case& c : cases) {
    // Without this reset the third case would fail: trimmed of its comment it equals the first
    // address and would be dropped as a duplicate.
    MsgsReset(false);
    Address_AddRFCRaw(c.address, c.kind, false, gwtNothing);
    EXPECT_EQ(Chain(), c.chain) << c.address;
    EXPECT_TRUE(Contains(Log(), c.logged)) << c.logged;
  }
  // The same address is added once per recipient kind.
  MsgsReset(false);
  Address_AddRFCRaw("joe@example.com", 1, false, gwtNothing);
  Address_AddRFCRaw("joe@example.com", 1, false, gwtNothing);
  Address_AddRFCRaw("joe@example.com", 2, false, gwtNothing);
  // Differs only in the capital letter and still makes an entry of its own, because duplicates are
  // compared exactly.
  Address_AddRFCRaw("Joe@example.com", 1, false, gwtNothing);
  EXPECT_EQ(Chain(), "RFCRaw:joe@example.com;RFCRaw:joe@example.com;RFCRaw:Joe@example.com;");
}

TEST_F(DestChainTest, IncompleteAddressesAreCompletedByAnEqualLocalPartOnly) {
  Address_AddRFCRaw("john", 1, false, gwtNothing);
  // "johnny" merely begins with "john", so the entry stays raw and the next call can still
  // complete it.
  EXPECT_FALSE(CompleteRecipientFromHeaders("johnny@host.example"));
  EXPECT_EQ(Chain(), "RFCRaw:john;");
  // Case is ignored for the match, but the stored address takes the spelling of the header.
  EXPECT_TRUE(CompleteRecipientFromHeaders("John@host.example"));
  EXPECT_EQ(Chain(), "RFC:John@host.example;");
  EXPECT_EQ(Msg.FirstDest->Kind, destRFC);
}

TEST_F(DestChainTest, FirstSystemDomainCompletesWhatIsLeft) {
  Address_AddRFCRaw("user", 1, false, gwtNothing);
  Address_AddRFCRaw("a@b.example", 1, false, gwtNothing);
  // Complete as a bang path, so it gets no domain. Its gateway type keeps it from counting as a
  // direct destination; the two entries before it make HasDirectRfcDest true.
  Address_AddRFCRaw("host!user", 1, false, gwtTo);
  EXPECT_TRUE(HasDirectRfcDest());
  AddFirstSystemDomain();
  EXPECT_EQ(Chain(), "RFC:user@gate.example;RFC:a@b.example;RFC:host!user;");
}

TEST_F(DestChainTest, AreaSlotsAndTheSingleDistributionEntries) {
  // With no slot filled the call only logs. It must not mark the echomail entry as added, or the
  // calls further down would add nothing.
  AddEcho();
  EXPECT_EQ(Chain(), "");
  EXPECT_TRUE(Contains(Log(), "[AddEcho] No areas listed for distribution!"));

  Msg.ToUser_F = "All";
  // Takes up every slot with area numbers from 1 upwards, so that the next new area finds none
  // free.
  for (uint16_t a = 1; a <= kMsgAreaSlots; ++a) Address_AddAreaToAreaRecNrsList(a);
  Address_AddAreaToAreaRecNrsList(3);  // already there: no complaint
  EXPECT_FALSE(Contains(Log(), "No free slot in AreaRecNrs!"));
  Address_AddAreaToAreaRecNrsList(100);
  EXPECT_TRUE(Contains(Log(), "No free slot in AreaRecNrs!"));
  Address_AddAreaToAreaRecNrsList(NILRecordNr);
  EXPECT_TRUE(Contains(Log(), "Address_AddAreaToAreaRecNrsList: RecNr is NILRecordNr!"));

  AddEcho();
  // The repeated calls must leave one entry of each kind, in the order of the first calls.
  AddEcho();
  AddNewsDest();
  AddNewsDest();
  EXPECT_EQ(Chain(), "Echo:All;News:All;");
  ClearAreaRecNrs();
  EXPECT_EQ(Msg.AreaRecNrs[1], NILRecordNr);
}

TEST_F(DestChainTest, AdministratorByAddressType) {
  SysCfg.AdminFtnUsername = "Admin Name";
  SysCfg.AdminFtnAddress = FtnAddress{2, 100, 1, 0, ""};
  SysCfg.AdminEmailAddress = "admin@gate.example";
  // Type 0 has no case of its own and adds nothing, so the expected chain holds just the entries
  // for types 1 and 2.
  SysCfg.AdminAddressType = 0;
  AddAdminDest();
  SysCfg.AdminAddressType = 1;
  AddAdminDest();
  SysCfg.AdminAddressType = 2;
  AddAdminDest();
  EXPECT_EQ(Chain(), "FTN:Admin Name;RFCRaw:admin@gate.example;");
}

class NewsgroupAreasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the installation is built, so that settings changed while building it are put
    // back as well.
    saved_ = SysCfg;
    inst_ = std::make_unique<testutil::Installation>("newsgroups");
    ASSERT_TRUE(inst_->ok());
    SysCfg.LogSwitches.fill(0);
    // Log switches are numbered from 1 but stored from 0, so element 16 is switch 17, the one that
    // lists unprocessed newsgroups.
    SysCfg.LogSwitches[16] = 1;  // "Article newsgroups"
    // One less than the number of areas, so that an article in all four goes over the limit.
    SysCfg.CrossPostLimit = 3;
    one_ = inst_->AddArea("ONE", "alt.one");
    two_ = inst_->AddArea("TWO", "alt.two");
    three_ = inst_->AddArea("THREE", "alt.three");
    four_ = inst_->AddArea("FOUR", "alt.four");
    // The index is dropped and read again once the areas exist, since the tests look them up by
    // newsgroup name.
    JunkAreaBaseIndexTable();
    ReadAreaBaseIndexTable();
    Msgs_Init();
    MsgsReset(false);
    // A global outside the message, so resetting the message does not clear a link left by another
    // test.
    SourceUserRecNr = NILRecordNr;
  }
  void TearDown() override {
    MsgsReset(false);
    inst_.reset();
    SysCfg = saved_;
  }
  // Starts a new message, so fields of Msg that a test needs have to be set after this call.
  void Article(const std::vector<std::string>& headerLines) {
    MsgsReset(false);
    Msg.MessageId_U = "Message-ID: <1@x>";
    for (const std::string& l : headerLines) MsgsAddLine(LineRfcHeader, l);
  }
  std::vector<uint16_t> Slots() {
    std::vector<uint16_t> s;
    for (int i = 1; i <= kMsgAreaSlots; ++i)
      if (Msg.AreaRecNrs[i] != NILRecordNr) s.push_back(Msg.AreaRecNrs[i]);
    return s;
  }
  SystemConfig saved_;
  std::unique_ptr<testutil::Installation> inst_;
  uint16_t one_ = 0, two_ = 0, three_ = 0, four_ = 0;
};

TEST_F(NewsgroupAreasTest, NewsgroupsHeaderFillsTheSlots) {
  // The unknown name is skipped, the indented line continues the header, and "Subject: x" ends it
  // because of its colon. "alt.three" comes after that and must not be taken, although the area
  // exists.
  Article({"From: a@b", "Newsgroups: alt.one, alt.unknown,", "\talt.two", "Subject: x", "alt.three"});
  AddNewsgroupAreas();
  EXPECT_EQ(Slots(), (std::vector<uint16_t>{one_, two_}));
  // The areas have message bases: a local echomail entry follows.
  ASSERT_NE(Msg.FirstDest, nullptr);
  EXPECT_EQ(Msg.FirstDest->Kind, destEchomail);

  // Each of the four areas is accepted at first; the count of 4 against the limit of 3 then
  // empties the slots again.
  Article({"Newsgroups: alt.one,alt.two,alt.three,alt.four"});
  AddNewsgroupAreas();
  EXPECT_TRUE(Slots().empty());
  EXPECT_TRUE(Contains(inst_->LogText(), "Ignoring over-cross-posted article (4 > 3)"));

  // No name is known, so the article gets no slot, and the log lists the names under its message
  // ID.
  Article({"Newsgroups: alt.nothing,alt.none"});
  AddNewsgroupAreas();
  EXPECT_TRUE(Slots().empty());
  std::string log = inst_->LogText();
  EXPECT_TRUE(Contains(log, "Article in the following newsgroups not processed:"));
  EXPECT_TRUE(Contains(log, "(Message-ID: <1@x>)"));
  EXPECT_TRUE(Contains(log, "  alt.none"));
}

TEST_F(NewsgroupAreasTest, SenderMustBeSubscribed) {
  uint16_t link = inst_->AddRfcUser(UserUucp, "uusite");
  // Both areas exist, but the link is subscribed to the first one alone, so the missing
  // subscription is what keeps "alt.two" out.
  inst_->Subscribe(one_, link);
  Msg.SenderUserRecNr = link;
  SourceUserRecNr = link;
  Article({"Newsgroups: alt.one,alt.two"});
  // Set again because Article has reset the message; without a sender the subscription check would
  // not run.
  Msg.SenderUserRecNr = link;
  AddNewsgroupAreas();
  EXPECT_EQ(Slots(), std::vector<uint16_t>{one_});
  EXPECT_TRUE(Contains(inst_->LogText(), "Sender is not subscribed to alt.two"));
}

}  // namespace
}  // namespace crv

/*
 * Tests the news and echomail passes against a fixture with an area and an FTN link. Fake hooks
 * write the articles into plain job files and collect gateway addresses in a vector, so a test can
 * compare exact bytes. A test adds its links first, then builds the message, runs a pass and looks
 * at the files, the delivery states, the destination chain and the log. The hooks and the gateway
 * address are global, so SetUp installs them and TearDown puts them back.
 */
#include "delivery/newsdelivery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "delivery/destchain.h"
#include "delivery/echoexport.h"
#include "delivery/outjobs.h"
#include "delivery/routetdb.h"
#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/message.h"
#include "foundation/users.h"
#include "tests/msgbase_testutil.h"
#include "tests/tossfixture.h"

namespace crv {
namespace {

using testutil::ReadFileBytes;

std::string g_jobDir;
std::map<uint16_t, std::string> g_jobFiles;  // user -> job file
std::vector<std::string> g_mail2news;

// Returns the user's existing job of that kind or starts a new one with its own file; user 7 gets
// "job7" in the job directory. A null result means that the file could not be created, and the
// user then has no entry in g_jobFiles.
OutFileRecord* FakeJob(uint16_t user, uint8_t kind) {
  if (OutFileRecord* job = Outbound_FindJob(user, kind)) return job;
  OutFileRecord* job = Outbound_NewJob();
  job->Kind = kind;
  job->UserRecNr = user;
  job->FileName = g_jobDir + "job" + std::to_string(user);
  if (Outbound_CreateJobFile(job) != 0) return nullptr;
  g_jobFiles[user] = job->FileName;
  return job;
}
OutFileRecord* FakeUucpJob(uint16_t user) { return FakeJob(user, ojUucpNews); }
OutFileRecord* FakeSoupJob(uint16_t user) { return FakeJob(user, ojSoupNews); }
// Serves both job kinds and writes a 5-byte marker, so the expected text shows that the article
// was ended, and ended once.
void EndArticle(OutFileRecord* job) { Outbound_AddUucpBatchData(job, "<end>", 5); }

class NewsDeliveryTest : public testutil::TossFixture {
 protected:
  void SetUp() override {
    TossFixture::SetUp();
    // The base SetUp has to run first, since the path comes from inst_.
    g_jobDir = inst_->dir() + "jobs/";
    ASSERT_EQ(::mkdir(g_jobDir.c_str(), 0755), 0);
    g_jobFiles.clear();
    g_mail2news.clear();
    Outbound_Reset();
    // Clears the remembered return systems, as a user number found in one test could be wrong in
    // the next.
    NewsDelivery_Init();
    NewsJobHooks h;
    h.CreateUucpNewsJob = FakeUucpJob;
    h.CreateSoupNewsJob = FakeSoupJob;
    h.EndUucpArticle = EndArticle;
    h.EndSoupArticle = EndArticle;
    h.Mail2News = [](const std::string& a) { g_mail2news.push_back(a); };
    SetNewsJobHooks(h);
    Mail2NewsAddress.clear();
  }
  void TearDown() override {
    // The default hooks go back in before the base class tears down, so no later test meets the
    // fakes.
    SetNewsJobHooks(DefaultNewsJobHooks());
    Mail2NewsAddress.clear();
    Outbound_Reset();
    TossFixture::TearDown();
  }
  // Adds a BAG link subscribed to the fixture's area; the system named in returnSystem need not
  // exist.
  uint16_t AddBag(const std::string& name, const std::string& returnSystem) {
    UserRecord u;
    u.UserType = UserBag;
    u.SystemName = name;
    u.Bag.ReturnSystem = returnSystem;
    AddToGroupSet(u.Groups, 1);
    uint16_t n = inst_->AddUser(u);
    inst_->Subscribe(area_, n);
    return n;
  }
  // With subscribe false the system is known but not linked to the area, so it can be reached only
  // as a BAG link's return system.
  uint16_t AddRfc(uint8_t type, const std::string& name, bool subscribe = true) {
    uint16_t n = inst_->AddRfcUser(type, name);
    if (subscribe) inst_->Subscribe(area_, n);
    return n;
  }
  // An article for the fixture's area, ready in news form.
  void NewArticle() {
    // Links must be added before this point: the indexes are reloaded here and the delivery states
    // allocated at the end. A test that sets a state by hand has to do so after this call.
    ReloadIndexes();
    MsgsReset(false);
    Msg.Ready_U = ReadyU_News;
    Msg.Subj_U = "Subject: Test article";
    Msg.FromUser_U = "From: poster@example.org";
    MsgsAddLine(LineRfcHeader, "Newsgroups: test.area");
    MsgsAddLine(LineRfcHeader, "Subject: Test article");
    MsgsAddLine(LineBody, "Article body");
    Address_AddAreaToAreaRecNrsList(area_);
    AddNewsDest();
    AllocUserDeliveryFlags();
  }
  bool HasDest(uint8_t kind) {
    for (DestRecord* d = Msg.FirstDest; d; d = d->Next)
      if (d->Kind == kind) return true;
    return false;
  }
};

TEST_F(NewsDeliveryTest, ArticleGoesIntoTheNewsJobsOfRfcLinks) {
  uint16_t uucp = AddRfc(UserUucp, "uuhost");
  uint16_t soup = AddRfc(UserSoup, "souper");
  NewArticle();
  DeliverNews();
  ASSERT_EQ(g_jobFiles.size(), 2u);
  // Line ends are plain LF, an empty line parts header and body, and the end marker follows the
  // last line directly.
  const std::string want = "Newsgroups: test.area\nSubject: Test article\n\nArticle body\n<end>";
  EXPECT_EQ(ReadFileBytes(g_jobFiles[uucp]), want);
  EXPECT_EQ(ReadFileBytes(g_jobFiles[soup]), want);
  EXPECT_EQ(Msg.UserDeliveryStates[uucp], UdsDelivered);
  // The FTN link of the area asks for the echomail form.
  EXPECT_TRUE(HasDest(destEchomail));
  EXPECT_FALSE(HasDest(destNews));
}

TEST_F(NewsDeliveryTest, EveryBagLinkUsesItsOwnReturnSystem) {
  uint16_t a = AddRfc(UserUucp, "alpha", false);
  uint16_t b = AddRfc(UserSoup, "beta", false);
  AddBag("bag1", "alpha");
  AddBag("bag2", "beta");
  // Two links name the same unknown system, so the second lookup is answered from the map and the
  // log must hold the message just once.
  AddBag("bag3", "nosuch");
  AddBag("bag4", "nosuch");
  NewArticle();
  DeliverNews();
  EXPECT_EQ(g_jobFiles.size(), 2u);
  EXPECT_TRUE(g_jobFiles.count(a));
  EXPECT_TRUE(g_jobFiles.count(b));
  std::string log = LogText();
  size_t first = log.find("Cannot find BAG link Return System (nosuch)!!");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("Cannot find BAG link Return System", first + 1), std::string::npos);
}

TEST_F(NewsDeliveryTest, Mail2NewsAndMissingJobKinds) {
  // The different spelling checks that the gateway name is compared without regard to case.
  AddBag("bag1", "MAIL2NEWS");
  AddBag("bag2", "mail2news");
  uint16_t uucp = AddRfc(UserUucp, "uuhost");
  // Without an address the name would be looked up as an ordinary return system.
  Mail2NewsAddress = "news@gate.example";
  NewsJobHooks h = GetNewsJobHooks();
  h.CreateUucpNewsJob = nullptr;
  SetNewsJobHooks(h);
  NewArticle();
  DeliverNews();
  EXPECT_EQ(g_mail2news, (std::vector<std::string>{"news@gate.example", "news@gate.example"}));
  EXPECT_TRUE(g_jobFiles.empty());
  // A missing hook leaves the link open, since nothing was written for it.
  EXPECT_EQ(Msg.UserDeliveryStates[uucp], UdsOpen);
  EXPECT_NE(LogText().find("UUCP news output is not available in this build"), std::string::npos);
}

// With the default hooks the two gateway links ask for the same address twice, yet the chain may
// hold only one destination for it.
TEST_F(NewsDeliveryTest, Mail2NewsGatewayGetsTheArticleAsOneEmailDestination) {
  AddBag("bag1", "mail2news");
  AddBag("bag2", "Mail2News");
  Mail2NewsAddress = "news@gate.example";
  SetNewsJobHooks(DefaultNewsJobHooks());
  NewArticle();
  DeliverNews();
  int found = 0;
  for (DestRecord* d = Msg.FirstDest; d; d = d->Next)
    if (d->Kind == destRFC && d->RfcAddress == "news@gate.example" && d->RecipientKind == 1) ++found;
  EXPECT_EQ(found, 1);
}

TEST_F(NewsDeliveryTest, AlreadyServedLinksAreCountedAndBasesGetTheEchomailForm) {
  uint16_t uucp = AddRfc(UserUucp, "uuhost");
  uint16_t passive = AddRfc(UserSoup, "sleepy");
  UserRecord u;
  ASSERT_TRUE(ReadUserRecord(passive, u));
  u.Passive = 1;
  ASSERT_TRUE(WriteUserRecord(passive, u));
  AreaRecord area;
  ASSERT_TRUE(ReadAreaRecord(area_, area));
  area.MsgBaseType = BaseJam;
  ASSERT_TRUE(WriteAreaRecord(area_, area));
  NewArticle();
  // One link is the sender and the other passive. Neither is open, which makes the 2 in the log
  // line, and with no job created the "No subscribers" line appears too.
  Msg.UserDeliveryStates[uucp] = UdsSender;
  DeliverNews();
  EXPECT_TRUE(g_jobFiles.empty());
  EXPECT_NE(LogText().find("2 subscribers already received a copy (news)"), std::string::npos);
  EXPECT_NE(LogText().find("No subscribers (news)"), std::string::npos);
  EXPECT_TRUE(HasDest(destEchomail));
}

TEST_F(NewsDeliveryTest, EchomailForRfcLinksAsksForTheNewsForm) {
  AddRfc(UserUucp, "uuhost");
  ReloadIndexes();
  MsgsReset(false);
  Msg.Ready_F = ReadyF_Echomail;
  Msg.FromUser_F = "Someone";
  Msg.Subj_F = "Echo";
  Msg.Date_F = "01 Jan 27  10:00:00";
  Msg.FromAddr_F = linkAddr_;
  MsgsAddLine(LineBody, "Text");
  Address_AddAreaToAreaRecNrsList(area_);
  AddEcho();
  AllocUserDeliveryFlags();
  // Marks the fixture's FTN link as the message's sender, so the UUCP link is the one left to
  // serve, and it needs the news form.
  Msg.UserDeliveryStates[link_] = UdsSender;
  DeliverEchomail();
  EXPECT_FALSE(HasDest(destEchomail));
  EXPECT_TRUE(HasDest(destNews));
  EXPECT_EQ(Msg.AreaMsgIds[1].size(), 8u);
  EXPECT_NE(LogText().find("AreaRecNr = " + std::to_string(area_) + " (TEST.AREA)"), std::string::npos);
}

// Each case gives a chain, the expected result and the number of entries left. In the third, one
// of two destNews entries is taken, so 3 becomes 2; in the second, the single-area entry alone
// gives true and nothing is removed.
TEST_F(NewsDeliveryTest, TakingTheDistributionEntry) {
  struct Case { std::vector<uint8_t> chain; bool result; size_t left; };
  const Case cases[] = {
      {{destNews}, true, 0},
      {{destNewsArea, destFTN}, true, 2},
      {{destFTN, destNews, destNews}, true, 2},
      {{destFTN}, false, 1},
      {{}, false, 0},
  };
  for (const Case& c : cases) {
    MsgsReset(false);
    for (uint8_t k : c.chain) {
      DestRecord* d = new DestRecord();
      d->Kind = k;
      AppendDestRecord(d);
    }
    EXPECT_EQ(TakeNewsDest(), c.result);
    size_t n = 0;
    for (DestRecord* d = Msg.FirstDest; d; d = d->Next) ++n;
    EXPECT_EQ(n, c.left);
  }
  MsgsReset(false);
  // For echomail a single-area entry also sets DestEchoAdded, and it must stay in the chain for
  // IsFilterCopyArea to find.
  AddAreaDest(destEchoArea, area_, true);
  EXPECT_TRUE(TakeEchoDest());
  EXPECT_TRUE(Msg.DestEchoAdded);
  EXPECT_TRUE(IsFilterCopyArea(area_));
}

}  // namespace
}  // namespace crv

/*
 * Runs each toss test in an installation of its own and swaps the delivery actions for recorders
 * that copy the global Msg into a list. SetUp saves SysCfg, points it at the new directories, adds
 * the link and the area, then loads the indexes and opens the duplicate base. The recorders run
 * while a message is being tossed, and tests read the result through RecordedDeliveries. SysCfg,
 * Msg and the list are shared by the whole process, so SetUp clears the list and TearDown puts the
 * configuration and the default actions back.
 */
#include "tests/tossfixture.h"

#include <sys/stat.h>

#include <algorithm>

#include "delivery/allowforbid.h"
#include "tests/msgbase_testutil.h"
#include "delivery/deliver.h"
#include "delivery/rfcroute.h"
#include "delivery/routetdb.h"
#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/dupebase.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/records.h"
#include "foundation/users.h"
#include "ftn/autocreate.h"
#include "platform/files.h"

namespace crv::testutil {

namespace {

std::vector<DeliveredMsg> g_recorded;

std::string JoinList(LineList* list) {
  std::string s;
  MFE(list, [&](std::string& line) {
    s += line;
    return false;
  });
  return s;
}

void Record(const std::string& action) {
  DeliveredMsg d;
  d.action = action;
  d.readyF = Msg.Ready_F;
  d.area = Msg.Area_F;
  d.areaRecNrF = Msg.AreaRecNr_F;
  // Slots count from 1 and empty ones are skipped, so an index in areaSlots is not a slot number:
  // 5, NILRecordNr, 7 is recorded as 5, 7.
  for (int i = 1; i <= kMsgAreaSlots; ++i)
    if (Msg.AreaRecNrs[i] != NILRecordNr) d.areaSlots.push_back(Msg.AreaRecNrs[i]);
  d.fromUser = Msg.FromUser_F;
  d.toUser = Msg.ToUser_F;
  d.subject = Msg.Subj_F;
  d.date = Msg.Date_F;
  d.fromAddr = Msg.FromAddr_F;
  d.toAddr = Msg.ToAddr_F;
  d.senderUserRecNr = Msg.SenderUserRecNr;
  d.badReason = Msg.BadReason;
  for (int p = 1; p <= MAX_BODY_PARTS; ++p) d.body += JoinList(Msg.Body[p]);
  d.kludges = JoinList(Msg.HeaderTop_F);
  g_recorded.push_back(d);
}

// Serves (removes) the entries of the kinds one deliverer handles.
void Serve(std::initializer_list<uint8_t> kinds) {
  std::string served;
  for (DestRecord* d = Msg.FirstDest; d;) {
    // The successor is fetched first because d must not be read after RemoveDestRecord.
    DestRecord* next = d->Next;
    if (std::find(kinds.begin(), kinds.end(), d->Kind) != kinds.end()) {
      served += std::string(DestTypeText(d->Kind)) + " " + FtnAddressToText(d->FtnAddress) + " " + d->Name + ";";
      RemoveDestRecord(d, true);
    }
    d = next;
  }
  // The text belongs to the message recorded last, so Record has to run before Serve. Entries of
  // other kinds stay in the chain.
  if (!g_recorded.empty()) g_recorded.back().destinations = served;
}

void RecordEchomail() {
  Record("echomail");
  Serve({destEchomail, destEchoArea});
}
uint8_t RecordNetmail() {
  Record("netmail");
  Serve({destFTN, destFTNUser, destNetArea});
  return 0;
}
// Bad and duplicate messages serve no entries, so their destinations text stays empty.
void RecordBad() { Record("bad"); }
void RecordDupe() { Record("dupe"); }

}  // namespace

std::vector<DeliveredMsg>& RecordedDeliveries() { return g_recorded; }

void InstallRecordingDelivery() {
  g_recorded.clear();
  DeliveryActions a;
  a.DeliverEchomail = RecordEchomail;
  a.DeliverNetmail = RecordNetmail;
  a.ImportToBad = RecordBad;
  a.ImportToDupe = RecordDupe;
  SetDeliveryActions(a);
}

void RestoreDelivery() { SetDeliveryActions(DefaultDeliveryActions()); }

void TossFixture::SetUp() {
  // Must stay the first step: TearDown copies saved_ back even when an assertion has ended SetUp
  // early.
  saved_ = SysCfg;
  inst_ = std::make_unique<Installation>("toss");
  ASSERT_TRUE(inst_->ok());
  SysCfg.Aka[0] = ourAka_;
  SysCfg.Inbound1 = inbound();
  SysCfg.Inbound1Security = 0;
  SysCfg.Inbound2.clear();
  SysCfg.DefaultNewPath = inst_->dir() + "newareas/";
  SysCfg.DupeChecking = 1;
  SysCfg.Debug = 0;
  SysCfg.LogSwitches.fill(0);
  SysCfg.LogSwitches[2] = 1;   // "Tossing Fido .PKT files"
  SysCfg.LogSwitches[12] = 1;  // "Each message from a .PKT"
  SysCfg.MinimumDiskFree = 0;
  ASSERT_EQ(::mkdir(inbound().c_str(), 0755), 0);

  link_ = inst_->AddFtnUser(FtnAddressToText(linkAddr_));
  AreaRecord area;
  area.AreaType = AreaEcho;
  area.AreaName_F = "TEST.AREA";
  area.AreaName_U = "test.area";
  area.OriginAka = 1;
  SetSingleAkaSet(area.SeenByAkas, 1);
  AddToGroupSet(area.Groups, 1);
  area.MsgBaseType = BasePassThrough;
  area.DupeWeeks = 2;
  area_ = inst_->AddArea(area);
  inst_->Subscribe(area_, link_);
  ReloadIndexes();
  DupeBase_Open();
  ASSERT_TRUE(DupeBase_IsOpen());
  Msgs_Init();
  MsgsReset(false);
  InstallRecordingDelivery();
}

void TossFixture::LoadRules(const std::string& text) {
  FreeRouteTdb();
  FreeRfcRouteTable();
  FreeAllowForbidLists();
  ASSERT_TRUE(WriteFileBytes(inst_->dir() + "route.tdb", text));
  LoadRouteTdb();
}

// Closes the duplicate base before the installation object goes, and restores SysCfg last so that
// the steps before it still run with the test's settings.
void TossFixture::TearDown() {
  RestoreDelivery();
  MsgsReset(false);
  DupeBase_Close();
  FreeUserDeliveryFlags();
  inst_.reset();
  SysCfg = saved_;
}

void TossFixture::ReloadIndexes() {
  JunkAreaBaseIndexTable();
  JunkUserBaseIndexTable();
  ReadAreaBaseIndexTable();
  ReadUserBaseIndexTable();
  AllocUserDeliveryFlags();
}

// Reads the whole record and writes it back, so the link's other fields keep their values.
void TossFixture::SetLinkPassword(const std::string& password) {
  UserRecord u;
  ASSERT_TRUE(ReadUserRecord(link_, u));
  u.Ftn.PktPassword = password;
  ASSERT_TRUE(WriteUserRecord(link_, u));
}

void TossFixture::AllowLinkToCreateAreas() {
  UserRecord u;
  ASSERT_TRUE(ReadUserRecord(link_, u));
  u.CreateAreas = 1;
  ASSERT_TRUE(WriteUserRecord(link_, u));
}

std::vector<std::string> TossFixture::InboundFiles() const {
  std::vector<std::string> names;
  platform::ListDirectory(inbound(), names);
  // Directory order is not defined; sorting lets a test compare the list directly.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace crv::testutil

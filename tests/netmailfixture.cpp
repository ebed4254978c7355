/*
 * Extends the toss installation to netmail: the base SetUp creates the installation, and only then
 * can directories be made in it and SysCfg, language and routing be set up. Teardown releases the
 * outbound, routes, lists and language before the base teardown. Messages are built straight in
 * the global Msg, so a test holds one at a time.
 */
#include "tests/netmailfixture.h"

#include <sys/stat.h>

#include "delivery/allowforbid.h"
#include "delivery/deliver.h"
#include "delivery/netmaildelivery.h"
#include "delivery/outjobs.h"
#include "delivery/rfcroute.h"
#include "delivery/routetdb.h"
#include "foundation/language.h"
#include "foundation/message.h"
#include "foundation/systemconfig.h"
#include "tests/msgbase_testutil.h"

namespace crv::testutil {

void NetmailFixture::SetUp() {
  TossFixture::SetUp();
  const std::string d = inst_->dir();
  ASSERT_EQ(::mkdir((d + "outbound").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((d + "netmail").c_str(), 0755), 0);
  SysCfg.OutboundDir = d + "outbound/";
  SysCfg.NetmailType = BaseMsg;
  SysCfg.NetmailPath = d + "netmail/";
  SysCfg.SystemDomains[0] = "gate.example";
  ASSERT_TRUE(Lang_Load(d));
  SetDeliveryActions(DefaultDeliveryActions());
  SetNetmailRobotHooks(NetmailRobotHooks{});
  Outbound_Reset();
  InstallNetmailRouting();
  LoadRules("");
}

void NetmailFixture::TearDown() {
  Outbound_CloseAll();
  FreeRouteTdb();
  FreeRfcRouteTable();
  FreeAllowForbidLists();
  RouteTdb_SetNeighbours(RouteTdbNeighbours{});
  SetNetmailRobotHooks(NetmailRobotHooks{});
  Lang_Free();
  TossFixture::TearDown();
}

void NetmailFixture::NewNetmail(const std::string& fromName, const FtnAddress& from, const std::string& toName,
                                const FtnAddress& to, const std::string& subject, const std::string& body,
                                bool scanned) {
  MsgsReset(false);
  Msg.Ready_F = scanned ? ReadyF_ScannedNet : ReadyF_Netmail;
  Msg.FromUser_F = fromName;
  Msg.FromAddr_F = from;
  Msg.ToUser_F = toName;
  Msg.ToAddr_F = to;
  Msg.Subj_F = subject;
  Msg.Date_F = "26 Dec 26  10:00:00";
  // A received message names link_ as its sender; a scanned one comes from no user, hence
  // NILRecordNr.
  Msg.SenderUserRecNr = scanned ? NILRecordNr : link_;
  MsgsAddLine(LineFtnHeader, "\x01MSGID: 2:200/300 abcdef01");
  size_t at = 0;
  // Cuts at LF only: "a\n\nb\n" gives the lines "a", "" and "b". A closing LF adds no empty line,
  // and an empty body adds none at all.
  while (at < body.size()) {
    size_t nl = body.find('\n', at);
    if (nl == std::string::npos) nl = body.size();
    MsgsAddLine(LineBody, body.substr(at, nl - at));
    at = nl + 1;
  }
}

}  // namespace crv::testutil

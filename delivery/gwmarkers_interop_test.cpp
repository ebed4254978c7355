// Gateway markers through the real base writers: a message in translated form stored into two JAM
// areas is served by jamnntpd with each area's AKA, serial and origin.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "delivery/deliver.h"
#include "foundation/databases.h"
#include "foundation/ftndate.h"
#include "foundation/message.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "ftn/jam.h"
#include "ftn/msgimport.h"
#include "internet/rfcheaders.h"
#include "tests/msgbase_testutil.h"
#include "tests/nntpclient.h"

namespace crv {
namespace {

using testutil::NntpClient;
using testutil::ScratchDir;
using testutil::WriteFileBytes;

// One article as the server returned it. A header name that occurs twice keeps the later value,
// and header lines without a colon and blank are not stored.
struct Article {
  std::map<std::string, std::string> head;
  std::vector<std::string> body;
};

TEST(GatewayMarkersInBases, TwoJamAreasShowTheirOwnIdentityThroughJamnntpd) {
  ASSERT_TRUE(testutil::FileExistsAt(testutil::JamnntpdServer::Program())) << "run scripts/deps to unpack jamnntpd";
  ScratchDir dir("gwmarkers");
  // SysCfg is shared by the whole test program, so the last statement of the test puts this copy
  // back.
  const SystemConfig saved = SysCfg;
  SysCfg.Aka[0] = FtnAddress{2, 280, 1, 0, ""};
  SysCfg.Aka[1] = FtnAddress{2, 280, 2, 7, ""};
  SysCfg.GatewayUser = "UUCP";
  InstallInternetHooks();
  Jam_Init();

  // The aka field counts from 1, as OriginAka does, so the address itself is SysCfg.Aka[aka - 1].
  // The serial is the one passed to ImportEchomail and looked for again in the served MSGID.
  struct Target {
    const char* tag;
    uint8_t aka;
    std::string origin;
    std::string serial;
  };
  // The second origin cannot fit: 11 characters of " * Origin: ", 70 of text and 12 of "
  // (2:280/2.7)" make 93, so the writer has to shorten the text and still keep the address.
  Target targets[] = {{"TEST.ONE", 1, "First BBS", ""}, {"TEST.TWO", 2, std::string(70, 'O'), ""}};
  for (Target& t : targets) t.serial = NextMsgIdSerial();

  // Two messages as the RFC side hands them over: a new MSGID, and a carried Message-ID with a
  // REPLY that cannot be completed.
  for (int m = 0; m < 2; ++m) {
    // Messages are the outer loop, so both bases get message 0 first and message 1 second. The
    // checks below rely on this when they take article 1 for the new MSGID and article 2 for the
    // carried one.
    for (const Target& t : targets) {
      MsgsNew();
      Msg.Ready_F = ReadyF_Echomail;
      Msg.FromUser_F = "Net Poster";
      Msg.OrigToUser_F = "All";
      Msg.Subj_F = "Marker test " + std::to_string(m);
      Msg.Date_F = "01 Jan 26  10:00:00";
      Msg.FromAddr_F = SysCfg.Aka[0];
      if (m == 0) {
        MsgsAddLine(LineFtnHeader, "\x01MSGID: *FTN*");
        MsgsAddLine(LineFtnHeader, "\x01REPLYTO *FTN*");
      } else {
        MsgsAddLine(LineFtnHeader, "\x01MSGID: <carried@example.com> *ZAZEVAV*");
        MsgsAddLine(LineFtnHeader, "\x01REPLY: *FTN*");
      }
      MsgsAddLine(LineBody, "Body of message " + std::to_string(m));
      MsgsAddLine(LineFtnFooter, "--- gateway");
      MsgsAddLine(LineFtnFooter, " * Origin:  (*FTN*)");
      AreaRecord a = EmptyAreaRecord();
      a.AreaType = AreaEcho;
      a.AreaName_F = t.tag;
      a.OriginAka = t.aka;
      a.OriginKind = 0;
      a.Origin = t.origin;
      a.MsgBaseType = BaseJam;
      // The group list for the server is built from the same lower-case path further down; the two
      // must stay equal or the server looks for another base.
      a.MsgBasePath = dir.path() + LoCaseStr(t.tag);
      ImportEchomail(a, t.serial);
    }
  }
  MsgsNew();
  // Our side closes the base before the server is started on the same files.
  JamCloseBase();

  std::string groups;
  for (const Target& t : targets) groups += std::string(t.tag) + " A 2:280/1.0 " + dir.path() + LoCaseStr(t.tag) + "\n";
  testutil::JamnntpdServer server;
  ASSERT_TRUE(server.Start(dir.path(), groups));
  NntpClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  const std::string greeting = c.Line();
  ASSERT_EQ(greeting.substr(0, 3), "200") << greeting << testutil::ReadFileBytes(dir.path() + "nntp.log");

  std::vector<std::string> carriedIds;
  for (const Target& t : targets) {
    SCOPED_TRACE(t.tag);
    // The numbers of a 211 reply are the article count, the lowest and the highest number, so this
    // also proves that numbering starts at 1.
    ASSERT_EQ(c.Command(std::string("GROUP ") + t.tag).substr(0, 10), "211 2 1 2 ");
    std::vector<Article> arts;
    for (int i = 1; i <= 2; ++i) {
      ASSERT_EQ(c.Command("ARTICLE " + std::to_string(i)).substr(0, 3), "220");
      std::vector<std::string> lines = c.Block();
      Article a;
      size_t k = 0;
      // The header ends at the first empty line; k stops there and the body starts one line later.
      for (; k < lines.size() && !lines[k].empty(); ++k) {
        const size_t colon = lines[k].find(": ");
        if (colon != std::string::npos) a.head[lines[k].substr(0, colon)] = lines[k].substr(colon + 2);
      }
      // Without an empty line k equals lines.size(), and the minimum keeps the start of the body
      // from passing the end.
      a.body.assign(lines.begin() + static_cast<long>(std::min(k + 1, lines.size())), lines.end());
      arts.push_back(a);
    }
    const std::string aka = FtnAddressToText(SysCfg.Aka[t.aka - 1]);
    EXPECT_EQ(arts[0].head["X-JAM-MSGID"], aka + " " + t.serial);
    const std::string mid = "<carried@example.com>";
    // The area tag is part of the checksummed text, so one carried Message-ID yields a different
    // suffix in each area while staying the same on a repeated run.
    const uint32_t crc = ~UpdateCrc32(0xFFFFFFFFu, mid + t.tag);
    EXPECT_EQ(arts[1].head["X-JAM-MSGID"], mid + " " + LoCaseStr(Long2Hex(crc)));
    carriedIds.push_back(arts[1].head["X-JAM-MSGID"]);
    EXPECT_EQ(arts[1].head.count("X-JAM-REPLYID"), 0u) << "a *FTN* REPLY reached the base";
    for (const Article& a : arts) {
      std::string origin;
      // format=flowed stuffs one blank in front of a line that begins with a blank.
      for (const std::string& l : a.body)
        if (l.rfind("  * Origin: ", 0) == 0) origin = l.substr(1);
      std::string all;
      for (const std::string& l : a.body) all += l + "|";
      ASSERT_FALSE(origin.empty()) << all;
      EXPECT_LE(origin.size(), 79u) << origin;
      // The tail is the address plus three characters for the blank and the two parentheses; it
      // must survive the shortening of the 70-character origin.
      EXPECT_EQ(origin.substr(origin.size() - aka.size() - 3), " (" + aka + ")") << origin;
      // Twenty characters are compared because the long origin is cut somewhere after them; "First
      // BBS" is shorter and is compared whole.
      EXPECT_EQ(origin.rfind(" * Origin: " + t.origin.substr(0, 20), 0), 0u) << origin;
      for (const auto& [name, value] : a.head) EXPECT_EQ(value.find("*FTN*"), std::string::npos) << name;
    }
  }
  EXPECT_NE(carriedIds[0], carriedIds[1]);
  SysCfg = saved;
}

}  // namespace
}  // namespace crv

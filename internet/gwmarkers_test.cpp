// Gateway markers completed per area: MSGID and REPLY kludges, REPLYTO, origin lines.
#include "internet/gwmarkers.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "internet/rfcheaders.h"

namespace crv {
namespace {

using namespace gwmarkers;

// Sets up two AKAs and a system origin for the tests. The origin context outlives a single test,
// so TearDown resets it along with the configuration.
class GatewayMarkers : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = SysCfg;
    // The two AKAs differ only in the point, so "2:280/1" or "2:280/1.7" in a result tells which
    // index was used; a point of 0 is not printed.
    SysCfg.Aka[0] = FtnAddress{2, 280, 1, 0, ""};
    SysCfg.Aka[1] = FtnAddress{2, 280, 1, 7, ""};
    SysCfg.GatewayUser = "UUCP";
    SysCfg.Origin1 = "System origin one";
  }
  void TearDown() override {
    ResetOriginContext();
    SysCfg = saved_;
  }
  // Builds a record with just the fields SetOriginForArea reads; kind 0 selects the area's own
  // origin text.
  static AreaRecord Area(const std::string& tag, uint8_t aka, uint8_t kind, const std::string& origin) {
    AreaRecord a;
    a.AreaName_F = tag;
    a.OriginAka = aka;
    a.OriginKind = kind;
    a.Origin = origin;
    return a;
  }
  SystemConfig saved_;
};

TEST_F(GatewayMarkers, KludgesOfTheArea) {
  // The mixed case and the trailing blanks of the tag must vanish before the checksum, which is
  // computed below over "TEST.AREA".
  SetOriginForArea("0000abcd", Area("Test.Area  ", 1, 0, "My BBS"));
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"\x01MSGID: *FTN*\r", "\x01MSGID: 2:280/1 0000abcd\r"},
      {"\x01REPLY: *FTN*\r", ""},
      {"\x01REPLYTO *FTN*\r", "\x01REPLYTO 2:280/1 UUCP\r"},
      {"\x01MSGID: 2:280/5 12345678\r", "\x01MSGID: 2:280/5 12345678\r"},
      {"\x01PID: x\r", "\x01PID: x\r"},
      // A marker with no value in front of it is plain text.
      {"\x01MSGID: *ZAZEVAV*\r", "\x01MSGID: *ZAZEVAV*\r"},
      {"\x01REPLY: *ZAZEVAV*\r", "\x01REPLY: *ZAZEVAV*\r"},
      {"\x01MSGID:  *ZAZEVAV*\r", "\x01MSGID:  *ZAZEVAV*\r"},
      {"\x01MSGID: *ZAZEVAV*", "\x01MSGID: *ZAZEVAV*"},
      {"\x01 *ZAZEVAV*\r", "\x01 *ZAZEVAV*\r"},
      {" *ZAZEVAV*\r", " *ZAZEVAV*\r"},
      {"\x01PID: *ZAZEVAV*\r", "\x01PID: *ZAZEVAV*\r"},
  };
  // The cases run under one context, as TransFix_HeaderLine reads it without changing it.
  for (const Case& c : cases) EXPECT_EQ(TransFix_HeaderLine(c.in), c.out) << c.in;
  // A carried Message-ID gets the CRC of the Message-ID and the area's tag: the same in one area,
  // another in the next.
  const std::string carried = "\x01MSGID: \"<a b@example.com>\" *ZAZEVAV*\r";
  // Worked out with the same filler serial as the code uses, so the expected checksum below starts
  // from the same Message-ID.
  const std::string mid = MsgIdToMessageId("\"<a b@example.com>\" 00000000");
  EXPECT_EQ(mid, "<a b@example.com>");
  const std::string first = TransFix_HeaderLine(carried);
  EXPECT_EQ(first, "\x01MSGID: \"<a b@example.com>\" " + LoCaseStr(Long2Hex(~UpdateCrc32(0xFFFFFFFFu, mid + "TEST.AREA"))) + "\r");
  // Both kludge heads are 8 characters long, so what follows them must be equal: a reply then
  // carries the very id of the message it answers.
  EXPECT_EQ(TransFix_HeaderLine("\x01REPLY: \"<a b@example.com>\" *ZAZEVAV*\r").substr(8), first.substr(8));
  // The tag changes the carried id, while AKA and serial show in the plain marker's line further
  // down.
  SetOriginForArea("0000abce", Area("OTHER", 2, 0, ""));
  const std::string second = TransFix_HeaderLine(carried);
  EXPECT_NE(second, first);
  EXPECT_EQ(TransFix_HeaderLine("\x01MSGID: *FTN*\r"), "\x01MSGID: 2:280/1.7 0000abce\r");
}

TEST_F(GatewayMarkers, OriginLines) {
  struct Case {
    AreaRecord area;
    std::string in;
    std::string out;
  };
  // Longer than the 61 characters kept of an origin text; those 61 with the prefix and the address
  // would still take 11 + 61 + 10 = 82 columns, so the line is cut a second time, to 56 characters
  // of text.
  const std::string longText(70, 'L');
  const Case cases[] = {
      {Area("A", 1, 0, "My BBS"), " * Origin:  (*FTN*)\r", " * Origin: My BBS (2:280/1)\r"},
      {Area("A", 2, 0, "My BBS"), " * Origin: Own text (*FTN*)\r", " * Origin: Own text (2:280/1.7)\r"},
      {Area("A", 1, 0, ""), " * Origin:  (*FTN*)\r", " * Origin: Another Carvelink Site! (2:280/1)\r"},
      {Area("A", 1, 1, "ignored"), " * Origin:  (*FTN*)\r", " * Origin: System origin one (2:280/1)\r"},
      {Area("A", 1, 0, longText), " * Origin:  (*FTN*)\r",
       " * Origin: " + longText.substr(0, 77 - 10 - 11) + ".. (2:280/1)\r"},  // 79 columns
      {Area("A", 1, 0, "x"), " * Origin: kept as it is (1:2/3)\r", " * Origin: kept as it is (1:2/3)\r"},
      {Area("A", 1, 0, "x"), "Body (*FTN*)\r", "Body (*FTN*)\r"},
  };
  for (const Case& c : cases) {
    SetOriginForArea("00000001", c.area);
    const std::string got = FixOriginLine(c.in);
    EXPECT_EQ(got, c.out) << c.in;
    // 79 columns and the CR.
    EXPECT_LE(got.size(), 80u);
  }
  // Without an area set, the line falls back to the first AKA, and the error text takes the place
  // of the serial.
  ResetOriginContext();
  EXPECT_EQ(TransFix_HeaderLine("\x01MSGID: *FTN*\r"), "\x01MSGID: 2:280/1 #ERROR!#\r");
}

TEST_F(GatewayMarkers, CompletedIds) {
  const std::string a = CompleteFtnId("*FTN*", 2);
  // A search backwards from position 0 can only match at the start, so this checks the beginning
  // of the string.
  EXPECT_EQ(a.rfind("2:280/1.7 ", 0), 0u);
  // The serial is new on every call, so only its length of 8 can be checked.
  EXPECT_EQ(a.size(), std::string("2:280/1.7 ").size() + 8);
  const std::string b = CompleteFtnId("<x@y> *ZAZEVAV*", 1);
  EXPECT_EQ(b.rfind("<x@y> ", 0), 0u);
  EXPECT_EQ(b.size(), 6u + 8u);
  // A value without a marker keeps its text and gets the separating blank and a serial; the AKA
  // index plays no part.
  EXPECT_EQ(CompleteFtnId("2:280/1", 1).rfind("2:280/1 ", 0), 0u);
}

}  // namespace
}  // namespace crv

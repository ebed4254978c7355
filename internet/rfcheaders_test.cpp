// Header conversions judged by Python's email package: dates both ways, Message-IDs, encoded words.
#include "internet/rfcheaders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ftndate.h"
#include "foundation/message.h"
#include "foundation/systemconfig.h"
#include "internet/charsets.h"
#include "internet/mime.h"
#include "platform/clock.h"
#include "tests/rfcfeed.h"
#include "tests/rulefixture.h"
#include "tests/run_python.h"
#include "tests/shippedcharsets.h"

namespace crv {
namespace {

using crv::fixtures::RunPythonReader;
using crv::fixtures::WriteWholeFile;
using crv::testing::RuleFixtureDir;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

class RfcHeaders : public ::testing::Test {
 protected:
  void SetUp() override {
    SysCfg.TimeZone = "+0100";
    Msgs_Init();
  }
  void TearDown() override {
    MsgsReset(false);
    SysCfg = SystemConfig{};
  }
  RuleFixtureDir dir_;
};

// Sets TZ for the test's life and puts the old value back.
class ScopedTz {
 public:
  explicit ScopedTz(const char* zone) {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTz() {
    if (hadOld_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool hadOld_ = false;
  std::string old_;
};

TEST_F(RfcHeaders, EveryDayFrom1980To2079ReadsBackInPython) {
  // On a UTC machine every date goes through the conversion to UTC and back unchanged.
  ScopedTz tz("UTC");
  SysCfg.TimeZone = "GMT";
  std::string table;
  for (int y = 1980; y <= 2079; ++y)
    for (int m = 1; m <= 12; ++m)
      for (int d = 1; d <= 31; ++d) {
        if (d > 28 && ((m == 2 && d > (IsLeapYear(y) ? 29 : 28)) || (d == 31 && (m == 4 || m == 6 || m == 9 || m == 11))))
          continue;
        const std::string ftn = FormatFtnDate(d, m, y, (d * 7) % 24, (d * 13) % 60, (m * 5) % 60);
        table += ftn + "\t" + Ftn2RfcDate(ftn) + "\n";
      }
  ASSERT_TRUE(WriteWholeFile(dir_.Path() + "dates.txt", table));
  std::string out;
  ASSERT_EQ(RunPythonReader("rfc_header_peer.py", {"readdates", dir_.Path() + "dates.txt"}, out), 0);
  EXPECT_EQ(out, "checked 0\n");
}

TEST_F(RfcHeaders, FtnDatesToRfc) {
  // A zone text that names no offset keeps the FTN date's own time beside it.
  SysCfg.TimeZone = "MEZ";
  struct Case {
    const char* ftn;
    const char* rfc;
  };
  const Case cases[] = {
      {"05 Jan 98  12:34:56", "Mon, 5 Jan 1998 12:34:56 MEZ"},
      {"29 Feb 00  00:00:00", "Tue, 29 Feb 2000 00:00:00 MEZ"},
      {"01 Jan 80  01:02:03", "Tue, 1 Jan 1980 01:02:03 MEZ"},
      {"01 Jan 101  01:02:03", "Mon, 1 Jan 2001 01:02:03 MEZ"},
      {"01 Xyz 99  01:02:03", "Sun, 1 ... 1999 01:02:03 MEZ"},
      {"01 Jan 99 01:02:03", "Fri, 1 Jan 1999 00:00:00 MEZ"},
      {"01 Jan 99  12:34:5", "Fri, 1 Jan 1999 12:34:50 MEZ"},
  };
  for (const Case& c : cases) EXPECT_EQ(Ftn2RfcDate(c.ftn), c.rfc) << c.ftn;
  const std::string now = RfcDateNow();
  EXPECT_EQ(now.substr(now.size() - 4), " MEZ");
  // "..., dd Mon 2026 hh:mm:ss MEZ": a four-digit year.
  EXPECT_EQ(now[now.size() - 18], ' ');
  EXPECT_EQ(now.substr(now.size() - 17, 2), "20");
}

// The Date lines we write, read by python against the clock: the zone texts that name UTC or an
// offset give that time whatever zone the machine runs in, other texts the local wall clock.
TEST_F(RfcHeaders, DatesNowFollowTheZoneTextUnderEveryMachineZone) {
  struct Zone {
    const char* text;
    const char* offset;  // minutes east of UTC python must read, or "local"
  };
  const Zone zones[] = {{"GMT", "0"},     {"UT", "0"},       {"UTC", "0"},      {"Z", "0"},
                        {"+0100", "60"},  {"-0500", "-300"}, {"+0530", "330"}, {"EST5", "local"},
                        {"MEZ", "local"}};
  for (const char* machineZone : {"America/New_York", "Asia/Tokyo"}) {
    ScopedTz tz(machineZone);
    std::string table;
    for (const Zone& z : zones) {
      SysCfg.TimeZone = z.text;
      const std::string row = std::string(z.text) + "\t" + z.offset + "\t";
      table += row + RfcDateNow() + "\n";
      // An FTN message written here now, as a local time.
      table += row + Ftn2RfcDate(GetFtnDateNow()) + "\n";
      // One written now in Chicago whose TZUTC kludge says so (a local zone text keeps its time).
      if (std::string(z.offset) != "local") {
        const int64_t chicago = platform::LocalSeconds() - platform::UtcOffsetAtLocal(platform::LocalSeconds()) - 6 * 3600;
        DateTimeRecord dt;
        Secs2DateTime(chicago, dt);
        table += row + Ftn2RfcDate(DateTime2FtnDateStr(dt), "-0600") + "\n";
      }
    }
    const std::string file = dir_.Path() + "now.txt";
    ASSERT_TRUE(WriteWholeFile(file, table));
    std::string out;
    ASSERT_EQ(RunPythonReader("rfc_header_peer.py", {"checknow", file}, out), 0);
    EXPECT_EQ(out, "checked 0\n") << machineZone << "\n" << table;
  }
}

// An FTN date is the writer's local time: ours, or the one its TZUTC kludge gives.
TEST_F(RfcHeaders, FtnDateIsConvertedFromTheWritersZone) {
  EXPECT_EQ(MsgTzutcValue(), "");
  MsgsAddLine(LineFtnHeader, "\x01MSGID: 2:5020/1 12345678");
  MsgsAddLine(LineFtnHeader, "\x01TZUTC: 0100");
  EXPECT_EQ(MsgTzutcValue(), "0100");
  ScopedTz tz("America/New_York");
  struct Case {
    const char* zone;
    const char* tzutc;
    const char* rfc;
  };
  const Case cases[] = {
      {"GMT", "", "Sun, 27 Dec 2026 01:36:52 GMT"},
      {"GMT", "-0500", "Sun, 27 Dec 2026 01:36:52 GMT"},
      {"GMT", "0100", "Sat, 26 Dec 2026 19:36:52 GMT"},
      {"+0100", "", "Sun, 27 Dec 2026 02:36:52 +0100"},
      {"-0500", "+0000", "Sat, 26 Dec 2026 15:36:52 -0500"},
      {"EST", "0100", "Sat, 26 Dec 2026 20:36:52 EST"},
  };
  for (const Case& c : cases) {
    SysCfg.TimeZone = c.zone;
    EXPECT_EQ(Ftn2RfcDate("26 Dec 26  20:36:52", c.tzutc), c.rfc) << c.zone << " " << c.tzutc;
  }
  // Summer time, and the hour just after the clocks went forward.
  SysCfg.TimeZone = "GMT";
  EXPECT_EQ(Ftn2RfcDate("26 Jun 26  20:36:52"), "Sat, 27 Jun 2026 00:36:52 GMT");
  EXPECT_EQ(Ftn2RfcDate("08 Mar 26  03:30:00"), "Sun, 8 Mar 2026 07:30:00 GMT");
}

TEST_F(RfcHeaders, PythonDatesToFtn) {
  std::string out;
  ASSERT_EQ(RunPythonReader("rfc_header_peer.py", {"makedates"}, out), 0);
  const std::vector<std::string> lines = Lines(out);
  ASSERT_GT(lines.size(), 800u);
  for (const std::string& l : lines) {
    const size_t tab = l.find('\t');
    EXPECT_EQ(Rfc2FtnDate(l.substr(0, tab)), l.substr(tab + 1)) << l;
  }
  struct Case {
    const char* header;
    const char* ftn;
  };
  const Case cases[] = {
      {"Date: Tue, 3 Jun 1997 9:05:07 +0200", "03 Jun 97  09:05:07"},
      {"Date: 3 Jun 2003 09:05", "03 Jun 03  09:05:00"},
      {"Date: Sat, 01 Jan 2050 20:00:00 +0200", "01 Jan 50  20:00:00"},
      {"Date: 1 Jan 99 10:00:00 GMT", "01 Jan 99  10:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(Rfc2FtnDate(c.header), c.ftn) << c.header;
  // Unreadable or empty: now.
  for (const char* bad : {"Date: yesterday", "Date: 32 Jan 2000 10:00", ""}) {
    const std::string got = Rfc2FtnDate(bad);
    EXPECT_EQ(got.size(), 19u) << bad;
    EXPECT_EQ(got.substr(7, 2), GetFtnDateNow().substr(7, 2)) << bad;
  }
}

TEST_F(RfcHeaders, MsgIdsAndMessageIdsGoBothWaysAndPythonAcceptsThem) {
  SysCfg.SystemDomains[0] = "gate.example";
  SysCfg.MessageIdToMsgid = 1;
  Msg.FromAddr_F = FtnAddress{2, 280, 1, 0, ""};
  const std::string msgids[] = {
      "2:280/1 1234abcd", "2:280/1.5@fidonet 0000ffff", "weird <id> \"with\" = signs_and@at 12345678",
      "abc \xe9 deadbeef", "1:2/3 12345678 extra", "clmid$<carried@host.example> 11112222",
  };
  std::string ids;
  for (const std::string& id : msgids) {
    SCOPED_TRACE(id);
    const std::string mid = MsgIdToMessageId(id);
    ids += mid + "\n";
    if (id.rfind("clmid$", 0) == 0) {
      EXPECT_EQ(mid, "<carried@host.example>");
      continue;
    }
    EXPECT_EQ(MessageIdToFtnId(mid), id);
  }
  // A carried text that is no Message-ID is escaped like any other MSGID.
  EXPECT_EQ(MsgIdToMessageId("clmid$not an id 11112222").rfind("<MSGID_clmid$not_an_id_11112222@", 0), 0u);
  const std::string messageIds[] = {"<abc@example.com>", "<a.b.c@d-e.example>", "<x$y@host>"};
  for (const std::string& m : messageIds) {
    SCOPED_TRACE(m);
    const std::string ftn = MessageIdToFtnId(m);
    EXPECT_EQ(ftn, m + " *ZAZEVAV*");
    // The gateway's MSGID: the Message-ID, a blank and a serial.
    EXPECT_EQ(MsgIdToMessageId(m + " 0badf00d"), m);
    ids += MsgIdToMessageId(m + " 0badf00d") + "\n";
  }
  Msg.FromUser_F = "Ann";
  Msg.Subj_F = "Hello";
  Msg.Date_F = "05 Jan 98  12:34:56";
  const std::string nomsgid = MsgIdToMessageId("");
  EXPECT_EQ(nomsgid, MsgIdToMessageId(""));
  EXPECT_EQ(nomsgid.rfind("<NOMSGID_2=3A280=2F1.0_980105_123456_", 0), 0u);
  EXPECT_FALSE(IsRealMessageId(nomsgid));
  EXPECT_EQ(MessageIdToFtnId(nomsgid), "");
  ids += nomsgid + "\n";
  ASSERT_TRUE(WriteWholeFile(dir_.Path() + "ids.txt", ids));
  std::string out;
  ASSERT_EQ(RunPythonReader("rfc_header_peer.py", {"msgids", dir_.Path() + "ids.txt"}, out), 0);
  EXPECT_EQ(out, "done\n");
  // Zones outside 1..6 use the first system domain.
  Msg.FromAddr_F = FtnAddress{21, 1, 1, 0, ""};
  EXPECT_EQ(MsgIdToMessageId("21:1/1 00000001"), "<MSGID_21=3A1=2F1_00000001@gate.example>");
}

// A Message-ID whose MSGID would carry a line end, a kludge start or another control is foreign:
// it cannot write FTN lines of its own into the MSGID or REPLY kludge.
TEST_F(RfcHeaders, MessageIdsWhoseMsgidWouldHoldControlsAreForeign) {
  SysCfg.SystemDomains[0] = "gate.example";
  struct Case {
    std::string messageId;
    std::string takenBack;  // empty: foreign
  } cases[] = {
      {"<MSGID_2=3A280=2F1_1234abcd@fidonet.org>", "2:280/1 1234abcd"},
      {"<clcid$2$g100$h1$jcafe0001@gate.example>", "2:100/1 cafe0001"},
      {"<MSGID_x=3Cy=3E_=22q=22_=E9_1234abcd@fidonet.org>", "x<y> \"q\" \xe9 1234abcd"},
      {"<MSGID_2=3A280=2F1_1234abcd=0D=01INTL_1:1/1_2:2/2=0D=01FLAGS_DIR@uplink.example.net>", ""},
      {"<MSGID_2:280/1_1=0A=01FMPT_3@uplink.example.net>", ""},
      {"<MSGID_a=00b@uplink.example.net>", ""},
      {"<MSGID_a=7Fb@uplink.example.net>", ""},
      {"<MSGID_a=20b@uplink.example.net>", ""},
      {"<MSGID_a=09b@uplink.example.net>", ""},
      {"<MSGID_a\x01TOPT_1@uplink.example.net>", ""},
      {"<clcid$2$g100$h1$j1$0D$01INTL$j1:1/1@gate.example>", ""},
      {"<clcid$a$20b@gate.example>", ""},
      {"<clcid$a\x7f@gate.example>", ""},
      {"<MSGID_x>y@uplink.example.net>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.messageId);
    for (uint8_t toMsgid : {uint8_t{0}, uint8_t{1}}) {
      SysCfg.MessageIdToMsgid = toMsgid;
      const std::string id = c.messageId.substr(0, c.messageId.find('>') + 1);
      const std::string foreign = toMsgid ? id + " *ZAZEVAV*" : "*FTN*";
      EXPECT_EQ(MessageIdToFtnId(c.messageId), c.takenBack.empty() ? foreign : c.takenBack);
    }
  }
}

TEST_F(RfcHeaders, ReferencesSubjectsAndAttachPaths) {
  MsgsAddLine(LineRfcHeader, "Subject: x");
  MsgsAddLine(LineRfcHeader, "References: <a@x> <b@x>");
  MsgsAddLine(LineRfcHeader, " <c@x> <d@");
  MsgsAddLine(LineRfcHeader, "\tx>");
  MsgsAddLine(LineRfcHeader, "X-Other: <e@x>");
  EXPECT_EQ(GetLastReference(), "<d@x>");
  struct Case {
    const char* in;
    const char* out;
  };
  const Case subjects[] = {
      {"Subject: Re: New topic (was: Old topic)", "Re: New topic "},
      {"Subject: Topic (Was: x) (was: y)", "Topic "},
      {"Subject: plain", "plain"},
  };
  for (const Case& c : subjects) EXPECT_EQ(RfcSubjectToFtn(c.in), c.out) << c.in;
  const Case paths[] = {
      {"  c:\\dos\\a.zip   /tmp/files/b.txt  d:e.arj ", "a.zip b.txt e.arj"},
      {"single", "single"},
  };
  for (const Case& c : paths) EXPECT_EQ(StripAttachPaths(true, c.in), c.out) << c.in;
  EXPECT_EQ(StripAttachPaths(false, "/tmp/x"), "/tmp/x");
}

class EncodedWords : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sets_.ok()); }
  fixtures::ShippedCharSetsLoaded sets_;
};

TEST_F(EncodedWords, PythonWordsDecodeToTheFtnText) {
  std::string out;
  ASSERT_EQ(RunPythonReader("rfc_header_peer.py", {"words"}, out), 0);
  const std::vector<std::string> lines = Lines(out);
  ASSERT_GT(lines.size(), 10u);
  for (const std::string& l : lines) {
    const size_t tab = l.find('\t');
    EXPECT_EQ(DecodeHeaderWords(l.substr(0, tab)), l.substr(tab + 1)) << l;
  }
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"=?iso-8859-1?q?a=0D=0Ab?=", "=?iso-8859-1?q?a=0D=0Ab?="},   // a line end stays encoded
      {"=?iso-8859-1?b?YQ1i?=", "=?iso-8859-1?b?YQ1i?="},
      {"=?iso-8859-1?x?abc?=", "=?iso-8859-1?x?abc?="},
      {"=?iso-8859-1?q?a?= =?iso-8859-1?q?b?= c", "ab c"},
      {"x =?iso-8859-1?q?=FC?=", "x \x81"},
      {"=?iso-8859-1?q?broken", "=?iso-8859-1?q?broken"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeHeaderWords(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace crv

// Filters on the FTN road: crashwrite writes link A's packet, the real crvlink tosses it with
// filter records stored in config.tdb by our own record routines; the JAM bases are read through
// jamnntpd and the packets for link B are tossed by crashmail.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "foundation/flexconfig.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "tests/installation.h"
#include "tests/msgbase_testutil.h"
#include "tests/nntpclient.h"
#include "tests/pktgen.h"
#include "tests/roadfixture.h"

namespace crv {
namespace {

using testutil::FileExistsAt;
using testutil::ListTree;
using testutil::ReadFileBytes;
using testutil::ScratchDir;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Gives each test two links and three echomail areas. Only link A is subscribed to the areas; link
// B serves as the forward target.
class FilterRoad : public testutil::RoadFixture {
 protected:
  void SetUp() override {
    RoadFixture::SetUp();
    ASSERT_TRUE(FileExistsAt(testutil::JamnntpdServer::Program())) << "run scripts/deps to unpack jamnntpd";
    a_ = RoadFixture::AddLink(linkA_);
    b_ = RoadFixture::AddLink(linkB_);
    for (const char* tag : {"TEST.ECHO", "COPY.AREA", "MOVE.AREA"}) {
      // The base path uses the lower-case tag, as in bases/test.echo, and ReadBases must build the
      // same path to find it.
      const uint16_t nr = inst_->AddArea(testutil::EchoArea(tag, dir_ + "bases/" + LoCaseStr(tag)));
      ASSERT_NE(nr, NILRecordNr);
      inst_->Subscribe(nr, a_);
    }
  }

  // Has to run before RunToss, since the tosser reads the filters from config.tdb. The position of
  // -1 stands for no existing record, so each call adds one.
  void StoreFilter(const FilterRecord& f) {
    uint8_t buf[kFilterRecordSize] = {};
    EncodeFilterRecord(f, buf);
    int32_t pos = -1;
    ASSERT_TRUE(WriteFlexRecord(FlexFilter, kFilterRecordSize, pos, buf));
  }

  // Direction 1 limits the filter to inbound messages. AddNote is on so that the tests can look
  // for the note at the top of copied and forwarded texts.
  static FilterRecord Filter(uint8_t kinds, const std::string& text, uint8_t action, const std::string& argument) {
    FilterRecord f;
    f.Kinds = kinds;
    f.Direction = 1;
    f.Part = 5;  // subject
    f.SearchText = text;
    f.Action = action;
    f.AddNote = 1;
    f.Argument = argument;
    return f;
  }

  // Article counts and the first article's body of each base, read through jamnntpd.
  std::map<std::string, std::pair<int, std::string>> ReadBases() {
    // An empty map means the server could not be started or reached, and a count of -1 means the
    // GROUP reply was not understood. An area without a base gets a count of 0.
    std::map<std::string, std::pair<int, std::string>> out;
    ScratchDir d("filter-nntp");
    std::string groups;
    for (const char* tag : {"TEST.ECHO", "COPY.AREA", "MOVE.AREA"})
      groups += std::string(tag) + " A 2:100/1.0 " + dir_ + "bases/" + LoCaseStr(tag) + "\n";
    testutil::JamnntpdServer server;
    if (!server.Start(d.path(), groups)) return out;
    testutil::NntpClient c;
    if (!c.Connect(server.port())) return out;
    // Takes the server's greeting off the connection; otherwise it would be read as the reply to
    // the first GROUP command.
    c.Line();
    for (const char* tag : {"TEST.ECHO", "COPY.AREA", "MOVE.AREA"}) {
      // A base never written to does not exist: nothing was stored there.
      if (!FileExistsAt(dir_ + "bases/" + LoCaseStr(tag) + ".jhr")) {
        out[tag] = {0, ""};
        continue;
      }
      const std::string reply = c.Command(std::string("GROUP ") + tag);
      int count = -1, first = 0;
      // The reply carries the count and then the first article number: "211 1 1 1 TEST.ECHO" gives
      // count 1 and first 1.
      if (std::sscanf(reply.c_str(), "211 %d %d", &count, &first) != 2) count = -1;
      std::string body;
      // An empty group has no article to ask for, and the text block follows only after a 222
      // reply.
      if (count > 0 && c.Command("BODY " + std::to_string(first)).substr(0, 3) == "222")
        for (const std::string& l : c.Block()) body += l + "\n";
      out[tag] = {count, body};
    }
    return out;
  }

  std::string EchoPacket(const std::string& subject) {
    return EchoFromLinkA("0000abcd.pkt", "Alice Sender", "TEST.ECHO", subject, "Echo body line\n");
  }

  uint16_t a_ = 0, b_ = 0;
};

// Sends one echomail through a single filter per case and counts where it ends up. The move to a
// missing area must leave the message in TEST.ECHO, because an unusable target changes no
// destinations.
TEST_F(FilterRoad, EchomailFiltersMoveCopyAndDelete) {
  struct Case {
    const char* name;
    uint8_t action;
    const char* argument;
    // Expected article counts in TEST.ECHO, COPY.AREA and MOVE.AREA.
    int test, copy, move;
    const char* log;
  };
  const std::vector<Case> cases = {
      {"copy with note", 1, "COPY.AREA", 1, 1, 0, "Applying Filter: Copy to area COPY.AREA"},
      {"move", 0, "MOVE.AREA", 0, 0, 1, "Applying Filter: Move to area MOVE.AREA"},
      {"delete", 2, "", 0, 0, 0, "Message stops here"},
      {"move to a missing area", 0, "NO.SUCH", 1, 0, 0, "# Cannot find Filter destination area \"NO.SUCH\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already run SetUp once, so that installation is torn down first. Each case
    // then starts with empty bases, no filters and a new log.
    TearDown();
    SetUp();
    // Kind 2 is echomail. The lower-case text has to find "Special OFFER", which shows that case
    // is ignored.
    StoreFilter(Filter(2, "offer", c.action, c.argument));
    ASSERT_FALSE(EchoPacket("Special OFFER").empty());
    ASSERT_EQ(RunToss(), 0) << out_;
    const std::string log = Log();
    EXPECT_TRUE(Contains(log, c.log)) << log;
    auto bases = ReadBases();
    // Looks the tag up before indexing, so a missing area counts as 0 and no entry is added to the
    // map.
    auto count = [&](const char* tag) { return bases.count(tag) ? bases[tag].first : 0; };
    EXPECT_EQ(count("TEST.ECHO"), c.test) << log;
    EXPECT_EQ(count("COPY.AREA"), c.copy) << log;
    EXPECT_EQ(count("MOVE.AREA"), c.move) << log;
    for (auto& [tag, base] : bases) EXPECT_FALSE(Contains(base.second, "FIXME")) << tag << base.second;
    // The note must be the very start of the body; the 52 characters end just after the address
    // 2:100/1.
    if (c.copy == 1) {
      EXPECT_EQ(bases["COPY.AREA"].second.substr(0, 52), "** This message was copied from TEST.ECHO by 2:100/1")
          << bases["COPY.AREA"].second;
    }
  }
}


// Tosses a netmail from link A to the gate's own address and follows it to the netmail base, the
// outbound packets and the save files. Save keeps the normal delivery and adds a file. Redirect
// replaces the delivery with the file, but the netmail still reaches the base when the file cannot
// be created.
TEST_F(FilterRoad, NetmailFiltersForwardBounceSaveAndRedirect) {
  struct Case {
    const char* name;
    uint8_t action;
    bool missingDir;     // the save file's directory does not exist
    bool inBase;         // the netmail reached the primary netmail base
    bool toB, toA;       // a packet for link B (the forwarded netmail), for link A (the bounce)
    int saved;           // save files written
    const char* log;
  };
  const std::vector<Case> cases = {
      {"forward with note", 3, false, false, true, false, 0, "Applying Filter: Forward to \"Bob\" at 2:200/2"},
      {"bounce back", 5, false, false, false, true, 0, "Applying Filter: Bounce back"},
      {"save to", 8, false, true, false, false, 1, "Saving message in "},
      {"redirect", 7, false, false, false, false, 1, "Saving message in "},
      {"redirect, file not created", 7, true, true, false, false, 0, "! Cannot create SAVE file "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // The argument is a file name prefix that only save and redirect use. A missing directory in
    // it makes the file creation fail.
    FilterRecord f = Filter(1, "offer", c.action, dir_ + (c.missingDir ? "missing/" : "") + "save-");
    // The recipient is filled in for all cases, though only the forward uses it: the bounce must
    // still go to link A and not to Bob.
    f.AddressType = 0;
    f.Name = "Bob";
    f.Address = linkB_;
    StoreFilter(f);
    ASSERT_FALSE(testutil::CrashWritePacket(dir_ + "inbound/", "00001001.pkt",
                                            {"FROMNAME", "Alice Sender", "FROMADDR", "2:200/1", "TONAME", "Gate Sysop",
                                             "TOADDR", "2:100/1", "SUBJECT", "An OFFER", "PKTFROMADDR", "2:200/1",
                                             "PKTTOADDR", "2:100/1"},
                                            "Netmail body line\n")
                     .empty());
    ASSERT_EQ(RunToss(), 0) << out_;
    const std::string log = Log();
    EXPECT_TRUE(Contains(log, c.log)) << log;
    EXPECT_EQ(!testutil::ReadMsgDirectory(dir_ + "netmail/").empty(), c.inBase) << log;

    std::vector<std::string> bPaths;
    EXPECT_EQ(!testutil::PacketsFor(dir_ + "outbound/", linkB_, &bPaths).empty(), c.toB) << log;
    std::vector<testutil::ParsedPkt> toA = testutil::PacketsFor(dir_ + "outbound/", linkA_, nullptr);
    EXPECT_EQ(!toA.empty(), c.toA) << log;
    // EXPECT does not stop the test, so an empty list has to be ruled out before the first packet
    // is indexed.
    if (c.toA && !toA.empty()) {
      ASSERT_FALSE(toA[0].msgs.empty());
      EXPECT_EQ(toA[0].msgs[0].toName, "Alice Sender");
    }
    if (c.toB && !bPaths.empty()) {
      // A separate tosser unpacks the forwarded packet, so the check does not rest on our own
      // packet reader.
      testutil::CrashmailPeer b("filter-b", "2:200/2.0");
      ASSERT_TRUE(b.Toss(bPaths)) << b.Log();
      std::vector<testutil::StoredNetmail> got = b.Netmail();
      ASSERT_EQ(got.size(), 1u) << b.Log();
      // The first line of text after the kludges.
      std::string first;
      // Walks the text by carriage returns and stops at the first line that does not begin with
      // byte 1. For "\x01A\r** This" the first line ends at 2, at becomes 3, and the second line
      // is taken. A last line without a return sets at to the size and ends the loop.
      size_t at = 0;
      while (at < got[0].text.size()) {
        size_t end = got[0].text.find('\r', at);
        std::string line = got[0].text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.empty() || line[0] != '\x01') {
          first = line;
          break;
        }
        at = end == std::string::npos ? got[0].text.size() : end + 1;
      }
      // The 29 characters cover the words up to "forwarded" and leave out what the note says after
      // them.
      EXPECT_EQ(first.substr(0, 29), "** This message was forwarded") << got[0].text;
      EXPECT_TRUE(Contains(got[0].text, "Netmail body line"));
    }
    std::vector<std::string> files;
    ListTree(dir_, files);
    int saved = 0;
    // Files are counted by path prefix, as their serials are not known beforehand.
    for (const std::string& p : files)
      if (p.rfind(dir_ + "save-", 0) == 0) {
        ++saved;
        // The name is the prefix, with 5 characters for "save-", followed by an 8-character
        // serial.
        EXPECT_EQ(p.size(), dir_.size() + 5 + 8) << p;
        EXPECT_TRUE(Contains(ReadFileBytes(p), "Netmail body line\n")) << p;
      }
    EXPECT_EQ(saved, c.saved) << log;
  }
}

}  // namespace
}  // namespace crv

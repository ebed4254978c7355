/*
 * Tests the filter functions in process, against a scratch installation with real stored records
 * and three areas. A typical test stores filters, builds a message in the global Msg, calls
 * Mappers and then reads the outcome from Msg.FilterUsed, the destination chain and the log.
 * Records outlive a message reset, so tests with several cases delete the old filters before
 * storing new ones. The save tests set Msg.FilterPos by hand and call SaveMessage without a scan.
 * The text and line-cutting functions are tested without the fixture.
 */
#include "delivery/filters.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "delivery/destchain.h"
#include "foundation/areaindex.h"
#include "foundation/flexconfig.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/systemconfig.h"
#include "tests/installation.h"
#include "tests/msgbase_testutil.h"

namespace crv {
namespace {

using testutil::Installation;
using testutil::ReadFileBytes;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

FilterRecord Filter(uint8_t kinds, uint8_t direction, uint8_t part, const std::string& text, uint8_t action,
                    const std::string& argument = "") {
  FilterRecord f;
  f.Kinds = kinds;
  f.Direction = direction;
  f.Part = part;
  f.SearchText = text;
  f.Action = action;
  f.Argument = argument;
  return f;
}

// Returns the position given to the new record, which SaveMessage needs in Msg.FilterPos. EXPECT
// is used because ASSERT cannot stand in a function that returns a value.
int32_t StoreFilter(const FilterRecord& f) {
  uint8_t buf[kFilterRecordSize] = {};
  EncodeFilterRecord(f, buf);
  int32_t pos = -1;
  EXPECT_TRUE(WriteFlexRecord(FlexFilter, kFilterRecordSize, pos, buf));
  return pos;
}

// Marks every stored filter deleted.
bool DeleteAllFilters() {
  FilterRecord f;
  int32_t pos = -1;
  std::vector<int32_t> all;
  // The positions are collected first, so no record is deleted while the scan is still walking
  // over them.
  for (bool ok = ReadFirstFilter(f, pos); ok; ok = ReadNextFilter(f, pos)) all.push_back(pos);
  for (int32_t p : all)
    if (!DeleteFlexRecord(p)) return false;
  return true;
}

// Holds an installation with three areas and a fresh message for each test.
class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(inst_.ok());
    SysCfg.Aka[0] = FtnAddress{2, 100, 1, 0, ""};
    SysCfg.SystemDomains[0] = "gate.example";
    // The areas were added by the member initializers below, before SetUp runs, so the index table
    // read here includes them.
    ReadAreaBaseIndexTable();
    Msgs_Init();
    MsgsReset(false);
  }
  void TearDown() override {
    MsgsReset(false);
    JunkAreaBaseIndexTable();
  }

  // A tossed echomail in TEST.ECHO from a link, with one body line.
  void EchomailFromLink(const std::string& subject) {
    // The reset also clears the record of kinds already scanned. Without it a second message in
    // the same test would not be scanned at all.
    MsgsReset(false);
    Msg.Ready_F = ReadyF_Echomail;
    Msg.SenderUserRecNr = 1;
    Msg.FromUser_F = "Ann Sender";
    Msg.FromAddr_F = FtnAddress{2, 200, 1, 0, ""};
    Msg.ToUser_F = "All";
    Msg.Subj_F = subject;
    Msg.Area_F = "TEST.ECHO";
    MsgsAddLine(LineFtnHeader, "\x01MSGID: 2:200/1 12345678");
    MsgsAddLine(LineBody, "Body text here");
    MsgsAddLine(LineFtnFooter, "SEEN-BY: 200/1");
    // Slot 1 names the area and AddEcho puts the distribution entry on the chain. That entry
    // appears as "Echo/0;" in the expected chains.
    Msg.AreaRecNrs[1] = testEcho_;
    AddEcho();
  }

  // Writes the chain as text for comparison: type, a star when FromFilter is set, and the area
  // record number, as in "Echo/0;EchoArea/2;".
  std::string Chain() {
    std::string s;
    for (const DestRecord* d = Msg.FirstDest; d; d = d->Next)
      s += std::string(DestTypeText(d->Kind)) + (d->FromFilter ? "*" : "") + "/" + std::to_string(d->AreaRecNr) + ";";
    return s;
  }

  // Must stay ahead of the area members, since members are initialized in the order of declaration
  // and AddArea needs the installation.
  Installation inst_{"filters"};
  uint16_t testEcho_ = inst_.AddArea("TEST.ECHO");
  uint16_t copyArea_ = inst_.AddArea("COPY.AREA");
  uint16_t moveArea_ = inst_.AddArea("MOVE.AREA");
};

// Each record is copied from the one before and changes only what differs, so viaGw has both the
// FTN recipient and the e-mail address. Type 7 stands for a damaged or unknown address type.
TEST(FilterText, DescribeFilterAndTarget) {
  FilterRecord ftn = Filter(1, 3, 0, "x", 3);
  ftn.AddressType = 0;
  ftn.Name = "Bob";
  ftn.Address = FtnAddress{2, 300, 5, 0, ""};
  FilterRecord mail = ftn;
  mail.AddressType = 1;
  mail.Email = "bob@example.com";
  FilterRecord viaGw = mail;
  viaGw.AddressType = 2;
  FilterRecord odd = ftn;
  odd.AddressType = 7;
  EXPECT_EQ(FilterTargetText(ftn), "\"Bob\" at 2:300/5");
  EXPECT_EQ(FilterTargetText(mail), "bob@example.com");
  EXPECT_EQ(FilterTargetText(viaGw), "bob@example.com via \"Bob\" at 2:300/5");
  EXPECT_EQ(FilterTargetText(odd), "**ERROR**");

  struct Case {
    FilterRecord filter;
    const char* text;
  };
  // The rows cover the optional pieces of the text: direction 3 prints no direction, part 0 prints
  // no part, and an unknown action prints "**ERROR**". With Kinds 0 the rest of the record does
  // not matter.
  const std::vector<Case> cases = {
      {Filter(2, 1, 5, "  text ", 0, "MOVE.AREA"), "Move to area MOVE.AREA (Inbound, 'TEXT' in Subject)"},
      {Filter(2, 2, 1, "a b", 1, "C"), "Copy to area C (Outbound, 'A B' in Body)"},
      {Filter(2, 3, 0, "x", 2), "Delete message ('X')"},
      {ftn, "Forward to \"Bob\" at 2:300/5 ('X')"},
      {Filter(4, 3, 2, "x", 5), "Bounce back ('X' in Header)"},
      {Filter(4, 3, 3, "x", 6), "Bounce to <to do> ('X' in From)"},
      {Filter(4, 3, 4, "x", 7, "/tmp/s"), "Redirect to /tmp/s ('X' in To)"},
      {Filter(4, 3, 4, "x", 8, "/tmp/s"), "Save to /tmp/s ('X' in To)"},
      {Filter(4, 3, 4, "x", 12), "**ERROR** ('X' in To)"},
      {Filter(0, 3, 4, "x", 0), "disabled"},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeFilter(c.filter), c.text);
}

// Which part of which message a filter looks at, and in which direction.
TEST_F(FilterTest, PartAndDirectionWalks) {
  struct Case {
    const char* name;
    uint8_t kinds, direction, part;
    const char* text;
    bool outbound;
    bool echomail;  // else e-mail
    bool fires;
  };
  // Each row changes little from its neighbours, so a failure points at one rule. "OF FER" must
  // not match, because only the outer blanks are trimmed.
  const std::vector<Case> cases = {
      {"subject", 2, 1, 5, "offer", false, true, true},
      {"subject, blanks around", 2, 1, 5, "  OFFER  ", false, true, true},
      {"subject, inner blank counts", 2, 1, 5, "OF FER", false, true, false},
      {"outbound filter, inbound message", 2, 2, 5, "OFFER", false, true, false},
      {"outbound filter, own message", 2, 2, 5, "OFFER", true, true, true},
      {"kind not listed", 1, 3, 5, "OFFER", false, true, false},
      {"disabled", 0, 3, 5, "OFFER", false, true, false},
      {"empty text", 2, 3, 5, "   ", false, true, false},
      {"body", 2, 1, 1, "text here", false, true, true},
      {"body does not hold the subject", 2, 1, 1, "OFFER", false, true, false},
      {"header: the kludges", 2, 1, 2, "12345678", false, true, true},
      {"header: the area tag", 2, 1, 2, "test.echo", false, true, true},
      {"header is not the body", 2, 1, 2, "Body text", false, true, false},
      {"all: the footer", 2, 1, 0, "SEEN-BY", false, true, true},
      {"from: name", 2, 1, 3, "ann sender", false, true, true},
      {"from: address", 2, 1, 3, "2:200/1", false, true, true},
      {"to: echomail from outside", 2, 1, 4, "all", false, true, true},
      {"e-mail subject", 4, 1, 5, "offer", false, false, true},
      {"e-mail from: Reply-To", 4, 1, 3, "answers@", false, false, true},
      {"e-mail to: a recipient", 4, 1, 4, "joe@example.com", false, false, true},
      {"e-mail header", 4, 1, 2, "X-Mailer", false, false, true},
      {"e-mail: FTN kludges are not looked at", 4, 1, 2, "12345678", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(DeleteAllFilters());
    // The save action is used as a probe: Mappers only records it in Msg.FilterUsed, so nothing is
    // written and the destinations stay as they were.
    StoreFilter(Filter(c.kinds, c.direction, c.part, c.text, faSaveTo, inst_.dir() + "s"));
    if (c.echomail) {
      EchomailFromLink("Special OFFER today");
    } else {
      MsgsReset(false);
      Msg.Ready_U = ReadyU_Mail;
      Msg.SenderUserRecNr = 1;
      Msg.Subj_U = "Subject: Special offer";
      Msg.ReplyTo_U = "Reply-To: answers@example.org";
      MsgsAddLine(LineRfcHeader, "X-Mailer: test");
      // An FTN kludge in an e-mail, there to show that a header search on this side does not look
      // at the FTN list.
      MsgsAddLine(LineFtnHeader, "\x01MSGID: 2:200/1 12345678");
      Address_AddRFCRaw("joe@example.com", 1, false, gwtNothing);
    }
    // A message without a sender record counts as written on this system, and the next line turns
    // that into the outbound argument.
    if (c.outbound) Msg.SenderUserRecNr = NILRecordNr;
    Mappers(Msg.SenderUserRecNr == NILRecordNr);
    // A filter that does not fire leaves faNone, the value after the reset.
    EXPECT_EQ(Msg.FilterUsed, c.fires ? faSaveTo : faNone);
  }
}

// Follows the actions that change destinations, alone and in sequence. Copy and move are finished
// within the scan and leave FilterUsed at faNone, while delete records itself and keeps the copy
// filter after it from running.
TEST_F(FilterTest, AreaActionsAndTheirTargets) {
  struct Case {
    const char* name;
    std::vector<FilterRecord> filters;
    std::string chain;
    uint8_t used;
    const char* log;
  };
  // Record numbers are given out by the installation, so the expected chain is built from the real
  // one.
  const std::string copyNr = std::to_string(copyArea_);
  const std::vector<Case> cases = {
      {"copy adds a single area", {Filter(2, 1, 5, "OFFER", faCopyTo, "COPY.AREA")},
       "Echo/0;EchoArea/" + copyNr + ";", faNone, "Applying Filter: Copy to area COPY.AREA"},
      {"two copies, then a move drops them all",
       {Filter(2, 1, 5, "OFFER", faCopyTo, "COPY.AREA"), Filter(2, 1, 5, "OFFER", faCopyTo, "TEST.ECHO"),
        Filter(2, 1, 5, "OFFER", faMoveTo, "MOVE.AREA")},
       "Echo/0;", faNone, "Not delivered to: EchoArea"},
      {"move to a missing area changes nothing", {Filter(2, 1, 5, "OFFER", faMoveTo, "NO.SUCH")}, "Echo/0;",
       faNone, "# Cannot find Filter destination area"},
      {"delete ends the scan", {Filter(2, 1, 5, "OFFER", faDelete), Filter(2, 1, 5, "OFFER", faCopyTo, "COPY.AREA")},
       "Echo/0;", faDelete, "Applying Filter: Delete message"},
      {"forward without recipient is skipped", {Filter(2, 1, 5, "OFFER", faForwardTo)}, "Echo/0;", faNone,
       "Filter has no usable recipient; skipped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(DeleteAllFilters());
    for (const FilterRecord& f : c.filters) StoreFilter(f);
    EchomailFromLink("OFFER");
    Mappers(false);
    EXPECT_EQ(Chain(), c.chain);
    EXPECT_EQ(Msg.FilterUsed, c.used);
    EXPECT_TRUE(Contains(inst_.LogText(), c.log)) << inst_.LogText();
    // Comparing with a std::string compares the characters; two plain pointers would compare
    // addresses.
    if (c.name == std::string("two copies, then a move drops them all")) {
      // The chain alone cannot show the move, as it is "Echo/0;" before and after. The new area is
      // seen in slot 1, and the empty slot 2 shows that the copy to TEST.ECHO did not survive.
      EXPECT_EQ(Msg.AreaRecNrs[1], moveArea_);
      EXPECT_EQ(Msg.AreaRecNrs[2], NILRecordNr);
    }
  }
}

TEST_F(FilterTest, ScanRunsOncePerKindAndSkipsTheExportAreaAndBounces) {
  ASSERT_TRUE(DeleteAllFilters());
  StoreFilter(Filter(2, 3, 5, "OFFER", faCopyTo, "COPY.AREA"));
  EchomailFromLink("OFFER");
  Mappers(false);
  // The second scan must add nothing, so the chain below holds a single EchoArea entry.
  Mappers(false);
  EXPECT_EQ(Chain(), "Echo/0;EchoArea/" + std::to_string(copyArea_) + ";");

  // A filter that would copy an exported message into the area it comes from.
  EchomailFromLink("OFFER");
  // Makes the copy target the area being exported; the filter still matches but must be skipped
  // and logged.
  Msg.ExportArea = copyArea_;
  Mappers(false);
  EXPECT_EQ(Chain(), "Echo/0;");
  EXPECT_TRUE(Contains(inst_.LogText(), "Skipping Filter (is ExportArea): Copy to area COPY.AREA"));

  // A bounce filter never answers a bounce.
  ASSERT_TRUE(DeleteAllFilters());
  StoreFilter(Filter(1, 3, 5, "OFFER", faBounceBack));
  // The first pass shows that the filter does fire on an ordinary netmail, so the faNone of the
  // second pass comes from IsBounce alone.
  for (bool bounce : {false, true}) {
    MsgsReset(false);
    Msg.Ready_F = ReadyF_Netmail;
    Msg.Subj_F = "OFFER";
    Msg.IsBounce = bounce;
    Mappers(false);
    EXPECT_EQ(Msg.FilterUsed, bounce ? faNone : faBounceBack);
  }
}

TEST_F(FilterTest, SaveFileNamesLinesAndFailures) {
  ASSERT_TRUE(DeleteAllFilters());
  const std::string base = inst_.dir() + "saved-";
  const int32_t pos = StoreFilter(Filter(2, 1, 5, "OFFER", faSaveTo, base));
  EchomailFromLink("OFFER");
  // Added after the body and the footer, yet expected before the body: the file follows the order
  // in SaveMessage, not the order of adding.
  MsgsAddLine(LineCopiedHeader, "\x01PATH: 200/1");
  // No newline may be made up for this rest, so the footer follows on the same line in the file:
  // "no endSEEN-BY".
  Msg.Body[1]->Last->Text += "no end";  // a rest without carriage return
  Msg.FilterPos = pos;
  ASSERT_TRUE(SaveMessage());
  // The same filter and message again: the second call must take a new serial and leave the first
  // file alone.
  ASSERT_TRUE(SaveMessage());
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(inst_.dir())) {
    std::string n = e.path().filename().string();
    if (n.rfind("saved-", 0) == 0) names.push_back(n);
  }
  ASSERT_EQ(names.size(), 2u);
  for (const std::string& n : names) {
    // Six characters for "saved-" and eight for the serial, which the next line requires to be
    // lower-case hexadecimal.
    EXPECT_EQ(n.size(), 6u + 8u);
    EXPECT_EQ(n.find_first_not_of("0123456789abcdef", 6), std::string::npos) << n;
    EXPECT_EQ(ReadFileBytes(inst_.dir() + n),
              "\x01MSGID: 2:200/1 12345678\n\x01PATH: 200/1\nBody text here\nno endSEEN-BY: 200/1\n");
  }
  EXPECT_TRUE(Contains(inst_.LogText(), "Saving message in " + base));

  // A directory that does not exist: logged at level 1, reported as not saved.
  ASSERT_TRUE(DeleteAllFilters());
  // The old filter is gone, so the position has to be set again to the new record before saving.
  Msg.FilterPos = StoreFilter(Filter(2, 1, 5, "OFFER", faSaveTo, inst_.dir() + "missing/x"));
  EXPECT_FALSE(SaveMessage());
  EXPECT_TRUE(Contains(inst_.LogText(), "! Cannot create SAVE file " + inst_.dir() + "missing/x")) << inst_.LogText();
}

// Writes all cases one after another to the same file and compares the whole, which also shows
// that the empty line adds no byte.
TEST(SaveLine, CutAtCarriageReturns) {
  struct Case {
    const char* in;
    const char* out;
  };
  const std::vector<Case> cases = {{"a\r", "a\n"}, {"a\rb\r", "a\nb\n"}, {"rest", "rest"}, {"a\rrest", "a\nrest"}, {"", ""}};
  // A writable array, because mkstemp puts the real name into it; that name is used again for
  // reading and removing the file.
  char tmpl[] = "/tmp/crvsaveXXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  std::string expected;
  for (const Case& c : cases) {
    EXPECT_TRUE(WriteSaveLine(fd, c.in));
    expected += c.out;
  }
  close(fd);
  EXPECT_EQ(testutil::ReadFileBytes(tmpl), expected);
  unlink(tmpl);
  // On Linux each write to /dev/full fails for lack of space, which tests the error path. Where
  // the device cannot be opened, this check is left out.
  int full = open("/dev/full", O_WRONLY);
  if (full >= 0) {
    EXPECT_FALSE(WriteSaveLine(full, "x\r"));
    close(full);
  }
}

}  // namespace
}  // namespace crv

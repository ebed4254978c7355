// The area listings (grouping, sorting, line splitting) and the NOTIFY job.
#include "ftn/arealists.h"

#include <gtest/gtest.h>

#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/ftnaddress.h"
#include "foundation/globals.h"
#include "foundation/language.h"
#include "foundation/message.h"
#include "foundation/shortstring.h"
#include "foundation/swapfile.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "ftn/areafix.h"
#include "ftn/gatewayentries.h"
#include "platform/console.h"
#include "tests/robotfixture.h"

namespace crv {
namespace {

// Group numbers as a record's group set holds them. The listings print them as a letter and a
// digit, five groups to a letter: 7 is 1 * 5 + 2, shown as B2, and 16 is 3 * 5 + 1, shown as D1.
constexpr uint8_t A1 = 1, B2 = 7, C1 = 11, D1 = 16;

struct Notified {
  std::string subject, to, body;
};
std::vector<Notified> g_notes;
// Filled by the replaced entries when a destination or a message is set up, and copied into the
// note by RecordNote. It lives outside the fixture because those entries are lambdas without
// captures.
std::string g_to;

std::string Body() { return testutil::BodyLines(); }

class AreaListsTest : public testutil::RobotTest {
 protected:
  // The order of the Area calls matters: it gives the record numbers, ZED.ECHO 1 up to A.VERY.LONG
  // 6, and the Subscribe calls below use 3 and 5 directly. An area inserted in between would shift
  // them, so new ones belong at the end.
  void SetUp() override {
    RobotTest::SetUp();
    Group(A1, "First group", true);
    Group(B2, "Second group", false);
    Group(C1, "Empty group", false);
    Area("ZED.ECHO", {A1}, "Last by name");
    Area("ALPHA.ECHO", {B2}, "");
    Area("BOTH.ECHO", {A1, B2}, "In a read-only and a writable group");
    Area("ABC.ECHO", {A1}, "First by name");
    Area("NOT.MINE", {D1}, "Another group");
    Area("A.VERY.LONG.AREA.NAME.OF.FORTY.CHARS.XX", {B2}, "Long name");
    // A deleted area in a group the link does have, so only the Deleted flag can keep it out of
    // the listings and out of their count of 5.
    AreaRecord gone = MakeArea("GONE.ECHO", {A1}, "");
    gone.Deleted = 1;
    inst_.AddArea(gone);
    link_ = inst_.AddFtnUser("2:200/1", "Link Sysop");
    UserRecord u = User();
    // Emptied first so that the link has exactly the three groups added next, whatever the new
    // user started with.
    ClearGroupSet(u.Groups);
    for (uint8_t g : {A1, B2, C1}) AddToGroupSet(u.Groups, g);
    // Both passwords are words that occur nowhere else, so the notification test can search the
    // whole body for them.
    u.Password = "TOPSECRET";
    u.Ftn.PktPassword = "PKTSEC";
    ASSERT_TRUE(WriteUserRecord(link_, u));
    inst_.Subscribe(3, link_);  // BOTH.ECHO
    inst_.Subscribe(5, link_);  // NOT.MINE: no longer in the link's groups
    AreaFixState.LinkRecNr = link_;
    // Read back last, so that the working copy agrees with the stored record after the groups and
    // both subscriptions were written.
    AreaFixState.Link = User();
  }
  void Group(uint8_t g, const std::string& text, bool readOnly) {
    GroupDescrRecord d;
    d.Description = text;
    d.ReadOnly = readOnly ? 1 : 0;
    ASSERT_TRUE(WriteGroupDescr(g, d));
  }
  AreaRecord MakeArea(const std::string& name, std::initializer_list<uint8_t> groups, const std::string& comment) {
    AreaRecord a;
    a.AreaType = AreaEcho;
    a.AreaName_F = name;
    // The same area carries two names: the FTN one as given and its lower-case form as the
    // newsgroup name, which is the one a UUCP link sees in its listing.
    a.AreaName_U = LoCaseStr(name);
    a.Comment = comment;
    for (uint8_t g : groups) AddToGroupSet(a.Groups, g);
    return a;
  }
  void Area(const std::string& name, std::initializer_list<uint8_t> groups, const std::string& comment) {
    inst_.AddArea(MakeArea(name, groups, comment));
  }
  UserRecord User() {
    UserRecord u;
    // EXPECT rather than ASSERT, since ASSERT can only return from a void function. If the read
    // fails, the test is marked failed and continues with the record as it stands.
    EXPECT_TRUE(ReadUserRecord(link_, u));
    return u;
  }

  uint16_t link_ = 0;
};

// BOTH.ECHO is in A1 (read-only) and B2 (writable) but appears once, under B2, so a link is not
// told that it may only read an area it can write to. The 5 leaves out GONE.ECHO (deleted) and
// NOT.MINE (group D1). A name wider than the 29-column name field puts its comment on a line of
// its own, and an empty comment leaves out the dash as well.
TEST_F(AreaListsTest, AvailableAreasAreGroupedSortedAndMarked) {
  ListAvailableAreas();
  EXPECT_EQ(Body(),
            "You can connect to the following areas:\n"
            "\nGroup A1: First group [READ-ONLY]\n\n"
            " ABC.ECHO                      - First by name\n"
            " ZED.ECHO                      - Last by name\n"
            "\nGroup B2: Second group\n\n"
            " A.VERY.LONG.AREA.NAME.OF.FORTY.CHARS.XX\n"
            "                               - Long name\n"
            " ALPHA.ECHO\n"
            "+BOTH.ECHO                     - In a read-only and a writable group\n"
            "\nGroup C1: Empty group\n\n"
            "No areas in this group.\n"
            "\n-- All 5 available areas listed\n\n");
}

// The count and the lines differ on purpose: NOT.MINE has no group to be listed under, yet it
// still counts as connected, which gives 2 with only BOTH.ECHO shown. Names in this listing have
// no mark column in front.
TEST_F(AreaListsTest, ConnectedAreasCountThoseOutsideTheLinksGroups) {
  ListConnectedAreas();
  const std::string body = Body();
  EXPECT_NE(body.find("\nGroup B2: Second group\n\nBOTH.ECHO                      - In a read-only"), std::string::npos)
      << body;
  EXPECT_EQ(body.find("NOT.MINE"), std::string::npos);
  EXPECT_NE(body.find("\n-- All 2 connected areas listed\n"), std::string::npos) << body;
}

// The comment starts after 33 columns: 1 for the mark, 29 for the padded name and 3 for the dash
// with its blanks. Up to 42 characters of it therefore fit in 75. The first long comment breaks at
// the last blank that fits, after 38 characters; the one without a blank is cut hard at 42, 7 +
// 35, leaving 25 for the next line. A name of 70 is cut to 61.
TEST_F(AreaListsTest, LongLinesAreSplitOnceAtABlank) {
  struct Case {
    std::string name, comment;
    std::vector<std::string> lines;
  } cases[] = {
      {"SHORT", "", {" SHORT"}},
      {"NAME", "A comment that runs on and on past the seventy-fifth column of the line",
       {" NAME" + std::string(25, ' ') + " - A comment that runs on and on past the",
        std::string(33, ' ') + "seventy-fifth column of the line"}},
      {"NAME", "Nobreak" + std::string(60, 'x'),
       {" NAME" + std::string(25, ' ') + " - Nobreak" + std::string(35, 'x'), std::string(33, ' ') + std::string(25, 'x')}},
      {std::string(70, 'N'), "Cut to sixty-one", {" " + std::string(61, 'N'), std::string(31, ' ') + "- Cut to sixty-one"}},
  };
  // Mark is on but the area is not subscribed, so each expected first line begins with a blank
  // instead of "+".
  for (const Case& c : cases) EXPECT_EQ(AreaListingLines(c.name, c.comment, true, false), c.lines) << c.name;
}

// Takes the place of the real delivery: it copies subject, destination and body at the moment of
// sending, before the next message overwrites the shared Msg. It reports normal delivery so that
// the job carries on as after a real one.
uint8_t RecordNote() {
  g_notes.push_back(Notified{Msg.Subj_F, g_to, Body()});
  return DeliveredNormally;
}

TEST_F(AreaListsTest, NotifySendsSettingsWithoutPasswordsThenTheListing) {
  DeliveryEntries saved = CurrentDeliveryEntries();
  DeliveryEntries d = saved;
  d.DeliverNow = RecordNote;
  d.AddFtnDest = [](const std::string& name, const FtnAddress& a, bool, uint8_t) {
    g_to = name + " at " + FtnAddressToText(a);
  };
  SetDeliveryEntries(d);
  AreaFixReplyEntries r;
  r.NewFtnNetmail = [](const FtnAddress& from, const std::string& name, const std::string& subject) {
    // Starting a new message empties the body, so each recorded note holds only the text written
    // for its own link.
    MsgsNew();
    Msg.FromAddr_F = from;
    Msg.FromUser_F = name;
    Msg.Subj_F = subject;
  };
  SetAreaFixReplyEntries(r);
  // A second link with the flag on, while the fixture's link has it off. The first run must reach
  // only this one, and the run with a target only the other.
  uint16_t other = inst_.AddFtnUser("2:200/2", "Other Sysop");
  UserRecord o;
  ASSERT_TRUE(ReadUserRecord(other, o));
  o.Ftn.Notify = 1;
  ASSERT_TRUE(WriteUserRecord(other, o));

  g_notes.clear();
  NotifyUsers();  // only links that asked
  ASSERT_EQ(g_notes.size(), 1u);
  EXPECT_EQ(g_notes[0].to, "Other Sysop at 2:200/2");

  g_notes.clear();
  AreaFixState.NotifyTarget = "2:200/1";  // named: notified although its flag is off
  NotifyUsers();
  ASSERT_EQ(g_notes.size(), 1u);
  const Notified& n = g_notes[0];
  EXPECT_EQ(n.subject, "AreaFix notification");
  EXPECT_EQ(n.to, "Link Sysop at 2:200/1");
  // The 44 characters are the address line (18 + 7 + a line end = 26) and the 18 of the next
  // label, so the comparison stops just before the AKA value.
  EXPECT_EQ(n.body.substr(0, 44), "Address:          2:200/1\nExport AKA:       ") << n.body;
  EXPECT_NE(n.body.find("Notifications:    No\n"), std::string::npos);
  EXPECT_NE(n.body.find("The following areas are available or subscribed:\n"), std::string::npos);
  // The 2 includes NOT.MINE, which is not among the 5 available areas, so the first number is not
  // simply a part of the second.
  EXPECT_NE(n.body.find("-- You are connected to 2 of the 5 available areas\n"), std::string::npos) << n.body;
  EXPECT_EQ(n.body.find("TOPSECRET"), std::string::npos);
  EXPECT_EQ(n.body.find("PKTSEC"), std::string::npos);
  // The job empties the target when it is done; otherwise the next run would again be limited to
  // that one link.
  EXPECT_TRUE(AreaFixState.NotifyTarget.empty());

  g_notes.clear();
  // A target that matches no link must send nothing at all, not fall back to every link with the
  // flag, and must leave a line in the log.
  AreaFixState.NotifyTarget = "2:999/9";
  NotifyUsers();
  EXPECT_TRUE(g_notes.empty());
  EXPECT_NE(inst_.LogText().find("No user matched \"2:999/9\""), std::string::npos);
  SetDeliveryEntries(saved);
  SetAreaFixReplyEntries(DefaultAreaFixReplyEntries());
}

TEST_F(AreaListsTest, WithoutTheFullScreenEachListingSaysItsCommandOnTheConsole) {
  const struct {
    void (*list)();
    const char* line;
  } kCases[] = {
      {ListAvailableAreas, "AreaMgr processing %LIST command\n"},
      {ListConnectedAreas, "AreaMgr processing %QUERY command\n"},
      {ListNotifyAreas, "AreaMgr processing %NOTIFY command\n"},
  };
  for (const auto& c : kCases) {
    // A new capture for each listing, so that its text begins with that listing's own output.
    testutil::ConsoleCapture out;
    c.list();
    const std::string text = out.Text();
    // Searching backwards from position 0 can only match at the very start, so 0 means that the
    // text begins with the command line.
    EXPECT_EQ(text.rfind(c.line, 0), 0u) << text;
  }
  EXPECT_NE(inst_.LogText().find("5 records, "), std::string::npos);
}

TEST_F(AreaListsTest, OnTheFullScreenTheProgressWindowIsClosedAgainAndTheListingIsTheSame) {
  MsgsNew();
  ListAvailableAreas();
  // The listing made in line mode is the reference; the full-screen run must produce the same
  // message text.
  const std::string lineMode = Body();
  platform::UseHeadlessConsole();
  NoFullScreen = false;
  const std::string before = platform::ScreenText();
  MsgsNew();
  ListAvailableAreas();
  NoFullScreen = true;
  EXPECT_EQ(Body(), lineMode);
  const std::string after = platform::ScreenText();
  const size_t lastRow = before.rfind('\n');
  // All rows above the last must be as they were before the window opened. The last row is
  // compared apart because it changes to the wait text, whose first 15 characters are checked.
  EXPECT_EQ(after.substr(0, lastRow), before.substr(0, lastRow));
  EXPECT_EQ(after.substr(lastRow + 1, 15), " Please wait...");
}

TEST_F(AreaListsTest, UucpAndSoupLinksAreNotifiedByMailToTheirPostmaster) {
  DeliveryEntries saved = CurrentDeliveryEntries();
  DeliveryEntries d = saved;
  d.DeliverNow = RecordNote;
  SetDeliveryEntries(d);
  AreaFixReplyEntries r;
  // Packs recipient and sender into one string, so that a single comparison covers the postmaster
  // address, the robot's name and the domain it writes from.
  r.NewRfcMessage = [](const std::string& to, const std::string& fromAddress, const std::string& fromName,
                       const std::string& subject) {
    MsgsNew();
    Msg.Subj_F = subject;
    g_to = to + " from " + fromName + " <" + fromAddress + ">";
  };
  SetAreaFixReplyEntries(r);
  SysCfg.NewsfixName = "NewsFix";
  SysCfg.SystemDomains[0] = "gate.example";
  UserRecord u;
  u.UserType = UserUucp;
  u.SystemName = "uuhost";
  u.Domains = {"uu.example", "second.example", ""};
  u.Password = "NFSECRET";
  u.Uucp.Compress = 2;
  u.Uucp.MailGrade = 'C';
  u.Uucp.NewsGrade = 'd';
  u.Uucp.Notify = 1;
  AddToGroupSet(u.Groups, B2);
  inst_.AddUser(u);
  // The record is used again with its Uucp fields still set, Notify among them. The run without a
  // target must skip this link all the same, and its settings text must not show the compression
  // or grade lines.
  u.UserType = UserSoup;
  u.SystemName = "souper";
  u.Domains = {"soup.example", "", ""};
  inst_.AddUser(u);

  g_notes.clear();
  NotifyUsers();  // the SOUP link has no flag to ask with
  ASSERT_EQ(g_notes.size(), 1u);
  EXPECT_EQ(g_notes[0].subject, "NewsFix notification");
  EXPECT_EQ(g_notes[0].to, "postmaster@uu.example from NewsFix <NewsFix@gate.example>");
  EXPECT_EQ(g_notes[0].body.rfind(
                "UUCP name:        \"uuhost\"\nAllowed groups:   B2\nPassive:          No\n"
            "Notifications:    Yes\nCompression:      GZip\nCunBatch:         No\nMailGrade:        C\n"
            "NewsGrade:        d\n\nThe following", 0),
            0u)
      << g_notes[0].body;
  // Newsgroup names in the listing.
  EXPECT_NE(g_notes[0].body.find(" alpha.echo\n"), std::string::npos) << g_notes[0].body;
  EXPECT_EQ(g_notes[0].body.find("NFSECRET"), std::string::npos);

  g_notes.clear();
  // Upper case against the stored "souper": the UUCP name is matched without regard to case.
  AreaFixState.NotifyTarget = "SOUPER";
  NotifyUsers();
  ASSERT_EQ(g_notes.size(), 1u);
  EXPECT_EQ(g_notes[0].to, "postmaster@soup.example from NewsFix <NewsFix@gate.example>");
  EXPECT_EQ(g_notes[0].body.rfind(
                "UUCP name:        \"souper\"\nAllowed groups:   B2\nPassive:          No\n\nThe following", 0),
            0u)
      << g_notes[0].body;
  SetDeliveryEntries(saved);
  SetAreaFixReplyEntries(DefaultAreaFixReplyEntries());
}

}  // namespace
}  // namespace crv

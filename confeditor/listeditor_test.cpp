/*
 * Drives the mailing-list editor through its functions and its screens, and compares the results
 * with the stored records. Tests that open a screen queue their keys with Type first, because the
 * called code reads them while it runs, and afterwards search the recorded screens for text. The
 * fixture loads the configuration as the editor does and supplies helpers that append a member and
 * read it back by record number. Those numbers also serve as the keys of the list lines, which
 * ties a line to its record. The ListMembers tests work on plain records and use no fixture.
 */
#include "confeditor/listeditor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "confeditor/editor_testfixture.h"
#include "confeditor/flexrecords.h"
#include "tests/msgbase_testutil.h"
#include "foundation/databases.h"
#include "foundation/ftnaddress.h"
#include "foundation/shortstring.h"
#include "ui/form.h"
#include "ui/picklist.h"

namespace crv {
namespace {

using namespace fixtures;  // keys, Type
using fixtures::SomeScreenHolds;

class ListEditor : public testutil::EditorScreenTest {
 protected:
  void SetUp() override {
    EditorScreenTest::SetUp();
    LoadAsTheEditor();
  }
  // Appends a member without going through the form, so the fields not set here keep their
  // defaults. Kind 1 is an FTN member with address and name, Kind 2 an RFC member with an e-mail
  // address; what does not apply is passed as an empty string. The result is the record number.
  static uint16_t AddMember(uint16_t listId, uint8_t kind, const std::string& addr, const std::string& name,
                            const std::string& email) {
    ListUserRecord m;
    m.Kind = kind;
    m.ListID = listId;
    TextToFtnAddress(addr, m.Address);
    m.Name = name;
    m.Email = email;
    return AppendListUserRecord(m);
  }
  // A failed read is reported with EXPECT, since ASSERT cannot be used in a function that returns
  // a value; the test then goes on with whatever m holds.
  static ListUserRecord Member(uint16_t nr) {
    ListUserRecord m;
    EXPECT_TRUE(ReadListUserRecord(nr, m));
    return m;
  }
};

// A deleted member keeps its record and its number and gets Kind 0, which is why the members can
// still be read after the removal. The second list and its member must come through untouched.
TEST_F(ListEditor, RemovingAListMarksExactlyItsMembersDeleted) {
  int32_t a = 0, b = 0;
  MailingListRecord la, lb;
  ASSERT_TRUE(NewMailingList(a, la));
  ASSERT_TRUE(NewMailingList(b, lb));
  // With equal ids the two lists would share their members, and the checks below would prove
  // nothing.
  ASSERT_NE(la.ListID, lb.ListID);
  std::vector<uint16_t> mine = {AddMember(la.ListID, 1, "2:1/1", "One", ""), AddMember(la.ListID, 2, "", "", "a@b.c"),
                                AddMember(la.ListID, 1, "2:1/3", "Three", "")};
  const uint16_t other = AddMember(lb.ListID, 2, "", "", "x@y.z");
  ASSERT_TRUE(RemoveMailingList(a));
  for (uint16_t nr : mine) EXPECT_EQ(Member(nr).Kind, 0) << nr;
  EXPECT_EQ(Member(other).Kind, 2);
  MailingListRecord r;
  int32_t pos = 0;
  std::set<uint16_t> left;
  for (bool ok = ReadFirstMailingList(r, pos); ok; ok = ReadNextMailingList(r, pos)) left.insert(r.ListID);
  EXPECT_EQ(left, std::set<uint16_t>{lb.ListID});
}

// Each row holds a line, the kind of import, whether a member comes out, and its fields. In
// "2:280/3\t  Piet ; a comment" the text from the semicolon on is cut, the tab ends the address
// and the blanks around the name go, leaving 2:280/3 and Piet.
TEST(ListMembers, ImportLinesGiveMembers) {
  MailingListRecord l;
  l.ListID = 77;
  l.DefaultAccess = 1;
  struct Case {
    const char* line;
    bool ftn, taken;
    const char* addr;
    const char* name;
    const char* email;
  };
  for (const Case& c : {Case{"2:280/1 Jan Smit", true, true, "2:280/1", "Jan Smit", ""},
                        Case{"2:280/2.5\r", true, true, "2:280/2.5", "", ""},
                        Case{"2:280/3\t  Piet ; a comment", true, true, "2:280/3", "Piet", ""},
                        Case{"   ; only a comment", true, false, "", "", ""},
                        Case{"", false, false, "", "", ""},
                        Case{"joe@example.org ; rfc", false, true, "0", "", "joe@example.org"}}) {
    ListUserRecord m;
    std::string line = c.line;
    // The CR of a CR LF line is taken off before the call, so the row with "\r" tests an address
    // without a name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ASSERT_EQ(ImportedSubscriber(line, c.ftn, l, m), c.taken) << c.line;
    // A refused line gives no member, so there are no fields to compare.
    if (!c.taken) continue;
    EXPECT_EQ(m.Kind, c.ftn ? 1 : 2);
    EXPECT_EQ(m.ListID, 77);
    // The access comes from DefaultAccess of the list, not from the line.
    EXPECT_EQ(m.Access, 1);
    EXPECT_EQ(m.ConfirmState, 3);
    EXPECT_EQ(m.ReceiveOwn, 0);
    // The e-mail row expects "0", the text of an address that was not filled in.
    EXPECT_EQ(FtnAddressToText(m.Address), c.addr) << c.line;
    EXPECT_EQ(m.Name, c.name) << c.line;
    EXPECT_EQ(m.Email, c.email) << c.line;
  }
}

TEST(ListMembers, LinesCarryTheAccessMark) {
  ListUserRecord m;
  m.Kind = 1;
  m.Name = "Jan";
  TextToFtnAddress("2:280/1", m.Address);
  const char* marks[] = {" (rw)", " (ro)", " (wo)", " (?" "?)"};
  for (uint8_t a = 0; a < 4; ++a) {
    m.Access = a;
    EXPECT_EQ(SubscriberLineText(m), std::string("Jan at 2:280/1") + marks[a]);
  }
  // Name and address are still those set above: Kind 3 shows the e-mail address first and the FTN
  // member after "via".
  m.Kind = 3;
  m.Email = "j@x.org";
  m.Access = 0;
  EXPECT_EQ(SubscriberLineText(m), "j@x.org via Jan at 2:280/1 (rw)");
}

TEST_F(ListEditor, ExportOfTwoTaggedFtnMembersIsFourLinesAndImportsBack) {
  MailingListRecord l;
  int32_t pos = 0;
  ASSERT_TRUE(NewMailingList(pos, l));
  const uint16_t a = AddMember(l.ListID, 1, "2:280/1", "Jan Smit", "");
  const uint16_t b = AddMember(l.ListID, 1, "2:280/2.5", "Piet", "");
  ListWindow list(3, 3, 75, 21, 0, "t", 0);
  AddSubscriberLine(a, Member(a), list);
  AddSubscriberLine(b, Member(b), list);
  // F5 tags a line and Down moves to the next; Esc ends the Run below, and the tags outlast it for
  // ExportText.
  Type({kF5, kDown, kF5, kEsc});
  list.Run(ExitKeySet(), false);
  ASSERT_EQ(list.TaggedCount(), 2);
  int count = 0;
  const std::string text = ExportText(list, count);
  EXPECT_EQ(count, 2);
  // Two comment lines head the export, so two members make four lines while count stays at 2.
  EXPECT_EQ(text, "; Exported by Carvelink\r\n;\r\n2:280/1 Jan Smit\r\n2:280/2.5 Piet\r\n");
  list.Clear();

  MailingListRecord other;
  other.ListID = 9;
  std::vector<std::string> back;
  // Cuts at LF and then drops the CR. If the last line had no LF, end would be the text's size and
  // the step past it would end the loop.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string l2 = text.substr(at, end - at);
    at = end + 1;
    if (!l2.empty() && l2.back() == '\r') l2.pop_back();
    ListUserRecord m;
    // The two heading lines are empty once their comment is cut, so they add nothing to back.
    if (ImportedSubscriber(l2, true, other, m)) back.push_back(FtnAddressToText(m.Address) + "|" + m.Name);
  }
  EXPECT_EQ(back, (std::vector<std::string>{"2:280/1|Jan Smit", "2:280/2.5|Piet"}));
}

TEST_F(ListEditor, AccessChangeReachesEveryMemberAndEveryLine) {
  MailingListRecord l;
  int32_t pos = 0;
  ASSERT_TRUE(NewMailingList(pos, l));
  std::vector<uint16_t> nrs = {AddMember(l.ListID, 1, "2:280/1", "A", ""), AddMember(l.ListID, 2, "", "", "b@c.d"),
                               AddMember(l.ListID, 2, "", "", "e@f.g")};
  // This member has another list id and no line in the window; its Access must stay 0.
  const uint16_t stranger = AddMember(static_cast<uint16_t>(l.ListID + 1), 2, "", "", "s@t.u");
  ListWindow list(3, 3, 75, 21, 0, "t", 0);
  for (uint16_t nr : nrs) AddSubscriberLine(nr, Member(nr), list);
  ChangeSubscriberAccess(list, l.ListID, 2);
  // The record and the line are checked separately, as a change could reach one and miss the
  // other.
  for (uint16_t nr : nrs) {
    EXPECT_EQ(Member(nr).Access, 2);
    EXPECT_NE(list.GetText(nr).find(" (wo)"), std::string::npos) << list.GetText(nr);
  }
  EXPECT_EQ(Member(stranger).Access, 0);
  list.Clear();
}

// 3 lies in the warned range of 1 to 6; 300 is cut to 255; "ab" becomes 0, which is below that
// range and brings no warning.
TEST_F(ListEditor, ConfirmIntervalAsTyped) {
  struct Case {
    const char* typed;
    int stored;
    bool warned;
  };
  for (const Case& c : {Case{"3", 3, true}, Case{"300", 255, false}, Case{"ab", 0, false}, Case{"30", 30, false}}) {
    // Recording starts afresh for each row, or the warning of the first would be found again in
    // the later ones.
    fixtures::StartRecordingScreens();
    std::string text = c.typed;
    if (c.warned) Type({kEsc});
    FormWindow form;
    EXPECT_TRUE(CheckConfirmInterval(form, text));
    EXPECT_EQ(CurrentList.ConfirmDays, c.stored) << c.typed;
    EXPECT_EQ(text, PadRight(3, std::to_string(c.stored)));
    EXPECT_EQ(SomeScreenHolds("WARNING: Setting the confirmation interval from 1 to 6"), c.warned) << c.typed;
  }
}

TEST_F(ListEditor, NewListFromTheMenuWithAHandMadeMember) {
  // Ins: a list named "test-list"; Subscribers, Ins, an RFC member; Esc out of everything.
  Type({kIns, "test-list", kEnter});
  // Seventeen steps lead from where Enter leaves the name field to Subscribers; a field added or
  // removed between them changes this number.
  for (int i = 0; i < 17; ++i) Type({kDown});
  Type({kEnter, kIns, kEnter, "joe@example.org", kEnter, kEsc, kEsc, kEsc, kEsc});
  RunMailingListEditor();
  // Keys left over would mean that a screen closed earlier than the sequence assumes.
  ExpectKeysUsedUp();
  MailingListRecord l;
  int32_t pos = 0;
  ASSERT_TRUE(ReadFirstMailingList(l, pos));
  EXPECT_EQ(l.Name, "test-list");
  ASSERT_EQ(GetListUserCount(), 1);
  const ListUserRecord m = Member(1);
  EXPECT_EQ(m.Kind, 2);
  EXPECT_EQ(m.ListID, l.ListID);
  EXPECT_EQ(m.Email, "joe@example.org");
  EXPECT_EQ(m.ConfirmState, 3);
  // A member added by hand gets ReceiveOwn 1, whereas an imported one gets 0.
  EXPECT_EQ(m.ReceiveOwn, 1);
  EXPECT_TRUE(SomeScreenHolds("joe@example.org (rw)"));
  EXPECT_TRUE(SomeScreenHolds("test-list ()"));
}

}  // namespace
}  // namespace crv

namespace crv {
namespace {

// listuser.tdb holds its times as unsigned 32-bit seconds: one after 2038 is still a date.
TEST_F(ListEditor, MemberTimesAfter2038ShowAsTheirDates) {
  ListUserRecord m;
  m.Kind = 2;
  m.ListID = 7;
  m.Email = "late@example.org";
  // Read as a signed 32-bit number this would be -268435456, a date in 1961.
  m.Subscribed = 4026531840u;  // 5 Aug 2097 09:04:00
  const uint16_t nr = AppendListUserRecord(m);
  ASSERT_NE(nr, NILRecordNr);
  ListUserRecord back = Member(nr);
  EXPECT_EQ(back.Subscribed, 4026531840u);
  Type({kEsc});
  EditSubscriber(back);
  ExpectKeysUsedUp();
  EXPECT_TRUE(SomeScreenHolds("5 Aug 2097 09:04:00"));
}

// A member file that cannot be read, an export that cannot be written: an error box, nothing added,
// nothing reported as exported, and a file already at the target left as it was.
TEST_F(ListEditor, MemberFilesThatFailAddNothingAndExportNothing) {
  MailingListRecord l;
  int32_t pos = 0;
  ASSERT_TRUE(NewMailingList(pos, l));
  const uint16_t one = AddMember(l.ListID, 2, "", "", "one@example.org");
  const std::string dir = this->dir();
  ASSERT_EQ(::mkdir((dir + "adir").c_str(), 0755), 0);

  for (const bool ftn : {false, true}) {
    SCOPED_TRACE(ftn ? "FTN import" : "RFC import");
    fixtures::StartRecordingScreens();
    ListWindow list(3, 3, 75, 21, 0, "t", 0);
    AddSubscriberLine(one, Member(one), list);
    Type({kEnter, dir + "adir", kEnter, kF10, kEsc});  // a directory: it exists, but is no file
    if (ftn) ImportFtnSubscribers(l, list);
    else ImportRfcSubscribers(l, list);
    ExpectKeysUsedUp();
    EXPECT_TRUE(SomeScreenHolds("Cannot read " + dir + "adir")) << dir;
    // The count is still the one member added above, in the database as well as in the window.
    EXPECT_EQ(GetListUserCount(), 1);
    EXPECT_EQ(list.ItemCount(), 1);
    list.Clear();
  }

  struct Case {
    const char* name;
    std::string target;
  };
  // A file inside the directory shows whether an export aimed at the directory itself disturbs its
  // contents.
  ASSERT_TRUE(testutil::WriteFileBytes(dir + "adir/old.txt", "kept\n"));
  for (const Case& c : {Case{"missing directory", dir + "nowhere/out.txt"}, Case{"a directory", dir + "adir"}}) {
    SCOPED_TRACE(c.name);
    fixtures::StartRecordingScreens();
    ListWindow list(3, 3, 75, 21, 0, "t", 0);
    AddSubscriberLine(one, Member(one), list);
    Type({kF5, kEsc});
    list.Run(ExitKeySet(), false);
    Type({kEnter, c.target, kEnter, kF10, kEsc});
    ExportSubscribers(list);
    ExpectKeysUsedUp();
    EXPECT_TRUE(SomeScreenHolds("Cannot write " + c.target));
    EXPECT_FALSE(SomeScreenHolds("Exported "));
    list.Clear();
  }
  EXPECT_EQ(testutil::ReadFileBytes(dir + "adir/old.txt"), "kept\n");
  // The export must not create the missing directory on its way.
  EXPECT_FALSE(testutil::FileExistsAt(dir + "nowhere"));
}

}  // namespace
}  // namespace crv

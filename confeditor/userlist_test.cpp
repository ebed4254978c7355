/*
 * Tests the list lines, the record operations, the form's field checks and the subscription
 * screens. Keys are queued before the call that reads them, and ExpectKeysUsedUp then shows that
 * no box or menu took more or fewer than planned. Results are mostly read back from the databases,
 * so a change left only in CurrentUser does not pass. Both sides of a subscription are checked,
 * the user's chain and the area's. Failed writes come from a file size limit, which makes the
 * position of a record in its file decide whether it can be written.
 */
#include "confeditor/userlist.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "confeditor/editor_testfixture.h"
#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/ftnaddress.h"
#include "foundation/users.h"
#include "ui/form.h"

namespace crv {
namespace {

using namespace fixtures;  // keys, Type
using fixtures::SomeScreenHolds;

// A file size limit for FailingFileWrites that spares the first 40 area records, the user records
// and the subscription chains, but not area 50.
constexpr rlim_t kLimitAfterArea40 = 26 + 40 * kAreaRecordSize;

// Gives the tests short ways to read what is stored. A failed read fails the test but still
// returns a record, so the checks behind it go on.
class UserEditor : public testutil::EditorScreenTest {
 protected:
  void SetUp() override {
    EditorScreenTest::SetUp();
    LoadAsTheEditor();
  }
  UserRecord User(uint16_t n) {
    UserRecord u;
    EXPECT_TRUE(ReadUserRecord(n, u));
    return u;
  }
  AreaRecord Area(uint16_t n) {
    AreaRecord a;
    EXPECT_TRUE(ReadAreaRecord(n, a));
    return a;
  }
  // Starts from the stored record, not from CurrentUser, so a chain start that was never written
  // shows as an empty list. The areas come in chain order, which the tests compare too.
  std::vector<uint16_t> AreasOf(uint16_t userNr) {
    std::vector<uint16_t> v;
    SubscrIterator it;
    for (bool f = FindFirstSubscrArea(User(userNr).FirstSubscr, it); f; f = FindNextSubscrArea(it)) v.push_back(it.Result);
    return v;
  }
  // Looks at the area's side of the subscription, which is kept apart from the user's chain and
  // can differ from it after a failed write.
  bool AreaHasUser(uint16_t areaNr, uint16_t userNr) { return IsUserInAreaSubscr(Area(areaNr).FirstSubscr, userNr); }
  // Area LOW first and area HIGH (50) after 48 others, User subscribed to both.
  std::pair<uint16_t, uint16_t> LowAndHighAreasOf(uint16_t user) {
    // Counts on a database without areas: LOW becomes 1, the fillers 2 to 49 and HIGH 50. The
    // tests assert the 50, since the size limit is chosen to fall between the two.
    const uint16_t low = inst_->AddArea("LOW");
    for (int i = 2; i < 50; ++i) inst_->AddArea("FILL." + std::to_string(i));
    const uint16_t high = inst_->AddArea("HIGH");
    inst_->Subscribe(low, user);
    inst_->Subscribe(high, user);
    return {low, high};
  }
};

// The list line of one entry.
struct LineCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  bool links;
  // Gets a blank record and sets only what the case needs. A case that leaves UserType alone tests
  // an FTN user, as that kind is zero.
  std::function<void(UserRecord&)> fill;
  const char* line;
};

class ListLines : public ::testing::TestWithParam<LineCase> {};

// Compares the whole line with its trailing blanks, so a shifted column fails as well as a wrong
// word.
TEST_P(ListLines, ShowKindAddressFlagsAndSysop) {
  const LineCase& c = GetParam();
  CurrentUser = UserRecord{};
  c.fill(CurrentUser);
  EXPECT_EQ(UserListLine(c.links), c.line);
}

// One row for each kind plus the edge cases. The expected texts hold the address padded to 17
// columns and the flags to six, so a change of a width in UserListLine touches nearly all rows.
INSTANTIATE_TEST_SUITE_P(
    Table, ListLines,
    ::testing::Values(
        LineCase{"ftn_active", false,
                 [](UserRecord& u) {
                   TextToFtnAddress("2:280/5555", u.Ftn.Address);
                   u.Ftn.SysOp = "Jan Smit";
                 },
                 "FTN  2:280/5555        +      Jan Smit"},
        LineCase{"ftn_passive_create_notify_subdomains_org", false,
                 [](UserRecord& u) {
                   TextToFtnAddress("2:280/1.7", u.Ftn.Address);
                   u.Passive = 1;
                   u.CreateAreas = 1;
                   u.Ftn.Notify = 1;
                   u.SubDomains = 1;
                   u.Ftn.SysOp = "Bo";
                   u.Organization = "Acme";
                 },
                 "FTN  2:280/1.7         -CNS   Bo (Acme)"},
        LineCase{"ftn_zero_address", false, [](UserRecord&) {}, "FTN  0                 +      "},
        LineCase{"uucp_without_name", false, [](UserRecord& u) { u.UserType = UserUucp; },
                 "UUCP <none>            +      "},
        LineCase{"uucp_notify_org_without_sysop", false,
                 [](UserRecord& u) {
                   // With no sysop the organization follows the flag columns after a single blank.
                   u.UserType = UserUucp;
                   u.SystemName = "uuhost";
                   u.Uucp.Notify = 1;
                   u.Organization = "Uu Inc";
                 },
                 "UUCP uuhost            + N    (Uu Inc)"},
        LineCase{"long_line_drops_organization", false,
                 [](UserRecord& u) {
                   TextToFtnAddress("2:280/5555", u.Ftn.Address);
                   // The shortest sysop that pushes the organization out: 30 columns in front and
                   // 27 here make 57, one more than the limit of 56.
                   u.Ftn.SysOp = std::string(27, 'S');
                   u.Organization = "Org";
                 },
                 "FTN  2:280/5555        +      SSSSSSSSSSSSSSSSSSSSSSSSSSS"},
        LineCase{"soup_create", true,
                 [](UserRecord& u) {
                   // Both options are set but only C may show; the S column is for SMTP among the
                   // links.
                   u.UserType = UserSoup;
                   u.SystemName = "soupy";
                   u.CreateAreas = 1;
                   u.SubDomains = 1;
                 },
                 "SOUP soupy              C     "},
        LineCase{"smtp_subdomains", true,
                 [](UserRecord& u) {
                   // The reverse of the SOUP case: the same two options, and only S may show.
                   u.UserType = UserSmtp;
                   u.SystemName = "mx";
                   u.SubDomains = 1;
                   u.CreateAreas = 1;
                 },
                 "SMTP mx                   S   "},
        LineCase{"bbs_fake_aka", true,
                 [](UserRecord& u) {
                   // SystemName is left empty, so the address shown must come from the fake AKA.
                   u.UserType = UserBbs;
                   u.Bbs.FakeAka = {2, 280, 9};
                 },
                 "BBS  2:280/9                  "},
        LineCase{"bag_create_not_shown", true,
                 [](UserRecord& u) {
                   // A BAG link has no flag for creating areas, so the columns stay blank even
                   // with the option set.
                   u.UserType = UserBag;
                   u.SystemName = "bagger";
                   u.CreateAreas = 1;
                   u.Organization = "Bag Co";
                 },
                 "BAG  bagger                   (Bag Co)"},
        LineCase{"pop3_passive_not_shown", true,
                 [](UserRecord& u) {
                   // Links have no plus or minus column filled, whatever Passive says.
                   u.UserType = UserPop3;
                   u.SystemName = "popbox";
                   u.Passive = 1;
                 },
                 "POP3 popbox                   "},
        LineCase{"inet_no_flags", true,
                 [](UserRecord& u) {
                   u.UserType = UserInet;
                   u.Passive = 1;
                 },
                 "INET <none>                   "},
        LineCase{"unknown_kind", true, [](UserRecord& u) { u.UserType = 9; }, "???? <none>                   "}),
    [](const ::testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

// Two ways to leave with Esc: in the menu nothing has been written yet, while in the form the
// record is already in the file.
TEST_F(UserEditor, EscInTheKindMenuCreatesNothingAndEscInTheFormKeepsTheNewRecord) {
  const uint16_t before = GetUserCount();
  Type({kEsc});
  // Zero is the answer for no new record, which RunUserList takes as no line to add.
  EXPECT_EQ(NewUser(false), 0);
  EXPECT_EQ(GetUserCount(), before);
  Type({kEnter, kEsc});  // FTN style user, then leave its form at once
  const uint16_t n = NewUser(false);
  ExpectKeysUsedUp();
  ASSERT_EQ(n, before + 1);
  const UserRecord u = User(n);
  EXPECT_EQ(u.UserType, UserFtn);
  // The form was left at once, so these values can only be the defaults set before it opened.
  EXPECT_EQ(u.Ftn.Compression, SysCfg.Compression);
  EXPECT_EQ(u.Ftn.PacketLimit, static_cast<uint32_t>(SysCfg.MaxPktLength));
  EXPECT_TRUE(GroupSetsEqual(u.Groups, SysCfg.FtnUserGroups));
  // A new user must start without a chain; any other start would point into subscriptions of
  // someone else.
  EXPECT_EQ(u.FirstSubscr, NILRecordNr);
  EXPECT_TRUE(SomeScreenHolds("[FTN style user]"));
}

// The downs pick the menu item: two reach the third one, POP3, and four the fifth, SOUP. This also
// pins the order of the menu against the order of the kinds.
TEST_F(UserEditor, NewPop3AndSoupLinksGetDefaultsThatNeverDeliver) {
  Type({kDown, kDown, kEnter, kEsc});  // POP3 mailbox link
  const uint16_t pop = NewUser(true);
  Type({kDown, kDown, kDown, kDown, kEnter, kEsc});  // SOUP mailer link
  const uint16_t soup = NewUser(true);
  ExpectKeysUsedUp();
  const UserRecord p = User(pop), s = User(soup);
  EXPECT_EQ(p.UserType, UserPop3);
  EXPECT_EQ(p.Pop3.Separator, "From ");
  EXPECT_EQ(p.Pop3.EnvelopeHeader, "X-Envelope-To:");
  EXPECT_EQ(p.Pop3.SingleRecipient, kPlaceholderRecipient);
  EXPECT_EQ(s.UserType, UserSoup);
  EXPECT_EQ(s.Soup.SingleRecipient, kPlaceholderRecipient);
  EXPECT_EQ(s.Soup.UseSoupMode, 1);
  // Checks the constant itself, so that a later change to a domain that can exist is noticed.
  EXPECT_NE(std::string(kPlaceholderRecipient).find(".invalid"), std::string::npos);
}

// Runs the same edit on an FTN and a UUCP user and compares the answers. The FTN user answers by
// passive mark, address and sysop, the UUCP user by its whole stored record.
TEST_F(UserEditor, AnFtnLineIsRebuiltOnlyForAddressSysopOrPassiveAUucpLineOnAnyChange) {
  const uint16_t ftn = inst_->AddFtnUser("2:280/5", "Jo");
  const uint16_t uucp = inst_->AddRfcUser(UserUucp, "uuhost");
  // The FTN form starts on "Subscribed to" (the address is set); two up is "Organization".
  Type({kUp, kUp, "Acme", kEnter, kEsc});
  EXPECT_FALSE(EditUser(ftn));
  // The answer false concerns the list line only; the change itself must still be stored.
  EXPECT_EQ(User(ftn).Organization, "Acme");
  Type({kUp, kUp, "Acme", kEnter, kEsc});  // UUCP: "Subscribed to" is the third field
  EXPECT_TRUE(EditUser(uucp));
  EXPECT_EQ(User(uucp).Organization, "Acme");
  Type({kUp, kUp, kUp, "Bo", kEnter, kEsc});  // the SysOp
  EXPECT_TRUE(EditUser(ftn));
  EXPECT_EQ(User(ftn).Ftn.SysOp, "Bo");
  ExpectKeysUsedUp();
}

// The source gets three groups of data: identity, settings and subscriptions. The copy must lose
// the first and keep the other two.
TEST_F(UserEditor, CopyTakesGroupsAndSubscriptionsButNotTheIdentity) {
  const uint16_t a1 = inst_->AddArea("ONE"), a2 = inst_->AddArea("TWO"), a3 = inst_->AddArea("THREE");
  UserRecord src;
  src.UserType = UserFtn;
  AddToGroupSet(src.Groups, 1);
  AddToGroupSet(src.Groups, 5);
  TextToFtnAddress("2:280/5", src.Ftn.Address);
  src.Ftn.SysOp = "Jo";
  src.Ftn.PktPassword = "SECRET";
  src.Password = "FIXPW";
  src.Ftn.Compression = 4;
  src.CreateAreas = 1;
  const uint16_t s = inst_->AddUser(src);
  for (uint16_t a : {a1, a2, a3}) inst_->Subscribe(a, s);
  // One Esc is enough: with all three areas copied no box about missing subscriptions comes up in
  // front of the form.
  Type({kEsc});  // the copy's form
  const uint16_t c = CopyUser(s);
  ExpectKeysUsedUp();
  ASSERT_EQ(c, s + 1);
  const UserRecord copy = User(c);
  EXPECT_TRUE(IsEmptyFtnAddress(copy.Ftn.Address));
  EXPECT_EQ(copy.Ftn.SysOp, "");
  EXPECT_EQ(copy.Ftn.PktPassword, "");
  EXPECT_EQ(copy.Password, "");
  EXPECT_EQ(copy.Ftn.Compression, 4);
  EXPECT_EQ(copy.CreateAreas, 1);
  EXPECT_TRUE(GroupSetsEqual(copy.Groups, src.Groups));
  // The same areas in the same order as the source's chain.
  EXPECT_EQ(AreasOf(c), (std::vector<uint16_t>{a1, a2, a3}));
  for (uint16_t a : {a1, a2, a3}) {
    EXPECT_TRUE(AreaHasUser(a, c));
    // The source must stay subscribed, which would fail if the copy had taken over its chain
    // instead of building one.
    EXPECT_TRUE(AreaHasUser(a, s));
  }
}

// Two users share each area, so the test can tell removing one entry from clearing the area's
// whole chain.
TEST_F(UserEditor, DeleteLeavesTheAreasWithoutTheUserAndMarksTheRecord) {
  const uint16_t a1 = inst_->AddArea("ONE"), a2 = inst_->AddArea("TWO"), a3 = inst_->AddArea("THREE");
  const uint16_t u = inst_->AddFtnUser("2:280/5"), other = inst_->AddFtnUser("2:280/6");
  for (uint16_t a : {a1, a2, a3}) {
    inst_->Subscribe(a, u);
    inst_->Subscribe(a, other);
  }
  EXPECT_TRUE(DeleteUser(u));
  EXPECT_EQ(User(u).Deleted, 1);
  // The deleted record still counts: it is marked in place, and the other user keeps its number.
  EXPECT_EQ(GetUserCount(), 2);
  for (uint16_t a : {a1, a2, a3}) {
    EXPECT_FALSE(AreaHasUser(a, u));
    EXPECT_TRUE(AreaHasUser(a, other));
  }
}

// A record that cannot be written keeps its list line and says so; a deleted entry whose record was
// written loses its line even when one of its areas could not be written.
TEST_F(UserEditor, FailedWritesShowABoxAndKeepTheLineOfWhatWasNotWritten) {
  const uint16_t ftn = inst_->AddFtnUser("2:280/5", "Jo");
  {
    // The limit lasts for the block only, so the reads and writes behind it work as usual.
    testutil::FailingFileWrites disk;
    Type({kUp, kUp, kUp, "Bo", kEnter, kEsc});  // the SysOp; the box then takes a key
    EXPECT_FALSE(EditUser(ftn));
  }
  EXPECT_TRUE(SomeScreenHolds("Unable to write user record " + std::to_string(ftn)));
  // Read from the file: CurrentUser may hold the new name, but the record must still have the old
  // one.
  EXPECT_EQ(User(ftn).Ftn.SysOp, "Jo");
  {
    testutil::FailingFileWrites disk;
    EXPECT_FALSE(DeleteUser(ftn));
  }
  // Without a successful write the mark may not be in the file, which is why DeleteUser answered
  // false and the line stays.
  EXPECT_EQ(User(ftn).Deleted, 0);

  // Area 50 lies beyond the size limit, the user record and the chains before it.
  const auto [low, high] = LowAndHighAreasOf(ftn);
  ASSERT_EQ(high, 50);
  fixtures::StartRecordingScreens();
  {
    testutil::FailingFileWrites disk(kLimitAfterArea40);
    // True although area 50 fails: the answer depends on the user record, which lies within the
    // limit.
    EXPECT_TRUE(DeleteUser(ftn));
  }
  EXPECT_TRUE(SomeScreenHolds("Unable to write area record 50"));
  EXPECT_EQ(User(ftn).Deleted, 1);
  // The area within the limit was released as usual, so one failure does not stop the others.
  EXPECT_FALSE(AreaHasUser(low, ftn));
}

// A copy whose area cannot be written says how many subscriptions it got and holds no half of the
// one that failed.
TEST_F(UserEditor, ACopyWithAnUnwritableAreaSaysHowManySubscriptionsItGot) {
  const uint16_t src = inst_->AddFtnUser("2:280/5", "Jo");
  const auto [low, high] = LowAndHighAreasOf(src);
  uint16_t copy = 0;
  {
    testutil::FailingFileWrites disk(kLimitAfterArea40);
    Type({kEsc, kEsc});  // the box, the copy's form
    copy = CopyUser(src);
  }
  ExpectKeysUsedUp();
  // The copy exists even with an incomplete set of subscriptions; only a failed write of the
  // record itself gives 0.
  ASSERT_EQ(copy, src + 1);
  EXPECT_TRUE(SomeScreenHolds("Copied 1 of 2 subscriptions"));
  // The failed area must be missing on the user's side too, and the chain start for LOW must have
  // been stored.
  EXPECT_EQ(AreasOf(copy), std::vector<uint16_t>{low});
  EXPECT_TRUE(AreaHasUser(low, copy));
  // The entry made in the area's chain before the failed write must have been taken out again.
  EXPECT_FALSE(AreaHasUser(high, copy));
  // Taking the copy out may not touch the source's entry in the same area.
  EXPECT_TRUE(AreaHasUser(high, src));
}

TEST_F(UserEditor, TheListShowsThePlaceholderAndDeletedEntriesNever) {
  // If one of the first three keys opened a form or a question, it would swallow the keys behind
  // it and the list would not end on this Esc.
  Type({kEnter, kDel, kF2, kEsc});  // nothing happens on the placeholder
  RunUserList(true);
  EXPECT_TRUE(SomeScreenHolds("<no links configured>"));
  const uint16_t gone = inst_->AddFtnUser("2:280/7", "Gone");
  // Deleted before the list is built, so this tests the check of the mark while the records are
  // read in, not the removal of a line.
  EXPECT_TRUE(DeleteUser(gone));
  inst_->AddFtnUser("2:280/8", "Kept");
  fixtures::StartRecordingScreens();
  Type({kEsc});
  RunUserList(false);
  ExpectKeysUsedUp();
  EXPECT_TRUE(SomeScreenHolds("FTN  2:280/8           +      Kept"));
  EXPECT_FALSE(SomeScreenHolds("Gone"));
  // The caret of "^F2" in the key line is not among the characters on the screen.
  EXPECT_TRUE(SomeScreenHolds("(Un)tag (all)  F2 Copy"));
}

// The checks of the form's fields, called as the form calls them.
struct FieldCase {
  // Used as the test's name, with the same limits as in the table of list lines.
  const char* name;
  std::function<bool(FormWindow&, std::string&)> check;
  // Cases padded with blanks hand over the text at a fixed width, as an edit field holds it.
  std::string typed;
  bool accepted;
  std::string text;  // the text afterwards
  // Reads the value the check stored in CurrentUser; empty for checks that only judge the text.
  std::function<long()> stored;
  long value;
  // A null pointer means that no key is queued, so the row expects the check to pass without a
  // box.
  const char* message;  // a box on the way
};

// Takes the parameter interface and not TestWithParam, because that would bring in a second
// ::testing::Test base beside the one of UserEditor.
class UserFieldChecks : public UserEditor, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(UserFieldChecks, AcceptRefuseOrRewrite) {
  const FieldCase& c = GetParam();
  CurrentUser = UserRecord{};
  CurrentUser.UserType = UserFtn;
  // The box waits for a key, so it is queued ahead of the call. If no box comes, the key is left
  // over and ExpectKeysUsedUp fails.
  if (c.message != nullptr) Type({kEsc});
  FormWindow f;
  std::string text = c.typed;
  EXPECT_EQ(c.check(f, text), c.accepted);
  ExpectKeysUsedUp();
  EXPECT_EQ(text, c.text);
  if (c.stored) {
    EXPECT_EQ(c.stored(), c.value);
  }
  if (c.message != nullptr) {
    EXPECT_TRUE(SomeScreenHolds(c.message));
  }
}

long PktLimit() { return static_cast<long>(CurrentUser.Ftn.PacketLimit); }
// Packs net and node into one number to fit the table: net 280 and node 9 give 280009. The zone is
// not part of it.
long FakeNode() { return CurrentUser.Bbs.FakeAka[2] + 1000L * CurrentUser.Bbs.FakeAka[1]; }

// Accepting and rewriting are separate results: a limit of 12 is accepted but becomes 50000 with a
// box, letters become 50000 without one, and 0 stays. A leading dot is refused for the first
// domain and allowed for the others. Trailing blanks of an e-mail address are padding and pass, a
// blank inside does not.
INSTANTIATE_TEST_SUITE_P(
    Table, UserFieldChecks,
    ::testing::Values(
        FieldCase{"packet_limit_12", CheckPacketLimit, "12      ", true, "50000   ", PktLimit, 50000,
                  "Lower limit is "},
        FieldCase{"packet_limit_0", CheckPacketLimit, "0       ", true, "0       ", PktLimit, 0, nullptr},
        FieldCase{"packet_limit_letters", CheckPacketLimit, "ab      ", true, "50000   ", PktLimit, 50000, nullptr},
        FieldCase{"first_domain_at", CheckFirstDomain, "@x.org", false, "@x.org", nullptr, 0,
                  "A domain name never starts with a @ sign."},
        FieldCase{"first_domain_dot", CheckFirstDomain, ".x.org", false, ".x.org", nullptr, 0,
                  "The first domain must not start with a dot!"},
        FieldCase{"first_domain_plain", CheckFirstDomain, "x.org", true, "x.org", nullptr, 0, nullptr},
        FieldCase{"other_domain_at", CheckOtherDomain, "@x.org", false, "@x.org", nullptr, 0,
                  "A domain name never starts with a @ sign."},
        FieldCase{"other_domain_dot", CheckOtherDomain, ".x.org", true, ".x.org", nullptr, 0, nullptr},
        FieldCase{"email_blank", CheckEmailAddress, "a b@x.org  ", false, "a b@x.org  ", nullptr, 0,
                  "An e-mail address does not contain spaces"},
        FieldCase{"email_trailing_blanks", CheckEmailAddress, "ab@x.org  ", true, "ab@x.org  ", nullptr, 0, nullptr},
        FieldCase{"fake_aka_drops_point", CheckFakeAka, "2:280/9.4", true, "2:280/9          ", FakeNode, 280009,
                  nullptr}),
    [](const ::testing::TestParamInfo<FieldCase>& i) { return std::string(i.param.name); });

// Pads and trims as the form does. A separator "from" comes back with its blank, while "====="
// gets none, so the blank is tied to the word and not added to every separator.
TEST_F(UserEditor, TrimmingKeepsTheFromSeparatorBlankAndMakesGradesLetters) {
  CurrentUser = UserRecord{};
  CurrentUser.UserType = UserPop3;
  CurrentUser.Pop3.Separator = "from";
  PadUserStrings();
  TrimUserStrings();
  EXPECT_EQ(CurrentUser.Pop3.Separator, "from ");
  CurrentUser.Pop3.Separator = "=====";
  PadUserStrings();
  TrimUserStrings();
  EXPECT_EQ(CurrentUser.Pop3.Separator, "=====");

  CurrentUser = UserRecord{};
  CurrentUser.UserType = UserUucp;
  CurrentUser.Uucp.MailGrade = 'C';
  CurrentUser.Uucp.NewsGrade = '5';
  PadUserStrings();
  FormWindow f;
  // Building the form fills the grade texts from the record, which is why they can be checked
  // after it.
  BuildUserForm(f);
  f.Close();
  EXPECT_EQ(NewsGradeText, "Z");  // a digit shows as Z
  // Stands in for a digit typed into the field. The two grades fall back differently: mail to A,
  // news to Z.
  MailGradeText = "1";
  TrimUserStrings();
  EXPECT_EQ(CurrentUser.Uucp.MailGrade, 'A');
  EXPECT_EQ(CurrentUser.Uucp.NewsGrade, 'Z');
}

// ExportAka counts from 1 into SysCfg.Aka, with 0 for the automatic choice. The value 1 therefore
// means 2:280/1, and the cursor starts there although the list sorts 1:100/1 above it.
TEST_F(UserEditor, ExportAkaAutomaticStoresZeroAndTheNarrowFormShowsTwentyColumns) {
  TextToFtnAddress("2:280/1", SysCfg.Aka[0]);
  TextToFtnAddress("1:100/1", SysCfg.Aka[1]);
  CurrentUser = UserRecord{};
  CurrentUser.UserType = UserFtn;
  CurrentUser.Ftn.ExportAka = 1;
  PadUserStrings();
  FormWindow f;
  BuildUserForm(f);
  // The text is padded to the width of the field; the choice below must keep that width, nine
  // letters and eleven blanks.
  EXPECT_EQ(ExportAkaText.size(), 20u);
  Type({kUp, kUp, kEnter});  // the cursor starts on 2:280/1, after "Automatic" and 1:100/1
  PickUserExportAka(f);
  f.Close();
  ExpectKeysUsedUp();
  EXPECT_EQ(CurrentUser.Ftn.ExportAka, 0);
  EXPECT_EQ(ExportAkaText, "Automatic" + std::string(11, ' '));
}

// The list shows a longer text than the one stored. The blank at the end of the stored name is
// part of the comparison.
TEST_F(UserEditor, Mail2newsAsBagReturnSystemStoresItsShortName) {
  inst_->AddRfcUser(UserUucp, "zzhost");
  CurrentUser = UserRecord{};
  CurrentUser.UserType = UserBag;
  PadUserStrings();
  FormWindow f;
  Type({kEnter});  // "mail2news ..." sorts before "zzhost ..."
  PickBagReturnSystem(f);
  ExpectKeysUsedUp();
  EXPECT_EQ(CurrentUser.Bag.ReturnSystem, "mail2news ");
}

// Subscriptions.
class Subscriptions : public UserEditor {
 protected:
  // Makes group 3 read only and gives the user groups 1 and 3, which leaves group 2 as one without
  // access. The tests below rely on these three roles.
  void SetUp() override {
    UserEditor::SetUp();
    GroupDescrRecord ro;
    ASSERT_TRUE(ReadGroupDescr(3, ro));
    ro.ReadOnly = 1;
    ASSERT_TRUE(WriteGroupDescr(3, ro));
    // Has to follow the write of the group, as it works out which groups are writable.
    BuildWritableGroups();
    user_ = inst_->AddFtnUser("2:280/5");  // group 1
    UserRecord u = User(user_);
    AddToGroupSet(u.Groups, 3);
    ASSERT_TRUE(WriteUserRecord(user_, u));
    // The subscription screens take their user from these two globals and get no record number, so
    // both must be set and must match.
    CurrentUserNr = user_;
    CurrentUser = u;
  }
  uint16_t user_ = 0;
};

// Covers each mark of the line: group 2 gives no access, group 3 alone gives R/O, and groups 1 and
// 3 together give no mark, since one writable group is enough.
TEST_F(Subscriptions, LinesMarkMissingGroupAccessReadOnlyAndPassive) {
  AreaRecord a;
  a.AreaName_F = "NOGROUP";
  AddToGroupSet(a.Groups, 2);
  EXPECT_EQ(SubscriptionLine(a), "NOGROUP          [no group access!]");
  a = AreaRecord{};
  a.AreaName_F = "RO.AREA";
  AddToGroupSet(a.Groups, 3);
  a.Passive = 1;
  EXPECT_EQ(SubscriptionLine(a), "RO.AREA                    R/O  PASSIVE");
  a = AreaRecord{};
  a.AreaName_F = "RW";
  a.AreaName_U = "rw.news";
  AddToGroupSet(a.Groups, 1);
  AddToGroupSet(a.Groups, 3);
  // An unmarked line is the name padded to 25 columns: two letters and 23 blanks here, seven and
  // 18 for the RFC name.
  EXPECT_EQ(SubscriptionLine(a), "RW" + std::string(23, ' '));
  CurrentUser.UserType = UserUucp;  // the RFC name
  EXPECT_EQ(SubscriptionLine(a), "rw.news" + std::string(18, ' '));
}

// Five areas of which two may be offered: netmail and e-mail drop out by type, OTHERGROUP by its
// group. An area without access still shows when the user already has it, so that it can be
// removed.
TEST_F(Subscriptions, OnlyAllowedEchoAndLocalAreasAreOfferedAndTheFirstWritesTheChainStart) {
  AreaRecord net = testutil::EchoArea("NET", "");
  net.AreaType = AreaNetmail;
  AreaRecord mail = testutil::EchoArea("MAIL", "");
  mail.AreaType = AreaEmail;
  AreaRecord local = testutil::EchoArea("LOCAL", "");
  local.AreaType = AreaLocal;
  AreaRecord other = testutil::EchoArea("OTHERGROUP", "");
  other.Groups = GroupSet{};
  AddToGroupSet(other.Groups, 2);
  inst_->AddArea(net);
  inst_->AddArea(mail);
  const uint16_t l = inst_->AddArea(local);
  const uint16_t o = inst_->AddArea(other);
  const uint16_t echo = inst_->AddArea("ECHO");
  inst_->Subscribe(o, user_);  // listed, never offered
  // Subscribe changed the stored record, so the work copy is read again to get the chain start.
  CurrentUser = User(user_);
  // Ins, the first offered area (ECHO sorts before LOCAL), Esc.
  TypeInStages({{kIns}, {kEnter}, {kEsc}});
  FormWindow f;
  EditUserSubscriptions(f);
  ExpectKeysUsedUp();
  EXPECT_TRUE(SomeScreenHolds("OTHERGROUP       [no group access!]"));
  EXPECT_TRUE(SomeScreenHolds("LOCAL"));
  // The blank behind the name keeps the search from hitting a longer word that begins with NET.
  EXPECT_FALSE(SomeScreenHolds("NET "));
  EXPECT_FALSE(SomeScreenHolds("MAIL"));
  // The new area goes behind the one already there, so the chain start stays the same.
  EXPECT_EQ(AreasOf(user_), (std::vector<uint16_t>{o, echo}));
  EXPECT_TRUE(AreaHasUser(echo, user_));
  EXPECT_FALSE(AreaHasUser(l, user_));
}

TEST_F(Subscriptions, TheFirstSubscriptionOfANewUserSetsItsChainStart) {
  const uint16_t echo = inst_->AddArea("ECHO");
  UserRecord fresh = User(user_);
  // The record is copied to keep the groups, without which ECHO would not be offered, but it must
  // not share a chain.
  fresh.FirstSubscr = NILRecordNr;
  const uint16_t n = inst_->AddUser(fresh);
  CurrentUserNr = n;
  CurrentUser = User(n);
  TypeInStages({{kIns}, {kEnter}, {kEsc}});
  FormWindow f;
  EditUserSubscriptions(f);
  // The work copy alone is not enough: the start must be in the stored record, or the new chain
  // could not be found again.
  EXPECT_NE(User(n).FirstSubscr, NILRecordNr);
  EXPECT_EQ(AreasOf(n), (std::vector<uint16_t>{echo}));
  EXPECT_TRUE(AreaHasUser(echo, n));
}

// F5 tags the line and moves on to the next, so two of them tag AAA and BBB. CCC shows that only
// tagged lines are removed.
TEST_F(Subscriptions, UnsubscribingTaggedAreasChangesBothSides) {
  const uint16_t a = inst_->AddArea("AAA"), b = inst_->AddArea("BBB"), c = inst_->AddArea("CCC");
  for (uint16_t x : {a, b, c}) inst_->Subscribe(x, user_);
  CurrentUser = User(user_);
  // Tag the first two, Del, Yes.
  TypeInStages({{kF5}, {kF5}, {kDel}, {kEnter}, {kEsc}});
  FormWindow f;
  EditUserSubscriptions(f);
  ExpectKeysUsedUp();
  EXPECT_EQ(AreasOf(user_), (std::vector<uint16_t>{c}));
  EXPECT_FALSE(AreaHasUser(a, user_));
  EXPECT_FALSE(AreaHasUser(b, user_));
  EXPECT_TRUE(AreaHasUser(c, user_));
}

// Esc while tagged areas are connected stops after the area in hand: it is subscribed on both
// sides and written with the user's chain start, the others stay as they were.
TEST_F(Subscriptions, EscDuringABulkSubscribeKeepsTheAreasHandledSoFar) {
  const uint16_t a = inst_->AddArea("AAA"), b = inst_->AddArea("BBB"), c = inst_->AddArea("CCC");
  CurrentUser = User(user_);
  ASSERT_EQ(CurrentUser.FirstSubscr, NILRecordNr);
  // Ins, tag all three, Enter with Esc typed right behind it, then leave the subscriptions.
  TypeInStages({{kIns}, {kF5}, {kF5}, {kF5}, {kEnter, kEsc}, {kEsc}});
  FormWindow f;
  EditUserSubscriptions(f);
  ExpectKeysUsedUp();
  EXPECT_TRUE(SomeScreenHolds("Connecting areas "));
  EXPECT_EQ(AreasOf(user_), (std::vector<uint16_t>{a}));
  EXPECT_TRUE(AreaHasUser(a, user_));
  EXPECT_FALSE(AreaHasUser(b, user_));
  EXPECT_FALSE(AreaHasUser(c, user_));
  // No chain was ever started for these areas; an entry made and removed again could have left one
  // behind.
  EXPECT_EQ(Area(b).FirstSubscr, NILRecordNr);
  EXPECT_EQ(Area(c).FirstSubscr, NILRecordNr);
}

// The fillers belong to group 2, which the user lacks, so HIGH is the only area offered although
// it is number 50.
TEST_F(Subscriptions, AnAreaThatCannotBeWrittenGetsNeitherSide) {
  for (int i = 1; i < 50; ++i) inst_->AddArea("FILL." + std::to_string(i), "", 2);  // never offered
  const uint16_t high = inst_->AddArea("HIGH");
  ASSERT_EQ(high, 50);
  const uint16_t other = inst_->AddFtnUser("2:280/6");
  inst_->Subscribe(high, other);  // its chain has room for the user
  CurrentUser = User(user_);
  // Ins, Enter on HIGH, the box, Esc.
  TypeInStages({{kIns}, {kEnter}, {kEsc}, {kEsc}});
  {
    testutil::FailingFileWrites disk(kLimitAfterArea40);
    FormWindow f;
    EditUserSubscriptions(f);
  }
  ExpectKeysUsedUp();
  EXPECT_TRUE(SomeScreenHolds("Unable to write area record 50"));
  // Neither side may keep the subscription: a user's chain naming an area that does not know the
  // user would be inconsistent.
  EXPECT_TRUE(AreasOf(user_).empty());
  EXPECT_FALSE(AreaHasUser(high, user_));
  // Undoing the failed entry must leave the other user's entry in the same chain.
  EXPECT_TRUE(AreaHasUser(high, other));
}

// Both areas sit in the first chain record, so they are still found although its link leads
// nowhere. The screen must show them and not give up at the damage.
TEST_F(Subscriptions, ADamagedChainShowsTheIntegrityMessageAndTheAreasFound) {
  const uint16_t a = inst_->AddArea("AAA"), b = inst_->AddArea("BBB");
  inst_->Subscribe(a, user_);
  inst_->Subscribe(b, user_);
  CurrentUser = User(user_);
  SubscrRecord s;
  ASSERT_TRUE(ReadSubscrRecord(CurrentUser.FirstSubscr, s));
  s.Next = 500;  // past the end of subscrip.tdb
  ASSERT_TRUE(WriteSubscrRecord(CurrentUser.FirstSubscr, s));
  // The program is switched for this test and set back below, so that the editor's setting does
  // not stay on for others.
  SetDatabaseProgram(DbProgram::Editor);
  // The number of boxes is not checked here, as ExpectKeysUsedUp is not called.
  TypeInStages({{kEsc}, {kEsc}, {kEsc}, {kEsc}});  // the boxes, then the list
  FormWindow f;
  EditUserSubscriptions(f);
  SetDatabaseProgram(DbProgram::Gateway);
  EXPECT_TRUE(SomeScreenHolds("Detected database integrity error!! Run CRVUTIL DATABASE"));
  EXPECT_TRUE(SomeScreenHolds("AAA"));
  EXPECT_TRUE(SomeScreenHolds("BBB"));
}

// The area is in groups 1, 3 and 4. Group 1 must appear as writable and group 3, made read only in
// SetUp, on its own line.
TEST_F(Subscriptions, AreaInformationShowsReadWriteAndReadOnlyGroups) {
  AreaRecord area = testutil::EchoArea("MIXED", "");
  AddToGroupSet(area.Groups, 3);
  AddToGroupSet(area.Groups, 4);
  area.Mandatory = 1;
  const uint16_t n = inst_->AddArea(area);
  // Answers the closing "Press any key"; without it the call would wait.
  Type({"x"});
  ShowAreaInformation(n);
  ExpectKeysUsedUp();
  EXPECT_TRUE(SomeScreenHolds("Mandatory  Yes"));
  EXPECT_TRUE(SomeScreenHolds("Read Write " + GroupSetToText([] {
                                 GroupSet g;
                                 AddToGroupSet(g, 1);
                                 return g;
                               }(), 60)));
  EXPECT_TRUE(SomeScreenHolds("Read Only  " + GetGroupName(3)));
  EXPECT_TRUE(SomeScreenHolds(" Press any key to continue"));
}

}  // namespace
}  // namespace crv

/*
 * Checks the subscription chains, user look-ups and area link sides against records written to a
 * test installation. The first chain test builds its links with ConnectAreaToUser, while the
 * damage tests write SubscrRecords by hand to get links that the normal calls do not make. AreasOf
 * and UsersOf read the owner record and its chain back through the iterators, so a chain head that
 * was not written back would show. Error reports are judged by counting the integrity message in
 * the log.
 */
#include "foundation/users.h"

#include <vector>

#include <gtest/gtest.h>

#include "foundation/databases.h"
#include "foundation/systemconfig.h"
#include "tests/installation.h"

namespace crv {
namespace {

using testutil::Installation;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

std::vector<uint16_t> AreasOf(uint16_t userNr) {
  UserRecord u;
  EXPECT_TRUE(ReadUserRecord(userNr, u));
  std::vector<uint16_t> out;
  SubscrIterator it;
  for (bool ok = FindFirstSubscrArea(u.FirstSubscr, it); ok; ok = FindNextSubscrArea(it))
    out.push_back(it.Result);
  return out;
}

std::vector<uint16_t> UsersOf(uint16_t areaNr) {
  AreaRecord a;
  EXPECT_TRUE(ReadAreaRecord(areaNr, a));
  std::vector<uint16_t> out;
  SubscrIterator it;
  for (bool ok = FindFirstSubscrUser(a.FirstSubscr, it); ok; ok = FindNextSubscrUser(it))
    out.push_back(it.Result);
  return out;
}

TEST(Subscriptions, ChainsConnectAreasAndLinksBothWays) {
  Installation inst("subboth");
  uint16_t link = inst.AddFtnUser("2:200/300");
  uint16_t uucp = inst.AddRfcUser(UserUucp, "gate1");
  std::vector<uint16_t> areas;
  // Twelve numbers at five to a record make 5 + 5 + 2, so a walk has to follow two links.
  for (int i = 1; i <= 12; ++i) areas.push_back(inst.AddArea("AREA." + std::to_string(i)));
  for (uint16_t a : areas) EXPECT_FALSE(ConnectAreaToUser(a, link));
  // true because both sides already hold the link; nothing is added, as the lists compared below
  // show no doubles.
  EXPECT_TRUE(ConnectAreaToUser(areas[0], link));
  EXPECT_FALSE(ConnectAreaToUser(areas[0], uucp));
  EXPECT_FALSE(ConnectAreaToUser(NILRecordNr, uucp));

  EXPECT_EQ(AreasOf(link), areas);
  EXPECT_EQ(UsersOf(areas[0]), (std::vector<uint16_t>{link, uucp}));
  EXPECT_EQ(UsersOf(areas[11]), (std::vector<uint16_t>{link}));
  UserRecord u;
  ASSERT_TRUE(ReadUserRecord(link, u));
  EXPECT_EQ(CountUserAreas(u.FirstSubscr), 12);
  EXPECT_TRUE(IsAreaInUserSubscr(u.FirstSubscr, areas[7]));
  AreaRecord a;
  ASSERT_TRUE(ReadAreaRecord(areas[0], a));
  EXPECT_EQ(CountAreaUsers(a.FirstSubscr), 2);
  EXPECT_TRUE(IsUserInAreaSubscr(a.FirstSubscr, uucp));
  EXPECT_FALSE(IsUserInAreaSubscr(a.FirstSubscr, 99));

  // Twelve areas fill three chain records; removing the seventh empties Entry[2] of the second
  // record, and the next area added takes that entry.
  SubscrIterator it;
  ASSERT_TRUE(FindFirstSubscrArea(u.FirstSubscr, it));
  SubscrRecord head = it.Record;
  SubscrRecord second;
  ASSERT_TRUE(ReadSubscrRecord(head.Next, second));
  EXPECT_NE(second.Next, NILRecordNr);
  // false means removed and true not found, so the repeated call shows that the number is gone.
  EXPECT_FALSE(RemoveAreaFromUserSubscr(u, areas[6]));
  EXPECT_TRUE(RemoveAreaFromUserSubscr(u, areas[6]));
  ASSERT_TRUE(ReadSubscrRecord(head.Next, second));
  // areas[6] is the seventh number: five lie in the first record, leaving index 6 - 5 = 1 here.
  EXPECT_EQ(second.Entry[1], NILRecordNr);
  uint16_t extra = inst.AddArea("AREA.13");
  uint16_t before = GetSubscrCount();
  // The emptied entry is taken, so the file does not grow and the head in u stays valid without
  // writing the user back.
  EXPECT_FALSE(AddAreaToUserSubscr(u, extra));
  EXPECT_EQ(GetSubscrCount(), before);
  ASSERT_TRUE(ReadSubscrRecord(head.Next, second));
  EXPECT_EQ(second.Entry[1], extra);
  EXPECT_TRUE(AddAreaToUserSubscr(u, extra));

  EXPECT_FALSE(RemoveUserFromAreaSubscr(a, uucp));
  EXPECT_EQ(UsersOf(areas[0]), (std::vector<uint16_t>{link}));
}

// Damaged chains end every walk with the integrity error; none of them can run for ever.
TEST(Subscriptions, DamagedChainsEndTheWalk) {
  struct Case {
    const char* what;
    uint16_t secondNext;  // Next of the second chain record (record 2 of the file)
    // 10 in every row: both records are read before the bad link of the second is followed.
    size_t areasFound;
    bool error;
  };
  // The file holds 2 records, so 40 is out of range, and the loop back to record 1 is stopped by
  // the bound after two reads. 0 is damage, not an end mark.
  const Case cases[] = {
      {"intact", NILRecordNr, 10, false},
      {"links to itself", 2, 10, true},
      {"loops through two records", 1, 10, true},
      {"beyond the file", 40, 10, true},
      {"record zero", 0, 10, true},
  };
  for (const Case& c : cases) {
    // A new installation for each row keeps the fixed record numbers 1 and 2 and the log count
    // apart from the other rows.
    Installation inst("subdamage");
    uint16_t link = inst.AddFtnUser("2:200/300");
    std::vector<uint16_t> areas;
    for (int i = 1; i <= 10; ++i) areas.push_back(inst.AddArea("AREA." + std::to_string(i)));
    // The user's chain by hand: records 1 and 2 of subscrip.tdb, five areas each.
    SubscrRecord r1, r2;
    r1.Next = 2;
    r2.Next = c.secondNext;
    for (int i = 0; i < 5; ++i) {
      r1.Entry[i] = areas[i];
      r2.Entry[i] = areas[5 + i];
    }
    ASSERT_TRUE(WriteSubscrRecord(1, r1));
    ASSERT_TRUE(WriteSubscrRecord(2, r2));
    UserRecord u;
    ASSERT_TRUE(ReadUserRecord(link, u));
    u.FirstSubscr = 1;
    ASSERT_TRUE(WriteUserRecord(link, u));

    EXPECT_EQ(AreasOf(link).size(), c.areasFound) << c.what;
    EXPECT_EQ(CountUserAreas(1), 10) << c.what;
    // 999 is in neither record, so the walk has to run into the damage; a number that is present
    // would stop it before any report.
    EXPECT_FALSE(IsAreaInUserSubscr(1, 999)) << c.what;
    uint16_t count = GetSubscrCount();
    uint16_t extra = inst.AddArea("EXTRA");
    EXPECT_FALSE(AddAreaToUserSubscr(u, extra)) << c.what;
    // A damaged chain gets nothing added; an intact one a third record.
    EXPECT_EQ(GetSubscrCount(), c.error ? count : count + 1) << c.what;
    inst.Close();
    size_t errors = Count(inst.LogText(), kDatabaseIntegrityError);
    // Four walks meet the damage and report once each: AreasOf, CountUserAreas, IsAreaInUserSubscr
    // and AddAreaToUserSubscr.
    EXPECT_EQ(errors, c.error ? 4u : 0u) << c.what;
  }
}

TEST(Subscriptions, QuietProgramsDoNotLogDamagedAreaChains) {
  Installation inst("subquiet");
  uint16_t link = inst.AddFtnUser("2:200/300");
  uint16_t area = inst.AddArea("AREA");
  SubscrRecord self;
  self.Next = 1;
  self.Entry[0] = link;
  ASSERT_TRUE(WriteSubscrRecord(1, self));
  AreaRecord a;
  ASSERT_TRUE(ReadAreaRecord(area, a));
  a.FirstSubscr = 1;
  ASSERT_TRUE(WriteAreaRecord(area, a));
  // The program decides only about the report: both walks give the same user, but the one as
  // Utility leaves no line, so one is expected in all.
  SetDatabaseProgram(DbProgram::Utility);
  EXPECT_EQ(UsersOf(area), (std::vector<uint16_t>{link}));
  SetDatabaseProgram(DbProgram::Gateway);
  EXPECT_EQ(UsersOf(area), (std::vector<uint16_t>{link}));
  inst.Close();
  EXPECT_EQ(Count(inst.LogText(), kDatabaseIntegrityError), 1u);
}

TEST(Users, FoundByFtnAddressAndPointForms) {
  Installation inst("useraddr");
  SysCfg.Aka[0] = FtnAddress{2, 5000, 10, 0, ""};
  SysCfg.PointNet[0] = 31000;
  // This deleted user has the same address as node and a lower record number, so it would be found
  // first if it were indexed.
  UserRecord gone;
  gone.Deleted = 1;
  gone.UserType = UserFtn;
  gone.Ftn.Address = FtnAddress{2, 200, 300, 0, ""};
  inst.AddUser(gone);
  uint16_t node = inst.AddFtnUser("2:200/300");
  uint16_t point = inst.AddFtnUser("2:5000/10.5");
  uint16_t fakenet = inst.AddFtnUser("2:31000/7");
  uint16_t uucp = inst.AddRfcUser(UserUucp, "zone0");
  uint16_t late = NILRecordNr;
  ReadUserBaseIndexTable();
  late = inst.AddFtnUser("2:999/1");

  EXPECT_EQ(GetUserRecNrByFtnAddress(2, 200, 300, 0), node);
  // The slots of the deleted and the UUCP user are all zero and must not match.
  EXPECT_EQ(GetUserRecNrByFtnAddress(0, 0, 0, 0), NILRecordNr);
  EXPECT_EQ(GetUserRecNrByFtnAddress(2, 999, 1, 0), NILRecordNr);  // added after the index
  struct Case {
    FtnAddress address;
    uint16_t want;
  };
  const Case cases[] = {
      {{2, 200, 300, 0, "other"}, node},     // the domain is not compared
      {{2, 31000, 5, 0, ""}, point},         // point-net form of a 4D point
      {{2, 5000, 10, 5, ""}, point},
      {{2, 5000, 10, 7, ""}, fakenet},       // 4D form of a point-net entry
      {{2, 5000, 11, 5, ""}, NILRecordNr},
      {{0, 0, 0, 0, ""}, NILRecordNr},
  };
  for (const Case& c : cases) {
    // The start value 1234 shows that recNr is set to NILRecordNr on a miss.
    uint16_t rec = 1234;
    EXPECT_EQ(FindUserByFtnAddress(c.address, rec), c.want != NILRecordNr) << FtnAddressToText(c.address);
    EXPECT_EQ(rec, c.want) << FtnAddressToText(c.address);
  }
  (void)uucp;
  (void)late;
  ReadUserBaseIndexTable();
  inst.Close();
  EXPECT_NE(inst.LogText().find("[ReadUserBaseIndexTable] Table is already in memory"), std::string::npos);
}

TEST(Users, FoundBySystemName) {
  Installation inst("username");
  // The BAG user comes first with the same name but is passed over for its type; the blanks after
  // the UUCP name are trimmed.
  inst.AddRfcUser(UserBag, "GATE1");
  uint16_t uucp = inst.AddRfcUser(UserUucp, "GATE1     ");
  UserRecord gone;
  gone.Deleted = 1;
  gone.UserType = UserSmtp;
  gone.SystemName = "mailer";
  inst.AddUser(gone);
  uint16_t smtp = inst.AddRfcUser(UserSmtp, "mailer");
  uint16_t rec = 77;
  EXPECT_TRUE(FindUserByRfcName("Gate1", rec));
  EXPECT_EQ(rec, uucp);
  EXPECT_TRUE(FindUserByRfcName("MAILER", rec));
  EXPECT_EQ(rec, smtp);
  EXPECT_TRUE(FindUserByRfcName("mailer-and-more", rec) == false);
  // Unlike the address look-up, a miss leaves recNr alone, so 77 must survive.
  rec = 77;
  EXPECT_FALSE(FindUserByRfcName("nobody", rec));
  EXPECT_EQ(rec, 77);
}

TEST(Users, AreaLinkSides) {
  Installation inst("usersides");
  uint16_t uucp = inst.AddRfcUser(UserUucp, "gate1");
  uint16_t smtp = inst.AddRfcUser(UserSmtp, "mailer");
  uint16_t ftn = inst.AddFtnUser("2:200/300");
  AreaRecord pass;
  pass.AreaName_F = "PASS";
  AddToGroupSet(pass.Groups, 1);
  uint16_t passNr = inst.AddArea(pass);
  uint16_t jamNr = inst.AddArea("JAM");
  AreaRecord net;
  net.AreaType = AreaNetmail;
  uint16_t netNr = inst.AddArea(net);
  uint16_t emptyNr = inst.AddArea(pass);
  ConnectAreaToUser(passNr, uucp);
  // An SMTP link adds no side, so the pass-through area stays at 2 from its UUCP link, while JAM
  // has a base of its own and gets 3.
  ConnectAreaToUser(passNr, smtp);
  ConnectAreaToUser(jamNr, uucp);
  EXPECT_EQ(GetAreaLinkSides(passNr), 2);
  EXPECT_EQ(GetAreaLinkSides(jamNr), 3);
  EXPECT_EQ(GetAreaLinkSides(netNr), 4);
  EXPECT_EQ(GetAreaLinkSides(emptyNr), 0);
  // The FTN link alone lifts the area from 0 to 1.
  ConnectAreaToUser(emptyNr, ftn);
  EXPECT_EQ(GetAreaLinkSides(emptyNr), 1);
}

}  // namespace
}  // namespace crv

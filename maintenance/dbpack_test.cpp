/*
 * Builds small installations with known areas, users, subscriptions and dupe keys, packs them with
 * PackDatabases and checks what is on disk and in the log afterwards. The results are mostly read
 * back through Python readers, whose tab-separated lines ReadDatabases turns into a Databases
 * value, so the checks do not lean on the record code under test. Each test fills an Installation,
 * closes it, takes copies of the raw files where it needs them, and calls Pack, which reopens and
 * closes it again. Process-wide settings such as NoSort, the rename hook, the clock, the free
 * memory and SysCfg.DupeChecking steer the cases and have to be put back, because they outlive a
 * single test.
 */
#include "maintenance/dbpack.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/databases.h"
#include "foundation/dbswap.h"
#include "foundation/dupebase.h"
#include "foundation/flexconfig.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "maintenance/utilmain.h"
#include "platform/clock.h"
#include "platform/memory.h"
#include "tests/installation.h"
#include "tests/run_python.h"

namespace crv {
namespace {

using testutil::Installation;
using testutil::ReadFileBytes;

// What tests/read_databases.py finds: the areas in record order and every chain walked.
struct Databases {
  std::vector<std::string> areaNames;                 // [nr-1]
  // The first subscription record of each area and user; 65535 stands for an empty chain.
  std::vector<uint16_t> areaFirst, userFirst;         // [nr-1]
  std::vector<std::string> userNames;                 // sysop or system name
  // An entry of 65535 in the list is an unused slot, which Chain leaves out.
  std::map<int, std::pair<int, std::vector<int>>> subscr;  // nr -> next, entries
  std::map<std::string, std::string> fileModes;
  std::vector<std::string> flexRecords;               // "kind/len"
  int listUsers = 0;

  // The entries of the chain from First, "" for none; "LOOP" for a chain that does not end.
  std::vector<int> Chain(int first) const {
    // Collects entries over all records of the chain in stored order, so a comparison with it
    // checks the order as well as the contents.
    std::vector<int> out;
    // The guard ends the walk after 1000 records, so a circular chain still returns, with its
    // entries repeated, and fails the comparison instead of hanging the test. A link to a record
    // that was not read gives {-1}, whatever was collected before it.
    for (int nr = first, guard = 0; nr != 65535 && guard < 1000; ++guard) {
      auto it = subscr.find(nr);
      if (it == subscr.end()) return {-1};
      for (int e : it->second.second)
        if (e != 65535) out.push_back(e);
      nr = it->second.first;
    }
    return out;
  }
  // Gives the 1-based record number, or 0 for an unknown name. With equal names, as for DIFF, the
  // first record wins. Callers subtract 1 to index areaFirst, so they must ask for a name that
  // exists.
  int AreaNr(const std::string& name) const {
    for (size_t i = 0; i < areaNames.size(); ++i)
      if (areaNames[i] == name) return static_cast<int>(i + 1);
    return 0;
  }
};

// Splits a line at its tabs and each item at its first '=', so a value may itself contain '='. An
// item without '=' becomes a key with an empty value: "area", "ftn=ZULU", "first=3" gives area ->
// "", ftn -> "ZULU", first -> "3".
std::map<std::string, std::string> Fields(const std::string& line) {
  std::map<std::string, std::string> f;
  std::stringstream ss(line);
  std::string item;
  while (std::getline(ss, item, '\t')) {
    size_t eq = item.find('=');
    f[eq == std::string::npos ? item : item.substr(0, eq)] = eq == std::string::npos ? "" : item.substr(eq + 1);
  }
  return f;
}

// Appends areas and users in the order the reader prints them, which is why index nr-1 in the
// vectors belongs to record nr. A numeric field missing from a line reaches std::stoi as an empty
// string and throws, which fails the test rather than passing a zero on.
Databases ReadDatabases(const std::string& dir) {
  std::string out;
  EXPECT_EQ(fixtures::RunPythonReader("read_databases.py", {dir}, out), 0);
  Databases db;
  std::stringstream ss(out);
  std::string line;
  while (std::getline(ss, line)) {
    auto f = Fields(line);
    const std::string kind = line.substr(0, line.find('\t'));
    if (kind == "area") {
      db.areaNames.push_back(f["ftn"]);
      db.areaFirst.push_back(static_cast<uint16_t>(std::stoi(f["first"])));
    } else if (kind == "user") {
      db.userFirst.push_back(static_cast<uint16_t>(std::stoi(f["first"])));
      // Type 0 users are known by their sysop, the others by their system name; that is how the
      // UUCP user turns up as "selfloop" in the results.
      db.userNames.push_back(f["type"] == "0" ? f["sysop"] : f["sysname"]);
    } else if (kind == "subscr") {
      std::vector<int> entries;
      std::stringstream es(f["entries"]);
      std::string e;
      while (std::getline(es, e, ',')) entries.push_back(std::stoi(e));
      // Keyed by record number, since chains jump between records in any order.
      db.subscr[std::stoi(f["nr"])] = {std::stoi(f["next"]), entries};
    } else if (kind == "file") {
      // The bare item "missing" has no value, so its presence is tested with count and not by its
      // text.
      db.fileModes[f["name"]] = f.count("missing") ? "missing" : f["mode"];
    } else if (kind == "flexrec") {
      db.flexRecords.push_back(f["kind"] + "/" + f["len"]);
    } else if (kind == "listuser") {
      ++db.listUsers;
    }
  }
  return db;
}

// EXPECT_EQ is a macro and would split a bare braced list at its commas; inside the parentheses of
// this call the list stays one argument.
std::vector<int> Nums(std::initializer_list<int> v) { return std::vector<int>(v); }

class PackTest : public ::testing::Test {
 protected:
  // These settings are globals of the process, so what an earlier test left in them would
  // otherwise decide how this one packs.
  void SetUp() override {
    NoSort = false;
    NoFullScreen = true;
    SetSwapRenameHook(nullptr);
  }
  // Runs after a failed ASSERT too, so a failing rename hook cannot reach the next test.
  void TearDown() override { SetSwapRenameHook(nullptr); }

  // Reopens the installation as the utility does and packs it.
  bool Pack(Installation& inst) {
    // The dupe base is opened after the databases and closed before them, so it is available
    // throughout the pack. The result is kept until both are closed, because callers compare the
    // raw files right after this returns.
    EXPECT_TRUE(inst.Reopen(DbProgram::Utility));
    DupeBase_Open(DupeBaseUser::Utility);
    const bool ok = PackDatabases(true);
    DupeBase_Close();
    inst.Close();
    return ok;
  }
};

// The deleted record still takes up a record number, so the areas added behind it have to move up
// in the pack.
uint16_t AddDeletedArea(Installation& inst, const std::string& name) {
  AreaRecord a = testutil::EchoArea(name, inst.dir() + name);
  a.Deleted = 1;
  return inst.AddArea(a);
}

// An installation with every kind of dead record and damage the pack resolves.
struct MixedInstallation {
  // The order of the additions fixes the old record numbers that the log checks name: ZULU 1, DEAD
  // 2, ECHO 3, ORPHAN 4, the second ECHO 5, MIKE 6, NOVEMBER 7, the two DIFF 8 and 9, K01 to K12
  // 10 to 21.
  explicit MixedInstallation(Installation& inst) {
    zulu = inst.AddArea("ZULU");
    AddDeletedArea(inst, "DEAD");
    echo = inst.AddArea("ECHO");
    AreaRecord orphan = testutil::EchoArea("ORPHAN", inst.dir() + "orphan");
    // Belonging to no group is what makes the area an orphan; the pack is expected to put it in a
    // group and keep it.
    orphan.Groups = {};
    inst.AddArea(orphan);
    inst.AddArea("ECHO");  // a duplicate without subscribers: goes
    mike = inst.AddArea("MIKE", "alpha.news");
    november = inst.AddArea("NOVEMBER", "alpha.news");  // same RFC name, both with subscribers
    AreaRecord diff = testutil::EchoArea("DIFF", inst.dir() + "diff");
    inst.AddArea(diff);
    diff.MsgBaseType = BaseSquish;  // another base type: only reported
    inst.AddArea(diff);
    for (int i = 1; i <= 12; ++i) {
      // The leading zero makes the order by name equal to the order by number; without it K10
      // would sort before K2.
      std::string name = "K" + std::string(i < 10 ? "0" : "") + std::to_string(i);
      k.push_back(inst.AddArea(name));
    }
    u1 = inst.AddFtnUser("2:200/1", "First Sysop");
    u2 = inst.AddFtnUser("2:200/2", "Deleted Sysop");
    u3 = inst.AddFtnUser("2:200/3", "Third Sysop");
    u4 = inst.AddFtnUser("2:200/4", "Many Areas");
    u5 = inst.AddRfcUser(UserUucp, "selfloop");
    inst.Subscribe(zulu, u1);
    inst.Subscribe(mike, u1);
    inst.Subscribe(zulu, u2);
    inst.Subscribe(november, u3);
    // Twelve areas here and ZULU below make thirteen subscriptions, enough to need more than one
    // chain record.
    for (uint16_t a : k) inst.Subscribe(a, u4);
    inst.Subscribe(zulu, u4);
    inst.Subscribe(echo, u5);
    inst.Subscribe(k[0], u5);
    UserRecord dead;
    // Only the user record is marked. The subscription to ZULU stays in the chains, so the pack
    // has to drop it from the area's side itself.
    ReadUserRecord(u2, dead);
    dead.Deleted = 1;
    WriteUserRecord(u2, dead);
    // The self-linked user chain.
    UserRecord loop;
    ReadUserRecord(u5, loop);
    SubscrRecord s;
    ReadSubscrRecord(loop.FirstSubscr, s);
    // The record now follows itself, so a walk from the user never reaches 65535. The chains of
    // ECHO and K01 still name the user, and from these the subscriptions can be recovered.
    s.Next = loop.FirstSubscr;
    WriteSubscrRecord(loop.FirstSubscr, s);
  }
  uint16_t zulu, echo, mike, november;
  std::vector<uint16_t> k;
  uint16_t u1, u2, u3, u4, u5;
};

TEST_F(PackTest, MixedInstallationIsSortedResolvedAndRebuiltFromTheUsersSide) {
  Installation inst("dbpack-mixed");
  ASSERT_TRUE(inst.ok());
  MixedInstallation mix(inst);
  // The files must be closed before their bytes are taken as the reference for the .OLD files.
  inst.Close();
  const std::string oldAreas = ReadFileBytes(inst.dir() + "areabase.tdb");
  const std::string oldUsers = ReadFileBytes(inst.dir() + "userbase.tdb");
  const std::string oldSubscr = ReadFileBytes(inst.dir() + "subscrip.tdb");

  ASSERT_TRUE(Pack(inst));

  const Databases db = ReadDatabases(inst.dir());
  // Of 21 areas 18 stay: DEAD is deleted, the second ECHO goes, and NOVEMBER is merged into MIKE
  // because both carry the RFC name alpha.news. Both DIFF records remain, since their base types
  // differ.
  std::vector<std::string> expectedAreas = {"DIFF", "DIFF", "ECHO"};
  for (int i = 1; i <= 12; ++i) expectedAreas.push_back("K" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  for (const char* n : {"MIKE", "ORPHAN", "ZULU"}) expectedAreas.push_back(n);
  EXPECT_EQ(db.areaNames, expectedAreas);
  // An ASSERT, because the checks below index userFirst by these positions.
  ASSERT_EQ(db.userNames, (std::vector<std::string>{"First Sysop", "Third Sysop", "Many Areas", "selfloop"}));

  const int echo = db.AreaNr("ECHO"), mike = db.AreaNr("MIKE"), zulu = db.AreaNr("ZULU"), k01 = db.AreaNr("K01");
  // Users' chains in ascending new area numbers; NOVEMBER's subscriber moved to MIKE; the
  // self-linked user recovered from the area side.
  EXPECT_EQ(db.Chain(db.userFirst[0]), Nums({mike, zulu}));
  // Third Sysop had subscribed to NOVEMBER alone, so MIKE here shows that the merge carried the
  // subscription over.
  EXPECT_EQ(db.Chain(db.userFirst[1]), Nums({mike}));
  std::vector<int> many;
  // K01 to K12 lie next to each other after the sort, so their new numbers run without a gap from
  // k01.
  for (int a = k01; a < k01 + 12; ++a) many.push_back(a);
  many.push_back(zulu);
  EXPECT_EQ(db.Chain(db.userFirst[2]), many);
  EXPECT_EQ(db.Chain(db.userFirst[3]), Nums({echo, k01}));
  // Areas' chains under the new user numbers (the deleted user gone, the later ones moved up).
  EXPECT_EQ(db.Chain(db.areaFirst[zulu - 1]), Nums({1, 3}));
  // User 1 had MIKE from the start; user 2 is the former user 3, who came over from NOVEMBER.
  EXPECT_EQ(db.Chain(db.areaFirst[mike - 1]), Nums({1, 2}));
  EXPECT_EQ(db.Chain(db.areaFirst[echo - 1]), Nums({4}));
  EXPECT_EQ(db.Chain(db.areaFirst[k01 - 1]), Nums({3, 4}));
  // Index k01 is record k01 + 1, which is K02; its one subscriber is the user with many areas.
  EXPECT_EQ(db.Chain(db.areaFirst[k01]), Nums({3}));
  // Nobody subscribed to ORPHAN, so its chain must be empty and not point at a leftover record.
  EXPECT_EQ(db.areaFirst[db.AreaNr("ORPHAN") - 1], 65535);
  // Thirteen areas make three chain records: five, five and three entries.
  int records = 0;
  // Counts records, not entries, by following the next links; at() throws if a link names a record
  // that does not exist.
  for (int nr = db.userFirst[2]; nr != 65535; nr = db.subscr.at(nr).first) ++records;
  EXPECT_EQ(records, 3);

  // The previous files must survive byte for byte under their .OLD names, so that the state before
  // the pack can be restored.
  EXPECT_EQ(ReadFileBytes(inst.dir() + "AREABASE.OLD"), oldAreas);
  EXPECT_EQ(ReadFileBytes(inst.dir() + "USERBASE.OLD"), oldUsers);
  EXPECT_EQ(ReadFileBytes(inst.dir() + "SUBSCRIP.OLD"), oldSubscr);
  EXPECT_EQ(db.fileModes.at("userbase.tdb"), "600");
  struct stat st {};
  ASSERT_EQ(::stat((inst.dir() + "USERBASE.OLD").c_str(), &st), 0);
  // The user base must be readable by its owner alone, and its old copy has to keep the same
  // restriction.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Neither the half-built files nor the swap marker may remain after a finished pack.
  for (const char* stale : {"areabase.$$$", "userbase.$$$", "subscrip.$$$", "tmplist.tdb", kDbSwapMarkerName})
    EXPECT_NE(::stat((inst.dir() + stale).c_str(), &st), 0) << stale;

  // The counts follow from the set-up: DEAD, ECHO and NOVEMBER are 3 of 21 areas, or 14%, and one
  // user of 5 is 20%. Of the three duplicates found two are solved, and DIFF is left for the user
  // to decide.
  const std::string log = inst.LogText();
  for (const char* line :
       {"Pack Databases started", "Putting orphan area in group Z1: ORPHAN", "Deleted duplicate area ECHO (record 5)",
        "Deleted duplicate area NOVEMBER (record 7)", "Duplicate area: DIFF (FTN and RFC)", "3 dupes; 2 solved",
        "NOTE: Please examine and solve other dupes manually!",
        "Subscribed areas chain is broken for following user", "(UUCP) selfloop",
        "Starting recover attempt by scanning areas", "Finished recovery scan",
        "Please check user's subscribed areas manually", "Putting new databases in place",
        "        AreaBase: deleted 3     out of 21    records: 14%",
        "        UserBase: deleted 1     out of 5     records: 20%", "Pack Databases finished"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// Each block has its own installation, which is gone before the next one is created.
TEST_F(PackTest, NoSortKeepsTheOrderAndAnEmptyBaseHasNothingToDo) {
  {
    Installation inst("dbpack-nosort");
    ASSERT_TRUE(inst.ok());
    inst.AddArea("ZULU");
    AddDeletedArea(inst, "DEAD");
    inst.AddArea("ALPHA");
    inst.Close();
    // Set after the installation is built, as it concerns only the pack. ZULU then stays before
    // ALPHA, although DEAD between them is removed.
    NoSort = true;
    ASSERT_TRUE(Pack(inst));
    EXPECT_EQ(ReadDatabases(inst.dir()).areaNames, (std::vector<std::string>{"ZULU", "ALPHA"}));
  }
  {
    Installation inst("dbpack-empty");
    ASSERT_TRUE(inst.ok());
    inst.Close();
    // SetUp runs once per test, not per block, so the switch is put back by hand.
    NoSort = false;
    ASSERT_TRUE(Pack(inst));
    const std::string log = inst.LogText();
    // An empty base must report 0% and not divide by its record count of zero.
    for (const char* line : {"        AreaBase: deleted 0     out of 0     records: 0%",
                             "SubscriptionBase: deleted 0     out of 0     records: 0%",
                             "          Config: deleted 0     out of 0     records: 0%"})
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

// Both names have ten letters and are padded to 60 characters, the form in which their checksums
// agree. A search that trusted the checksum alone would delete one of two different areas.
TEST_F(PackTest, EqualCrcWithDifferentNamesIsNoDuplicate) {
  Installation inst("dbpack-crc");
  ASSERT_TRUE(inst.ok());
  // Two names whose padded upper-case forms share their CRC-32.
  const std::string a = "GUSZRICTZU", b = "KPGFSLZDNI";
  // Checks the premise first: without a real collision the rest would pass and prove nothing.
  ASSERT_EQ(UpdateCrc32(0xFFFFFFFFu, a + std::string(50, ' ')), UpdateCrc32(0xFFFFFFFFu, b + std::string(50, ' ')));
  // The RFC names differ as well, so that they give no second reason to report a duplicate.
  inst.AddArea(a, "one.group");
  inst.AddArea(b, "two.group");
  inst.Close();
  ASSERT_TRUE(Pack(inst));
  EXPECT_EQ(ReadDatabases(inst.dir()).areaNames.size(), 2u);
  EXPECT_EQ(inst.LogText().find("dupes"), std::string::npos);
  EXPECT_EQ(inst.LogText().find("Deleted duplicate"), std::string::npos);
}

// Lets the first rename pass and refuses the second, so the swap breaks off when one file has
// already been moved. Later calls succeed again, which allows the renames that put things back.
// The counter is static and is not reset.
bool FailSecondRename(const std::string&, const std::string&) {
  static int calls = 0;
  return ++calls != 2;
}

TEST_F(PackTest, AFailedRenameLeavesTheOldDatabasesInUse) {
  Installation inst("dbpack-rename");
  ASSERT_TRUE(inst.ok());
  inst.AddArea("ZULU");
  AddDeletedArea(inst, "DEAD");
  inst.Close();
  std::map<std::string, std::string> before;
  // Covers config.tdb and listuser.tdb too, because an aborted pack must leave every one of these
  // files as it was, not just the one whose rename failed.
  for (const char* f : {"areabase.tdb", "userbase.tdb", "subscrip.tdb", "listuser.tdb", "config.tdb"})
    before[f] = ReadFileBytes(inst.dir() + f);
  SetSwapRenameHook(FailSecondRename);
  EXPECT_FALSE(Pack(inst));
  for (const auto& [name, data] : before) EXPECT_EQ(ReadFileBytes(inst.dir() + name), data) << name;
  const std::string log = inst.LogText();
  EXPECT_NE(log.find("Error renaming"), std::string::npos) << log;
  EXPECT_NE(log.find("Pack Databases aborted"), std::string::npos) << log;
  struct stat st {};
  // After the abort no work file and no marker may stay behind, or a later start could take them
  // for a swap to finish.
  for (const char* stale : {"areabase.$$$", "tmplist.tdb", "config.$$$", kDbSwapMarkerName})
    EXPECT_NE(::stat((inst.dir() + stale).c_str(), &st), 0) << stale;
}

// Starts from FlexNone to add a record instead of replacing one. It returns void because
// ASSERT_TRUE needs that in a helper; a failure ends this function but not the calling test.
void AppendFlex(uint16_t kind, const std::string& text) {
  int32_t pos = FlexNone;
  ASSERT_TRUE(WriteFlexRecord(kind, static_cast<uint16_t>(text.size()), pos,
                              reinterpret_cast<const uint8_t*>(text.data())));
}

TEST_F(PackTest, ConfigTdbKeepsItsLiveRecordsInOrder) {
  Installation inst("dbpack-config");
  ASSERT_TRUE(inst.ok());
  AppendFlex(FlexNewsFixForward, std::string(62, 'a'));
  // The call below stores the new record's position here, which DeleteFlexRecord needs.
  int32_t dead = FlexNone;
  std::string b(112, 'b');
  ASSERT_TRUE(WriteFlexRecord(FlexAreaFixForward, 112, dead, reinterpret_cast<const uint8_t*>(b.data())));
  AppendFlex(FlexFilter, std::string(304, 'c'));
  // Deleting leaves the record in the file, which is why the pack still counts three records and
  // reports one of them, 33%, as deleted.
  ASSERT_TRUE(DeleteFlexRecord(dead));
  inst.Close();
  const std::string old = ReadFileBytes(inst.dir() + "config.tdb");
  ASSERT_TRUE(Pack(inst));
  // The reader's lengths include four bytes of record head: 62 bytes of text show as 66 and 304 as
  // 308. The deleted record between them is gone and the order is kept.
  EXPECT_EQ(ReadDatabases(inst.dir()).flexRecords, (std::vector<std::string>{"0004/66", "0101/308"}));
  EXPECT_EQ(ReadFileBytes(inst.dir() + "config.OLD"), old);
  struct stat st {};
  ASSERT_EQ(::stat((inst.dir() + "config.tdb").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(inst.LogText().find("          Config: deleted 1     out of 3     records: 33%"), std::string::npos);
}

TEST_F(PackTest, DamagedConfigTdbIsLeftUnchanged) {
  Installation inst("dbpack-badconfig");
  ASSERT_TRUE(inst.ok());
  AppendFlex(FlexNewsFixForward, std::string(62, 'a'));
  inst.Close();
  // A record head whose length runs past the end of the file.
  std::string data = ReadFileBytes(inst.dir() + "config.tdb") + std::string("\xF0\x00\x04\x00xx", 6);
  // The explicit length of 6 keeps the zero bytes inside the literal. The head announces 240 bytes
  // while only two follow it.
  testutil::WriteFileBytes(inst.dir() + "config.tdb", data);
  EXPECT_FALSE(Pack(inst));  // the databases are packed all the same, the command fails
  // Nothing behind the damaged head can be told apart reliably, so the file must stay untouched
  // instead of being cut there.
  EXPECT_EQ(ReadFileBytes(inst.dir() + "config.tdb"), data);
  EXPECT_NE(inst.LogText().find("Wrong flex length at"), std::string::npos);
  EXPECT_NE(inst.LogText().find("Pack Databases finished"), std::string::npos);
}

uint16_t AddDupeArea(Installation& inst, const std::string& name, uint8_t weeks) {
  AreaRecord a = testutil::EchoArea(name, inst.dir() + LoCaseStr(name));
  a.DupeWeeks = weeks;
  return inst.AddArea(a);
}

// The area record is read anew because it carries FirstDupeSection, the start of the area's keys.
// Each key must be new to the area; a repeated one fails the check.
void AddKeys(uint16_t areaNr, uint32_t from, uint32_t count) {
  AreaRecord a;
  ASSERT_TRUE(ReadAreaRecord(areaNr, a));
  DupeBase_SelectArea(a, areaNr);
  for (uint32_t k = from; k < from + count; ++k) EXPECT_FALSE(DupeBase_CheckAndAdd(k));
}

// Asks with DupeBase_Check rather than DupeBase_CheckAndAdd, so that one question does not affect
// the next. An area that cannot be read counts as having no such key.
bool IsDupe(uint16_t areaNr, uint32_t key) {
  AreaRecord a;
  if (!ReadAreaRecord(areaNr, a)) return false;
  DupeBase_SelectArea(a, areaNr);
  return DupeBase_Check(key);
}

TEST_F(PackTest, DupeBaseKeepsOnlyTheSectionsOfCheckedAreasWithinTheirWeeks) {
  Installation inst("dbpack-dupes");
  ASSERT_TRUE(inst.ok());
  SysCfg.DupeChecking = 1;
  // Two weeks are 14 days, so keys written 21 days ago are out of date while today's are not.
  const uint16_t kept = AddDupeArea(inst, "KEPT", 2);
  const uint16_t off = AddDupeArea(inst, "SWITCHEDOFF", 1);
  const uint16_t gone = AddDupeArea(inst, "GONE", 1);
  const uint16_t broken = AddDupeArea(inst, "BROKEN", 1);
  DupeBase_Open(DupeBaseUser::Gateway);
  ASSERT_TRUE(DupeBase_IsOpen());
  // Three weeks ago the first section of KEPT filled up and was closed.
  const int64_t now = platform::LocalSeconds();
  // Moves the clock back 21 days for the next keys. Seventeen keys are one more than a section
  // takes: 1 to 16 fill the first, and 17 opens the second.
  platform::SetLocalSecondsOverride(now - 21 * 86400);
  AddKeys(kept, 1, 17);
  AddKeys(off, 100, 3);
  AddKeys(gone, 200, 3);
  // A value of -1 returns to the real clock, so keys 18 and 19 join the open section with today's
  // time.
  platform::SetLocalSecondsOverride(-1);
  AddKeys(kept, 18, 2);
  DupeBase_Close();
  // Switched off, removed and pointing past the end of the file.
  AreaRecord a;
  ReadAreaRecord(off, a);
  a.DupeWeeks = 0;
  WriteAreaRecord(off, a);
  ReadAreaRecord(gone, a);
  a.Deleted = 1;
  WriteAreaRecord(gone, a);
  ReadAreaRecord(broken, a);
  // An offset of 1 GiB lies far behind the end of this small file; the pack has to reset the
  // area's keys instead of following it.
  a.FirstDupeSection = 1u << 30;
  WriteAreaRecord(broken, a);
  inst.Close();
  const std::string oldDupes = ReadFileBytes(inst.dir() + "dupebase.tdb");

  ASSERT_TRUE(Pack(inst));
  EXPECT_EQ(ReadFileBytes(inst.dir() + "DUPEBASE.OLD"), oldDupes);
  const Databases db = ReadDatabases(inst.dir());
  // The sort changes the numbers: KEPT was area 1 and is now area 2, the number used in the last
  // checks.
  ASSERT_EQ(db.areaNames, (std::vector<std::string>{"BROKEN", "KEPT", "SWITCHEDOFF"}));
  std::string out;
  EXPECT_EQ(fixtures::RunPythonReader("read_dupebase.py", {inst.dir() + "dupebase.tdb", "--chain", "28"}, out), 0)
      << out;
  // Only the open section of KEPT stays: the key that overflowed the closed one and today's two.
  EXPECT_NE(out.find("chain 28 keys=3 total=3: 00000011,00000012,00000013"), std::string::npos) << out;
  // Searches for a second "section " from just behind the first; finding none shows that the
  // closed section was dropped.
  EXPECT_EQ(out.find("section ", out.find("section ") + 1), std::string::npos) << out;
  const std::string log = inst.LogText();
  for (const char* line : {"Dupe checking disable; removing dupe records for area", "SWITCHEDOFF",
                           "Dupe Database consistency error, resetting dupes record for area", "BROKEN",
                           "        DupeBase: now 0Kb, saved "})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

  // A message seen before the pack is still caught after it.
  ASSERT_TRUE(inst.Reopen(DbProgram::Gateway));
  DupeBase_Open(DupeBaseUser::Gateway);
  // Key 19 is the 00000013 of the listing above, which is hexadecimal.
  EXPECT_TRUE(IsDupe(2, 19));
  EXPECT_FALSE(IsDupe(2, 5));  // older than the area's two weeks
  DupeBase_Close();
  SysCfg.DupeChecking = 0;
}

TEST_F(PackTest, TooLittleMemoryForTheUserBaseAbortsThePack) {
  Installation inst("dbpack-memory");
  ASSERT_TRUE(inst.ok());
  inst.AddArea("ZULU");
  AddDeletedArea(inst, "DEAD");
  inst.Close();
  const std::string areas = ReadFileBytes(inst.dir() + "areabase.tdb");
  // Pretends that 30000 bytes are free, below the 40000 the log line names as needed.
  platform::SetFreeMemoryOverride(30000);
  const bool ok = Pack(inst);
  // Lifted before the first check on the result, so that a failure cannot leave later tests short
  // of memory.
  platform::SetFreeMemoryOverride(-1);
  EXPECT_FALSE(ok);
  EXPECT_EQ(ReadFileBytes(inst.dir() + "areabase.tdb"), areas);
  const std::string log = inst.LogText();
  for (const char* line : {"Not enough memory (40000) to continue. Mem=30000, Max=30000",
                           "Please report to the authors free up more base memory", "Pack Databases aborted"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  struct stat st {};
  EXPECT_NE(::stat((inst.dir() + "areabase.$$$").c_str(), &st), 0);
}

// An area base that reports 65535 records: the pack reads up to the last plausible record and
// keeps the whole file as AREABASE.OLD.
TEST_F(PackTest, OversizedAreaBaseIsReadUpToItsLastPlausibleRecord) {
  Installation inst("dbpack-oversized");
  ASSERT_TRUE(inst.ok());
  inst.AddArea("ZULU");
  inst.AddArea("ALPHA");
  inst.AddArea("MIKE");
  inst.Close();
  const std::string path = inst.dir() + "areabase.tdb";
  std::string data = ReadFileBytes(path);
  data.append(10 * kAreaRecordSize, '\xFF');  // garbage behind the last real record
  ASSERT_TRUE(testutil::WriteFileBytes(path, data));
  // The size of a file with 65535 records behind a head of 26 bytes. Truncating upwards leaves a
  // hole that reads as zeros, so behind the three real records lie ten of 0xFF and then zeros.
  const off_t oversized = 26 + 65535LL * kAreaRecordSize;
  ASSERT_EQ(::truncate(path.c_str(), oversized), 0);
  ASSERT_TRUE(Pack(inst));
  EXPECT_EQ(ReadDatabases(inst.dir()).areaNames, (std::vector<std::string>{"ALPHA", "MIKE", "ZULU"}));
  struct stat st {};
  ASSERT_EQ(::stat((inst.dir() + "AREABASE.OLD").c_str(), &st), 0);
  // The old file must be renamed whole, not rewritten with the three records that were read.
  EXPECT_EQ(st.st_size, oversized);
  EXPECT_NE(inst.LogText().find("        AreaBase: deleted 0     out of 3     records: 0%"), std::string::npos)
      << inst.LogText();
}

}  // namespace
}  // namespace crv

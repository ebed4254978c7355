/*
 * Checks the database layer against real files in an installation that every test sets up for
 * itself. The creation tests write records through the library, close the databases and have a
 * separate Python reader parse the files, so a mistake shared by the library's writer and reader
 * still shows. The other tests damage files, pass bad record numbers, switch caching and holding
 * on, or fork second processes to see the lock. The open databases, the program setting and SysCfg
 * belong to the whole process, so a test that changes them has to close or restore them before the
 * next one runs.
 */
#include "foundation/databases.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "foundation/areaindex.h"
#include "foundation/flexconfig.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "foundation/tdb.h"
#include "foundation/users.h"
#include "tests/installation.h"

namespace crv {
namespace {

using testutil::ConsoleCapture;
using testutil::Installation;
using Fields = std::map<std::string, std::string>;

// Lines of the independent reader keyed "kind name-or-number".
std::map<std::string, Fields> ReadWithPython(const std::string& dir) {
  // A failing reader is only noted, not fatal: the map is then short or empty, and the callers'
  // comparisons fail against empty strings.
  std::string out;
  int rc = testutil::RunProgram(
      {"python3", std::string(CRV_SOURCE_DIR) + "/tests/read_databases.py", dir}, &out);
  EXPECT_EQ(rc, 0);
  std::map<std::string, Fields> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream parts(line);
    std::string kind, item;
    std::getline(parts, kind, '\t');
    Fields f;
    while (std::getline(parts, item, '\t')) {
      // Splits at the first '=', so a value may itself contain one. An item without '=' becomes
      // both key and value, since npos + 1 wraps to 0.
      size_t eq = item.find('=');
      f[item.substr(0, eq)] = item.substr(eq + 1);
    }
    // Numbered lines give keys such as "area 1", named ones "file areabase.tdb". A line with
    // neither keeps the trailing space, which is why the first test asks for "flexhead ". A
    // repeated key keeps the last line.
    std::string key = kind + " " + (f.count("nr") ? f["nr"] : f["name"]);
    if (kind == "flexrec") key = kind + " " + f["pos"];
    lines[key] = f;
  }
  return lines;
}

// Gives only the nine permission bits. The -1 for a failed stat cannot equal a real mode, so a
// missing file fails the comparison.
int FileMode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// Fills the records with mostly non-default values, so that a field written at the wrong place or
// left out differs from what the reader reports.
TEST(DatabasesCreate, NewInstallationMatchesTheLayoutByteForByte) {
  Installation inst("dbnew");
  ASSERT_TRUE(inst.ok());

  AreaRecord a;
  a.AreaType = AreaEcho;
  a.AreaName_U = "comp.os.os2";
  a.AreaName_F = "COMP.OS.OS2";
  a.Comment = "OS/2 talk";
  // Groups 1 and 128 are the two ends of the set. They must come out as the lowest bit of the
  // first byte (01) and the highest bit of the sixteenth (80).
  AddToGroupSet(a.Groups, 1);
  AddToGroupSet(a.Groups, 128);
  a.OriginAka = 2;
  // Number 9 is the first that falls into the second byte: (9 - 1) / 8 = 1, bit 0, hence "0001" at
  // the start of the expected value.
  SetSingleAkaSet(a.SeenByAkas, 9);
  a.AllowPassive = 1;
  a.OriginKind = 1;
  a.Origin = "Our origin";
  a.MsgBaseType = BaseJam;
  a.MsgBasePath = "/var/spool/jam/os2";
  a.Keep_Days = -1;
  a.Max_Msg = 300;
  a.Moderated = 1;
  a.Moderator = "mod@example.org";
  a.DecodeFiles = 1;
  a.FilesPath = "/tmp/files/";
  a.Mandatory = 1;
  a.RulesFile = "rules.txt";
  // Four different bytes make the byte order visible: the right order reads as 16909060, the
  // reversed one would read as 67305985.
  a.FirstDupeSection = 0x01020304;
  a.DupeWeeks = 4;
  a.Charset_U = "iso-8859-1";
  a.Charset_F = "CP437";
  ASSERT_EQ(AppendAreaRecord(a), 1);

  UserRecord u;
  u.UserType = UserFtn;
  u.Organization = "Org";
  AddToGroupSet(u.Groups, 3);
  u.Password = "secret";
  u.Special = 1;
  u.SystemName = "node300";
  u.Domains = {"a.example", "b.example", "c.example"};
  u.Ftn.Address = {2, 200, 300, 4, "fidonet"};
  u.Ftn.SysOp = "Joe Sysop";
  u.Ftn.PktPassword = "PKTPW";
  u.Ftn.Compression = 4;
  // This limit and ArchiveLimit exceed 65535, so a field cut to 16 bits would show.
  u.Ftn.PacketLimit = 512000;
  u.Ftn.SendFormat = 2;
  u.Ftn.ArcmailIndex = 255;
  u.Ftn.ExportAka = 3;
  u.Ftn.ArchiveLimit = 1000000;
  u.Ftn.TunnelEmail = "tunnel@example.org";
  u.Ftn.Notify = 1;
  u.Ftn.PktFormat = 1;
  u.Ftn.OutboundPath = "/out/";
  ASSERT_TRUE(WriteUserRecord(1, u));
  UserRecord bbs;
  bbs.UserType = UserBbs;
  bbs.Bbs.InPath = "/bbs/in/";
  bbs.Bbs.FakeAka = {2, 9999, 1};
  bbs.Bbs.PacketExt = "pkt";
  bbs.Bbs.KeepSeenByPath = 1;
  ASSERT_TRUE(WriteUserRecord(2, bbs));
  // One link writes two subscription records, the area's chain first and the user's second. That
  // is why the area's "first" is expected as 1, the user's as 2, and subscrip.tdb as two records
  // long.
  ConnectAreaToUser(1, 1);

  ListUserRecord m;
  m.Kind = 2;
  m.ListID = 4711;
  m.Name = "Jane";
  m.Email = "jane@example.org";
  m.Access = 1;
  // The top bit is set, so the value must come back as 2147483649; a signed reading would be
  // negative.
  m.Subscribed = 0x80000001u;
  m.ConfirmState = 3;
  m.LastCode = 99;
  m.ReceiveOwn = 1;
  ASSERT_EQ(AppendListUserRecord(m), 1);
  // The reader is another process, so the databases are closed before it looks at the files.
  inst.Close();

  auto db = ReadWithPython(inst.dir());
  struct Head {
    const char* name;
    const char* head;
    size_t size;
  };
  // Each size is 26 plus count times record size, for example 26 + 2 * 511 = 1048 for the user
  // base. A database without records is one byte shorter than that sum, at 25.
  const Head heads[] = {
      {"areabase.tdb", "CrvLink AreaBase 09", 26 + 648},
      {"subscrip.tdb", "CrvLink SubscrBase 01", 26 + 2 * 12},
      {"userbase.tdb", "CrvLink UserBase 14", 26 + 2 * 511},
      {"grpdescr.tdb", "CrvLink GroupDescr 03", 26 + 128 * 63},
      {"listuser.tdb", "CrvLink ListUser 02", 26 + 158},
  };
  // Indexing with [] creates an empty entry for a line the reader did not print, so a missing
  // database appears as failed comparisons instead of a crash.
  for (const Head& h : heads) {
    Fields& f = db["file " + std::string(h.name)];
    EXPECT_EQ(f["head"], h.head) << h.name;
    EXPECT_EQ(f["headlen"], std::to_string(std::string(h.head).size())) << h.name;
    EXPECT_EQ(f["pad"], "ok") << h.name;
    EXPECT_EQ(f["size"], std::to_string(h.size)) << h.name;
  }
  EXPECT_EQ(db["file userbase.tdb"]["mode"], "600");
  EXPECT_EQ(db["file config.tdb"]["mode"], "600");
  EXPECT_EQ(db["file config.tdb"]["size"], "26");
  EXPECT_EQ(db["flexhead "]["ok"], "1");
  EXPECT_EQ(db["file crvcfg.tdb"]["head"], "CrvLink Config 27");
  EXPECT_EQ(db["file crvcfg.tdb"]["mode"], "600");

  // The reference stays valid while later lookups add entries, because std::map does not move its
  // elements.
  Fields& area = db["area 1"];
  const Fields wantArea = {
      {"deleted", "0"}, {"type", "0"}, {"rfc", "comp.os.os2"}, {"ftn", "COMP.OS.OS2"},
      {"comment", "OS/2 talk"}, {"groups", "01000000000000000000000000000080"}, {"first", "1"},
      {"originaka", "2"}, {"seenby", "00010000000000000000000000"}, {"passive", "0"},
      {"allowpassive", "1"}, {"originkind", "1"}, {"origin", "Our origin"}, {"basetype", "3"},
      {"basepath", "/var/spool/jam/os2"}, {"keepdays", "-1"}, {"maxmsg", "300"},
      {"moderated", "1"}, {"moderator", "mod@example.org"}, {"decode", "1"},
      {"filespath", "/tmp/files/"}, {"mandatory", "1"}, {"rules", "rules.txt"},
      {"dupe", "16909060"}, {"dupeweeks", "4"}, {"charset_u", "iso-8859-1"},
      {"charset_f", "CP437"}};
  for (const auto& [k, v] : wantArea) EXPECT_EQ(area[k], v) << "area field " << k;

  Fields& user = db["user 1"];
  // Group 3 is bit 2 of the first byte, hence 04 at the start of "groups".
  const Fields wantUser = {
      {"deleted", "0"}, {"type", "0"}, {"org", "Org"}, {"groups", "04000000000000000000000000000000"},
      {"password", "secret"}, {"special", "1"}, {"first", "2"}, {"sysname", "node300"},
      {"domain1", "a.example"}, {"domain2", "b.example"}, {"domain3", "c.example"},
      {"address", "2:200/300.4@fidonet"}, {"sysop", "Joe Sysop"}, {"pktpassword", "PKTPW"},
      {"compression", "4"}, {"packetlimit", "512000"}, {"sendformat", "2"}, {"arcindex", "255"},
      {"exportaka", "3"}, {"archivelimit", "1000000"}, {"tunnel", "tunnel@example.org"},
      {"notify", "1"}, {"pktformat", "1"}, {"outbound", "/out/"}};
  for (const auto& [k, v] : wantUser) EXPECT_EQ(user[k], v) << "user field " << k;
  Fields& bbsLine = db["user 2"];
  EXPECT_EQ(bbsLine["inpath"], "/bbs/in/");
  EXPECT_EQ(bbsLine["fakeaka"], "2:9999/1");
  EXPECT_EQ(bbsLine["pktext"], "pkt");
  EXPECT_EQ(bbsLine["keepseenby"], "1");

  // Subscription 1 is the area's chain (user 1), subscription 2 the user's chain (area 1).
  EXPECT_EQ(db["subscr 1"]["entries"], "1,65535,65535,65535,65535");
  // 65535 marks both an unused entry and the end of a chain. Five entries and the next number, two
  // bytes each, make up the 12-byte record.
  EXPECT_EQ(db["subscr 1"]["next"], "65535");
  EXPECT_EQ(db["subscr 2"]["entries"], "1,65535,65535,65535,65535");

  // A new group base already holds all 128 records. Each takes 63 bytes: the length byte, 60
  // characters padded with blanks, the aka and the read-only flag.
  for (int g = 1; g <= 128; ++g) {
    Fields& f = db["group " + std::to_string(g)];
    EXPECT_EQ(f["len"], "60") << g;
    EXPECT_EQ(f["descr"], PadRight(60, g == 126 ? "Auto created areas" : "<no description>")) << g;
    EXPECT_EQ(f["aka"], "1");
    EXPECT_EQ(f["readonly"], "0");
  }

  Fields& lu = db["listuser 1"];
  // The address was never set in the record, so it must come out as the zero address "0:0/0.0@"
  // and not as leftover bytes.
  const Fields wantMember = {{"kind", "2"}, {"list", "4711"}, {"name", "Jane"},
                             {"email", "jane@example.org"}, {"access", "1"},
                             {"subscribed", "2147483649"}, {"state", "3"}, {"code", "99"},
                             {"own", "1"}, {"address", "0:0/0.0@"}};
  for (const auto& [k, v] : wantMember) EXPECT_EQ(lu[k], v) << "member field " << k;
}

// Every kind of link keeps its own fields at their offsets of the variant part.
TEST(DatabasesCreate, UserVariantsLieAtTheirOffsets) {
  Installation inst("dbvariants");
  ASSERT_TRUE(inst.ok());
  UserRecord uucp;
  uucp.UserType = UserUucp;
  uucp.Uucp = {2, 1, 'A', 'B', 1, 1};
  UserRecord bag;
  bag.UserType = UserBag;
  bag.Bag = {"mail2news", "/bag/*.bag"};
  UserRecord smtp;
  smtp.UserType = UserSmtp;
  smtp.Smtp = {"/smtp/in/", "/smtp/out/"};
  UserRecord pop3;
  pop3.UserType = UserPop3;
  pop3.Pop3 = {"/var/mail/gate", "gate@example.org", "From ", "X-Envelope-To"};
  UserRecord soup;
  soup.UserType = UserSoup;
  soup.Soup = {"/soup/in/", "/soup/out/", "X-Envelope", "one@example.org", 1};
  UserRecord inet;
  inet.UserType = UserInet;
  inet.Inet = {"/inet/queue/", "example.org"};
  // The order of this list fixes the record numbers 1 to 6 that the expected keys below use.
  for (const UserRecord* u : {&uucp, &bag, &smtp, &pop3, &soup, &inet}) ASSERT_NE(inst.AddUser(*u), NILRecordNr);
  inst.Close();
  auto db = ReadWithPython(inst.dir());
  // Record number and stored type are different things: the types run 1, 2, 3, 4, 6, 7, so "user
  // 5" has type 6.
  const std::pair<std::string, Fields> want[] = {
      {"user 1", {{"type", "1"}, {"compress", "2"}, {"batchheader", "1"}, {"mailgrade", "A"},
                  {"newsgrade", "B"}, {"gigot", "1"}, {"notify", "1"}}},
      {"user 2", {{"type", "2"}, {"returnsystem", "mail2news"}, {"searchpath", "/bag/*.bag"}}},
      {"user 3", {{"type", "3"}, {"inpath", "/smtp/in/"}, {"outpath", "/smtp/out/"}}},
      {"user 4", {{"type", "4"}, {"mailbox", "/var/mail/gate"}, {"single", "gate@example.org"},
                  {"separator", "From "}, {"envelope", "X-Envelope-To"}}},
      {"user 5", {{"type", "6"}, {"inpath", "/soup/in/"}, {"outpath", "/soup/out/"},
                  {"envelope", "X-Envelope"}, {"single", "one@example.org"}, {"soupmode", "1"}}},
      {"user 6", {{"type", "7"}, {"queue", "/inet/queue/"}, {"source", "example.org"}}},
  };
  for (const auto& [key, fields] : want)
    for (const auto& [k, v] : fields) EXPECT_EQ(db[key][k], v) << key << " " << k;
  // And they read back as written.
  ASSERT_TRUE(inst.Reopen());
  UserRecord got;
  // The fields checked here and for record 4 lie behind other strings of their variant, so a wrong
  // length of an earlier string would shift them.
  ASSERT_TRUE(ReadUserRecord(5, got));
  EXPECT_EQ(got.Soup.SingleRecipient, "one@example.org");
  EXPECT_EQ(got.Soup.UseSoupMode, 1);
  ASSERT_TRUE(ReadUserRecord(4, got));
  EXPECT_EQ(got.Pop3.EnvelopeHeader, "X-Envelope-To");
}

// The head is a length byte, the text and a filler of 0x1A: 1 + 19 + 5 = 25 bytes for the area
// base.
TEST(DatabasesCreate, EmptyFilesHoldOnlyTheirTwentyFiveHeadBytes) {
  Installation inst("dbempty");
  inst.Close();
  std::string bytes = testutil::ReadFileBytes(inst.dir() + "areabase.tdb");
  ASSERT_EQ(bytes.size(), 25u);
  EXPECT_EQ(bytes[0], 19);
  EXPECT_EQ(bytes.substr(1, 19), "CrvLink AreaBase 09");
  EXPECT_EQ(bytes.substr(20), std::string(5, '\x1A'));
  EXPECT_EQ(FileMode(inst.dir() + "userbase.tdb"), 0600);
}

// Opening fills a shorter group base to 128 records. Record 126 gets its fixed description even
// where it existed before, as in the case of 127 records. Record 26 is renamed when the base ended
// there and kept when it has 127 records. A rename leaves the other fields alone, so the aka stays
// 7.
TEST(DatabasesCreate, OldGroupBasesAreFilledTo128) {
  struct Case {
    int records;
    const char* record26;
  };
  for (Case c : {Case{26, "<old auto created areas>"}, Case{127, "kept"}}) {
    Installation inst("dbgroups");
    inst.Close();
    int8_t slot = 0;
    std::string path = inst.dir() + "grpdescr.tdb";
    // The installation has already made a complete group base, so it is removed and a short one is
    // built by hand.
    std::filesystem::remove(path);
    ASSERT_EQ(CreateTdbFile(path, kGroupDescrBaseHead, slot), kTdbOpened);
    SetTdbRecordSize(slot, kGroupDescrRecordSize);
    for (int n = 1; n <= c.records; ++n) {
      GroupDescrRecord d;
      d.Description = "kept";
      d.DefaultOriginAka = 7;
      d.ReadOnly = n == 5 ? 1 : 0;
      // The databases are closed here, so the records are encoded and written straight to the slot
      // instead of going through WriteGroupDescr.
      uint8_t buf[kGroupDescrRecordSize];
      EncodeGroupDescrRecord(d, buf);
      ASSERT_TRUE(WriteTdbRecord(slot, static_cast<uint32_t>(n), buf));
    }
    CloseTdbFile(slot);
    ASSERT_TRUE(OpenOrCreateDatabases());
    ASSERT_EQ(GetTdbRecordCount(GroupDescrBaseSlot()), 128);
    GroupDescrRecord d;
    ASSERT_TRUE(ReadGroupDescr(26, d));
    EXPECT_EQ(TrimRight(d.Description), c.record26);
    EXPECT_EQ(d.DefaultOriginAka, 7);
    ASSERT_TRUE(ReadGroupDescr(126, d));
    EXPECT_EQ(d.Description, PadRight(60, "Auto created areas"));
    ASSERT_TRUE(ReadGroupDescr(128, d));
    EXPECT_EQ(d.Description, PadRight(60, "<no description>"));
    // Aka 1 is the default of an added record; the 7 of the existing ones must not spread to it.
    EXPECT_EQ(d.DefaultOriginAka, 1);
    // Only group 5 was written as read-only. Its flag has to survive the filling and keep it out
    // of the set built at opening.
    EXPECT_FALSE(IsInGroupSet(WritableGroups, 5));
    EXPECT_TRUE(IsInGroupSet(WritableGroups, 6));
    inst.Close();
  }
}

// The opening may create a database only when the name is absent, so anything else found under
// that name has to stay as it is.
TEST(DatabasesCreate, ADatabaseThatCannotBeOpenedIsReportedNotReplaced) {
  Installation inst("dbnoreplace");
  inst.Close();
  // A directory where the member base should be: the open fails, and creation must not touch it.
  std::string path = inst.dir() + "listuser.tdb";
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  // The file inside tells afterwards whether the directory was left alone, and keeps a plain
  // remove of the directory from succeeding.
  testutil::WriteFileBytes(path + "/keep", "x");
  std::string cwd = std::filesystem::current_path();
  // The opening also looks in the current directory, where a stray listuser.tdb would let it
  // succeed. The old directory is restored before the first check.
  std::filesystem::current_path(inst.dir() + "..");
  ConsoleCapture cap;
  bool ok = OpenOrCreateDatabases();
  std::string text = cap.Text();
  std::filesystem::current_path(cwd);
  EXPECT_FALSE(ok);
  EXPECT_NE(text.find("# Cannot open " + path), std::string::npos) << text;
  EXPECT_TRUE(testutil::FileExistsAt(path + "/keep"));
  // Needed although the opening failed: the databases opened before the failure are still open.
  CloseDatabases();
}

TEST(DatabasesOpen, HeadAndFileChecks) {
  Installation inst("dbchecks");
  inst.Close();
  // The damage functions capture this variable by reference. The loop sets it to each case's own
  // installation before it calls them, so they must not be given a copy.
  std::string dir = inst.dir();
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::string message;  // '@' stands for the system directory
    bool opens;
  };
  // The last two cases lie on either side of the limit: 65534 area records still open, 65535 count
  // as exploded. Only the file is enlarged; no records are written.
  std::vector<Case> cases = {
      {"missing member base", [&] { std::filesystem::remove(dir + "listuser.tdb"); },
       "# Cannot open @listuser.tdb", false},
      {"user base of another version",
       [&] {
         // A database with the right name but another version in its head must be refused, not
         // converted.
         int8_t s = 0;
         std::filesystem::remove(dir + "userbase.tdb");
         CreateTdbFile(dir + "userbase.tdb", "CrvLink UserBase 13", s);
         CloseTdbFile(s);
       },
       "# Incompatible database type for @userbase.tdb", false},
      {"exploded area base",
       [&] { std::filesystem::resize_file(dir + "areabase.tdb", 26 + 65535ull * 648); },
       "# Exploded area base detected. Please run CRVUTIL DATABASE at once!\a\a", false},
      {"largest area base", [&] { std::filesystem::resize_file(dir + "areabase.tdb", 26 + 65534ull * 648); },
       "", true},
  };
  for (Case& c : cases) {
    // Every case gets an installation of its own, so the damage of one cannot cause the result of
    // the next.
    Installation fresh("dbcase");
    fresh.Close();
    dir = fresh.dir();
    c.damage();
    ConsoleCapture cap;
    bool ok = OpenDatabases();
    std::string text = cap.Text();
    EXPECT_EQ(ok, c.opens) << c.what;
    std::string message = c.message;
    // The directory is known only now, so '@' is replaced here. The case that opens has no message
    // and skips the text check.
    if (size_t at = message.find('@'); at != std::string::npos) message.replace(at, 1, dir);
    if (!message.empty()) {
      EXPECT_NE(text.find(message), std::string::npos) << c.what << ": " << text;
    }
    // Closes whatever a failed opening left open, before the next case opens its own files.
    CloseDatabases();
  }
  // The utility opens the exploded base so it can repair it.
  Installation fresh("dbutil");
  fresh.Close();
  std::filesystem::resize_file(fresh.dir() + "areabase.tdb", 26 + 65535ull * 648);
  EXPECT_TRUE(fresh.Reopen(DbProgram::Utility));
  EXPECT_EQ(GetAreaCount(), 65535);
  // Reopen set the program for the whole process; later tests expect the gateway again.
  SetDatabaseProgram(DbProgram::Gateway);
}

// Checks both the results and the log lines of calls with NILRecordNr and with numbers beyond the
// end.
TEST(DatabasesRecords, NilAndRangeHandling) {
  Installation inst("dbrec");
  for (int i = 0; i < 10; ++i) inst.AddArea("AREA" + std::to_string(i));
  AreaRecord a;
  a.AreaName_F = "ELEVEN";
  EXPECT_EQ(AppendAreaRecord(a), 11);

  AreaRecord got;
  // The old name must be gone after the failed read, which shows that the call fills in the empty
  // record instead of leaving the argument untouched.
  got.AreaName_F = "junk";
  EXPECT_FALSE(ReadAreaRecord(NILRecordNr, got));
  EXPECT_EQ(got.Deleted, 1);
  EXPECT_EQ(got.AreaName_F, "");
  EXPECT_EQ(got.FirstSubscr, NILRecordNr);
  EXPECT_FALSE(WriteAreaRecord(NILRecordNr, a));
  EXPECT_EQ(GetAreaCount(), 11);
  // Writing past count + 1 would leave a hole: refused.
  EXPECT_FALSE(WriteAreaRecord(13, a));
  // With 11 records, number 12 may be written, as an append, but not read.
  EXPECT_FALSE(ReadAreaRecord(12, got));
  EXPECT_FALSE(WriteUserRecord(NILRecordNr, UserRecord{}));
  EXPECT_FALSE(WriteSubscrRecord(NILRecordNr, SubscrRecord{}));
  inst.Close();
  // The log is examined after closing, and each refused call above must have left its own code in
  // it.
  std::string log = inst.LogText();
  EXPECT_NE(log.find("! Program inconsistency error \"DRA\""), std::string::npos) << log;
  EXPECT_NE(log.find("* Program inconsistency error \"DWA\" ** PLEASE REPORT **"), std::string::npos);
  EXPECT_NE(log.find("Program inconsistency error \"DWU\""), std::string::npos);
  EXPECT_NE(log.find("Program inconsistency error \"DWS\""), std::string::npos);
  EXPECT_NE(log.find("! Error reading Area Base record (12)"), std::string::npos);
  EXPECT_NE(log.find("*** Please run CRVUTIL DATABASE"), std::string::npos);
}

// Caching must follow the program and the setting, and a write to a cached database must reach the
// file as well.
TEST(DatabasesRecords, GatewayCachesWhenConfigured) {
  Installation inst("dbcache");
  uint16_t n = inst.AddArea("CACHED");
  ASSERT_TRUE(inst.Reopen(DbProgram::Gateway));
  EXPECT_FALSE(IsTdbFileCached(AreaBaseSlot()));
  SysCfg.CacheTdbFiles = 1;
  // The setting takes effect when the databases are opened, so they are opened again after the
  // change.
  ASSERT_TRUE(inst.Reopen(DbProgram::Gateway));
  EXPECT_TRUE(IsTdbFileCached(AreaBaseSlot()));
  // The group descriptions stay uncached even when caching is on.
  EXPECT_FALSE(IsTdbFileCached(GroupDescrBaseSlot()));
  AreaRecord a;
  ASSERT_TRUE(ReadAreaRecord(n, a));
  a.Comment = "changed";
  ASSERT_TRUE(WriteAreaRecord(n, a));
  // An append has to extend the cache too, or the read of n + 1 would not find the new record.
  ASSERT_EQ(inst.AddArea("APPENDED"), n + 1);
  ASSERT_TRUE(ReadAreaRecord(n + 1, a));
  EXPECT_EQ(a.AreaName_F, "APPENDED");
  // The routing test does not cache, so the comment read below comes from the file and proves that
  // the earlier write got there.
  ASSERT_TRUE(inst.Reopen(DbProgram::RouteTest));
  EXPECT_FALSE(IsTdbFileCached(AreaBaseSlot()));
  ASSERT_TRUE(ReadAreaRecord(n, a));
  EXPECT_EQ(a.Comment, "changed");
  SysCfg.CacheTdbFiles = 0;
  SetDatabaseProgram(DbProgram::Gateway);
}

// While the files are held the decoded records are kept; every way a record changes shows in the
// next read: its own writer, a raw record write, a write through a second slot on the same file,
// a cut of the file, and the end of the hold.
TEST(DatabasesRecords, HeldCopiesFollowEveryWrite) {
  Installation inst("dbheld");
  const uint16_t area = inst.AddArea("HELD");
  const uint16_t user = inst.AddFtnUser("2:280/1", "First");
  inst.AddFtnUser("2:280/2", "Second");
  // The hold starts before the first reads, so that those reads leave decoded copies which the
  // writes below could make stale.
  HoldTdbRecordCounts();
  AreaRecord a;
  UserRecord u;
  ASSERT_TRUE(ReadAreaRecord(area, a));
  ASSERT_TRUE(ReadUserRecord(user, u));
  EXPECT_EQ(u.Ftn.SysOp, "First");

  a.Comment = "by the writer";
  ASSERT_TRUE(WriteAreaRecord(area, a));
  u.Ftn.SysOp = "By the writer";
  ASSERT_TRUE(WriteUserRecord(user, u));
  ASSERT_TRUE(ReadAreaRecord(area, a));
  EXPECT_EQ(a.Comment, "by the writer");
  ASSERT_TRUE(ReadUserRecord(user, u));
  EXPECT_EQ(u.Ftn.SysOp, "By the writer");

  // Writes the encoded record past WriteUserRecord. It starts from u as it stands at the time of
  // the call, so u must hold a good record whenever this is used.
  auto rawWrite = [&](int8_t slot, const std::string& sysop) {
    UserRecord changed = u;
    changed.Ftn.SysOp = sysop;
    std::vector<uint8_t> raw(GetTdbRecordSize(UserBaseSlot()));
    EncodeUserRecord(changed, raw.data());
    return WriteTdbRecord(slot, user, raw.data());
  };
  ASSERT_TRUE(rawWrite(UserBaseSlot(), "Raw"));
  ASSERT_TRUE(ReadUserRecord(user, u));
  EXPECT_EQ(u.Ftn.SysOp, "Raw");

  int8_t second = 0;
  ASSERT_EQ(OpenTdbFile(GetTdbSlotFileName(UserBaseSlot()), second), kTdbOpened);
  // The new slot needs the record size set before a record can be written through it.
  SetTdbRecordSize(second, GetTdbRecordSize(UserBaseSlot()));
  // Makes sure a copy is held just before the write through the other slot; otherwise the next
  // read could go to the file anyway and prove nothing.
  ASSERT_TRUE(ReadUserRecord(user, u));
  ASSERT_TRUE(rawWrite(second, "Second slot"));
  ASSERT_TRUE(ReadUserRecord(user, u));
  EXPECT_EQ(u.Ftn.SysOp, "Second slot");
  CloseTdbFile(second);

  // Reads the last record first, so that a copy exists which must not be handed out once the file
  // is cut behind record "user".
  ASSERT_TRUE(ReadUserRecord(user + 1, u));
  ASSERT_TRUE(TruncateTdbFile(UserBaseSlot(), user));
  EXPECT_FALSE(ReadUserRecord(user + 1, u));

  ReleaseTdbRecordCounts();
  // Stamp 0 means that no copies are held, so the read after it has to find the last written value
  // in the file.
  EXPECT_EQ(TdbHeldRecordsStamp(UserBaseSlot()), 0u);
  ASSERT_TRUE(ReadUserRecord(user, u));
  EXPECT_EQ(u.Ftn.SysOp, "Second slot");
}

// A second program sees the databases locked while the first has them open, and can open them
// once the first has closed them.
TEST(DatabasesLock, SecondProcessIsLockedOutUntilTheFirstEnds) {
  Installation inst("dblock");
  inst.Close();
  // toParent reports whether the first program got the databases open; toChild tells it to end.
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  // Output still in the buffer would be copied by fork and could appear twice.
  std::fflush(stdout);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // The first program: opens the databases, says so, waits to be told to end.
    close(toChild[1]);
    close(toParent[0]);
    char c = OpenDatabases() ? 'o' : 'x';
    if (write(toParent[1], &c, 1) != 1) _exit(3);
    if (read(toChild[0], &c, 1) < 0) _exit(3);
    CloseDatabases();
    // _exit leaves without running the test's destructors or flushing the copied output a second
    // time in the child.
    _exit(0);
  }
  close(toChild[0]);
  close(toParent[1]);
  char c = 0;
  // Blocks until the holder has tried to open, so the second program cannot run before the lock is
  // in place.
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  ASSERT_EQ(c, 'o');

  // The second program is a real process too; its console and exit code are what a user sees.
  auto secondProgram = [&](std::string& console) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      // Sends the child's console into the pipe. The flush before _exit is needed because _exit
      // does not write out buffered output.
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      bool ok = OpenDatabases();
      std::fflush(stdout);
      _exit(ok ? 0 : 1);
    }
    // While the parent kept this end open, the read loop below would never see the end of the
    // output.
    close(out[1]);
    char buf[256];
    ssize_t n;
    console.clear();
    while ((n = read(out[0], buf, sizeof buf)) > 0) console.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    // Waits only after the pipe is drained, since a child with much output could otherwise block
    // on a full pipe. A child that did not exit normally gives -1.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string console;
  EXPECT_EQ(secondProgram(console), 1);
  EXPECT_EQ(console, "\r# Cannot lock AREABASE.TDB\n");

  // In the same process a second descriptor is locked out as well (locks belong to descriptors).
  int8_t slot = 0;
  // The lock does not prevent opening the file; it shows only when the lock is tested or
  // requested.
  ASSERT_EQ(OpenTdbFile(inst.dir() + "areabase.tdb", slot), kTdbOpened);
  EXPECT_TRUE(IsTdbFileLocked(slot));
  EXPECT_FALSE(LockTdbFile(slot));

  ASSERT_EQ(write(toChild[1], "q", 1), 1);
  int status = 0;
  // The lock is certain to be gone only once the holder has ended, so the checks below must come
  // after this wait.
  waitpid(holder, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(IsTdbFileLocked(slot));
  CloseTdbFile(slot);
  EXPECT_EQ(secondProgram(console), 0);
  // A successful opening prints nothing at all.
  EXPECT_EQ(console, "");
  close(toChild[1]);
  close(toParent[0]);
}

}  // namespace
}  // namespace crv

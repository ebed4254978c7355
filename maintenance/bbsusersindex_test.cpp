/*
 * Runs the BBSUSERS command on lists of different forms and compares bbsusers.tdb byte for byte
 * with an index made by a separate Python script. The cases share one installation, so the list
 * and the log are written anew before each run. Expected has the script hash the names and then
 * puts the user ids into its records. After the table, the same test covers a relative file name
 * and a missing list.
 */
#include "maintenance/bbsusersindex.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/indexreaders.h"
#include "tests/installation.h"
#include "tests/run_python.h"
#include "tests/utilrun.h"

namespace crv {
namespace {

using fixtures::RunUtil;
using fixtures::UtilRun;
using testutil::Installation;
using testutil::ReadFileBytes;
using testutil::WriteFileBytes;

// Upper-case and zero-filled to the eight digits the id form needs: 42 becomes "0000002A".
std::string Hex8(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

// The index the independent writer makes of (id, name) pairs: its records of the names, with the
// ids put in.
std::string Expected(const std::string& dir, const std::vector<std::pair<uint32_t, std::string>>& users) {
  std::vector<std::string> args = {"bbsusers", dir + "expected.tdb", "--names"};
  for (const auto& u : users) args.push_back(u.second);
  std::string out;
  EXPECT_EQ(fixtures::RunPythonReader("make_indexes.py", args, out), 0) << out;
  std::string index = ReadFileBytes(dir + "expected.tdb");
  // The size check keeps the loop inside the data when the script failed and left a short index,
  // since the EXPECT above does not stop the test.
  for (size_t i = 0; i < users.size() && (i + 1) * kBbsUserIndexRecordSize <= index.size(); ++i) {
    uint8_t* rec = reinterpret_cast<uint8_t*>(index.data()) + i * kBbsUserIndexRecordSize;
    // Decoding and encoding the whole record keeps the script's hash and changes just the id.
    BbsUserIndexRecord r = GetBbsUserIndexRecord(rec);
    r.UserId = users[i].first;
    PutBbsUserIndexRecord(rec, r);
  }
  return index;
}

TEST(BbsUsersIndex, UserListFormats) {
  Installation inst("bbsusers-formats");
  ASSERT_TRUE(inst.ok());
  inst.Close();
  using Users = std::vector<std::pair<uint32_t, std::string>>;

  // Twelve lines reach past the ten used for detection, so the last two are seen in the second
  // pass alone. The line ends are CR LF.
  std::string twelve;
  Users twelveUsers;
  for (unsigned i = 1; i <= 12; ++i) {
    twelve += Hex8(i) + " User " + std::to_string(i) + "\r\n";
    twelveUsers.push_back({i, "User " + std::to_string(i)});
  }
  std::string owls = "0000002A Night Owl\n";
  // The capitals differ from the list on purpose: the indexes match only if the hash ignores case.
  Users owlUsers = {{42, "NIGHT OWL"}};
  for (unsigned i = 1; i <= 9; ++i) {
    owls += Hex8(0xabc0 + i) + " Owl " + std::to_string(i) + "\n";
    owlUsers.push_back({0xabc0 + i, "Owl " + std::to_string(i)});
  }
  // The tenth line has no id and still falls within detection, so the list counts as plain:
  // "00000001 Name 1" is a name as a whole, with id 0.
  std::string nineAndOne, later;
  Users nineAndOneUsers;
  for (unsigned i = 1; i <= 9; ++i) {
    const std::string line = Hex8(i) + " Name " + std::to_string(i);
    nineAndOne += line + "\n";
    nineAndOneUsers.push_back({0, line});
  }
  nineAndOne += "Plain Tenth\n";
  nineAndOneUsers.push_back({0, "Plain Tenth"});
  // Here the line without an id is the thirteenth, too late to change the format. It gets id 0 and
  // a log line, while 0000000D after it is still read as 13 and the second blank stays in the
  // name.
  later = twelve + "No Id Here\n" + "0000000D  Leading Blank\n";
  Users laterUsers = twelveUsers;
  laterUsers.push_back({0, "No Id Here"});
  laterUsers.push_back({13, " Leading Blank"});

  // users holds the expected records in list order; logged and notLogged are texts the log must
  // and must not contain.
  struct Case {
    const char* name;
    std::string list;
    Users users;
    std::vector<std::string> logged;
    std::vector<std::string> notLogged;
  };
  const Case cases[] = {
      {"plain names, empty lines left out", "Alpha One\n\nbeta two\r\n  Gamma\n", {{0, "Alpha One"}, {0, "BETA TWO"}, {0, "  Gamma"}},
       {"Done. Added 3 users"}, {"Detected format"}},
      {"ids 1 to C", twelve, twelveUsers, {"Detected format with User IDs", "Done. Added 12 users"}, {}},
      {"Night Owl", owls, owlUsers, {"Detected format with User IDs"}, {}},
      {"nine with ids and one without", nineAndOne, nineAndOneUsers, {"Done. Added 10 users"}, {"Detected format"}},
      {"a later line without an id", later, laterUsers,
       {"Detected format with User IDs", "No user ID in No Id Here", "Done. Added 14 users"}, {}},
      {"empty", "", {}, {"Done. Added 0 users"}, {"Detected format"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFileBytes(inst.dir() + "Users.List", c.list));
    // Without an empty log, "Detected format" from an earlier case would trip the notLogged check
    // of a later one.
    ASSERT_TRUE(WriteFileBytes(inst.LogPath(), ""));
    // An absolute path (a word beginning with "/" that is no option) and the case of the name kept.
    const UtilRun r = RunUtil(inst.dir(), {"BBSUSERS", inst.dir() + "Users.List"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(ReadFileBytes(inst.dir() + "bbsusers.tdb"), Expected(inst.dir(), c.users));
    const std::string log = inst.LogText();
    EXPECT_NE(log.find("Rebuilding " + inst.dir() + "bbsusers.tdb"), std::string::npos) << log;
    EXPECT_NE(log.find("Reading from " + inst.dir() + "Users.List"), std::string::npos) << log;
    for (const std::string& t : c.logged) EXPECT_NE(log.find(t), std::string::npos) << t << "\n" << log;
    for (const std::string& t : c.notLogged) EXPECT_EQ(log.find(t), std::string::npos) << t << "\n" << log;
  }

  // A relative name; then a missing file keeps the old index and fails the run.
  ASSERT_TRUE(WriteFileBytes(inst.dir() + "Users.List", twelve));
  ASSERT_EQ(RunUtil(inst.dir(), {"BBSUSERS", "Users.List"}).exitCode, 0);
  std::string out;
  // Given a count in place of names, the script must come to the same twelve users, ids 1 to 12,
  // as the list.
  ASSERT_EQ(fixtures::RunPythonReader("make_indexes.py", {"bbsusers", inst.dir() + "twelve.tdb", "12"}, out), 0);
  EXPECT_EQ(ReadFileBytes(inst.dir() + "bbsusers.tdb"), ReadFileBytes(inst.dir() + "twelve.tdb"));
  const UtilRun r = RunUtil(inst.dir(), {"BBSUSERS", "missing.lst"});
  EXPECT_EQ(r.exitCode, 3) << r.out;
  EXPECT_EQ(ReadFileBytes(inst.dir() + "bbsusers.tdb"), ReadFileBytes(inst.dir() + "twelve.tdb"));
  // The log shows the full path although the command line gave a bare name.
  EXPECT_NE(inst.LogText().find("Error opening " + inst.dir() + "missing.lst"), std::string::npos);
}

}  // namespace
}  // namespace crv

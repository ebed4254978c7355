/*
 * Checks the readers of the BBS user index and the nodelist index against files made by a separate
 * Python script, make_indexes.py. A test writes an index into a fresh temporary directory that
 * SysCfg.SystemPath points to, calls a reader, and judges it by its return value, by what it
 * leaves in the global Msg and by the log. Because SysCfg, Msg and the loaded user list are
 * process-wide, the fixture resets them around every test. The later tests feed damaged index
 * files and require a defined answer.
 */
#include "foundation/indexreaders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/systemconfig.h"
#include "tests/run_python.h"

namespace crv {
namespace {

namespace fs = std::filesystem;

class IndexReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/crv-index-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    SysCfg = SystemConfig{};
    SysCfg.SystemPath = dir_.string() + "/";
    SysCfg.LogFilePath = SysCfg.SystemPath + "crvlink.log";
    Log_Init();
    BbsUsers_Init();
    MsgsReset(false);
  }
  void TearDown() override {
    BbsUsers_Free();
    MsgsReset(false);
    CloseLogFile();
    SysCfg = SystemConfig{};
    fs::remove_all(dir_);
  }
  // A failed ASSERT here leaves just this helper, not the calling test, which then goes on with
  // whatever index file is there.
  void Make(const std::vector<std::string>& args) {
    std::string out;
    ASSERT_EQ(fixtures::RunPythonReader("make_indexes.py", args, out), 0) << out;
  }
  std::string Users() const { return (dir_ / "bbsusers.tdb").string(); }
  std::string Nodes() const { return (dir_ / "nodelist.tdb").string(); }
  std::string Log() {
    CloseLogFile();
    std::ifstream in(SysCfg.LogFilePath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<std::string> Body() {
    std::vector<std::string> lines;
    MFE(Msg.Body[1], [&](std::string& line) {
      lines.push_back(line);
      return false;
    });
    return lines;
  }
  fs::path dir_;
};

TEST_F(IndexReaders, NameKeyAgreesWithTheIndependentWriter) {
  const std::string names[] = {"Night Owl", "NIGHT OWL", " Night Owl", "", "J\xe9r\xf4me M\xfcller",
                               std::string(99, 'a') + "b", std::string(99, 'a') + "c" + std::string(20, 'd')};
  for (const auto& name : names) {
    std::string out;
    ASSERT_EQ(fixtures::RunPythonReader("make_indexes.py", {"hash", name}, out), 0);
    char want[9];
    std::snprintf(want, sizeof want, "%08x", BbsUsers_NameHash(name));
    EXPECT_EQ(out, std::string(want) + "\n") << name;
  }
  EXPECT_EQ(BbsUsers_NameHash("night owl"), BbsUsers_NameHash("NIGHT OWL"));
  EXPECT_NE(BbsUsers_NameHash(" Night Owl"), BbsUsers_NameHash("Night Owl"));
  // Only the first 99 characters count.
  EXPECT_EQ(BbsUsers_NameHash(std::string(99, 'a') + "b"), BbsUsers_NameHash(std::string(99, 'a') + "c"));
  // With 98 letters in front, the differing character is number 99, the last one that counts; in
  // the check above it was number 100.
  EXPECT_NE(BbsUsers_NameHash(std::string(98, 'a') + "b"), BbsUsers_NameHash(std::string(98, 'a') + "c"));
}

// The counts cover different block ends: with 800 names to a read block, 1600 fills two blocks
// exactly, while 70000 leaves a last block of 400 and also passes the 16-bit limit of 65535.
TEST_F(IndexReaders, BbsUsersAreAllLoaded) {
  struct Case {
    int records;
    const char* lastName;
  } cases[] = {{1600, "User 1600"}, {20000, "User 20000"}, {70000, "User 70000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.records);
    Make({"bbsusers", Users(), std::to_string(c.records)});
    BbsUsers_Load(true);
    EXPECT_EQ(BbsUsers_Count(), static_cast<size_t>(c.records));
    // BbsUsers_Find leaves BbsUserNr alone when nothing matches, so the number from the round
    // before is wiped first.
    Msg.BbsUserNr = kMsgNoRecord;
    EXPECT_TRUE(BbsUsers_Find("user 801"));  // the first name of the second read block
    EXPECT_EQ(Msg.BbsUserNr, 801);
    EXPECT_TRUE(BbsUsers_Find(c.lastName));
    EXPECT_FALSE(BbsUsers_Find("Nobody"));
    EXPECT_NE(Log().find("Memory usage for BBS Users = " + std::to_string(c.records * 4)), std::string::npos);
  }
  BbsUsers_Free();
  EXPECT_FALSE(BbsUsers_Find("User 1"));
}

TEST_F(IndexReaders, BbsUsersFileEdges) {
  BbsUsers_Load(false);  // no file: nobody is a BBS user
  EXPECT_EQ(BbsUsers_Count(), 0u);
  EXPECT_FALSE(BbsUsers_Find("User 1"));
  EXPECT_NE(Log().find("Error loading " + Users() + " (code 2:File not found)"), std::string::npos);

  Make({"bbsusers", Users(), "--names", "Ann Berg", "Carl Link"});
  { std::ofstream(Users(), std::ios::binary | std::ios::app) << "torn"; }  // half a record
  Msg.BbsUserNr = kMsgNoRecord;
  // The four stray bytes make no third user: the count stays at the two whole records.
  BbsUsers_Load(false);
  EXPECT_EQ(BbsUsers_Count(), 2u);
  EXPECT_FALSE(BbsUsers_Find("Nobody"));
  EXPECT_EQ(Msg.BbsUserNr, kMsgNoRecord);  // untouched without a match
  EXPECT_TRUE(BbsUsers_Find("CARL LINK"));
  EXPECT_EQ(Msg.BbsUserNr, 2);
  EXPECT_NE(Log().find("- Loaded BBS users index"), std::string::npos);
}

// Net 2:280 occurs in both nodelists, so a lookup must not stop at the first file.
// POINTLISTFILE.007 is longer than the 12 characters an index block keeps of a name.
constexpr const char* kTwoNodelists = R"([
  {"name": "NODELIST.123", "zones": [
     {"zone": 1, "nets": [{"net": 1, "nodes": [0, 1]}, {"net": 10, "nodes": [0, 1]}]},
     {"zone": 2, "nets": [{"net": 2, "nodes": [0]}, {"net": 280, "nodes": [0, 1, 300, 65535]},
                          {"net": 281, "nodes": [5]}]}]},
  {"name": "POINTLISTFILE.007", "zones": [
     {"zone": 2, "nets": [{"net": 280, "nodes": [7]}, {"net": 500, "nodes": [1000]}]},
     {"zone": 3, "nets": [{"net": 3, "nodes": [44]}]}]}
])";

// Two of the misses guard against comparing just the low byte of a node number: 300 is 256 + 44
// and 1000 is 3 * 256 + 232, yet 2:280/44 and 2:500/232 must not be found.
TEST_F(IndexReaders, NodelistLookups) {
  EXPECT_EQ(Nodelist_FindNode(2, 280, 1), kNodelistUnavailable);  // no index

  Make({"nodelist", Nodes(), kTwoNodelists});
  struct Case {
    uint16_t zone, net, node;
    uint8_t want;
  } cases[] = {
      {1, 1, 0, kNodeListed},     {1, 10, 1, kNodeListed},     {2, 280, 300, kNodeListed},
      {2, 280, 65535, kNodeListed}, {2, 281, 5, kNodeListed},   {2, 280, 7, kNodeListed},  // second file
      {2, 500, 1000, kNodeListed}, {3, 3, 44, kNodeListed},     {1, 1, 2, kNodeNotListed},
      {2, 280, 44, kNodeNotListed}, {2, 280, 301, kNodeNotListed},
      {3, 280, 1, kNodeNotListed}, {4, 1, 0, kNodeNotListed},   {2, 500, 232, kNodeNotListed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Nodelist_FindNode(c.zone, c.net, c.node), c.want) << c.zone << ":" << c.net << "/" << c.node;
  }

  // A net of 300 small node numbers lies in two records; both are searched.
  std::string big = R"([{"name": "NODELIST.001", "zones": [{"zone": 2, "nets": [{"net": 5, "nodes": [)";
  for (int n = 0; n < 256; ++n) big += std::to_string(n) + ",";
  for (int n = 0; n < 44; ++n) big += std::to_string(n) + ",";
  big += "300]}]}]}]";
  Make({"nodelist", Nodes(), big});
  // 16 bytes of block head, 4 of zone head, then two net records with 4-byte heads. The first
  // holds 255 one-byte nodes; the second holds the other 45 and node 300 in two bytes. That makes
  // 330 in total.
  EXPECT_EQ(fs::file_size(Nodes()), 16u + 4 + (4 + 255) + (4 + 45 + 2));
  EXPECT_EQ(Nodelist_FindNode(2, 5, 255), kNodeListed);
  EXPECT_EQ(Nodelist_FindNode(2, 5, 300), kNodeListed);

  Make({"nodelist", Nodes(), "[]"});
  EXPECT_EQ(Nodelist_FindNode(2, 280, 1), kNodeNotListed);  // an empty index lists nobody
}

TEST_F(IndexReaders, DamagedNodelistLengthsNeverReadPastTheirBlock) {
  Make({"nodelist", Nodes(), kTwoNodelists});
  std::ifstream in(Nodes(), std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t second = good.find("POINTLISTFIL");
  ASSERT_NE(second, std::string::npos);
  // Overwrites bytes in place, so the file keeps its size and offsets. In the first block the name
  // takes bytes 0 to 11, the block length starts at 12, the zone length at 18 and the node count
  // at 22.
  auto patched = [&](size_t at, std::string bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  // A miss in a damaged index must give kNodelistUnavailable, not kNodeNotListed, since the node
  // might stand in the part that could not be read. Lengths are little-endian: f0 ff ff ff is -16
  // and ff 7f is 32767.
  struct Case {
    const char* name;
    std::string file;
    uint16_t zone, net, node;
    uint8_t want;
  } cases[] = {
      {"truncated last block", good.substr(0, good.size() - 3), 3, 3, 44, kNodelistUnavailable},
      {"block length beyond the file", patched(12, std::string("\xff\xff\x00\x00", 4)), 2, 280, 1,
       kNodelistUnavailable},
      {"negative block length", patched(12, std::string("\xf0\xff\xff\xff", 4)), 2, 280, 1, kNodelistUnavailable},
      {"zone length beyond the block", patched(16 + 2, std::string("\xff\x7f", 2)), 1, 1, 0, kNodelistUnavailable},
      // A damaged first block still lets the second one answer.
      {"damaged block, node in the next", patched(16 + 2, std::string("\xff\x7f", 2)), 3, 3, 44, kNodeListed},
      {"node count beyond the zone", patched(16 + 4 + 2, std::string("\xff\xff", 2)), 1, 1, 1,
       kNodelistUnavailable},
      {"half a block head", good + std::string("NODE", 4), 9, 9, 9, kNodelistUnavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    { std::ofstream(Nodes(), std::ios::binary | std::ios::trunc) << c.file; }
    EXPECT_EQ(Nodelist_FindNode(c.zone, c.net, c.node), c.want);
  }
  // The offset is where the damaged block starts, not where the bad byte lies: 12, 18 and 22 are
  // all in the block at 0.
  EXPECT_NE(Log().find("! Damaged " + Nodes() + " at offset 0"), std::string::npos);

  // Bytes flipped anywhere in the index: every lookup still ends inside the file.
  uint32_t seed = 12345;
  for (int round = 0; round < 300; ++round) {
    std::string s = good;
    for (int flips = 0; flips < 3; ++flips) {
      // The fixed seed, and unsigned arithmetic that wraps by definition, let a failing round be
      // repeated. The middle bits pick the position, the top byte is the new value.
      seed = seed * 1103515245u + 12345u;
      s[(seed >> 8) % s.size()] = static_cast<char>(seed >> 24);
    }
    { std::ofstream(Nodes(), std::ios::binary | std::ios::trunc) << s; }
    uint8_t r = Nodelist_FindNode(2, 280, static_cast<uint16_t>(round));
    EXPECT_LE(r, kNodeNotListed);
    Nodelist_AddFileNames();
  }
}

TEST_F(IndexReaders, NodelistFileNamesForBounces) {
  Nodelist_AddFileNames();
  EXPECT_EQ(Body(), std::vector<std::string>{"(could not access information)\r"});
  EXPECT_NE(Log().find("Error accessing " + Nodes() + " for adding nodelist filenames to bounce message (code 2"),
            std::string::npos);

  MsgsReset(false);
  Make({"nodelist", Nodes(), kTwoNodelists});
  Nodelist_AddFileNames();
  // NODELIST.123 has exactly 12 characters and stays whole.
  EXPECT_EQ(Body(), (std::vector<std::string>{"NODELIST.123\r", "POINTLISTFIL\r"}));
}

}  // namespace
}  // namespace crv

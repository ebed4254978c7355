/*
 * Checks the NODELIST command by comparing its index with two independent results: a Python script
 * that writes the same index from a JSON description, and crashlist with crashgetnode, which index
 * and query the same directory. Further tests cover bad input and failed builds, a zone too long
 * for one record, and a process killed in mid-build. The utility takes its statements from
 * route.tdb, which must be written before a run. Lookups go through Nodelist_FindNode in the test
 * process, for which SysCfg.SystemPath must first point to the installation.
 */
#include "maintenance/nodelistindex.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/indexreaders.h"
#include "foundation/systemconfig.h"
#include "tests/installation.h"
#include "tests/run_python.h"
#include "tests/utilrun.h"

namespace crv {
namespace {

using testutil::Installation;
using testutil::ReadFileBytes;
using testutil::WriteFileBytes;

using fixtures::RunUtil;
using fixtures::StartUtil;
using fixtures::UtilRun;
using fixtures::WaitUtil;

// Sets access and modification time alike; PickNodelistFile goes by the modification time. A
// failed ASSERT here ends just this helper and not the calling test.
void SetMTime(const std::string& path, time_t when) {
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// An empty keyword gives a plain node line that starts with a comma. The modulo keeps the last
// part of the phone number at four digits: 300 gives 1300 and 9000 gives 1000.
std::string NodeLine(const std::string& keyword, int number) {
  return keyword + "," + std::to_string(number) + ",System_" + std::to_string(number) +
         ",Somewhere,Sysop_Name,1-555-555-" + std::to_string(1000 + number % 9000) + ",9600,CM,XA\r\n";
}

// The current list: a Zone, a Region, Hosts with nodes, Hub, Pvt, Hold and Down lines, a net with
// 300 node numbers below 256 (the list repeats some), node 300 and a second zone.
std::string CurrentNodelist() {
  std::string s = ";A FidoNet Nodelist for Friday, December 25, 2026 -- Day number 359 : 01234\r\n;\r\n";
  s += NodeLine("Zone", 1) + NodeLine("Region", 10) + NodeLine("", 1);
  s += NodeLine("Host", 100) + NodeLine("", 1) + NodeLine("Hub", 2) + NodeLine("Pvt", 3) + NodeLine("Hold", 4) +
       NodeLine("Down", 5) + NodeLine("", 300);
  s += NodeLine("Host", 200);
  // The two loops add 255 and 44 lines, which with node 0 of the Host line makes 300 numbers below
  // 256. A one-byte count cannot hold that, so net 200 has to be split over more than one record.
  for (int n = 1; n <= 255; ++n) s += NodeLine("", n);
  for (int n = 1; n <= 44; ++n) s += NodeLine("", n);
  s += NodeLine("Host", 300) + NodeLine("", 1) + NodeLine("", 300);
  s += ";S A comment between the zones\r\n";
  s += NodeLine("Zone", 2) + NodeLine("Host", 500) + NodeLine("", 1) + NodeLine("", 2);
  return s + "\x1a";
}

// What the index of the current list holds, for the independent writer.
std::string CurrentSpec() {
  // Nodes are listed in file order with their repeats. Nodes 4 and 5 of net 100 are missing
  // because Hold and Down lines are skipped.
  std::string net200;
  for (int n = 1; n <= 255; ++n) net200 += "," + std::to_string(n);
  for (int n = 1; n <= 44; ++n) net200 += "," + std::to_string(n);
  return R"([{"name":"NODELIST.359","zones":[)"
         R"({"zone":1,"nets":[{"net":1,"nodes":[0]},{"net":10,"nodes":[0,1]},)"
         R"({"net":100,"nodes":[0,1,2,3,300]},{"net":200,"nodes":[0)" +
         net200 +
         R"(]},{"net":300,"nodes":[0,1,300]}]},)"
         R"({"zone":2,"nets":[{"net":2,"nodes":[0]},{"net":500,"nodes":[0,1,2]}]}]}])";
}

struct NodelistDir {
  explicit NodelistDir(Installation& inst) : dir(inst.dir() + "nodelist/") { ::mkdir(dir.c_str(), 0755); }
  std::string dir;
};

void WriteRouteTdb(Installation& inst, const std::string& text) {
  ASSERT_TRUE(WriteFileBytes(inst.dir() + "route.tdb", text));
}

// crvutil's index and crashlist's index of the same directory answer alike for every listed node
// and a table of unlisted ones, except the Hold node, which ours leaves out.
TEST(NodelistIndex, AnswersAsCrashlistDoesAndEqualsTheIndependentWriter) {
  Installation inst("nodelist-peer");
  ASSERT_TRUE(inst.ok());
  inst.Close();
  NodelistDir nl(inst);
  ASSERT_TRUE(WriteFileBytes(nl.dir + "NODELIST.359", CurrentNodelist()));
  // An older list under another day number holds a node the current one dropped.
  ASSERT_TRUE(WriteFileBytes(nl.dir + "NODELIST.352", "Zone,1,Old,X,Y,1,9600\r\nHost,100,Old,X,Y,1,9600\r\n,77,Gone,X,Y,1,9600\r\n"));
  // The older list was written last and would win by its modification time, so both times are set
  // by hand: one week ago and one hour ago.
  SetMTime(nl.dir + "NODELIST.352", time(nullptr) - 7 * 86400);
  SetMTime(nl.dir + "NODELIST.359", time(nullptr) - 3600);
  ASSERT_TRUE(WriteFileBytes(nl.dir + "cmnodelist.prefs", "nodelist\n"));
  WriteRouteTdb(inst, "NODELIST " + nl.dir + "nodelist\n");

  const UtilRun r = RunUtil(inst.dir(), {"NODELIST"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const std::string log = inst.LogText();
  EXPECT_NE(log.find("Building " + inst.dir() + "nodelist.tdb"), std::string::npos) << log;
  EXPECT_NE(log.find("Adding " + nl.dir + "NODELIST.359"), std::string::npos) << log;
  EXPECT_EQ(log.find("NODELIST.352"), std::string::npos) << log;
  EXPECT_NE(log.find("Completed building " + inst.dir() + "nodelist.tdb"), std::string::npos) << log;
  EXPECT_EQ(log.find("Error in"), std::string::npos) << log;

  const std::string expected = inst.dir() + "expected.tdb";
  std::string out;
  ASSERT_EQ(fixtures::RunPythonReader("make_indexes.py", {"nodelist", expected, CurrentSpec()}, out), 0) << out;
  // Comparing bytes also fixes the order of the records and the point at which net 200 is split,
  // which lookups alone would not show.
  EXPECT_EQ(ReadFileBytes(inst.dir() + "nodelist.tdb"), ReadFileBytes(expected));

  ASSERT_EQ(fixtures::RunProgram({"crashlist", nl.dir}, out), 0) << out;
  EXPECT_NE(out.find("NODELIST.359"), std::string::npos) << out;

  std::vector<std::string> listed = {"1:1/0",   "1:10/0",  "1:10/1",  "1:100/0", "1:100/1", "1:100/2",
                                     "1:100/3", "1:100/300", "1:300/0", "1:300/1", "1:300/300", "2:2/0",
                                     "2:500/0", "2:500/1", "2:500/2", "1:200/0"};
  for (int n = 1; n <= 255; ++n) listed.push_back("1:200/" + std::to_string(n));
  // Several lie close to listed entries: 1:100/5 is the Down node, 1:100/77 stands in the older
  // list alone, 1:200/256 would become node 0 if cut to one byte, and 2:1/0 is a net of the other
  // zone.
  const std::vector<std::string> unlisted = {"1:100/5", "1:100/77", "1:100/6",  "1:1/1",   "1:10/2",  "1:999/1",
                                             "3:100/1", "2:100/1",  "1:200/256", "1:200/300", "2:1/0", "1:500/1",
                                             "2:500/3", "1:300/2",  "1:100/65535"};
  const std::string kHold = "1:100/4";
  std::vector<std::string> all = listed;
  all.insert(all.end(), unlisted.begin(), unlisted.end());
  all.push_back(kHold);
  SysCfg.SystemPath = inst.dir();
  for (const std::string& a : all) {
    SCOPED_TRACE(a);
    unsigned zone = 0, net = 0, node = 0;
    ASSERT_EQ(std::sscanf(a.c_str(), "%u:%u/%u", &zone, &net, &node), 3);
    const uint8_t ours = Nodelist_FindNode(static_cast<uint16_t>(zone), static_cast<uint16_t>(net),
                                           static_cast<uint16_t>(node));
    std::string peerOut;
    const int peer = fixtures::RunProgram({"crashgetnode", a, nl.dir}, peerOut);
    // crashgetnode ends with 0 for a listed node and 10 for an unlisted one; any other code is a
    // failure of the tool and not an answer.
    ASSERT_TRUE(peer == 0 || peer == 10) << peerOut;
    if (a == kHold) {
      EXPECT_EQ(peer, 0) << "crashgetnode lists Hold nodes";
      EXPECT_EQ(ours, kNodeNotListed);
    } else {
      EXPECT_EQ(ours, peer == 0 ? kNodeListed : kNodeNotListed) << peerOut;
    }
  }
}

// What is refused or cannot be read is logged and the rest indexed; a build that indexed nothing
// keeps the old index, and without any statement the index goes.
TEST(NodelistIndex, RefusalsAndFailuresKeepTheRestAndTheOldIndex) {
  Installation inst("nodelist-refusals");
  ASSERT_TRUE(inst.ok());
  inst.Close();
  NodelistDir nl(inst);
  const std::string index = inst.dir() + "nodelist.tdb";
  const std::string old = "OLDINDEX    " + std::string("\0\0\0\0", 4);

  struct Case {
    const char* name;
    std::string route;
    int exitCode;
    std::vector<std::string> logged;
    bool oldStays;    // the old index is still there, byte for byte
    bool indexGone;   // no index afterwards
  };
  ASSERT_TRUE(WriteFileBytes(nl.dir + "NODELIST.100",
                             "Zone,1,Z,X,Y,1,9600\r\n,abc,Bad,X,Y,1,9600\r\n,70000,Big,X,Y,1,9600\r\n"
                             ",65535,Max,X,Y,1,9600\r\n,7,Seven,X,Y,1,9600\r\n"));
  // The Host line and its node come before any Zone line and are skipped, yet the Zone line after
  // them still goes into the index, so this case ends with 0.
  ASSERT_TRUE(WriteFileBytes(nl.dir + "EARLY.001", "Host,5,H,X,Y,1,9600\r\n,1,N,X,Y,1,9600\r\nZone,3,Z,X,Y,1,9600\r\n"));
  // None of the three ONLYZ entries qualifies: the extension Z07 does not start with a digit, the
  // second has no extension, and ONLYZ.123 is a directory.
  ASSERT_TRUE(WriteFileBytes(nl.dir + "ONLYZ.Z07", "Zone,1,Z,X,Y,1,9600\r\n"));
  ASSERT_TRUE(WriteFileBytes(nl.dir + "ONLYZ", "Zone,1,Z,X,Y,1,9600\r\n"));
  ASSERT_EQ(::mkdir((nl.dir + "ONLYZ.123").c_str(), 0755), 0);
  // A candidate whose reading fails (even for root).
  ASSERT_EQ(::symlink("/proc/self/mem", (nl.dir + "BROKEN.001").c_str()), 0);

  // Exit code 3 goes with a build that returned false. With both flags false the case expects a
  // new index in place of the old one.
  const Case cases[] = {
      {"refused statements, missing and unreadable lists, bad numbers",
       "NODELIST nodelist\nNODELIST " + nl.dir + "\nNODELIST " + nl.dir + "missing\nNODELIST " + nl.dir +
           "broken\nNODELIST " + nl.dir + "nodelist\n",
       0,
       {"NODELIST requires complete path to nodelist files!", "NODELIST requires path PLUS filename, without extension",
        "Nothing found matching " + nl.dir + "missing.*", "Error reading " + nl.dir + "BROKEN.001",
        "Error in ,abc,Bad", "Error in ,70000,Big", "Completed building"},
       false,
       false},
      {"lines before the first Zone line", "NODELIST " + nl.dir + "early\n", 0,
       {"Skipping the lines before the first Zone line of " + nl.dir + "EARLY.001"}, false, false},
      {"statements but nothing indexed", "NODELIST " + nl.dir + "onlyz\nNODELIST " + nl.dir + "missing\n", 3,
       {"Nothing found matching " + nl.dir + "onlyz.*", "left as it was"}, true, false},
      {"no statement", "; nothing\n", 3, {"No NODELIST statements in ROUTE.TDB found!!"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are reset so that an index or a log line left by an earlier case cannot satisfy
    // this one.
    ASSERT_TRUE(WriteFileBytes(index, old));
    ASSERT_TRUE(WriteFileBytes(inst.LogPath(), ""));
    WriteRouteTdb(inst, c.route);
    const UtilRun r = RunUtil(inst.dir(), {"NODELIST"});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    const std::string log = inst.LogText();
    for (const std::string& line : c.logged) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    if (c.oldStays) {
      EXPECT_EQ(ReadFileBytes(index), old);
    } else if (c.indexGone) {
      EXPECT_FALSE(testutil::FileExistsAt(index));
    } else {
      EXPECT_NE(ReadFileBytes(index), old);
    }
  }

  // The first case's index: 65535 and 7 are in, the bad numbers are not, nothing wrapped.
  WriteRouteTdb(inst, "NODELIST " + nl.dir + "nodelist\n");
  ASSERT_EQ(RunUtil(inst.dir(), {"NODELIST"}).exitCode, 0);
  SysCfg.SystemPath = inst.dir();
  EXPECT_EQ(Nodelist_FindNode(1, 1, 65535), kNodeListed);
  EXPECT_EQ(Nodelist_FindNode(1, 1, 7), kNodeListed);
  // 70000 & 0xFFFF is 4464, the node that a 16-bit cut of the refused number would have listed.
  EXPECT_EQ(Nodelist_FindNode(1, 1, 70000 & 0xFFFF), kNodeNotListed);  // not wrapped
  EXPECT_EQ(Nodelist_FindNode(1, 1, 7000), kNodeNotListed);           // nor cut to five characters
}

// A zone whose nets pass the 65535 bytes of its length word goes on in a second record of the
// same zone, and every node stays findable.
TEST(NodelistIndex, LongZoneGoesOnInAnotherZoneRecord) {
  Installation inst("nodelist-longzone");
  ASSERT_TRUE(inst.ok());
  inst.Close();
  std::string text = "Zone,1,Z,X,Y,1,9600\n";
  // Each net has node 0 and 30 others, which makes 4 + 31 = 35 bytes. The 2000 nets take 70000
  // bytes, more than one 65535-byte record holds and less than two.
  for (int net = 1000; net < 3000; ++net) {
    text += "Host," + std::to_string(net) + ",H,X,Y,1,9600\n";
    for (int node = 1; node <= 30; ++node) text += "," + std::to_string(node) + ",N,X,Y,1,9600\n";
  }
  const std::string file = inst.dir() + "NODELIST.001";
  ASSERT_TRUE(WriteFileBytes(file, text));
  std::string index;
  ASSERT_TRUE(AddNodelistFile(file, index));
  // Walk the zone records: all of zone 1, each within its length word.
  int zones = 0;
  size_t pos = kNodelistBlockHeadSize;
  while (pos < index.size()) {
    const NodelistZoneHead z = GetNodelistZoneHead(reinterpret_cast<const uint8_t*>(index.data() + pos));
    EXPECT_EQ(z.Zone, 1);
    pos += kNodelistZoneHeadSize + z.ZoneLen;
    ++zones;
  }
  // Stopping exactly at the end of the index shows that the length words add up to what was
  // written.
  EXPECT_EQ(pos, index.size());
  EXPECT_EQ(zones, 2);
  ASSERT_TRUE(WriteFileBytes(inst.dir() + "nodelist.tdb", index));
  SysCfg.SystemPath = inst.dir();
  // Net 2999 lies in the second record and net 1000 in the first, so the lookup has to go on past
  // the first record of zone 1.
  EXPECT_EQ(Nodelist_FindNode(1, 2999, 30), kNodeListed);
  EXPECT_EQ(Nodelist_FindNode(1, 1000, 1), kNodeListed);
  EXPECT_EQ(Nodelist_FindNode(1, 2999, 31), kNodeNotListed);
}

// kill -9 at points through a build of a large list: the index is the old one or the new one,
// never a part.
TEST(NodelistIndex, KillNineLeavesTheOldIndexWhole) {
  Installation inst("nodelist-kill");
  ASSERT_TRUE(inst.ok());
  inst.Close();
  std::string text;
  // Four zones of 1000 nets with 50 nodes each give 200000 node lines, so that the build lasts
  // long enough to be hit midway.
  for (int zone = 1; zone <= 4; ++zone) {
    text += "Zone," + std::to_string(zone) + ",Z,X,Y,1,9600\n";
    for (int net = 100; net < 1100; ++net) {
      text += "Host," + std::to_string(net) + ",H,X,Y,1,9600\n";
      for (int node = 1; node <= 50; ++node) text += "," + std::to_string(node) + ",N,X,Y,1,9600\n";
    }
  }
  ASSERT_TRUE(WriteFileBytes(inst.dir() + "NODELIST.001", text));
  WriteRouteTdb(inst, "NODELIST " + inst.dir() + "NODELIST\n");
  const std::string index = inst.dir() + "nodelist.tdb";
  const std::string old = "OLDINDEX    " + std::string("\0\0\0\0", 4);
  ASSERT_TRUE(WriteFileBytes(index, old));
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = StartUtil(inst.dir(), {"NODELIST"});
  ASSERT_GT(pid, 0);
  ASSERT_EQ(WaitUtil(pid), 0);
  const auto full = std::chrono::steady_clock::now() - start;
  const std::string built = ReadFileBytes(index);
  ASSERT_NE(built, old);
  for (int point = 1; point <= 10; ++point) {
    SCOPED_TRACE(point);
    ASSERT_TRUE(WriteFileBytes(index, old));
    pid = StartUtil(inst.dir(), {"NODELIST"});
    ASSERT_GT(pid, 0);
    // The waits run from a tenth of the measured time to all of it. A late kill may find the
    // process already finished, which is why the result of WaitUtil is not checked.
    std::this_thread::sleep_for(full * point / 10);
    ::kill(pid, SIGKILL);
    WaitUtil(pid);
    const std::string now = ReadFileBytes(index);
    EXPECT_TRUE(now == old || now == built) << now.size();
  }
}

}  // namespace
}  // namespace crv

// The whole FTN road as the gateway runs it, against Debian's crashmail on the same packet: one
// generated packet of N echomails from link A over ten echo areas, tossed by the real
// `crvlink TOSS -NOFULLSCREEN` into a fresh installation (areas and links A and B subscribed, so
// every message is stored and exported to B) and by crashmail into a fresh tree with the same
// areas and export. Each round tosses into JAM and into *.MSG with both tools, into Squish with
// ours alone (crashmail has none), and the same packet again into the JAM trees (all dupes,
// stored in a JAM dupe or bad area by both); the tools alternate which goes first. Printed: each
// round's rates, then the median of the paired ratios per case (our Squish rate against
// crashmail's JAM rate of the same round) and our largest resident size.
//
//   toss_road_bench [count [rounds [charsets.tdb]]]
//   (20000 messages and 7 rounds by default; crvlink is taken from this program's folder)
//   toss_road_bench --tree DIR count jam|msg|squish
//   only makes our installation in the new folder DIR with the packet in its inbound, for
//   `crvlink TOSS` under strace or perf
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/benchrun.h"
#include "bench/echopacket.h"
#include "bench/roadtree.h"
#include "foundation/databases.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/tdb.h"

using namespace crv;
namespace fs = std::filesystem;

namespace {

constexpr int kAreas = 10;

std::vector<std::string> AreaNames() {
  std::vector<std::string> names;
  for (int i = 0; i < kAreas; ++i) names.push_back("BENCH.AREA" + std::to_string(i));
  return names;
}

// Messages stored in the areas' bases below Bases: JAM index entries or *.MSG files.
long StoredMessages(const std::string& bases, bool jam) {
  long n = 0;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(bases, ec)) {
    if (!e.is_regular_file()) continue;
    if (jam && e.path().extension() == ".jdx") n += static_cast<long>(e.file_size() / 8);
    if (!jam && e.path().extension() == ".msg") ++n;
  }
  return n;
}

std::string CrashmailPrefs(const std::string& d, bool jam) {
  std::string p = "SYSOP \"Bench\"\nLOGFILE \"" + d + "cm.log\"\nLOGLEVEL 1\n"
                  "DUPEFILE \"" + d + "dupes\" 200000\nDUPEMODE BAD\n"
                  "INBOUND \"" + d + "in\"\nOUTBOUND \"" + d + "out\"\nTEMPDIR \"" + d + "tmp\"\n"
                  "CREATEPKTDIR \"" + d + "tmp\"\nPACKETDIR \"" + d + "out\"\nSTATSFILE \"" + d + "stats\"\n"
                  "AKA 2:100/1.0\nDOMAIN \"FidoNet\"\nNODE 2:200/1.0 \"\" \"\"\nNODE 2:200/2.0 \"\" \"\"\n"
                  "NETMAIL \"NETMAIL\" 2:100/1.0 MSG \"" + d + "msg\"\n"
                  "AREA \"BAD\" 2:100/1.0 JAM \"" + d + "bad/bad\"\n";
  for (const std::string& a : AreaNames()) {
    const std::string base = d + "bases/" + bench::RoadBaseName(a);
    p += "AREA \"" + a + "\" 2:100/1.0 " + (jam ? "JAM \"" + base : "MSG \"" + base) + "\"\nEXPORT 2:200/1.0 2:200/2.0\n";
    if (!jam) ::mkdir(base.c_str(), 0755);
  }
  return p;
}

// A fresh tree for one tool and base type, with the packet in its inbound.
struct Tree {
  std::string dir, inbound;
  std::vector<std::string> command;
};

bool MakeOurs(const std::string& dir, uint8_t baseType, const std::string& charsets, const std::string& crvlink,
              Tree& t) {
  std::vector<bench::RoadArea> areas;
  for (const std::string& a : AreaNames()) areas.push_back({a, baseType});
  if (::mkdir(dir.c_str(), 0755) != 0 || !bench::MakeRoadInstallation(dir, charsets, areas, 0)) return false;
  t = Tree{dir, dir + "inbound/", {crvlink, "TOSS", "-NOFULLSCREEN"}};
  return true;
}

bool MakeCrashmail(const std::string& dir, bool jam, Tree& t) {
  if (::mkdir(dir.c_str(), 0755) != 0) return false;
  for (const char* sub : {"in", "out", "msg", "bad", "bases", "tmp"})
    if (::mkdir((dir + sub).c_str(), 0755) != 0) return false;
  if (!bench::WriteWholeFile(dir + "cm.prefs", CrashmailPrefs(dir, jam))) return false;
  t = Tree{dir, dir + "in/", {"crashmail", "SETTINGS", dir + "cm.prefs", "TOSS"}};
  return true;
}

// Tosses the packet file in Tree; messages per second, negative on failure.
double Toss(const Tree& t, const std::string& packet, long count, long& maxRss) {
  std::error_code ec;
  if (!fs::copy_file(packet, t.inbound + "00000001.pkt", ec)) return -1;
  // The pages the runs before this one left dirty go to disk first, not during this run.
  ::sync();
  const bench::RunResult r = bench::Timed(t.command, t.dir);
  struct stat st {};
  if (r.seconds <= 0 || ::stat((t.inbound + "00000001.pkt").c_str(), &st) == 0) {
    std::fprintf(stderr, "%s failed in %s\n", t.command[0].c_str(), t.dir.c_str());
    return -1;
  }
  maxRss = std::max(maxRss, r.maxRssKb);
  return static_cast<double>(count) / r.seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string charsetsBeside = self.substr(0, self.rfind('/') + 1) + "../../data/charsets.tdb";
  if (argc == 5 && std::string(argv[1]) == "--tree") {
    const std::string kind = argv[4];
    const uint8_t type = kind == "msg" ? BaseMsg : kind == "squish" ? BaseSquish : BaseJam;
    Tree t;
    SysUtil_Init();
    Tdb_Init();
    Log_Init();
    Databases_Init();
    return MakeOurs(std::string(argv[2]) + "/", type, charsetsBeside, "", t) &&
                   bench::WriteWholeFile(t.inbound + "00000001.pkt",
                                         bench::MakeEchoBenchPacket(std::atol(argv[3]), 1, "", AreaNames()))
               ? 0
               : 1;
  }
  const long count = argc > 1 ? std::atol(argv[1]) : 20000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  const std::string crvlink = self.substr(0, self.rfind('/') + 1) + "crvlink";
  // The build folder lies in the source tree: build-x/bin/ -> data/charsets.tdb.
  const std::string charsets = argc > 3 ? argv[3] : charsetsBeside;
  if (count <= 0 || rounds <= 0) return 1;
  char templ[] = "/tmp/crv-road-bench-XXXXXX";
  if (!mkdtemp(templ)) return 1;
  const std::string root = std::string(templ) + "/";

  SysUtil_Init();
  Tdb_Init();
  Log_Init();
  Databases_Init();
  // The packet waits in a file: a child forked while this program held it in memory would have
  // it counted in its largest resident size.
  const std::string packet = root + "packet.pkt";
  size_t packetSize = 0;
  {
    const std::string bytes = bench::MakeEchoBenchPacket(count, 1, "", AreaNames());
    packetSize = bytes.size();
    if (!bench::WriteWholeFile(packet, bytes)) return 1;
  }
  std::printf("road      %ld echomails over %d areas (%zu bytes), %d rounds; messages/s\n", count, kAreas,
              packetSize, rounds);
  std::printf("road      round  JAM ours  JAM cm  MSG ours  MSG cm  Squish ours  dupes ours  dupes cm\n");
  std::vector<double> jamRatio, msgRatio, squishRatio, dupeRatio;
  long maxRss = 0, cmRss = 0;
  int rc = 0;
  for (int round = 0; round < rounds && rc == 0; ++round) {
    const std::string r = root + std::to_string(round) + "-";
    Tree oj, cj, om, cmm, os;
    if (!MakeOurs(r + "jam/", BaseJam, charsets, crvlink, oj) || !MakeCrashmail(r + "cmjam/", true, cj) ||
        !MakeOurs(r + "msg/", BaseMsg, charsets, crvlink, om) || !MakeCrashmail(r + "cmmsg/", false, cmm) ||
        !MakeOurs(r + "squish/", BaseSquish, charsets, crvlink, os)) {
      std::fprintf(stderr, "cannot make the trees in %s\n", root.c_str());
      return 1;
    }
    // Both of a pair run back to back, the first of them alternating from round to round.
    const bool oursFirst = round % 2 == 0;
    auto pair = [&](const Tree& ours, const Tree& theirs, double& a, double& b) {
      if (oursFirst) {
        a = Toss(ours, packet, count, maxRss);
        b = Toss(theirs, packet, count, cmRss);
      } else {
        b = Toss(theirs, packet, count, cmRss);
        a = Toss(ours, packet, count, maxRss);
      }
    };
    double jo, jc, mo, mc, so, dro, drc;
    pair(oj, cj, jo, jc);
    pair(om, cmm, mo, mc);
    so = Toss(os, packet, count, maxRss);
    const bool stored = StoredMessages(oj.dir + "bases/", true) == count &&
                        StoredMessages(cj.dir + "bases/", true) == count &&
                        StoredMessages(om.dir + "bases/", false) == count &&
                        StoredMessages(cmm.dir + "bases/", false) == count;
    pair(oj, cj, dro, drc);
    if (jo < 0 || jc < 0 || mo < 0 || mc < 0 || so < 0 || dro < 0 || drc < 0) {
      rc = 2;
      break;
    }
    // The re-toss adds nothing to our areas (crashmail's dupe ring may let some through again).
    if (!stored || StoredMessages(oj.dir + "bases/", true) != count) {
      std::fprintf(stderr, "a base does not hold %ld messages (see %s)\n", count, root.c_str());
      rc = 2;
      break;
    }
    std::printf("road      %5d  %8.0f  %6.0f  %8.0f  %6.0f  %11.0f  %10.0f  %8.0f\n", round + 1, jo, jc, mo, mc, so,
                dro, drc);
    jamRatio.push_back(jo / jc);
    msgRatio.push_back(mo / mc);
    squishRatio.push_back(so / jc);
    dupeRatio.push_back(dro / drc);
    std::error_code ec;
    for (const Tree* t : {&oj, &cj, &om, &cmm, &os}) fs::remove_all(t->dir, ec);
  }
  if (rc != 0) return rc;
  std::printf("road      median ratio crvlink/crashmail: JAM %.2f  *.MSG %.2f  Squish (against crashmail's JAM) "
              "%.2f  all-dupes re-toss %.2f\n",
              bench::Median(jamRatio), bench::Median(msgRatio), bench::Median(squishRatio), bench::Median(dupeRatio));
  std::printf("road      largest resident size: crvlink %.1f MB, crashmail %.1f MB\n", maxRss / 1024.0,
              cmRss / 1024.0);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}

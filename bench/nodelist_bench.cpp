// Indexes a generated nodelist of 60,000 nodes in 2,000 nets (the NODELIST build) and times look-ups
// of the gateway's reader over the index: listed nodes, and unlisted ones in listed nets.
//
//   nodelist_bench [lookups [directory]]     (100000 and a fresh temporary directory by default)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "delivery/routetdb.h"
#include "foundation/indexreaders.h"
#include "foundation/systemconfig.h"
#include "maintenance/nodelistindex.h"
#include "platform/files.h"

using namespace crv;

namespace {

// Writes a nodelist of one zone, has it indexed, and times Nodelist_FindNode over the result. The
// generated numbers follow a fixed pattern, nets from 100 up and nodes in multiples of 7, so the
// look-up loop can work out which nodes exist without keeping a list. The exit status tells
// whether the number found was exactly the expected one.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

constexpr int kNets = 2000;
constexpr int kNodesPerNet = 30;

}  // namespace

int main(int argc, char** argv) {
  const int lookups = argc > 1 ? std::atoi(argv[1]) : 100000;
  std::string dir;
  if (argc > 2) {
    dir = argv[2];
  } else {
    char tmpl[] = "/tmp/nodelist-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    dir = tmpl;
  }
  if (dir.back() != '/') dir += '/';
  std::filesystem::create_directories(dir);
  // The index is written below this path, so it must be set before the build.
  SysCfg.SystemPath = dir;

  std::string text = ";A generated nodelist\r\nZone,1,Zone_1,Somewhere,Sysop,1-000,9600,CM\r\n";
  for (int n = 0; n < kNets; ++n) {
    text += "Host," + std::to_string(100 + n) + ",Net,Place,Sysop,1-000,9600,CM\r\n";
    // A node belongs to the Host line above it, so the order of the lines matters. The nodes of
    // each net are 7, 14 and so on up to 210.
    for (int node = 1; node <= kNodesPerNet; ++node)
      text += "," + std::to_string(node * 7) + ",Node,Place,Sysop,1-555-555-5555,9600,CM,XA\r\n";
  }
  if (platform::ReplaceFileAtomically(dir + "NODELIST.001", text) != 0) return 1;
  // Leaves the generated list as the only one to index.
  NodelistFileList.Clear();
  AddNodelistStatement(dir + "NODELIST");

  auto t0 = std::chrono::steady_clock::now();
  if (!BuildNodelistIndex()) return 1;
  const double build = Seconds(t0);
  std::printf("index of %d nodes in %d nets (%zu bytes of nodelist) built in %.3f s, %ju bytes\n",
              kNets * kNodesPerNet, kNets, text.size(), build,
              static_cast<uintmax_t>(std::filesystem::file_size(dir + kNodelistIndexFileName)));

  t0 = std::chrono::steady_clock::now();
  int listed = 0;
  for (int i = 0; i < lookups; ++i) {
    const uint16_t net = static_cast<uint16_t>(100 + (i * 7919) % kNets);
    // Even i asks for a listed node, odd i for the number after one, which is never a multiple of
    // 7: i = 0 gives node 7, i = 1 gives 15.
    const uint16_t node = static_cast<uint16_t>(i % 2 == 0 ? 7 * (1 + i % kNodesPerNet) : 7 * (1 + i % kNodesPerNet) + 1);
    if (Nodelist_FindNode(1, net, node) == kNodeListed) ++listed;
  }
  const double s = Seconds(t0);
  std::printf("%d look-ups (%d listed), %.0f per second, %.1f us each\n", lookups, listed, lookups / s,
              s * 1e6 / lookups);
  if (argc <= 2) std::filesystem::remove_all(dir);
  // Half the look-ups, rounded up, have an even i: of 5 these are 0, 2 and 4, and (5 + 1) / 2 is
  // 3.
  return listed == (lookups + 1) / 2 ? 0 : 1;
}

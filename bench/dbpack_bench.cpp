// DATABASE on a large installation: AREAS areas in shuffled order (one in ten deleted, 100
// duplicate pairs among the rest), LINKS FTN links of SUBS subscriptions each, packed by
// `crvutil DATABASE` in a fresh directory. Prints the seconds of the pack and its largest
// resident size.
//
// usage: dbpack_bench [AREAS [LINKS [SUBS]]]     (defaults 10000 1000 100)
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/benchinstall.h"
#include "bench/benchrun.h"
#include "foundation/databases.h"
#include "foundation/log.h"
#include "foundation/users.h"

using namespace crv;

int main(int argc, char** argv) {
  const int areas = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int links = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int subs = argc > 3 ? std::atoi(argv[3]) : 100;
  const std::string dir = bench::NewBenchDatabases("dbpack-bench");
  if (dir.empty()) return 1;

  std::mt19937 rng(37);
  std::vector<int> order(areas);
  for (int i = 0; i < areas; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  for (int i = 0; i < areas; ++i) {
    AreaRecord a;
    // The last 100 pairs share their names with an earlier area.
    const int name = i >= areas - 100 ? order[i - 200] : order[i];
    a.AreaName_F = "BENCH.AREA." + std::to_string(name);
    a.AreaName_U = "bench.area." + std::to_string(name);
    a.OriginAka = 1;
    AddToGroupSet(a.Groups, 1);
    // One in ten deleted, none of them in a duplicate pair.
    const bool inPair = i >= areas - 300;
    a.Deleted = (i % 10 == 5 && !inPair) || (i % 10 == 6 && i < 300) ? 1 : 0;
    if (AppendAreaRecord(a) == NILRecordNr) return 1;
  }
  for (int l = 0; l < links; ++l) {
    UserRecord u;
    u.UserType = UserFtn;
    AddToGroupSet(u.Groups, 1);
    u.Ftn.Address = FtnAddress{2, 200, static_cast<uint16_t>(l + 1), 0, ""};
    const uint16_t nr = static_cast<uint16_t>(GetUserCount() + 1);
    if (!WriteUserRecord(nr, u)) return 1;
    for (int s = 0; s < subs; ++s) {
      const uint16_t area = static_cast<uint16_t>(1 + (l * 7 + s * 97) % areas);
      ConnectAreaToUser(area, nr);  // true when the link was there already
    }
  }
  const int subscrRecords = GetSubscrCount();
  CloseDatabases();
  CloseLogFile();

  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const std::string util = self.substr(0, self.rfind('/') + 1) + "crvutil";
  const bench::RunResult r = bench::Timed({util, "DATABASE"}, dir);
  if (r.seconds < 0) {
    std::fprintf(stderr, "crvutil DATABASE failed in %s\n", dir.c_str());
    return 1;
  }
  std::printf("DATABASE: %d areas, %d links x %d subscriptions (%d subscription records): %.2f s, "
              "largest resident size %.1f MB\n",
              areas, links, subs, subscrRecords, r.seconds, r.maxRssKb / 1024.0);
  std::filesystem::remove_all(dir);
  return 0;
}

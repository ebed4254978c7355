// Builds an installation of N areas, each subscribed by ten of 100 links, then reports the time to
// build the area index, area look-ups by name per second (found and not found), and subscriber
// walks per second, uncached and with the databases held in memory.
//
//   areaindex_bench [areas [directory]]     (5000 and a fresh temporary directory by default)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/records.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"

using namespace crv;

namespace {

// Fills the databases with users and areas, closes them, and then opens them twice as the gateway,
// first with CacheTdbFiles 0 and then with 1. Each opening is handed to Measure, which builds the
// area index, times three kinds of access and drops the index again. The accesses rely on the
// areas being named by number from 1 up and on record numbers that start at 1.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string AreaName(int i) { return "BENCH.AREA." + std::to_string(i); }

void Measure(const char* label, int areas) {
  auto t0 = std::chrono::steady_clock::now();
  ReadAreaBaseIndexTable();
  std::printf("%s: index of %d areas built in %.3f s\n", label, areas, Seconds(t0));

  const int lookups = 20000;
  t0 = std::chrono::steady_clock::now();
  int found = 0;
  // The multiplier scatters the look-ups over the names: with 5000 areas, i = 1 asks for area 2920
  // and i = 2 for area 839, and each area is asked for four times in 20000 look-ups.
  for (int i = 0; i < lookups; ++i)
    if (GetAreaRecNrByFtnName(AreaName(1 + (i * 7919) % areas)) != NILRecordNr) ++found;
  double s = Seconds(t0);
  std::printf("%s: %d look-ups found %d, %.0f per second\n", label, lookups, found, lookups / s);

  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < lookups; ++i) GetAreaRecNrByFtnName("NO.SUCH." + std::to_string(i));
  s = Seconds(t0);
  std::printf("%s: %d misses, %.0f per second\n", label, lookups, lookups / s);

  const int walks = 20000;
  t0 = std::chrono::steady_clock::now();
  long subscribers = 0;
  for (int i = 0; i < walks; ++i) {
    // The chain of subscribers starts at FirstSubscr, so reading the area record is part of the
    // time of each walk.
    AreaRecord a;
    ReadAreaRecord(static_cast<uint16_t>(1 + i % areas), a);
    SubscrIterator it;
    for (bool ok = FindFirstSubscrUser(a.FirstSubscr, it); ok; ok = FindNextSubscrUser(it)) ++subscribers;
  }
  s = Seconds(t0);
  std::printf("%s: %d subscriber walks (%ld entries), %.0f per second\n", label, walks, subscribers,
              walks / s);
  JunkAreaBaseIndexTable();
}

}  // namespace

int main(int argc, char** argv) {
  int areas = argc > 1 ? std::atoi(argv[1]) : 5000;
  // Area numbers are passed as uint16_t, so the count must stay below 65536. Text that atoi turns
  // into 0 also falls back to 5000.
  if (areas < 1 || areas > 60000) areas = 5000;
  std::string dir;
  if (argc > 2) {
    dir = argv[2];
    if (dir.back() != '/') dir += '/';
  } else {
    char templ[] = "/tmp/crv-areaindex-bench-XXXXXX";
    if (mkdtemp(templ) == nullptr) return 1;
    dir = std::string(templ) + "/";
  }
  SetSystemConfigDefaults();
  SysCfg.SystemPath = dir;
  SysCfg.LogFilePath = dir + "bench.log";
  SetDatabaseProgram(DbProgram::Editor);
  if (!OpenOrCreateDatabases()) return 1;

  auto t0 = std::chrono::steady_clock::now();
  for (int u = 1; u <= 100; ++u) {
    UserRecord user;
    user.UserType = UserFtn;
    user.Ftn.Address = FtnAddress{2, 200, static_cast<uint16_t>(u), 0, ""};
    WriteUserRecord(static_cast<uint16_t>(u), user);
  }
  for (int i = 1; i <= areas; ++i) {
    AreaRecord a;
    a.AreaName_F = AreaName(i);
    a.AreaName_U = "bench.area." + std::to_string(i);
    AddToGroupSet(a.Groups, 1);
    uint16_t nr = AppendAreaRecord(a);
    // Area 7 gets users 8, 18 and so on up to 98; steps of 10 modulo 100 give ten different users
    // for every area.
    for (int k = 0; k < 10; ++k) ConnectAreaToUser(nr, static_cast<uint16_t>(1 + (i + k * 10) % 100));
  }
  std::printf("built %d areas and %d subscriptions in %.2f s\n", areas, areas * 10, Seconds(t0));
  CloseDatabases();

  SetDatabaseProgram(DbProgram::Gateway);
  // Changed only while the databases are closed, here and before the cached run.
  SysCfg.CacheTdbFiles = 0;
  if (!OpenDatabases()) return 1;
  Measure("uncached", areas);
  CloseDatabases();
  SysCfg.CacheTdbFiles = 1;
  if (!OpenDatabases()) return 1;
  Measure("cached", areas);
  CloseDatabases();
  // A directory given on the command line is kept with its databases.
  if (argc <= 2) std::filesystem::remove_all(dir);
  return 0;
}

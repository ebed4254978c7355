// Makes the golden files of the toss: a fresh installation with a JAM, a Squish and a *.MSG echo
// area and a downlink, a 2,000-message packet from the benchmark's generator in the inbound, the
// real TOSS run on it with the clock fixed; then the bases, the outgoing packet, the duplicate
// base, the log and the statistics file are copied into OutDir. The toss test compares a new run
// with the copies kept in tests/golden/toss/; run this from a checkout of the code the goldens
// should come from to make them again.
//
//   mktossgolden OUTDIR [charsets.tdb]
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/echopacket.h"
#include "bench/roadtree.h"
#include "delivery/gateway.h"
#include "foundation/dupebase.h"
#include "foundation/log.h"
#include "foundation/tdb.h"
#include "platform/clock.h"
#include "platform/memory.h"

using namespace crv;
namespace fs = std::filesystem;

namespace {

constexpr long kMessages = 2000;
// The installation's folder, as its name is written in the copies (of the same length, so that
// records holding it keep their layout).
constexpr const char* kDirTemplate = "/tmp/crv-golden-XXXXXX/";
constexpr int64_t kFixedClock = 1798286400;  // 2026-12-26 12:00:00 local

// The gateway as crvlink starts it, with the clock fixed, tossing in Dir. The free memory it logs
// is fixed too (above what the log line can show), so a busy machine makes the same log.
int RunToss(const std::string& dir) {
  platform::SetLocalSecondsOverride(kFixedClock);
  platform::SetFreeMemoryOverride(int64_t{1} << 40);
  StartGatewayUnits();
  if (::chdir(dir.c_str()) != 0) return 127;
  return RunGateway({"TOSS", "-NOFULLSCREEN"}, "crvlink");
}

bool CopyFile(const fs::path& from, const fs::path& to, const std::string& sys) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  std::string data = bench::ReadWholeFile(from.string());
  for (size_t at = data.find(sys); at != std::string::npos; at = data.find(sys, at + sys.size()))
    data.replace(at, sys.size(), kDirTemplate);
  return bench::WriteWholeFile(to.string(), data);
}

bool CopyTree(const fs::path& from, const fs::path& to, const std::string& sys) {
  std::error_code ec;
  if (!fs::exists(from, ec)) return true;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(from, ec))
    if (e.is_regular_file() && !CopyFile(e.path(), to / fs::relative(e.path(), from, ec), sys)) return false;
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--toss") return RunToss(argv[2]);
  if (argc < 2) {
    std::fprintf(stderr, "usage: mktossgolden OUTDIR [charsets.tdb]\n");
    return 1;
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string charsets =
      argc > 2 ? argv[2] : self.substr(0, self.rfind('/') + 1) + "../../data/charsets.tdb";
  char templ[] = "/tmp/crv-golden-XXXXXX";
  static_assert(sizeof templ == sizeof "/tmp/crv-golden-XXXXXX/" - 1);
  if (!mkdtemp(templ)) return 1;
  const std::string dir = std::string(templ) + "/";

  SysUtil_Init();
  Tdb_Init();
  Log_Init();
  Databases_Init();
  const std::vector<bench::RoadArea> areas = {
      {"GOLD.JAM", BaseJam}, {"GOLD.SQUISH", BaseSquish}, {"GOLD.MSG", BaseMsg}};
  if (!bench::MakeRoadInstallation(dir, charsets, areas, 1)) {
    std::fprintf(stderr, "cannot make the installation in %s\n", dir.c_str());
    return 1;
  }
  std::vector<std::string> names;
  for (const bench::RoadArea& a : areas) names.push_back(a.name);
  if (!bench::WriteWholeFile(dir + "inbound/00000001.pkt", bench::MakeEchoBenchPacket(kMessages, 1, "", names)))
    return 1;

  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    std::FILE* null = std::freopen("/dev/null", "w", stdout);
    (void)null;
    execl(self.c_str(), self.c_str(), "--toss", dir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the toss failed (see %scrvlink.log)\n", dir.c_str());
    return 2;
  }
  const fs::path out = argv[1];
  std::error_code ec;
  fs::create_directories(out, ec);
  bool ok = true;
  for (const char* sub : {"bases", "outbound", "bad", "dupes", "netmail"})
    ok = ok && CopyTree(fs::path(dir) / sub, out / sub, dir);
  for (const char* file : {kDupeBaseFileName, "crvlink.log", "crvlink.stx"})
    if (fs::exists(dir + file)) ok = ok && CopyFile(dir + file, out / file, dir);
  if (!ok) {
    std::fprintf(stderr, "cannot copy the results to %s\n", argv[1]);
    return 1;
  }
  fs::remove_all(dir, ec);
  return 0;
}

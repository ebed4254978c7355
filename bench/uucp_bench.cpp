// Echomail to Usenet, against ifgate's iftoss on the same packet: one generated packet of N
// echomails from link A for one area, tossed by the real `crvlink TOSS -NOFULLSCREEN` into a
// fresh installation where the area (no message base) has one UUCP link, so every message is
// translated and written into the link's rnews batches (no compression), and by
// `iftoss -N` (private configuration, -I), which converts the packet into an rnews batch in
// /tmp/ifmail (a folder of the round's own mounted there in a mount namespace of its own, as
// other programs on the machine may use /tmp/ifmail too). The tools alternate which goes first. Printed: each round's rates, then the
// median of the ratios of the rounds.
//
//   uucp_bench [count [rounds [charsets.tdb]]]   (100000 messages and 3 rounds by default)
//   uucp_bench --tree DIR count
//   only makes our installation in the new folder DIR with the packet in its inbound
#include <sys/stat.h>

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
#include "foundation/flexconfig.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/systemconfig.h"
#include "foundation/tdb.h"
#include "foundation/users.h"

using namespace crv;
namespace fs = std::filesystem;

namespace {

const char* const kArea = "BENCH.ECHO";
const char* const kIfmailOut = "/tmp/ifmail";  // where iftoss -N always writes

// Our installation in Dir: the road installation without areas, then the area without a base
// subscribed by link A and the UUCP link "newshub".
bool MakeOurs(const std::string& dir, const std::string& charsets) {
  if (::mkdir(dir.c_str(), 0755) != 0 || !bench::MakeRoadInstallation(dir, charsets, {}, 0)) return false;
  SysCfg.SpoolDirectory = dir + "spool/";
  SysCfg.SystemUucpName = "gatesystem";
  SysCfg.SystemDomains[0] = "gate.example";
  if (::mkdir(SysCfg.SpoolDirectory.c_str(), 0755) != 0 || !SaveSystemConfig()) return false;
  SetDatabaseProgram(DbProgram::Editor);
  if (!OpenOrCreateDatabases() || !OpenFlexFile()) return false;
  UserRecord u;
  u.UserType = UserUucp;
  u.SystemName = "newshub";
  AddToGroupSet(u.Groups, 1);
  u.Uucp.NewsGrade = 'N';
  u.Uucp.MailGrade = 'A';
  const uint16_t uucp = static_cast<uint16_t>(GetUserCount() + 1);
  bool ok = WriteUserRecord(uucp, u);
  AreaRecord a;
  a.AreaType = AreaEcho;
  a.AreaName_F = kArea;
  a.AreaName_U = "fido.bench.echo";
  a.OriginAka = 1;
  SetSingleAkaSet(a.SeenByAkas, 1);
  AddToGroupSet(a.Groups, 1);
  a.MsgBaseType = BasePassThrough;
  a.DupeWeeks = 2;
  const uint16_t area = AppendAreaRecord(a);
  if (area == NILRecordNr) ok = false;
  else {
    ConnectAreaToUser(area, 1);  // link A
    ConnectAreaToUser(area, uucp);
  }
  CloseFlexFile();
  CloseDatabases();
  return ok;
}

bool MakeIftoss(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0755) != 0) return false;
  const std::string config = "logfile " + dir + "iflog\ndebugfile " + dir + "ifdebug\nverbose 0\n"
                             "address 2:100/1\nmyfqdn gate.example\nareas " + dir + "Areas\n"
                             "database " + dir + "ifdbm\nsequencer " + dir + "seq\n"
                             "maptabdir /usr/lib/ifmail/maptabs\ndefaultftnchar cp437\ndefaultrfcchar iso-8859-1\n"
                             "domtrans .fidonet .ftn\ngatebaugroup fido.\nrnews /bin/true\n"
                             "sendmail /bin/true\noutbound " + dir + "outb\ninbound " + dir + "inb\n"
                             "public " + dir + "pub\nnodelist " + dir + "nodelist\n";
  return ::mkdir((dir + "out").c_str(), 0755) == 0 && bench::WriteWholeFile(dir + "config", config) &&
         bench::WriteWholeFile(dir + "Areas", std::string(kArea) + " fido.bench.echo local\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const long count = argc > 1 ? std::atol(argv[1]) : 100000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string crvlink = self.substr(0, self.rfind('/') + 1) + "crvlink";
  const std::string charsetsBeside = self.substr(0, self.rfind('/') + 1) + "../../data/charsets.tdb";
  const std::string charsets = argc > 3 ? argv[3] : charsetsBeside;
  if (argc == 4 && std::string(argv[1]) == "--tree") {
    SysUtil_Init();
    Tdb_Init();
    Log_Init();
    Databases_Init();
    const std::string dir = std::string(argv[2]) + "/";
    return MakeOurs(dir, charsetsBeside) &&
                   bench::WriteWholeFile(dir + "inbound/00000001.pkt",
                                         bench::MakeEchoBenchPacket(std::atol(argv[3]), 1, "", {kArea}))
               ? 0
               : 1;
  }
  if (count <= 0 || rounds <= 0) return 1;
  char templ[] = "/tmp/crv-uucp-bench-XXXXXX";
  if (!mkdtemp(templ)) return 1;
  const std::string root = std::string(templ) + "/";
  SysUtil_Init();
  Tdb_Init();
  Log_Init();
  Databases_Init();
  std::error_code made;
  fs::create_directories(kIfmailOut, made);  // the mount point
  const std::string packet = root + "packet.pkt";
  if (!bench::WriteWholeFile(packet, bench::MakeEchoBenchPacket(count, 1, "", {kArea}))) return 1;
  std::printf("uucp      %ld echomails into one UUCP link's rnews batches, %d rounds; messages/s\n", count, rounds);
  std::vector<double> ratios;
  // Every way out removes the trees (a round's are hundreds of megabytes).
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{root};
  for (int round = 0; round < rounds; ++round) {
    const std::string ours = root + "ours" + std::to_string(round) + "/";
    const std::string theirs = root + "iftoss" + std::to_string(round) + "/";
    if (!MakeOurs(ours, charsets) || !MakeIftoss(theirs)) return 1;
    std::error_code ec;
    if (!fs::copy_file(packet, ours + "inbound/00000001.pkt", ec)) return 1;
    double rate[2] = {-1, -1};
    for (int k = 0; k < 2; ++k) {
      const bool oursNow = (k == 0) == (round % 2 == 0);
      const bench::RunResult r =
          oursNow ? bench::Timed({crvlink, "TOSS", "-NOFULLSCREEN"}, ours)
                  : bench::Timed({"unshare", "--mount", "--", "sh", "-c",
                                  std::string("mkdir -p ") + kIfmailOut + " && mount --bind \"$0\" " + kIfmailOut +
                                      " && exec /usr/lib/ifmail/iftoss -N -I \"$1\"",
                                  theirs + "out", theirs + "config"},
                                 theirs, packet);
      if (r.seconds <= 0) {
        std::fprintf(stderr, "%s failed in round %d\n", oursNow ? "crvlink" : "iftoss", round);
        return 1;
      }
      rate[oursNow ? 0 : 1] = static_cast<double>(count) / r.seconds;
    }
    const long long ourBytes = bench::BytesBelow(ours + "spool/", ".DAT");
    const long long theirBytes = bench::BytesBelow(theirs + "out");
    if (ourBytes == 0 || theirBytes == 0) {
      std::fprintf(stderr, "no batches written in round %d (ours %lld, iftoss %lld bytes)\n", round, ourBytes,
                   theirBytes);
      return 1;
    }
    ratios.push_back(rate[0] / rate[1]);
    std::printf("round %d   crvlink %.0f, iftoss %.0f: %.2fx (batches %lld and %lld bytes)\n", round, rate[0], rate[1],
                ratios.back(), ourBytes, theirBytes);
    fs::remove_all(ours, ec);
    fs::remove_all(theirs, ec);
  }
  std::printf("median    %.2fx iftoss's rate\n", bench::Median(ratios));
  return 0;
}

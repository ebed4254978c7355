// The UUCP news road against ifgate's ifnews on the same input: one generated rnews batch of N
// articles for one newsgroup, read by the real `crvlink UUCP -NOFULLSCREEN` from a UUCP link's
// spool directory (a plain-layout job) into echomail for one FTN link (a pass-through area, so
// nothing is stored but the link's packet), and turned into packets for the same link by
// `ifnews -r` with a private configuration. The tools alternate which goes first; printed: each
// round's rates, the median of the paired ratios and our largest resident size.
//
//   readers_road_bench [count [rounds [charsets.tdb]]]   (100000 articles and 3 rounds by default)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/benchrun.h"
#include "bench/roadtree.h"
#include "foundation/databases.h"
#include "foundation/flexconfig.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/systemconfig.h"
#include "foundation/tdb.h"
#include "foundation/users.h"

using namespace crv;
using bench::Median;
using bench::RunResult;
using bench::Timed;
namespace fs = std::filesystem;

namespace {

const char* const kIfnews = "/usr/lib/ifmail/ifnews";

std::string Article(long n) {
  const std::string id = std::to_string(n);
  return "Path: inews.bench.invalid!not-for-mail\nFrom: Poster " + id +
         " <poster@inews.bench.invalid>\nNewsgroups: fido.bench\nSubject: Bench article " + id +
         "\nMessage-ID: <bench" + id + "@inews.bench.invalid>\nDate: Sat, 26 Dec 2026 12:00:00 +0000\n"
         "Content-Type: text/plain; charset=ISO-8859-1\n\nFirst line of bench article " + id +
         ".\nA second line, a little longer, as articles have more than one.\n\n-- \nThe poster\n";
}

std::string Batch(long count) {
  std::string b;
  for (long n = 0; n < count; ++n) {
    const std::string a = Article(n);
    b += "#! rnews " + std::to_string(a.size()) + "\n" + a;
  }
  return b;
}

// Our installation: the road tree with one pass-through area for link A and the UUCP link INEWS,
// its job in the spool directory.
bool MakeOurs(const std::string& dir, const std::string& charsets, const std::string& batch) {
  if (::mkdir(dir.c_str(), 0755) != 0 ||
      !bench::MakeRoadInstallation(dir, charsets, {{"FIDO.BENCH", BasePassThrough}}, 0, false))
    return false;
  const std::string spool = dir + "spool/", job = spool + "INEWS/";
  SysCfg.SpoolDirectory = spool;
  if (!SaveSystemConfig() || ::mkdir(spool.c_str(), 0755) != 0 || ::mkdir(job.c_str(), 0755) != 0) {
    return false;
  }
  SetDatabaseProgram(DbProgram::Editor);
  if (!OpenOrCreateDatabases() || !OpenFlexFile()) return false;
  UserRecord u;
  u.UserType = UserUucp;
  u.SystemName = "INEWS";
  AddToGroupSet(u.Groups, 1);
  const uint16_t n = static_cast<uint16_t>(GetUserCount() + 1);
  const bool ok = WriteUserRecord(n, u);
  if (ok) ConnectAreaToUser(1, n);
  CloseFlexFile();
  CloseDatabases();
  std::error_code ec;
  return ok && bench::WriteWholeFile(job + "inew0001.X", "U news INEWS\nF D.INEWSN0001\nI D.INEWSN0001\nC rnews\n") &&
         fs::copy_file(batch, job + "n00010.D", ec);
}

// ifnews's tree: its configuration, areas file and outbound, owned by the user it runs as.
bool MakeIfnews(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0755) != 0 || ::mkdir((dir + "outb").c_str(), 0755) != 0 ||
      ::mkdir((dir + "inb").c_str(), 0755) != 0)
    return false;
  const std::string config = "logfile " + dir + "iflog\ndebugfile " + dir + "ifdebug\nverbose 0\naddress 2:100/1\n"
                             "myfqdn crvgate.bench.invalid\nmagicname UUCP\ninbound " + dir + "inb\noutbound " + dir +
                             "outb\ndatabase " + dir + "ifdbm\nsequencer " + dir + "seq\nareas " + dir +
                             "Areas\nmaptabdir /usr/lib/ifmail/maptabs\ndefaultftnchar cp437\n"
                             "defaultrfcchar iso-8859-1\nmaxpsize 300000\nmaxmsize 123000\nmsgidbm " + dir +
                             "ifmsgids\nnewslog " + dir + "newslog\n";
  if (!bench::WriteWholeFile(dir + "config", config) || !bench::WriteWholeFile(dir + "Areas", "FIDO.BENCH fido.bench -\n"))
    return false;
  struct stat st {};
  if (::stat(kIfnews, &st) != 0) return false;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (::chown(it->path().c_str(), st.st_uid, st.st_gid) != 0) return false;
  return !ec && ::chown(dir.c_str(), st.st_uid, st.st_gid) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const long count = argc > 1 ? std::atol(argv[1]) : 100000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string crvlink = self.substr(0, self.rfind('/') + 1) + "crvlink";
  const std::string charsets = argc > 3 ? argv[3] : self.substr(0, self.rfind('/') + 1) + "../../data/charsets.tdb";
  if (count <= 0 || rounds <= 0) return 1;
  char templ[] = "/tmp/crv-readers-bench-XXXXXX";
  if (!mkdtemp(templ) || ::chmod(templ, 0755) != 0) return 1;
  const std::string root = std::string(templ) + "/";
  SysUtil_Init();
  Tdb_Init();
  Log_Init();
  Databases_Init();
  const std::string batch = root + "batch";
  long long batchSize = 0;
  {
    const std::string bytes = Batch(count);
    batchSize = static_cast<long long>(bytes.size());
    if (!bench::WriteWholeFile(batch, bytes)) return 1;
  }
  std::printf("readers   %ld articles in one rnews batch (%lld bytes), %d rounds; articles/s\n", count, batchSize,
              rounds);
  std::printf("readers   round  crvlink UUCP  ifnews  ratio\n");
  std::vector<double> ratios;
  long maxRss = 0, ifRss = 0;
  for (int round = 0; round < rounds; ++round) {
    const std::string ours = root + std::to_string(round) + "-ours/", theirs = root + std::to_string(round) + "-ifnews/";
    if (!MakeOurs(ours, charsets, batch) || !MakeIfnews(theirs)) {
      std::fprintf(stderr, "cannot make the trees in %s\n", root.c_str());
      return 1;
    }
    RunResult o, t;
    auto runOurs = [&] { o = Timed({crvlink, "UUCP", "-NOFULLSCREEN"}, ours, ""); };
    auto runTheirs = [&] { t = Timed({kIfnews, "-I", theirs + "config", "-r", "f1.n200.z2.fidonet"}, theirs, batch); };
    if (round % 2 == 0) {
      runOurs();
      runTheirs();
    } else {
      runTheirs();
      runOurs();
    }
    const bool jobGone = !fs::exists(ours + "spool/INEWS/n00010.D");
    if (o.seconds <= 0 || t.seconds <= 0 || !jobGone || bench::BytesBelow(ours + "outbound/") < count * 100 ||
        bench::BytesBelow(theirs + "outb/") < count * 100) {
      std::fprintf(stderr, "a run failed (see %s)\n", root.c_str());
      return 2;
    }
    const double a = count / o.seconds, b = count / t.seconds;
    std::printf("readers   %5d  %12.0f  %6.0f  %5.2f\n", round + 1, a, b, a / b);
    ratios.push_back(a / b);
    maxRss = std::max(maxRss, o.maxRssKb);
    ifRss = std::max(ifRss, t.maxRssKb);
    std::error_code ec;
    fs::remove_all(ours, ec);
    fs::remove_all(theirs, ec);
  }
  std::printf("readers   median ratio crvlink/ifnews: %.2f\n", Median(ratios));
  std::printf("readers   largest resident size: crvlink %.1f MB, ifnews %.1f MB\n", maxRss / 1024.0, ifRss / 1024.0);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}

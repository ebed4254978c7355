// The whole FTN road as the gateway runs it: one generated packet of N echomails from link A in
// the inbound of a fresh installation (a JAM echo area, links A and B subscribed), tossed by the
// real `crvlink TOSS -NOFULLSCREEN`, which writes the JAM base and B's packet. In the same run
// crashmail tosses the same packet into a JAM area with the same export; both figures in
// messages per second and their ratio.
//
//   toss_road_bench [count [charsets.tdb]]
//   (100000 messages by default; crvlink is taken from this program's folder)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/databases.h"
#include "foundation/filetools.h"
#include "foundation/flexconfig.h"
#include "bench/echopacket.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/records.h"
#include "foundation/systemconfig.h"
#include "foundation/tdb.h"
#include "foundation/users.h"

using namespace crv;

namespace {


bool WriteFile(const std::string& name, const std::string& data) {
  std::ofstream out(name, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

// Runs Argv in Dir with its output thrown away; seconds taken, negative on failure.
double Timed(const std::vector<std::string>& argv, const std::string& dir) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::FILE* null = std::freopen("/dev/null", "w", stdout);
    (void)null;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

uint16_t AddLink(uint16_t node) {
  UserRecord u;
  u.UserType = UserFtn;
  AddToGroupSet(u.Groups, 1);
  u.Ftn.Address = FtnAddress{2, 200, node, 0, ""};
  u.Ftn.SysOp = "Link Sysop";
  u.Ftn.Compression = 9;  // packets as they are
  u.Ftn.ArcmailIndex = 255;
  const uint16_t n = static_cast<uint16_t>(GetUserCount() + 1);
  return WriteUserRecord(n, u) ? n : NILRecordNr;
}

bool MakeInstallation(const std::string& dir, const std::string& charsets) {
  for (const char* sub : {"inbound", "outbound", "netmail", "bases", "bad", "dupes"})
    if (::mkdir((dir + sub).c_str(), 0755) != 0) return false;
  SetSystemConfigDefaults();
  SysCfg.SystemPath = dir;
  SysCfg.LogFilePath = dir + "crvlink.log";
  ConfigFileName = dir + kSystemConfigFileName;
  SysCfg.Aka[0] = FtnAddress{2, 100, 1, 0, ""};
  SysCfg.Inbound1 = dir + "inbound/";
  SysCfg.Inbound1Security = 0;
  SysCfg.OutboundDir = dir + "outbound/";
  SysCfg.NetmailType = BaseMsg;
  SysCfg.NetmailPath = dir + "netmail/";
  SysCfg.BadmailType = BaseJam;
  SysCfg.BadmailPath = dir + "bad/bad";
  SysCfg.DupemailType = BaseJam;
  SysCfg.DupemailPath = dir + "dupes/dupes";
  SysCfg.SwapFilePath = dir + "crvlink.swp";
  SysCfg.DupeChecking = 1;
  SysCfg.MinimumDiskFree = 0;
  SysCfg.LogSwitches.fill(0);
  if (!SaveSystemConfig()) return false;
  SetDatabaseProgram(DbProgram::Editor);
  if (!OpenOrCreateDatabases() || !OpenFlexFile()) return false;
  AreaRecord a;
  a.AreaType = AreaEcho;
  a.AreaName_F = "BENCH.ECHO";
  a.AreaName_U = "bench.echo";
  a.OriginAka = 1;
  SetSingleAkaSet(a.SeenByAkas, 1);
  AddToGroupSet(a.Groups, 1);
  a.MsgBaseType = BaseJam;
  a.MsgBasePath = dir + "bases/benchecho";
  a.DupeWeeks = 2;
  const uint16_t area = AppendAreaRecord(a);
  const uint16_t linkA = AddLink(1), linkB = AddLink(2);
  if (area == NILRecordNr || linkA == NILRecordNr || linkB == NILRecordNr) return false;
  ConnectAreaToUser(area, linkA);
  ConnectAreaToUser(area, linkB);
  CloseFlexFile();
  CloseDatabases();
  std::ifstream in(charsets, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return !data.empty() && WriteFile(dir + "charsets.tdb", data);
}

std::string CrashmailPrefs(const std::string& d) {
  return "SYSOP \"Bench\"\nLOGFILE \"" + d + "cm.log\"\nLOGLEVEL 1\n"
         "DUPEFILE \"" + d + "dupes\" 200000\nDUPEMODE BAD\n"
         "INBOUND \"" + d + "in\"\nOUTBOUND \"" + d + "out\"\nTEMPDIR \"" + d + "tmp\"\n"
         "CREATEPKTDIR \"" + d + "tmp\"\nPACKETDIR \"" + d + "out\"\nSTATSFILE \"" + d + "stats\"\n"
         "AKA 2:100/1.0\nDOMAIN \"FidoNet\"\nNODE 2:200/1.0 \"\" \"\"\nNODE 2:200/2.0 \"\" \"\"\n"
         "NETMAIL \"NETMAIL\" 2:100/1.0 MSG \"" + d + "msg\"\n"
         "AREA \"BAD\" 2:100/1.0 MSG \"" + d + "bad\"\n"
         "AREA \"BENCH.ECHO\" 2:100/1.0 JAM \"" + d + "jam/benchecho\"\nEXPORT 2:200/1.0 2:200/2.0\n";
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 100000;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string crvlink = self.substr(0, self.rfind('/') + 1) + "crvlink";
  // The build folder lies in the source tree: build-x/bin/ -> data/charsets.tdb.
  const std::string charsets =
      argc > 2 ? argv[2] : self.substr(0, self.rfind('/') + 1) + "../../data/charsets.tdb";
  char templ[] = "/tmp/crv-road-bench-XXXXXX";
  if (!mkdtemp(templ)) return 1;
  const std::string root = std::string(templ) + "/";
  const std::string dir = root + "gate/", cm = root + "cm/";
  if (::mkdir(dir.c_str(), 0755) != 0 || ::mkdir(cm.c_str(), 0755) != 0) return 1;
  for (const char* sub : {"in", "out", "msg", "bad", "jam", "tmp"})
    if (::mkdir((cm + sub).c_str(), 0755) != 0) return 1;

  SysUtil_Init();
  Tdb_Init();
  Log_Init();
  Databases_Init();
  if (!MakeInstallation(dir, charsets)) {
    std::fprintf(stderr, "cannot make the installation in %s\n", dir.c_str());
    return 1;
  }
  const std::string packet = bench::MakeEchoBenchPacket(count, 1, "");
  if (!WriteFile(dir + "inbound/00000001.pkt", packet) || !WriteFile(cm + "in/00000001.pkt", packet) ||
      !WriteFile(cm + "cm.prefs", CrashmailPrefs(cm)))
    return 1;

  const double ours = Timed({crvlink, "TOSS", "-NOFULLSCREEN"}, dir);
  const double theirs = Timed({"crashmail", "SETTINGS", cm + "cm.prefs", "TOSS"}, cm);
  int rc = 0;
  struct stat st {};
  if (ours < 0 || ::stat((dir + "inbound/00000001.pkt").c_str(), &st) == 0) {
    std::fprintf(stderr, "crvlink TOSS failed (see %scrvlink.log)\n", dir.c_str());
    rc = 2;
  } else if (::stat((dir + "bases/benchecho.jdx").c_str(), &st) != 0 || st.st_size != count * 8) {
    std::fprintf(stderr, "the JAM base does not hold %ld messages\n", count);
    rc = 2;
  }
  if (theirs < 0 || ::stat((cm + "jam/benchecho.jdx").c_str(), &st) != 0 || st.st_size != count * 8) {
    std::fprintf(stderr, "crashmail TOSS failed (see %scm.log)\n", cm.c_str());
    rc = 2;
  }
  std::printf("road      crvlink TOSS    %ld messages (%zu bytes) in %.2f s: %.0f messages/s\n", count,
              packet.size(), ours, count / ours);
  std::printf("road      crashmail TOSS  %ld messages in %.2f s: %.0f messages/s\n", count, theirs,
              count / theirs);
  std::printf("road      ratio crvlink/crashmail %.2f\n", theirs / ours);
  if (rc == 0) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  return rc;
}

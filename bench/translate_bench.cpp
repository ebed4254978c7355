// The FTN -> RFC conversion: a packet of N echomails and one of N netmails to the gateway (each
// with a "To:" line) are tossed, every message translated (Echomail -> News, Netmail -> Mail) and
// written to a file, the news as an rnews batch and the mail in rmail form (an envelope line, the
// message). iftoss (ifgate) converts the same packets in the same run with -N; both rates and
// their ratio are printed.
//
//   translate_bench [count [charsets.tdb]]     (100000 and the source tree's data/charsets.tdb)
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/benchinstall.h"
#include "bench/echopacket.h"
#include "bench/roadtree.h"
#include "delivery/deliver.h"
#include "delivery/ftnentries.h"
#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/dupebase.h"
#include "foundation/language.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/records.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "ftn/tosser.h"
#include "internet/charsets.h"
#include "internet/translate.h"

extern char** environ;

using namespace crv;

namespace {

long g_converted = 0;
std::FILE* g_out = nullptr;

// The translated message as the job writers put it: header lines, an empty line, the body.
std::string MessageText() {
  std::string text;
  auto add = [&text](LineList* list) {
    MFE(list, [&text](std::string& line) {
      text += line;
      if (!text.empty() && text.back() == '\r') text.back() = '\n';
      return false;
    });
  };
  add(Msg.HeaderTop_U);
  text += '\n';
  for (int p = 1; p <= MAX_BODY_PARTS; ++p) add(Msg.Body[p]);
  return text;
}

void Served() {
  ++g_converted;
  FreeDestinations(true);
}

void NewsArticle() {
  TranslateEchomailToNews();
  const std::string text = MessageText();
  std::fprintf(g_out, "#! rnews %zu\n", text.size());
  std::fwrite(text.data(), 1, text.size(), g_out);
  Served();
}

uint8_t MailMessage() {
  DestRecord* d = new DestRecord;
  d->Kind = destRFC;
  d->RfcAddress = "reader@example.com";
  d->RecipientKind = 1;
  d->Next = Msg.FirstDest;
  Msg.FirstDest = d;
  TranslateNetmailToMail();
  const std::string text = MessageText();
  std::fprintf(g_out, "From %s %s\n", "gateway", "Sat Dec 26 00:00:00 2026");
  std::fwrite(text.data(), 1, text.size(), g_out);
  Served();
  return 0;
}

// N netmails from 2:200/300 to UUCP at 2:100/1, each naming its Internet recipient.
std::string MakeNetmailBenchPacket(long count) {
  std::string p = bench::MakeEchoBenchPacket(0, 300, "");
  p.resize(58);
  std::string body = "To: reader@example.com\r\r";
  for (int i = 0; i < 20; ++i)
    body += "Body line " + std::to_string(i) + " of a message that says nothing in particular.\r";
  for (long n = 0; n < count; ++n) {
    for (uint16_t v : {2, 300, 1, 200, 100, 0, 0}) bench::Put16(p, v);
    p += std::string("26 Dec 26  00:00:00") + '\0' + "UUCP" + '\0' + "Benchmark Poster" + '\0';
    p += "Subject number " + std::to_string(n) + '\0';
    char serial[24];
    std::snprintf(serial, sizeof serial, "%08lx", n);
    p += "\x01INTL 2:100/1 2:200/300\r\x01MSGID: 2:200/300 " + std::string(serial) + "\r" + body + "--- bench\r";
    p += '\0';
  }
  bench::Put16(p, 0);
  return p;
}

// iftoss -N -I Config < Packet; seconds taken, negative on failure.
double RunIftoss(const std::string& config, const std::string& packet) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, packet.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::string prog = "/usr/lib/ifmail/iftoss";
  std::vector<char*> argv = {prog.data(), const_cast<char*>("-N"), const_cast<char*>("-I"),
                             const_cast<char*>(config.c_str()), nullptr};
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  long count = argc > 1 ? std::atol(argv[1]) : 100000;
  char templ[] = "/tmp/crv-translate-bench-XXXXXX";
  if (!mkdtemp(templ)) return 1;
  const std::string dir = std::string(templ) + "/";

  bench::SetBenchConfig(dir);
  SysCfg.GatewayAka = 1;
  SysCfg.GatewayUser = "UUCP";
  SysCfg.SystemDomains[0] = "gate.example";
  if (!bench::MakeBenchInstallation()) return 1;
  std::error_code ec;
  // The build folder lies in the source tree: build-x/bin/ -> data/charsets.tdb.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string charsets = argc > 2 ? argv[2] : self.substr(0, self.rfind('/') + 1) + "../../data/charsets.tdb";
  std::filesystem::copy_file(charsets, dir + "charsets.tdb", ec);
  CharSets_Init();
  if (ec || !LoadCharsetsTdb()) return 1;
  ResolveDefaultCharsets();
  if (!Lang_Load(dir)) return 1;

  FillFtnEntries();
  DeliveryActions actions;
  actions.DeliverEchomail = NewsArticle;
  actions.DeliverNetmail = MailMessage;
  SetDeliveryActions(actions);

  const std::string echo = dir + "echo.pkt", net = dir + "net.pkt";
  const std::string echoPacket = bench::MakeEchoBenchPacket(count, 300, "");
  const std::string netPacket = MakeNetmailBenchPacket(count);
  // iftoss reads its own copies: the tosser deletes a packet it has tossed.
  if (!bench::WriteWholeFile(echo, echoPacket) || !bench::WriteWholeFile(net, netPacket) ||
      !bench::WriteWholeFile(dir + "echo.in", echoPacket) || !bench::WriteWholeFile(dir + "net.in", netPacket))
    return 1;

  g_out = std::fopen((dir + "out.batch").c_str(), "wb");
  if (!g_out) return 1;
  std::setvbuf(g_out, nullptr, _IOFBF, 1 << 20);
  auto start = std::chrono::steady_clock::now();
  TossPacket(echo, 0, NILRecordNr);
  TossPacket(net, 0, NILRecordNr);
  if (std::fclose(g_out) != 0) return 1;
  const auto ourBytes = std::filesystem::file_size(dir + "out.batch", ec);
  double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long converted = g_converted;

  // iftoss's configuration: our address and domain, the area as a newsgroup, files in the scratch directory.
  const std::string cfg = dir + "ifmail.cfg";
  for (const char* sub : {"spool", "seq"}) ::mkdir((dir + sub).c_str(), 0755);
  if (!bench::WriteWholeFile(dir + "Areas", "BENCH.ECHO bench.echo -\n") ||
      !bench::WriteWholeFile(cfg, "logfile " + dir + "iflog\ndebugfile " + dir + "ifdebug\nverbose 0\naddress 2:100/1\n"
                                  "myfqdn gate.example\nmagicname UUCP\ninbound " + dir + "spool\noutbound " + dir +
                                  "spool\nareas " + dir + "Areas\ndatabase " + dir + "ifdbm\nsequencer " + dir +
                                  "seq/seq\nmaptabdir /usr/lib/ifmail/maptabs\ndefaultftnchar cp437\n"
                                  "defaultrfcchar iso-8859-1\n"))
    return 1;
  // -N leaves iftoss's results in /tmp/ifmail; removed afterwards when this run made it.
  const bool hadIfmail = std::filesystem::exists("/tmp/ifmail");
  double theirs = 0;
  for (const char* in : {"echo.in", "net.in"}) {
    double t = RunIftoss(cfg, dir + in);
    if (t < 0) {
      std::printf("iftoss failed\n");
      return 1;
    }
    theirs += t;
  }
  // What iftoss left: one mail file a message and the news batches.
  long theirFiles = 0;
  uintmax_t theirBytes = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator("/tmp/ifmail", ec))
    if (e.is_regular_file(ec)) {
      ++theirFiles;
      theirBytes += e.file_size(ec);
    }
  const double oursRate = converted / ours, theirsRate = 2.0 * count / theirs;
  std::printf("translate %ld of %ld messages in %.2f s: %.0f messages/s (%ju bytes written)\n", converted, 2 * count,
              ours, oursRate, static_cast<uintmax_t>(ourBytes));
  std::printf("iftoss    %ld messages in %.2f s: %.0f messages/s (%ld files, %ju bytes written)\n", 2 * count, theirs,
              theirsRate, theirFiles, theirBytes);
  std::printf("ratio     %.1f\n", oursRate / theirsRate);
  std::fflush(stdout);

  DupeBase_Close();
  CloseDatabases();
  CloseLogFile();
  std::filesystem::remove_all(dir, ec);
  if (!hadIfmail) std::filesystem::remove_all("/tmp/ifmail", ec);
  return converted == 2 * count ? 0 : 2;
}

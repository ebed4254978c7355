// Tosses one generated packet of N echomails (MSGID, 20 body lines, tear, origin, SEEN-BY, PATH;
// each with its own subject, so the duplicate check adds every key) from a known link into one
// area of a fresh installation, with duplicate checking on, and reports messages per second. The
// delivery of each message is a counter: the figure is the tosser's own work (packet reading,
// kludges, area, subscription and duplicate checks, chain, DeliverNow) without a message base.
//
//   toss_bench [count]     (100000 by default)
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/benchinstall.h"
#include "bench/echopacket.h"
#include "delivery/deliver.h"
#include "delivery/ftnentries.h"
#include "foundation/areaindex.h"
#include "foundation/bytes.h"
#include "foundation/databases.h"
#include "foundation/dupebase.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/records.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "ftn/tosser.h"

using namespace crv;

namespace {

long g_delivered = 0;

void CountEchomail() {
  ++g_delivered;
  for (DestRecord* d = Msg.FirstDest; d;) {
    DestRecord* next = d->Next;
    if (d->Kind == destEchomail) RemoveDestRecord(d, true);
    d = next;
  }
}


}  // namespace

int main(int argc, char** argv) {
  long count = argc > 1 ? std::atol(argv[1]) : 100000;
  char templ[] = "/tmp/crv-toss-bench-XXXXXX";
  if (!mkdtemp(templ)) return 1;
  const std::string dir = std::string(templ) + "/";

  bench::SetBenchConfig(dir);
  if (!bench::MakeBenchInstallation()) return 1;

  FillFtnEntries();
  DeliveryActions actions;
  actions.DeliverEchomail = CountEchomail;
  SetDeliveryActions(actions);

  const std::string packet = bench::MakeEchoBenchPacket(count, 300, "\x01PID: Bench 1\r");
  const std::string name = dir + "00000001.pkt";
  {
    std::ofstream out(name, std::ios::binary);
    out.write(packet.data(), static_cast<std::streamsize>(packet.size()));
    if (!out) return 1;
  }

  auto start = std::chrono::steady_clock::now();
  TossPacket(name, 0, NILRecordNr);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("toss     %ld of %ld messages (%zu bytes) in %.2f s: %.0f messages/s\n", g_delivered, count,
              packet.size(), secs, g_delivered / secs);

  DupeBase_Close();
  CloseDatabases();
  CloseLogFile();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return g_delivered == count ? 0 : 2;
}

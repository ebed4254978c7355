// Imports the same echomail (5 kludges, 20 body lines, tear, origin, SEEN-BY, PATH) N times into a
// *.MSG directory, a JAM base and a Squish base, through the import of the current message, and
// reports messages per second.
//
//   msgbase_bench [count [directory]]     (100000 and a fresh temporary directory by default)
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "foundation/message.h"
#include "foundation/records.h"
#include "foundation/systemconfig.h"
#include "ftn/dotmsg.h"
#include "ftn/jam.h"
#include "ftn/jammail.h"
#include "ftn/squish.h"
#include "ftn/squishmail.h"

using namespace crv;

namespace {

// Sets up one echomail as the current message and imports that same message over and over into
// each of the three formats. The message lives in the shared Msg state, is filled once before the
// first run and is never rebuilt, so an import that changed it would affect all those after it.
// Run only times a callback; main does the set-up and the closing of each format around it,
// outside the measured time.
void MakeEchomail() {
  MsgsNew();
  Msg.Ready_F = ReadyF_Echomail;
  Msg.FromUser_F = "Benchmark Poster";
  Msg.ToUser_F = "All";
  Msg.Subj_F = "A subject of ordinary length";
  Msg.Date_F = "01 Jan 26  12:00:00";
  Msg.FromAddr_F = FtnAddress{2, 200, 1, 0, ""};
  Msg.Attr_F = 0x0100;
  MsgsAddLine(LineFtnHeader, "AREA:BENCH.ECHO");
  MsgsAddLine(LineFtnHeader, "\x01MSGID: 2:200/1 12345678");
  MsgsAddLine(LineFtnHeader, "\x01REPLY: 2:200/9 87654321");
  MsgsAddLine(LineFtnHeader, "\x01PID: Bench 1");
  // The literal is split because C is a hexadecimal digit: written in one piece, the escape would
  // take it in and yield the single character 0x1C.
  MsgsAddLine(LineFtnHeader, "\x01" "CHRS: LATIN-1 2");
  MsgsAddLine(LineFtnHeader, "\x01TZUTC: 0100");
  for (int i = 0; i < 20; ++i)
    MsgsAddLine(LineBody, "Body line " + std::to_string(i) + " of a message that says nothing in particular.");
  MsgsAddLine(LineFtnFooter, "--- tear");
  MsgsAddLine(LineFtnFooter, " * Origin: Benchmark (2:200/1)");
  MsgsAddLine(LineFtnFooter, "SEEN-BY: 200/1 2 3 4 5");
  MsgsAddLine(LineFtnFooter, "\x01PATH: 200/1");
}

void Run(const char* what, long count, const std::function<void()>& importOne) {
  auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < count; ++i) importOne();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-8s %ld messages in %.2f s: %.0f messages/s\n", what, count, secs, count / secs);
  // Shows each result as soon as it is there, even when the output goes to a pipe or file.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  long count = argc > 1 ? std::atol(argv[1]) : 100000;
  std::string dir;
  bool own = argc <= 2;
  if (own) {
    char templ[] = "/tmp/crv-msgbase-bench-XXXXXX";
    if (!mkdtemp(templ)) return 1;
    dir = templ;
  } else {
    dir = argv[2];
  }
  dir += "/";
  // The same value for all three, so that no format works under a different size setting.
  SysCfg.MessageSizeMsg = SysCfg.MessageSizeJam = SysCfg.MessageSizeSquish = 0;
  MakeEchomail();

  std::string msgDir = dir + "msg/";
  ::mkdir(msgDir.c_str(), 0755);
  ResetMsgNumberCache();
  Run("*.MSG", count, [&] { ImportToFidoMsgArea("BENCH.ECHO", msgDir, "", false); });

  Jam_Init();
  Run("JAM", count, [&] { JamImport("BENCH.ECHO", dir + "jam", "", false); });
  // Read before JamFinish, while the base is still in use; the Squish count below is taken in the
  // same order. The imports' own results are not checked, so these counts show what was stored.
  std::printf("         JAM base: %u messages\n", JamIndexEntries());
  JamFinish();

  Squish_Init();
  AreaRecord area;
  area.AreaName_F = "BENCH.ECHO";
  area.MsgBasePath = dir + "squish";
  area.MsgBaseType = BaseSquish;
  Run("Squish", count, [&] { SquishImport(area); });
  std::printf("         Squish base: %u messages\n", SquishHeader().NumMsg);
  SquishFinish();

  if (own) {
    // With an error code the removal does not throw, so a failed clean-up leaves the exit status
    // at 0.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  return 0;
}

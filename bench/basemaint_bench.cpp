// The message-base maintenance of crvutil on large bases: `crvutil PURGE` of a JAM and of a Squish
// base of MESSAGES messages each, half of them too old, and `crvutil RENUMJAM` of a JAM base of
// MESSAGES messages (every tenth deleted) with a last-read file of USERS users. Each command runs
// on one area (group filter) in a fresh directory; prints the seconds and messages per second and
// the lines the runs logged about the bases.
//
// usage: basemaint_bench [MESSAGES [USERS]]     (defaults 100000 100)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/benchinstall.h"
#include "bench/benchrun.h"
#include "foundation/bytes.h"
#include "foundation/databases.h"
#include "foundation/ftndate.h"
#include "foundation/log.h"
#include "ftn/jam.h"
#include "ftn/squish.h"
#include "platform/files.h"

using namespace crv;

namespace {

// Makes three message bases in a fresh directory and registers one area for each, in groups 1 to
// 3, so that the arguments A1, A2 and A3 each select a single base. The bases are written in this
// process through the JAM and Squish code, which keeps the open base and the current message as
// shared state, so one base is closed before the next is opened. Databases and log are then
// closed, crvutil runs as a child process once per command, and the log it leaves is searched for
// the result lines.
constexpr int64_t kDay = 86400;

AreaRecord BenchArea(const std::string& name, const std::string& path, uint8_t type, uint8_t group) {
  AreaRecord a;
  a.AreaName_F = name;
  a.AreaName_U = name;
  a.OriginAka = 1;
  a.MsgBaseType = type;
  a.MsgBasePath = path;
  AddToGroupSet(a.Groups, group);
  return a;
}

// N messages, every OldEvery-th processed 40 days ago (0: none), every DeleteEvery-th deleted.
bool MakeJam(const AreaRecord& a, int n, int oldEvery, int deleteEvery) {
  const int64_t now = NowSecs();
  if (!JamOpenBase(false, a.AreaName_F, a.MsgBasePath) || !JamLock()) return false;
  for (int i = 0; i < n; ++i) {
    // Subfields collect in shared state until the message is stored; without this call each
    // message would also carry those of the one before.
    JamClearSubfields();
    JamAddSubfield(JamOAddress, "2:200/1");
    JamAddSubfield(JamSenderName, "Sender " + std::to_string(i));
    JamAddSubfield(JamReceiverName, "All");
    JamAddSubfield(JamMsgId, "2:200/1 " + std::to_string(100000 + i));
    JamAddSubfield(JamSubject, "Subject " + std::to_string(i));
    JamMsgHeaderRecord h;
    h.Attr = kJamLocal | kJamSent | kJamTypeEcho;
    h.DateWritten = static_cast<uint32_t>(now - kDay);
    // With oldEvery 2 the messages 0, 2, 4 and so on are 40 days old, which is half of them. The
    // test for 0 comes first and keeps the modulo from dividing by zero. DateWritten is a day old
    // for all, so only the processing date sets the messages apart.
    h.DateProcessed = static_cast<uint32_t>(oldEvery > 0 && i % oldEvery == 0 ? now - 40 * kDay : now - kDay);
    if (!JamStoreMessage(h, "A line of the text of message " + std::to_string(i) + "\r" + std::string(200, 'x') + "\r",
                         "All"))
      return false;
  }
  if (deleteEvery > 0) {
    // The header offsets are gathered first, so that the walk through the index is over before any
    // header is changed.
    std::vector<uint32_t> offsets;
    for (bool more = JamFirstIndexEntry(); more; more = JamNextIndexEntry())
      if (JamCurrentMsgNumber() % static_cast<uint32_t>(deleteEvery) == 0) offsets.push_back(JamCurrentHeaderOffset());
    for (uint32_t off : offsets)
      if (!JamSetAttribute(off, kJamDeleted)) return false;
  }
  JamUnlock();
  JamCloseBase();
  return true;
}

bool MakeSquish(const AreaRecord& a, int n) {
  const int64_t now = NowSecs();
  // Creating, opening and locking must happen in this order, and the chain stops at the first step
  // that fails.
  if (!SquishCreateBase(a.MsgBasePath, 0, 30) || !SquishOpenPath(a.MsgBasePath, a.AreaName_F, false) || !SquishLock())
    return false;
  for (int i = 0; i < n; ++i) {
    SquishMsgRecord m;
    m.From = "Sender";
    m.To = "Reader";
    m.Subject = "Subject " + std::to_string(i);
    // The Squish base carries the age in the written date; even numbers get 40 days, odd ones a
    // single day.
    m.Written = SquishStampFromSecs(i % 2 == 0 ? now - 40 * kDay : now - kDay);
    // The control text ends in a NUL that belongs to its length. It is added as a one-character
    // string because the terminator of a literal would not be copied.
    if (!SquishWriteMessage(m, "\x01MSGID: 2:200/1 " + std::to_string(i) + std::string(1, '\0'),
                            "A line of the text of message " + std::to_string(i) + "\r" + std::string(200, 'y') + "\r"))
      return false;
  }
  SquishUnlock();
  SquishCloseBase();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int messages = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int users = argc > 2 ? std::atoi(argv[2]) : 100;
  const std::string dir = bench::NewBenchDatabases("basemaint-bench");
  if (dir.empty()) return 1;
  Jam_Init();
  Squish_Init();
  const AreaRecord jam = BenchArea("BENCH.JAM", dir + "purgejam", BaseJam, 1);
  const AreaRecord sq = BenchArea("BENCH.SQ", dir + "purgesq", BaseSquish, 2);
  const AreaRecord ren = BenchArea("BENCH.RENUM", dir + "renumjam", BaseJam, 3);
  // Only the registered record has the limit of 30 days, which lies between the two ages of 1 and
  // 40 days. MakeJam needs just the name and the path, so it can work from the plain copy.
  AreaRecord jamLimits = jam;
  jamLimits.Keep_Days = 30;
  // The cast gives all the pointers in the list one type; a braced list of mixed const and
  // non-const pointers would not compile.
  for (const AreaRecord* a : {static_cast<const AreaRecord*>(&jamLimits), &sq, &ren})
    if (AppendAreaRecord(*a) == NILRecordNr) return 1;
  if (!MakeJam(jam, messages, 2, 0) || !MakeSquish(sq, messages) || !MakeJam(ren, messages, 0, 10)) {
    std::fprintf(stderr, "making the bases failed in %s\n", dir.c_str());
    return 1;
  }
  std::string jlr;
  for (int u = 0; u < users; ++u) {
    uint8_t rec[16];
    PutU32(rec, static_cast<uint32_t>(0x1000 + u));
    PutU32(rec + 4, static_cast<uint32_t>(u));
    // The last-read positions are spread evenly over the base: with 100000 messages and 100 users
    // the step is 1000, so user 0 stands at 1, user 1 at 1001 and user 99 at 99001. The fourth
    // field, the highest message read, lies 5 further on. With no users the loop never runs, so
    // nothing is divided by zero.
    PutU32(rec + 8, static_cast<uint32_t>(1 + u * (messages / users)));
    PutU32(rec + 12, static_cast<uint32_t>(1 + u * (messages / users) + 5));
    jlr.append(reinterpret_cast<const char*>(rec), sizeof rec);
  }
  if (platform::ReplaceFileAtomically(ren.MsgBasePath + ".jlr", jlr) != 0) return 1;
  // The child processes open the same files, so this process must let go of them first.
  CloseDatabases();
  CloseLogFile();

  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  // crvutil is expected in the directory of this program; the + 1 keeps the slash.
  const std::string util = self.substr(0, self.rfind('/') + 1) + "crvutil";
  struct Run {
    const char* what;
    std::vector<std::string> args;
  } runs[] = {
      {"PURGE of the JAM base (half too old)", {"PURGE", "A1"}},
      {"PURGE of the Squish base (half too old)", {"PURGE", "A2"}},
      {"RENUMJAM of the JAM base (every tenth deleted)", {"RENUMJAM", "A3"}},
  };
  for (const Run& run : runs) {
    // Timed executes the first element, so the program path has to come before the command.
    std::vector<std::string> argv = {util};
    argv.insert(argv.end(), run.args.begin(), run.args.end());
    const bench::RunResult r = bench::Timed(argv, dir);
    if (r.seconds < 0) {
      std::fprintf(stderr, "crvutil %s failed in %s\n", run.args[0].c_str(), dir.c_str());
      return 1;
    }
    std::printf("%s, %d messages: %.2f s, %.0f msg/s, largest resident size %.1f MB\n", run.what, messages, r.seconds,
                messages / r.seconds, r.maxRssKb / 1024.0);
  }
  // What the runs logged about the bases, to show that the work was done.
  std::FILE* log = std::fopen((dir + "crvlink.log").c_str(), "r");
  char line[512];
  // A log that could not be opened gives no lines but does not fail the benchmark. fgets keeps the
  // line end, which is why the printf below adds none.
  while (log != nullptr && std::fgets(line, sizeof line, log) != nullptr) {
    const std::string l = line;
    if (l.find(" Old: ") != std::string::npos || l.find("Renumbered ") != std::string::npos) std::printf("  %s", line);
  }
  if (log != nullptr) std::fclose(log);
  std::filesystem::remove_all(dir);
  return 0;
}

// Reads a file of FTN message text (CR line ends, stray LFs, NUL after each message) through the
// buffered input line by line and compares the time with `cat FILE > /dev/null`.
//
//   fbuffer_bench [megabytes=100] [buffer size=65000] [rounds=5]
//
// The file is made in the temporary directory and removed at the end; each figure is the best of
// the rounds, with the file in the page cache for both readers.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/fbuffer.h"
#include "foundation/globals.h"

using namespace crv;

// Writes one file of generated messages and reads it in turn with a spawned cat and with the line
// reader in this process. TimeCat and TimeLines both return a Timing, whose negative defaults
// stand for a failed run, and main keeps the lowest figures over the rounds. The time of cat
// includes starting the process, and that of the line reader includes opening and closing the
// buffer.
extern char** environ;

namespace {

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

bool MakeFile(const std::string& name, size_t bytes) {
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return false;
  std::string chunk;
  // A fixed seed gives the same text on every run, so results can be compared.
  uint32_t seed = 7;
  size_t written = 0;
  int line = 0;
  // Only whole messages are written, so the file ends at or slightly above the requested size.
  while (written < bytes) {
    chunk.clear();
    chunk += "AREA:FIDO.TEST\r\x01MSGID: 2:280/1 5f3a";
    chunk += std::to_string(line) + "\r\x01PID: Tosser 1.0\r";
    for (int i = 0; i < 40; ++i, ++line) {
      seed = seed * 1103515245u + 12345u;
      // Gives a length from 20 to 77 characters.
      size_t len = 20 + (seed >> 16) % 58;
      // Four bits of the seed choose a letter from a to p. Every seventh character is lowered by
      // 65 into the range from space (97 - 65 = 32) to slash (47). Neither range holds a CR, LF or
      // NUL, so lines and messages end only where the code below ends them.
      for (size_t j = 0; j < len; ++j) chunk += static_cast<char>('a' + (seed >> (j % 11) & 15) + (j % 7 == 6 ? -65 : 0));
      chunk += (i % 9 == 8) ? "\r\n" : "\r";
    }
    chunk += "--- Tosser 1.0\r * Origin: A test system (2:280/1)\rSEEN-BY: 280/1 2 3 5020/1\r\x01PATH: 280/1\r";
    chunk += '\0';
    if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size()) {
      std::fclose(f);
      return false;
    }
    written += chunk.size();
  }
  // Closing flushes the last buffered bytes, so a full disk may show up only here.
  return std::fclose(f) == 0;
}

struct Timing {
  double wall = -1;
  double cpu = -1;  // user + system
};

double TvSeconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; }

double ProcessCpu() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

Timing TimeCat(const std::string& name) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  // argv takes pointers to writable characters, hence the array here and the copy of the name
  // below.
  char cat[] = "cat";
  std::string arg = name;
  char* argv[] = {cat, arg.data(), nullptr};
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  // posix_spawnp returns the error number itself, so anything but 0 is a failure.
  if (posix_spawnp(&pid, "cat", &fa, nullptr, argv, environ) != 0) return {};
  int status = 0;
  rusage ru{};
  // wait4 reports the usage of this one child, where getrusage would add up all the children
  // waited for so far.
  wait4(pid, &status, 0, &ru);
  auto t1 = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&fa);
  Timing t;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    t.wall = Seconds(t0, t1);
    t.cpu = TvSeconds(ru.ru_utime) + TvSeconds(ru.ru_stime);
  }
  return t;
}

Timing TimeLines(const std::string& name, uint32_t bufSize, long& lines, long& bytes) {
  auto t0 = std::chrono::steady_clock::now();
  double c0 = ProcessCpu();
  FBufferRecord fb;
  if (!FBufferOpen(fb, name, bufSize, 0)) return {};
  std::string line;
  lines = 0;
  bytes = 0;
  while (FBMsgLineRead(fb, line)) {
    ++lines;
    bytes += static_cast<long>(line.size());
  }
  // The loop also ends when reading fails, so the error flag has to be looked at, and before the
  // buffer is closed.
  bool ok = !fb.IoError;
  FBufferClose(fb);
  auto t1 = std::chrono::steady_clock::now();
  Timing t;
  if (ok) {
    t.wall = Seconds(t0, t1);
    t.cpu = ProcessCpu() - c0;
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  uint32_t bufSize = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : kFBufferMaxSize;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 10;
  SysUtil_Init();
  // The process number keeps runs at the same time from sharing a file.
  std::string name = TempDir + "fbuffer_bench." + std::to_string(getpid()) + ".txt";
  if (!MakeFile(name, mb << 20)) {
    std::fprintf(stderr, "cannot write %s\n", name.c_str());
    return 1;
  }
  // Start values far above any real time, so that the first round replaces them.
  Timing bestCat{1e9, 1e9}, bestLines{1e9, 1e9};
  long lines = 0, bytes = 0;
  TimeCat(name);  // warm the page cache
  for (int r = 0; r < rounds; ++r) {
    Timing c = TimeCat(name);
    Timing l = TimeLines(name, bufSize, lines, bytes);
    if (c.wall < 0 || l.wall < 0) {
      std::fprintf(stderr, "a reader failed\n");
      unlink(name.c_str());
      return 1;
    }
    // Wall and CPU minima are kept apart and may come from different rounds.
    bestCat.wall = std::min(bestCat.wall, c.wall);
    bestCat.cpu = std::min(bestCat.cpu, c.cpu);
    bestLines.wall = std::min(bestLines.wall, l.wall);
    bestLines.cpu = std::min(bestLines.cpu, l.cpu);
  }
  unlink(name.c_str());
  double size = static_cast<double>(mb << 20) / 1048576.0;
  std::printf("file: %zu MB of FTN message text, buffer %u bytes, best of %d rounds\n", mb, bufSize, rounds);
  std::printf("                          wall ms    MB/s   cpu ms\n");
  std::printf("cat > /dev/null          %8.1f %8.0f %8.1f\n", bestCat.wall * 1000, size / bestCat.wall,
              bestCat.cpu * 1000);
  std::printf("FBMsgLineRead            %8.1f %8.0f %8.1f   (%ld lines)\n", bestLines.wall * 1000,
              size / bestLines.wall, bestLines.cpu * 1000, lines);
  // Time of cat divided by time of the reader: 20 ms against 25 ms prints 0.80, and a value above
  // 1 means the reader was faster.
  std::printf("speed of buffered input relative to cat: %.2f (wall), %.2f (cpu)\n", bestCat.wall / bestLines.wall,
              bestCat.cpu / bestLines.cpu);
  (void)bytes;
  return 0;
}

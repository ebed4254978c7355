// Making a new JAM or Squish base: a run stopped or failing at any point of it leaves either no
// base or one that opens, never a header file the next run cannot read. The held writes of a
// toss's groups.
#include "ftn/msgbaseio.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "ftn/jam.h"
#include "ftn/squish.h"
#include "foundation/undojournal.h"
#include "tests/msgbase_testutil.h"

namespace crv {
namespace {

using testutil::FileExistsAt;
using testutil::ScratchDir;

struct Kind {
  const char* name;
  const char* headerExt;  // the file whose bytes make the base
  std::vector<const char*> others;  // there whenever the header file is (other readers need them)
  bool (*open)(const std::string& path);
  void (*close)();
};
const Kind kKinds[] = {
    {"JAM", ".jhr", {".jdt", ".jdx", ".jlr"}, [](const std::string& p) { return JamOpenBase(false, "AREA", p); }, [] { JamCloseBase(); }},
    {"Squish", ".sqd", {".sqi"}, [](const std::string& p) { return SquishOpenPath(p, "AREA", true); }, [] { SquishCloseBase(); }},
};

void ResetBases() {
  Jam_Init();
  Squish_Init();
}

// Makes the bases Sub + "b0".."bN-1" in a child, which is killed Delay after it starts making them
// (never, when negative); returns the time the child took, or -1 when it was killed.
double MakeBasesInAChild(const Kind& k, const std::string& sub, int n, double delayMs) {
  int ready[2];
  if (::pipe(ready) != 0) return -2;
  const pid_t pid = ::fork();
  if (pid < 0) return -2;
  if (pid == 0) {
    ResetBases();
    ::close(ready[0]);
    if (::write(ready[1], "r", 1) != 1) ::_exit(1);
    for (int i = 0; i < n; ++i) {
      if (!k.open(sub + "b" + std::to_string(i))) ::_exit(1);
      k.close();
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  char c = 0;
  const bool started = ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  const auto t0 = std::chrono::steady_clock::now();
  if (started && delayMs >= 0) {
    struct timespec ts {static_cast<time_t>(delayMs / 1000), static_cast<long>(std::fmod(delayMs, 1000.0) * 1e6)};
    ::nanosleep(&ts, nullptr);
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -2;
  if (WIFSIGNALED(status)) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -2;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// A child makes base after base and is killed at a point spread over the time that takes; every
// base whose header file it left opens, and has the files other readers open with it.
TEST(MsgBaseCreate, AKillAtAnyPointOfMakingABaseLeavesOnlyBasesThatOpen) {
  constexpr int kRounds = 100, kBases = 20;
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    ScratchDir dir("mkbase");
    // The quickest of three undisturbed runs: a loaded machine slows one more than another.
    double ms = 1e9;
    for (int i = 0; i < 3; ++i) {
      const std::string sub = dir.path() + "u" + std::to_string(i) + "/";
      ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
      const double t = MakeBasesInAChild(k, sub, kBases, -1);
      ASSERT_GT(t, 0) << "the child could not make its bases";
      ms = std::min(ms, t);
    }
    int killed = 0;
    for (int round = 0; round < kRounds; ++round) {
      const std::string sub = dir.path() + std::to_string(round) + "/";
      ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
      const double r = MakeBasesInAChild(k, sub, kBases, ms * (round + 0.5) / kRounds);
      ASSERT_NE(r, -2) << "the child could not make a base";
      killed += r == -1;
      ResetBases();
      for (int i = 0; i < kBases; ++i) {
        const std::string base = sub + "b" + std::to_string(i);
        if (!FileExistsAt(base + k.headerExt)) continue;
        for (const char* ext : k.others) EXPECT_TRUE(FileExistsAt(base + ext)) << base << ext << " is missing";
        EXPECT_TRUE(k.open(base)) << base << " cannot be opened after the kill";
        k.close();
      }
    }
    EXPECT_GT(killed, kRounds / 4);
  }
}

// A header that cannot be written (the file size limit stands in for a full disk) leaves no
// header file behind, so the next try makes the base anew.
TEST(MsgBaseCreate, AFailedHeaderWriteLeavesABaseTheNextRunMakes) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    ScratchDir dir("mkbase");
    const std::string base = dir.path() + "area";
    ResetBases();
    bool opened = true;
    {
      testutil::FileSizeLimit limit(16);
      ASSERT_TRUE(limit.ok());
      opened = k.open(base);
    }
    EXPECT_FALSE(opened);
    k.close();
    EXPECT_FALSE(FileExistsAt(base + k.headerExt));
    EXPECT_TRUE(k.open(base));
    k.close();
  }
}

// While a hold is on, the appends of a file wait in one run at its end: its size is the run's
// end, a write inside the run changes it there, a write below it and a read of bytes below it
// go to the file at once, a read of held bytes writes the run first, a write too long to hold is
// written at once and a run grown too long goes out; a dropped run is never written, a close
// writes what is held.
TEST(MsgBaseHeld, AppendsWaitInOneRunUntilAReadOrTheFlushNeedsThem) {
  ScratchDir dir("held");
  const std::string path = dir.path() + "file";
  ASSERT_TRUE(testutil::WriteFileBytes(path, "0123456789"));
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto put = [fd](const std::string& bytes, off_t at) { return MsgBasePWrite(fd, bytes.data(), bytes.size(), at); };
  auto get = [fd](size_t n, off_t at) {
    std::string bytes(n, '\0');
    return MsgBasePRead(fd, bytes.data(), n, at) ? bytes : std::string("read failed");
  };
  MsgBaseHoldBegin();
  ASSERT_TRUE(put("abc", 10));
  ASSERT_TRUE(put("de", 13));
  ASSERT_TRUE(put("X", 11));
  EXPECT_EQ(MsgBaseHeldBytes(fd), 5u);
  EXPECT_EQ(MsgBaseFileSize(fd), 15);
  ASSERT_TRUE(put("Z", 0));
  EXPECT_EQ(get(4, 0), "Z123");
  EXPECT_EQ(testutil::ReadFileBytes(path), "Z123456789");
  EXPECT_EQ(get(2, 12), "cd");
  EXPECT_EQ(MsgBaseHeldBytes(fd), 0u);
  EXPECT_EQ(testutil::ReadFileBytes(path), "Z123456789aXcde");

  const std::string large(3u << 20, 'y');
  ASSERT_TRUE(put(large, 15));
  EXPECT_EQ(MsgBaseHeldBytes(fd), 0u);
  // A run grown past its bound goes out.
  const std::string half(large.size() / 2, 'y');
  ASSERT_TRUE(put(half, 15 + static_cast<off_t>(large.size())));
  EXPECT_EQ(MsgBaseHeldBytes(fd), half.size());
  ASSERT_TRUE(put(half, 15 + static_cast<off_t>(large.size() + half.size())));
  EXPECT_EQ(MsgBaseHeldBytes(fd), 0u);
  const off_t end = 15 + 2 * static_cast<off_t>(large.size());
  ASSERT_TRUE(put("q", end));
  EXPECT_EQ(MsgBaseHeldBytes(fd), 1u);
  MsgBaseDiscardHeld();
  EXPECT_EQ(MsgBaseFileSize(fd), end);
  ASSERT_TRUE(put("r", end));
  EXPECT_TRUE(MsgBaseFlushHeld());
  ASSERT_TRUE(put("s", end + 1));
  MsgBaseClose(fd);
  MsgBaseHoldEnd();
  const std::string bytes = testutil::ReadFileBytes(path);
  EXPECT_EQ(bytes.size(), static_cast<size_t>(end) + 2);
  EXPECT_EQ(bytes.substr(bytes.size() - 3), "yrs");
}

// A run that cannot be written fails the flush and breaks the journal's group, which then puts
// the file back as it was.
TEST(MsgBaseHeld, AFailedFlushBreaksTheGroupItsUndoPutsTheFileBack) {
  ScratchDir dir("held-fail");
  const std::string path = dir.path() + "file";
  ASSERT_TRUE(testutil::WriteFileBytes(path, "0123456789"));
  ASSERT_TRUE(UndoJournal_Start(dir.path() + "group.pp#", UndoMark{}));
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  MsgBaseHoldBegin();
  ASSERT_TRUE(MsgBasePWrite(fd, "Z", 1, 0));
  ASSERT_TRUE(MsgBasePWrite(fd, "appended", 8, 10));
  {
    testutil::FileSizeLimit limit(12);
    ASSERT_TRUE(limit.ok());
    EXPECT_FALSE(MsgBaseFlushHeld());
  }
  EXPECT_TRUE(UndoJournal_GroupBroken());
  MsgBaseClose(fd);
  MsgBaseHoldEnd();
  EXPECT_TRUE(UndoJournal_UndoGroup());
  EXPECT_FALSE(UndoJournal_GroupBroken());
  UndoJournal_Remove();
  EXPECT_EQ(testutil::ReadFileBytes(path), "0123456789");
}

}  // namespace
}  // namespace crv

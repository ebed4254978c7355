#include "platform/process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace crv::platform {
namespace {

TEST(Process, CommandWordsAndFileArguments) {
  EXPECT_EQ(SplitCommand("  zip  -j -q "), (std::vector<std::string>{"zip", "-j", "-q"}));
  EXPECT_TRUE(SplitCommand("   ").empty());
  EXPECT_EQ(FileArgument("-rf.pkt"), "./-rf.pkt");
  EXPECT_EQ(FileArgument("/in/-x"), "/in/-x");
  EXPECT_EQ(FileArgument("a b"), "a b");
  std::string sh = FindInPath("sh");
  ASSERT_GE(sh.size(), 4u);
  EXPECT_EQ(sh.substr(sh.size() - 3), "/sh");
  EXPECT_EQ(FindInPath(sh), sh);
  EXPECT_EQ(FindInPath("no-such-program-crv"), "");
  EXPECT_EQ(FindInPath("/etc/passwd"), "");  // not executable
}

TEST(Process, OutcomeOfARun) {
  ProcessResult ok = RunProcess({"true"}, true);
  EXPECT_TRUE(ok.Succeeded());
  ProcessResult five = RunProcess({"sh", "-c", "exit 5"}, true);
  EXPECT_FALSE(five.Succeeded());
  EXPECT_EQ(five.exitCode, 5);
  ProcessResult killed = RunProcess({"sh", "-c", "kill -TERM $$"}, true);
  EXPECT_TRUE(killed.signaled);
  EXPECT_EQ(killed.signal, SIGTERM);
  EXPECT_FALSE(killed.Succeeded());
  ProcessResult missing = RunProcess({"no-such-program-crv"}, true);
  EXPECT_EQ(missing.startError, ENOENT);
  EXPECT_FALSE(missing.Succeeded());
  // Standard input is /dev/null: a program that reads it ends at once.
  EXPECT_TRUE(RunProcess({"sh", "-c", "read x; test -z \"$x\""}, true).Succeeded());
  // A handler of ours is not inherited as "ignored".
  auto old = std::signal(SIGTERM, SIG_IGN);
  EXPECT_TRUE(RunProcess({"sh", "-c", "kill -TERM $$"}, true).signaled);
  std::signal(SIGTERM, old);
}

// The size limit is for what the program writes, not for the file our own output goes to: with
// standard error appended to a log already past the limit the program still runs.
TEST(Process, FileSizeLimitSparesOutputGoingToALargeFile) {
  char logName[] = "/tmp/crv-process-log-XXXXXX";
  const int log = ::mkstemp(logName);
  ASSERT_GE(log, 0);
  ASSERT_EQ(::ftruncate(log, 100000), 0);
  ASSERT_EQ(::lseek(log, 0, SEEK_END), 100000);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(log, STDERR_FILENO);
  char dir[] = "/tmp/crv-process-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string out = std::string(dir) + "/out";
  const ProcessResult small = RunProcess({"sh", "-c", "echo chatter >&2; head -c 500 /dev/zero > " + out}, false, "", 1000);
  const ProcessResult large = RunProcess({"sh", "-c", "head -c 5000 /dev/zero > " + out}, false, "", 1000);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(log);
  ::unlink(logName);
  ::unlink(out.c_str());
  ::rmdir(dir);
  EXPECT_TRUE(small.Succeeded()) << small.signal;
  EXPECT_FALSE(large.Succeeded());
}

}  // namespace
}  // namespace crv::platform

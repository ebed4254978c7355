#include "platform/process.h"

#include <gtest/gtest.h>

#include <csignal>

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

}  // namespace
}  // namespace crv::platform

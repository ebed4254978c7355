/*
 * Checks the range locks across a fork and between two descriptors of one file.
 */
#include "platform/locks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace crv::platform {
namespace {

TEST(Locks, OfdLocksBetweenProcesses) {
  char path[] = "/tmp/crvlockXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "0123", 4), 4);
  ASSERT_TRUE(LockRange(fd, 1, 1, true, 10));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The inherited fd shares the parent's open file description and so its lock; only a new open
    // makes the child a competitor.
    int other = open(path, O_RDWR);
    // Each failed check sets its own bit, so an exit status of 5 would mean that the first and
    // third failed.
    int rc = 0;
    if (!RangeLockedByOther(other, 1, 1)) rc |= 1;
    if (LockRange(other, 1, 1, true, 30)) rc |= 2;  // waits, then gives up
    if (!LockRange(other, 0, 1, true, 0)) rc |= 4;  // the byte before is free
    if (RangeLockedByOther(other, 2, 2)) rc |= 8;
    _exit(rc);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(UnlockRange(fd, 1, 1));
  int other = open(path, O_RDWR);
  EXPECT_FALSE(RangeLockedByOther(other, 1, 1));
  EXPECT_TRUE(LockRange(other, 1, 1, true, 0));
  close(other);
  close(fd);
  std::remove(path);
}

}  // namespace
}  // namespace crv::platform

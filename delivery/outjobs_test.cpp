/*
 * Exercises the job pool with real files in a scratch directory and checks the files, the record
 * fields and the log. The fixture empties the pool around each test, because pool, finisher table
 * and handle reserve are shared by the whole process. Tests that lower a process limit do so in a
 * forked child, so that the limit does not reach the other tests. The child reports the step that
 * failed through its exit code, and the parent then reads the files it left.
 */
#include "delivery/outjobs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "delivery/soupjobs.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/systemconfig.h"
#include "tests/msgbase_testutil.h"

namespace crv {
namespace {

using testutil::FileExistsAt;
using testutil::ReadFileBytes;
using testutil::ScratchDir;
using testutil::WriteFileBytes;

class OutJobsTest : public ::testing::Test {
 protected:
  OutJobsTest() : dir_("outjobs") {}
  void SetUp() override {
    Outbound_Reset();
    Outbound_SetHandleReserve(4);
    // Closed before the path changes, so that this test's lines go to the log in its own
    // directory, which Log() reads back.
    CloseLogFile();
    SysCfg.LogFilePath = dir_.path() + "crvlink.log";
  }
  void TearDown() override {
    // Runs before dir_ is destroyed, so the jobs' files are closed while their directory still
    // exists.
    Outbound_Reset();
    CloseLogFile();
  }
  // A job of Kind with a new file named Name in the scratch directory.
  OutFileRecord* MakeJob(const std::string& name, uint8_t kind = ojUucpNews, uint16_t user = 1) {
    OutFileRecord* job = Outbound_NewJob();
    job->Kind = kind;
    job->UserRecNr = user;
    job->FileName = dir_.path() + name;
    // An EXPECT because the ASSERT macros need a function that returns void.
    EXPECT_EQ(Outbound_CreateJobFile(job), 0);
    return job;
  }
  std::string Log() { return ReadFileBytes(dir_.path() + "crvlink.log"); }
  ScratchDir dir_;
};

TEST_F(OutJobsTest, ClosingRuleTakesSmallestUseCountEarliestFirst) {
  OutFileRecord* a = MakeJob("a");
  OutFileRecord* b = MakeJob("b");
  OutFileRecord* c = MakeJob("c");
  a->UseCount = 5;
  b->UseCount = 2;
  c->UseCount = 2;
  // The counts are 5, 2 and 2: b and c tie, and b was created first. Once closed, b is no longer a
  // candidate, so c follows and then a.
  EXPECT_EQ(Outbound_PickFileToClose(), b);
  Outbound_CloseJobFile(b);
  EXPECT_EQ(Outbound_PickFileToClose(), c);
  Outbound_CloseJobFile(c);
  EXPECT_EQ(Outbound_PickFileToClose(), a);
  Outbound_CloseJobFile(a);
  EXPECT_EQ(Outbound_PickFileToClose(), nullptr);
  EXPECT_NE(Log().find("No files left to close!! Get ready for trouble ;)"), std::string::npos);
}

TEST_F(OutJobsTest, ClosedJobIsReopenedAndAppendedAtItsEnd) {
  OutFileRecord* job = MakeJob("news.job");
  ASSERT_TRUE(Outbound_AddUucpBatchData(job, "first ", 6));
  Outbound_CloseJobFile(job);
  EXPECT_FALSE(job->IsOpen);
  // The write itself has to re-open the file and continue behind the first six bytes.
  ASSERT_TRUE(Outbound_AddUucpBatchData(job, "second", 6));
  EXPECT_TRUE(job->IsOpen);
  Outbound_CloseJobFile(job);
  EXPECT_EQ(ReadFileBytes(job->FileName), "first second");
  EXPECT_EQ(job->Bytes, 12);
  // Counts the two calls, not the twelve bytes.
  EXPECT_EQ(job->UseCount, 2);
}

TEST_F(OutJobsTest, UseCountStopsAt255) {
  OutFileRecord* job = MakeJob("count.job");
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(Outbound_AddSoupData(job, "x", 1));
  // A count that wrapped at 256 would show 44 after 300 writes; Bytes goes on to the full 300.
  EXPECT_EQ(job->UseCount, 255);
  EXPECT_EQ(job->Bytes, 300);
}

TEST_F(OutJobsTest, JobFilesAreNeverReplaced) {
  ASSERT_TRUE(WriteFileBytes(dir_.path() + "taken", "somebody else's"));
  OutFileRecord* job = Outbound_NewJob();
  job->FileName = dir_.path() + "taken";
  // The record stays in the pool after this failure, and TearDown releases it.
  EXPECT_EQ(Outbound_CreateJobFile(job), EEXIST);
  EXPECT_EQ(ReadFileBytes(dir_.path() + "taken"), "somebody else's");
}

TEST_F(OutJobsTest, FindJobSkipsFailedAndNonLinkJobs) {
  OutFileRecord* failed = MakeJob("f", ojEchomailPkt, 7);
  // Set by hand, so only the search is tested here; no file is cut or renamed.
  failed->Failed = true;
  OutFileRecord* fake = MakeJob("g", ojNetmailPkt, 7);
  fake->ForUnknownSystem = true;
  EXPECT_EQ(Outbound_FindJob(7, ojEchomailPkt), nullptr);
  EXPECT_EQ(Outbound_FindJob(7, ojNetmailPkt), nullptr);
  OutFileRecord* good = MakeJob("h", ojEchomailPkt, 7);
  // The failed job for the same link and kind comes earlier in the pool, so finding this one shows
  // that it was passed over.
  EXPECT_EQ(Outbound_FindJob(7, ojEchomailPkt), good);
  EXPECT_EQ(Outbound_FindJob(8, ojEchomailPkt), nullptr);
}

TEST_F(OutJobsTest, SequenceNumbers) {
  const std::string seq = dir_.path() + "SEQUENCE.SEQ";
  EXPECT_EQ(GetNextSequenceNumber(dir_.path()), "1");
  EXPECT_EQ(ReadFileBytes(seq), "2\r\n");
  EXPECT_EQ(GetNextSequenceNumber(dir_.path()), "2");
  EXPECT_EQ(ReadFileBytes(seq), "3\r\n");
  // Only the first line is read as the number; the second must not disturb it.
  ASSERT_TRUE(WriteFileBytes(seq, "41\r\nrest\r\n"));
  EXPECT_EQ(GetNextSequenceNumber(dir_.path()), "41");
  ASSERT_TRUE(WriteFileBytes(seq, "junk\r\n"));
  EXPECT_EQ(GetNextSequenceNumber(dir_.path()), "1");
  // Another program's lower-case file is the same counter.
  ::unlink(seq.c_str());
  ASSERT_TRUE(WriteFileBytes(dir_.path() + "sequence.seq", "9\n"));
  EXPECT_EQ(GetNextSequenceNumber(dir_.path()), "9");
  // The file that was found is rewritten under its own lower-case name, so both programs go on
  // with one counter.
  EXPECT_EQ(ReadFileBytes(dir_.path() + "sequence.seq"), "10\r\n");
  // Number 1 is worked out, but it cannot be stored in a directory that does not exist, so none is
  // given out.
  EXPECT_EQ(GetNextSequenceNumber(dir_.path() + "missing/"), "");
}

TEST_F(OutJobsTest, FinishNowLeavesPerMessageJobsAndReleasesFailedOnes) {
  OutFileRecord* smtp = MakeJob("smtp", ojSmtpMail);
  OutFileRecord* failed = MakeJob("pkt", ojEchomailPkt);
  failed->Failed = true;
  Outbound_FinishNow();
  // The failed packet's record is released without its finisher, while the SMTP job has no branch
  // in the switch and stays.
  ASSERT_EQ(Outbound_JobCount(), 1u);
  EXPECT_EQ(Outbound_FirstJob(), smtp);
  EXPECT_NE(Log().find("Outbound_FinishNow: Unsupported type 0"), std::string::npos);
  Outbound_CloseAll();
  EXPECT_EQ(Outbound_JobCount(), 0u);
}

TEST_F(OutJobsTest, RegisteredFinisherIsCalled) {
  // Static because only a lambda without captures converts to the finisher's function pointer, and
  // such a lambda cannot reach an ordinary local.
  static int finished = 0;
  // The static keeps its value when the test is repeated in one process.
  finished = 0;
  SetOutJobFinisher(ojSoupNews, [](OutFileRecord* job) {
    ++finished;
    Outbound_FreeJob(job);
  });
  MakeJob("soup", ojSoupNews);
  Outbound_FinishNow();
  // Outbound_Reset does not touch the finisher table, so the test has to put the entry back
  // itself.
  SetOutJobFinisher(ojSoupNews, Outbound_FinishSoupJob);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(Outbound_JobCount(), 0u);
}

// With the process allowed only a few handles, jobs are closed and re-opened as writes need
// them, and every file ends up as if it had stayed open.
TEST_F(OutJobsTest, MoreJobsThanHandles) {
  const std::string dir = dir_.path();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Forty job files cannot be open at once with 24 handles, some of which are taken by the
    // standard streams and the probe's reserve.
    struct rlimit rl = {24, 24};
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(10);
    Outbound_Reset();
    std::vector<OutFileRecord*> jobs;
    for (int i = 0; i < 40; ++i) {
      // Outbound_CreateJobFile does not probe for itself, so the creator must make room first.
      if (!Outbound_EnsureFreeHandle()) _exit(11);
      OutFileRecord* job = Outbound_NewJob();
      job->Kind = ojUucpNews;
      job->UserRecNr = static_cast<uint16_t>(i + 1);
      job->FileName = dir + "many" + std::to_string(i);
      if (Outbound_CreateJobFile(job) != 0) _exit(12);
      jobs.push_back(job);
    }
    // Going over all jobs three times makes files closed in between grow again at their end.
    for (int round = 0; round < 3; ++round)
      for (size_t i = 0; i < jobs.size(); ++i) {
        std::string text = std::to_string(round) + ":" + std::to_string(i) + ";";
        if (!Outbound_AddUucpBatchData(jobs[i], text.data(), static_cast<uint32_t>(text.size()))) _exit(13);
      }
    // Closes the jobs explicitly, since _exit runs no destructors.
    Outbound_Reset();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  for (int i = 0; i < 40; ++i) {
    std::string want;
    // Job 7, for example, must hold "0:7;1:7;2:7;": no round lost, doubled or out of order.
    for (int round = 0; round < 3; ++round) want += std::to_string(round) + ":" + std::to_string(i) + ";";
    EXPECT_EQ(ReadFileBytes(dir + "many" + std::to_string(i)), want) << i;
  }
}

// A write that fails sets the job aside under a name no packer takes, and the writer says so.
TEST_F(OutJobsTest, FailedWriteSetsJobAside) {
  const std::string dir = dir_.path();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Writing past the size limit raises this signal, which would end the child; when it is
    // ignored, the write returns an error instead.
    signal(SIGXFSZ, SIG_IGN);
    Outbound_Reset();
    OutFileRecord* job = Outbound_NewJob();
    job->Kind = ojEchomailPkt;
    job->FileName = dir + "0000abcd.qqq";
    if (Outbound_CreateJobFile(job) != 0) _exit(10);
    // The first 3000 bytes fit below 4096; the second 3000 would end at 6000, so that write cannot
    // complete.
    struct rlimit rl = {4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(11);
    std::string block(3000, 'x');
    if (!Outbound_AddEchomailData(job, block.data(), 3000)) _exit(12);
    if (Outbound_AddEchomailData(job, block.data(), 3000)) _exit(13);
    // WholeSize is still -1, so the packet cannot be cut back to a whole message and is renamed
    // instead.
    if (!job->Failed || job->FileName != dir + "0000abcd.bad") _exit(14);
    // Later writes do nothing, and the job is no longer continued for its link.
    if (Outbound_AddEchomailData(job, "y", 1)) _exit(15);
    if (Outbound_FindJob(job->UserRecNr, ojEchomailPkt) != nullptr) _exit(16);
    // Must release the failed record without running the packet finisher on the renamed file.
    Outbound_FinishNow();
    if (Outbound_JobCount() != 0) _exit(17);
    CloseLogFile();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(FileExistsAt(dir + "0000abcd.qqq"));
  EXPECT_TRUE(FileExistsAt(dir + "0000abcd.bad"));
  EXPECT_NE(Log().find("is incomplete (write error); not sending it"), std::string::npos);
}

TEST_F(OutJobsTest, ReopenWithoutJob) {
  EXPECT_FALSE(ReOpenOutFile(nullptr));
  // The null job gets past the check for failed jobs, is turned down by ReOpenOutFile and is
  // ignored by Outbound_MarkJobFailed.
  EXPECT_FALSE(Outbound_AddNetmailData(nullptr, "x", 1));
  EXPECT_NE(Log().find("[ReOpenOutFile] No admin!!"), std::string::npos);
}

}  // namespace
}  // namespace crv

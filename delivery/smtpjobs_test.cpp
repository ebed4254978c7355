/*
 * Takes SMTP and INET.MAIL jobs through their calling order in a scratch queue directory and reads
 * back the published files, the log and the count of store failures. Two helpers of the fixture do
 * the usual steps: SmtpJob goes through to the finish, InetJob hands back the open job so that
 * several can wait at once. Other tests cover numbers already taken, a directory that cannot be
 * used and a recipient that cannot be written. The last two give the published files to outside
 * programs, a Python reader and msmtp with a local SMTP server.
 */
#include "delivery/smtpjobs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "foundation/databases.h"
#include "foundation/ftndate.h"
#include "foundation/log.h"
#include "foundation/stats.h"
#include "foundation/systemconfig.h"
#include "ftn/msgbaseio.h"
#include "tests/installation.h"
#include "tests/msgbase_testutil.h"
#include "tests/run_python.h"

namespace crv {
namespace {

namespace fs = std::filesystem;
using testutil::Installation;
using testutil::ReadFileBytes;
const auto FilesIn = testutil::FileNamesIn;

// Splits strictly at CR LF and fails the test when something follows the last one. "a\r\nb\r\n"
// gives a and b and ends with pos 6, the size of the text.
std::vector<std::string> CrlfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  for (size_t end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2)
    lines.push_back(text.substr(pos, end - pos));
  EXPECT_EQ(pos, text.size()) << "text not ended by CR LF";
  return lines;
}

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

const std::string kMessage = "From: a@b.example\r\nSubject: hi\r\n\r\nbody\r\n";

// Both links share one directory without a clash: SMTP files are named by a plain number such as
// 1.WRK, INET.MAIL files by eight digits such as 00000001.QUE.
class MailJobsTest : public ::testing::Test {
 protected:
  MailJobsTest() : inst_("mailjobs") {}
  void SetUp() override {
    ASSERT_TRUE(inst_.ok());
    dir_ = inst_.dir() + "queue/";
    fs::create_directories(dir_);
    Outbound_Reset();
    // Finishing a published SMTP job writes a statistics entry, so the statistics stay open for
    // the length of a test.
    Stats_Open();
    UserRecord smtp;
    smtp.UserType = UserSmtp;
    smtp.SystemName = "mailhub";
    smtp.Smtp.OutPath = dir_;
    smtpUser_ = inst_.AddUser(smtp);
    UserRecord inet;
    inet.UserType = UserInet;
    inet.SystemName = "inetq";
    inet.Inet.QueuePath = dir_;
    inet.Inet.SourceDomain = "gate.example";
    inetUser_ = inst_.AddUser(inet);
  }
  void TearDown() override {
    Outbound_Reset();
    Stats_Close();
  }
  // One SMTP job in e-mail delivery's calling order; false when a step failed.
  bool SmtpJob(const std::vector<std::string>& recipients, const std::string& text = kMessage) {
    OutFileRecord* job = Outbound_CreateSmtpJob(smtpUser_, "b.example", "sender@gate.example");
    if (job == nullptr) return false;
    for (const auto& r : recipients) Outbound_AddSmtpRecipient(job, r);
    if (!Outbound_StartSmtpText(job)) return false;
    if (!Outbound_AddSmtpData(job, text.data(), static_cast<uint32_t>(text.size()))) return false;
    // The finish reports nothing back, so true does not mean published: after a failed rename this
    // still returns true, and callers look at the directory.
    Outbound_FinishSmtpJob(job);
    return true;
  }
  // Returns the job still unpublished; the caller has to finish it. Null when creation, the text
  // file or the data failed.
  OutFileRecord* InetJob(const std::vector<std::string>& recipients) {
    OutFileRecord* job = Outbound_CreateInetMailJob(inetUser_, "sender@gate.example");
    if (job == nullptr) return nullptr;
    for (const auto& r : recipients) Outbound_AddInetMailRecipient(job, r);
    if (!Outbound_StartInetMailText(job)) return nullptr;
    if (!Outbound_AddSoupData(job, kMessage.data(), static_cast<uint32_t>(kMessage.size()))) return nullptr;
    return job;
  }
  Installation inst_;
  std::string dir_;
  uint16_t smtpUser_ = 0;
  uint16_t inetUser_ = 0;
};

TEST_F(MailJobsTest, FirstSmtpJobIsPublishedAsOneWithItsEnvelopeAndText) {
  ASSERT_TRUE(SmtpJob({"x@b.example", "y@b.example"}));
  EXPECT_EQ(FilesIn(dir_), (std::vector<std::string>{"1.TXT", "1.WRK", "SEQUENCE.SEQ"}));
  // The file holds the next number to give out: job 1 leaves 2, which the second job below takes.
  EXPECT_EQ(ReadFileBytes(dir_ + "SEQUENCE.SEQ"), "2\r\n");
  EXPECT_EQ(CrlfLines(ReadFileBytes(dir_ + "1.WRK")),
            (std::vector<std::string>{"b.example", "sender@gate.example", "x@b.example", "y@b.example"}));
  EXPECT_EQ(ReadFileBytes(dir_ + "1.TXT"), kMessage);
  ASSERT_TRUE(SmtpJob({"z@b.example"}));
  EXPECT_EQ(FilesIn(dir_), (std::vector<std::string>{"1.TXT", "1.WRK", "2.TXT", "2.WRK", "SEQUENCE.SEQ"}));
}

TEST_F(MailJobsTest, SmtpJobNeverReplacesAWaitingJobOfTheSameNumber) {
  // A SEQUENCE.SEQ put back (restored from a backup) must not cost the queued mail.
  Touch(dir_ + "1.TXT");
  // Without a SEQUENCE.SEQ the number is 1. The text is published first and its rename refuses to
  // replace 1.TXT, so the finish stops before the envelope: both files keep their "$" names and no
  // envelope appears beside another job's text.
  ASSERT_TRUE(SmtpJob({"x@b.example"}));
  EXPECT_EQ(ReadFileBytes(dir_ + "1.TXT"), "x");
  EXPECT_TRUE(fs::exists(dir_ + "1.TX$"));
  EXPECT_TRUE(fs::exists(dir_ + "1.WR$"));
  EXPECT_NE(inst_.LogText().find("Error renaming .TX$ to " + dir_ + "1.TXT"), std::string::npos);
}

TEST_F(MailJobsTest, CreatorsFailWithoutAJobWhenTheDirectoryCannotBeUsed) {
  // A plain file where the directory should be: every look-up fails with an error other than
  // "does not exist", so no number may be guessed.
  fs::remove_all(dir_);
  Touch(inst_.dir() + "queue");
  EXPECT_EQ(Outbound_CreateSmtpJob(smtpUser_, "h", "s"), nullptr);
  EXPECT_EQ(Outbound_CreateInetMailJob(inetUser_, "s"), nullptr);
  // Both creators had taken a job before the number failed and must give it back.
  EXPECT_EQ(Outbound_JobCount(), 0u);
  const std::string log = inst_.LogText();
  EXPECT_NE(log.find("Failed to get SMTP job number; aborting"), std::string::npos);
  EXPECT_NE(log.find("Failed to get INET.MAIL job number; aborting"), std::string::npos);
}

TEST(InetMailNumbers, FirstFreeNumber) {
  struct Case {
    std::vector<std::string> existing;
    std::string expected;
  } cases[] = {
      {{}, "00000001"},
      {{"00000001.MSG", "00000003.MSG"}, "00000002"},
      {{"00000001.MSG", "00000002.MSG"}, "00000003"},
      {{"00000001.QUE", "00000001.TXT"}, "00000001"},  // only the message file takes a number
  };
  for (const Case& c : cases) {
    testutil::ScratchDir dir("inetnr");
    for (const auto& name : c.existing) Touch(dir.path() + name);
    EXPECT_EQ(GetFreeInetMailNumber(dir.path()), dir.path() + c.expected);
  }
}

// An envelope that cannot be re-opened for a recipient (its file gone from under the job) never
// publishes the job without that recipient: the job is set aside and the store failure noted.
TEST_F(MailJobsTest, RecipientThatCannotBeAddedSetsTheJobAside) {
  struct Case {
    const char* name;
    bool inet;
  };
  for (const Case c : {Case{"SMTP", false}, Case{"INET.MAIL", true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Discards failures noted earlier, so the count read at the end of the case is its own.
    MsgBase_TakeStoreFailures();
    OutFileRecord* job = c.inet ? Outbound_CreateInetMailJob(inetUser_, "sender@gate.example")
                                : Outbound_CreateSmtpJob(smtpUser_, "b.example", "sender@gate.example");
    ASSERT_NE(job, nullptr);
    if (c.inet) Outbound_AddInetMailRecipient(job, "x@b.example");
    else Outbound_AddSmtpRecipient(job, "x@b.example");
    // An open handle would follow the renamed file and the write could still succeed. With the
    // file closed, the next recipient must open it by name.
    Outbound_CloseJobFile(job);
    const std::string envelope = job->FileName;
    fs::rename(envelope, envelope + ".moved");
    if (c.inet) Outbound_AddInetMailRecipient(job, "y@b.example");
    else Outbound_AddSmtpRecipient(job, "y@b.example");
    EXPECT_TRUE(job->Failed);
    EXPECT_FALSE(c.inet ? Outbound_StartInetMailText(job) : Outbound_StartSmtpText(job));
    // The refused start did not release the job, so the finish is still needed: it skips both
    // renames because the job is marked failed, then releases it.
    if (c.inet) Outbound_FinishInetMailJob(job);
    else Outbound_FinishSmtpJob(job);
    for (const std::string& f : FilesIn(dir_)) {
      EXPECT_EQ(f.find(".WRK"), std::string::npos) << f;
      EXPECT_EQ(f.find(".QUE"), std::string::npos) << f;
    }
    EXPECT_GT(MsgBase_TakeStoreFailures(), 0u);
    EXPECT_NE(inst_.LogText().find("File not re-opened; not adding y@b.example"), std::string::npos);
  }
}

TEST_F(MailJobsTest, InetMailQueueFileHoldsTheQ5Lines) {
  OutFileRecord* job = InetJob({"  x@b.example", "y@b.example"});
  ASSERT_NE(job, nullptr);
  Outbound_FinishInetMailJob(job);
  EXPECT_EQ(FilesIn(dir_), (std::vector<std::string>{"00000001.MSG", "00000001.QUE"}));
  std::vector<std::string> lines = CrlfLines(ReadFileBytes(dir_ + "00000001.QUE"));
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "q5");
  EXPECT_EQ(lines[1], "0");
  // Read after the job was made, so the stored time should not be later; 60 seconds allow for a
  // slow machine.
  const int64_t now = NowSecs();
  EXPECT_LE(std::stoll(lines[2]), now);
  EXPECT_GE(std::stoll(lines[2]), now - 60);
  EXPECT_EQ(lines[3], "0");
  EXPECT_EQ(lines[5], "gate.example");
  EXPECT_EQ(lines[6], "sender@gate.example");
  EXPECT_EQ(lines[7], "x@b.example");
  EXPECT_EQ(lines[8], "y@b.example");
  EXPECT_EQ(ReadFileBytes(dir_ + "00000001.MSG"), kMessage);
}

TEST_F(MailJobsTest, InetMailJobsOpenAtOnceGetTheirOwnNamesAndIncreasingTimeNumbers) {
  // Jobs of one run made within a second: none is published before the next is created.
  std::vector<OutFileRecord*> jobs;
  for (int i = 0; i < 3; ++i) {
    jobs.push_back(InetJob({"x@b.example"}));
    ASSERT_NE(jobs.back(), nullptr);
  }
  for (OutFileRecord* job : jobs) Outbound_FinishInetMailJob(job);
  EXPECT_EQ(FilesIn(dir_), (std::vector<std::string>{"00000001.MSG", "00000001.QUE", "00000002.MSG",
                                                     "00000002.QUE", "00000003.MSG", "00000003.QUE"}));
  int64_t last = 0;
  for (int i = 1; i <= 3; ++i) {
    std::vector<std::string> lines = CrlfLines(ReadFileBytes(dir_ + "0000000" + std::to_string(i) + ".QUE"));
    ASSERT_GE(lines.size(), 5u);
    const int64_t number = std::stoll(lines[4]);
    EXPECT_GT(number, last) << "job " << i;
    last = number;
  }
}

TEST_F(MailJobsTest, IndependentReaderTakesEveryInetMailJob) {
  for (int i = 0; i < 2; ++i) {
    OutFileRecord* job = InetJob({" x@b.example", "y@b.example"});
    ASSERT_NE(job, nullptr);
    Outbound_FinishInetMailJob(job);
  }
  std::string out;
  ASSERT_EQ(fixtures::RunPythonReader("read_inetmail.py", {dir_}, out), 0) << out;
  std::vector<std::string> lines;
  for (size_t pos = 0, end; (end = out.find('\n', pos)) != std::string::npos; pos = end + 1)
    lines.push_back(out.substr(pos, end - pos));
  ASSERT_EQ(lines.size(), 2u) << out;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].substr(0, 9), "0000000" + std::to_string(i + 1) + "\t");
    // The address and subject at the end come from the message file, so the reader has matched it
    // to its queue file.
    EXPECT_NE(lines[i].find("\tgate.example\tsender@gate.example\tx@b.example,y@b.example\ta@b.example\thi"),
              std::string::npos)
        << lines[i];
  }
}

// Debian's aiosmtpd (tests/smtp_sink.py) on 127.0.0.1 and a port the kernel chose; stopped at
// destruction.
class SmtpSink {
 public:
  // The child turns into the Python server; the parent keeps its process number, or -1 when fork
  // failed, which Port and the destructor test for.
  explicit SmtpSink(const std::string& dir) : dir_(dir) {
    pid_ = fork();
    if (pid_ == 0) {
      const std::string script = std::string(CRV_SOURCE_DIR) + "/tests/smtp_sink.py";
      execl("/usr/bin/python3", "python3", script.c_str(), dir_.c_str(), static_cast<char*>(nullptr));
      // Reached only when execl failed. _exit skips the exit handlers and buffers copied from the
      // test process.
      _exit(127);
    }
  }
  // waitpid gives 0 only while the child still runs; then it is stopped and collected. The test
  // for pid_ > 0 also matters because kill with -1 would signal every process it may reach.
  ~SmtpSink() {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The port once it listens; 0 when it did not start within 20 seconds.
  int Port() {
    for (int i = 0; i < 200 && pid_ > 0; ++i) {
      if (fs::exists(dir_ + "port")) return std::stoi(ReadFileBytes(dir_ + "port"));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
  }
  // Waits for the server to end after its message; its exit status, -1 on a timeout.
  int Wait() {
    for (int i = 0; i < 200; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child has been collected and its number may be reused, so the destructor must not
        // signal it.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

TEST_F(MailJobsTest, MsmtpSendsAnSmtpJobToARealServer) {
  const std::string text = "From: a@b.example\r\nTo: x@b.example\r\nSubject: hi there\r\n"
                           "Message-ID: <1@b.example>\r\nDate: Sat, 26 Dec 2026 10:00:00 +0000\r\n\r\nbody\r\n";
  OutFileRecord* job = Outbound_CreateSmtpJob(smtpUser_, "127.0.0.1", "sender@gate.example");
  ASSERT_NE(job, nullptr);
  Outbound_AddSmtpRecipient(job, "x@b.example");
  Outbound_AddSmtpRecipient(job, "y@c.example");
  ASSERT_TRUE(Outbound_StartSmtpText(job));
  ASSERT_TRUE(Outbound_AddSmtpData(job, text.data(), static_cast<uint32_t>(text.size())));
  Outbound_FinishSmtpJob(job);

  // What a mailer does with the published job: host, sender and recipients from the .WRK, the
  // message from the .TXT.
  std::vector<std::string> wrk = CrlfLines(ReadFileBytes(dir_ + "1.WRK"));
  ASSERT_EQ(wrk.size(), 4u);
  const std::string sinkDir = inst_.dir() + "sink/";
  fs::create_directories(sinkDir);
  SmtpSink sink(sinkDir);
  const int port = sink.Port();
  ASSERT_NE(port, 0);
  // /dev/null as the configuration keeps the user's own msmtp settings out. The final -- ends the
  // options, so a recipient cannot be read as one.
  std::vector<std::string> argv = {"msmtp", "-C", "/dev/null", "--host=" + wrk[0], "--port=" + std::to_string(port),
                                   "--auth=off", "--tls=off", "--domain=localhost", "--from=" + wrk[1], "--"};
  argv.insert(argv.end(), wrk.begin() + 2, wrk.end());
  std::string out;
  ASSERT_EQ(fixtures::RunProgram(argv, out, "", ReadFileBytes(dir_ + "1.TXT")), 0) << out;
  ASSERT_EQ(sink.Wait(), 0);
  EXPECT_EQ(ReadFileBytes(sinkDir + "envelope"), "sender@gate.example\nx@b.example\ny@c.example\n");
  // Parses what the server stored with Python's own mail library; a defect ends the script with an
  // error, and strip drops the line end after the body.
  const std::string script =
      "import email, email.policy, sys\n"
      "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
      "assert not m.defects, m.defects\n"
      "print(m['From'], m['To'], m['Subject'], m.get_content().strip(), sep='|')\n";
  ASSERT_EQ(fixtures::RunProgram({"/usr/bin/python3", "-c", script, sinkDir + "message"}, out), 0) << out;
  EXPECT_EQ(out, "a@b.example|x@b.example|hi there|body\n");
}

}  // namespace
}  // namespace crv

#include "delivery/smtpjobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/databases.h"
#include "foundation/ftndate.h"
#include "foundation/log.h"
#include "foundation/stats.h"
#include "foundation/systemconfig.h"
#include "tests/installation.h"
#include "tests/msgbase_testutil.h"

namespace crv {
namespace {

namespace fs = std::filesystem;
using testutil::Installation;
using testutil::ReadFileBytes;
const auto FilesIn = testutil::FileNamesIn;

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

class MailJobsTest : public ::testing::Test {
 protected:
  MailJobsTest() : inst_("mailjobs") {}
  void SetUp() override {
    ASSERT_TRUE(inst_.ok());
    dir_ = inst_.dir() + "queue/";
    fs::create_directories(dir_);
    Outbound_Reset();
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
    Outbound_FinishSmtpJob(job);
    return true;
  }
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

TEST_F(MailJobsTest, InetMailQueueFileHoldsTheQ5Lines) {
  OutFileRecord* job = InetJob({"  x@b.example", "y@b.example"});
  ASSERT_NE(job, nullptr);
  Outbound_FinishInetMailJob(job);
  EXPECT_EQ(FilesIn(dir_), (std::vector<std::string>{"00000001.MSG", "00000001.QUE"}));
  std::vector<std::string> lines = CrlfLines(ReadFileBytes(dir_ + "00000001.QUE"));
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "q5");
  EXPECT_EQ(lines[1], "0");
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

}  // namespace
}  // namespace crv

/*
 * Delivers mail and news to SOUP links in a scratch directory and compares the message files,
 * envelopes and REPLIES lines left there with exact bytes. Mail goes through the job functions
 * directly, articles through news delivery, and both end in the same pool of jobs. A link without
 * CLSOUP is therefore checked after Outbound_FinishNow, a CLSOUP link straight after its message.
 * The later tests make writes fail with a file size limit and run the pool short of handles.
 */
#include "delivery/soupjobs.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "delivery/destchain.h"
#include "delivery/newsdelivery.h"
#include "foundation/databases.h"
#include "foundation/message.h"
#include "foundation/stats.h"
#include "ftn/msgbaseio.h"
#include "tests/msgbase_testutil.h"
#include "tests/roadfixture.h"
#include "tests/run_python.h"
#include "tests/tossfixture.h"

namespace crv {
namespace {

namespace fs = std::filesystem;
using testutil::ReadFileBytes;
using testutil::WriteFileBytes;
const auto FilesIn = testutil::FileNamesIn;

// The number is in the recipient, the subject and the body, so a message that lands in the wrong
// file or order shows in a comparison. For n = 1 the text is 73 bytes, which makes 77 in a message
// file with its length.
std::string MailText(int n) {
  return "From: sender@gate.example\nTo: user" + std::to_string(n) + "@soup.example\nSubject: mail " +
         std::to_string(n) + "\n\nbody " + std::to_string(n) + "\n";
}

// The messages of a message file, split by their length prefixes.
std::vector<std::string> SplitSoupFile(const std::string& data) {
  // Walks from prefix to prefix: the length bytes 00 01 11 70 give 65536 + 4464 = 70000, and the
  // next prefix is expected that many bytes on.
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos + 4 <= data.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data() + pos);
    const size_t len = (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | p[3];
    pos += 4;
    // Compared with what is left rather than as pos + len, so a huge length from a damaged prefix
    // cannot run past the data.
    if (len > data.size() - pos) break;
    out.push_back(data.substr(pos, len));
    pos += len;
  }
  // One to three stray bytes at the end are too short for a prefix; they stop the loop with pos
  // before the end and fail here.
  EXPECT_EQ(pos, data.size()) << "message file not made of whole messages";
  return out;
}

class SoupJobsTest : public testutil::TossFixture {
 protected:
  void SetUp() override {
    // The base fixture goes first because out_ lies under the directory of its inst_.
    TossFixture::SetUp();
    out_ = inst_->dir() + "soupout/";
    fs::create_directories(out_);
    Outbound_Reset();
    Stats_Open();
    NewsDelivery_Init();
    // The hooks outlive a single test, so the ones found are kept here and put back in TearDown.
    saved_hooks_ = GetNewsJobHooks();
    SetNewsJobHooks(DefaultNewsJobHooks());
  }
  void TearDown() override {
    Outbound_Reset();
    SetNewsJobHooks(saved_hooks_);
    Stats_Close();
    TossFixture::TearDown();
  }
  uint16_t AddSoupLink(bool clsoup, const std::string& name = "souper", const std::string& dir = "") {
    UserRecord u;
    u.UserType = UserSoup;
    u.SystemName = name;
    // An empty dir means out_, so this helper cannot make a link that has no SOUP-Out path.
    u.Soup.OutPath = dir.empty() ? out_ : dir;
    // Outbound_CreateSoupJob copies this into the job's PerMessage when it makes the job; a job
    // that is being continued keeps the value it started with.
    u.Soup.UseSoupMode = clsoup ? 1 : 0;
    AddToGroupSet(u.Groups, 1);
    return inst_->AddUser(u);
  }
  // One mail in e-mail delivery's calling order; false when a step failed.
  bool Mail(uint16_t link, const std::string& text, const std::vector<std::string>& recipients) {
    OutFileRecord* job = Outbound_CreateSoupJob(false, link);
    // After a false the job must not be touched: for a CLSOUP link it has already been released.
    if (job == nullptr || !Outbound_StartSoupMsg(job)) return false;
    // The result is ignored, so a refused address would just be missing from the envelope while
    // the mail goes on.
    for (const auto& r : recipients) Outbound_AddSoupRecipient(job, r);
    // Does nothing but return true for a link without CLSOUP. It has to come after the last
    // recipient, because it writes the list out and empties it.
    if (!Outbound_WriteSoupEnvelope(job)) return false;
    if (!Outbound_AddSoupData(job, text.data(), static_cast<uint32_t>(text.size()))) return false;
    // Returns nothing, so true from Mail vouches only for the steps before this one. The job may
    // be released here, as it is for CLSOUP, and is not used again.
    Outbound_EndSoupMsg(job);
    return true;
  }
  // An article for the fixture's area, delivered by news delivery to its subscribers.
  void Article(const std::string& subject) {
    ReloadIndexes();
    MsgsReset(false);
    Msg.Ready_U = ReadyU_News;
    Msg.Subj_U = "Subject: " + subject;
    Msg.FromUser_U = "From: poster@example.org";
    MsgsAddLine(LineRfcHeader, "From: poster@example.org");
    MsgsAddLine(LineRfcHeader, "Newsgroups: test.area");
    // Subject and sender stand both in the fields of Msg and in the header lines; a change to one
    // needs the same change to the other.
    MsgsAddLine(LineRfcHeader, "Subject: " + subject);
    MsgsAddLine(LineRfcHeader, "Message-ID: <1@example.org>");
    MsgsAddLine(LineBody, "Article body");
    Address_AddAreaToAreaRecNrsList(area_);
    AddNewsDest();
    AllocUserDeliveryFlags();
    DeliverNews();
    MsgsReset(false);
  }
  std::vector<std::string> Reader() {
    std::string out;
    // The script's output is shown when it exits with anything but 0, since it is then the only
    // hint at what it disliked.
    EXPECT_EQ(fixtures::RunPythonReader("read_soup.py", {out_}, out), 0) << out;
    return testutil::SplitText(out, '\n');
  }
  std::string out_;
  NewsJobHooks saved_hooks_;
};

TEST_F(SoupJobsTest, TwoMailsAndAnArticleWithoutClsoupAreListedAtTheEndOfTheRun) {
  uint16_t link = AddSoupLink(false);
  inst_->Subscribe(area_, link);
  ASSERT_TRUE(Mail(link, MailText(1), {"user1@soup.example", "*SENDER*sender@gate.example"}));
  Article("news 1");
  // The mail job is still open, so this continues 00000001.MSG although the article took number 2
  // in between: jobs are looked up by link and kind.
  ASSERT_TRUE(Mail(link, MailText(2), {"user2@soup.example"}));
  // Until the run ends the SOUP program is told of nothing.
  EXPECT_EQ(FilesIn(out_), (std::vector<std::string>{"00000001.MSG", "00000002.MSG"}));
  Outbound_FinishNow();
  EXPECT_EQ(Outbound_JobCount(), 0u);
  EXPECT_EQ(ReadFileBytes(out_ + "REPLIES"), "00000001\tmail\tbn\n00000002\tnews\tBn\n");
  EXPECT_EQ(SplitSoupFile(ReadFileBytes(out_ + "00000001.MSG")),
            (std::vector<std::string>{MailText(1), MailText(2)}));
  std::vector<std::string> news = SplitSoupFile(ReadFileBytes(out_ + "00000002.MSG"));
  ASSERT_EQ(news.size(), 1u);
  EXPECT_NE(news[0].find("Newsgroups: test.area\nSubject: news 1\n"), std::string::npos) << news[0];
  // One line per message. "None" marks a header the message lacks, such as Newsgroups in mail, and
  // the "-" at the end a message without an envelope file.
  EXPECT_EQ(Reader(), (std::vector<std::string>{
                          "00000001\tmail\tbn\tsender@gate.example\tuser1@soup.example\tmail 1\tNone\t-",
                          "00000001\tmail\tbn\tsender@gate.example\tuser2@soup.example\tmail 2\tNone\t-",
                          "00000002\tnews\tBn\tposter@example.org\tNone\tnews 1\ttest.area\t-"}));
  const std::string log = LogText();
  EXPECT_NE(log.find("Created SOUP job " + out_ + "00000001.MSG for souper"), std::string::npos);
  EXPECT_NE(log.find("Created SOUP job " + out_ + "00000002.MSG for souper"), std::string::npos);
}

TEST_F(SoupJobsTest, ClsoupListsEveryMessageAsItEndsWithAnEnvelopeForMail) {
  uint16_t link = AddSoupLink(true);
  inst_->Subscribe(area_, link);
  ASSERT_TRUE(Mail(link, MailText(1), {"user1@soup.example", "other@soup.example", "*SENDER*sender@gate.example"}));
  EXPECT_EQ(ReadFileBytes(out_ + "REPLIES"), "00000001\tmail\tbn\n");
  // Envelope lines end in CR LF and keep the order in which the recipients were added, while
  // REPLIES lines end in a bare LF.
  EXPECT_EQ(ReadFileBytes(out_ + "00000001.ENV"),
            "user1@soup.example\r\nother@soup.example\r\n*SENDER*sender@gate.example\r\n");
  Article("news 1");
  EXPECT_EQ(ReadFileBytes(out_ + "REPLIES"), "00000001\tmail\tbn\n00000002\tnews\tBn\n");
  ASSERT_TRUE(Mail(link, MailText(2), {"user2@soup.example"}));
  // Checked before Outbound_FinishNow: each CLSOUP job must have been released as its message
  // ended. The finish then has nothing to list, and REPLIES keeps three lines.
  EXPECT_EQ(Outbound_JobCount(), 0u);
  Outbound_FinishNow();
  EXPECT_EQ(FilesIn(out_), (std::vector<std::string>{"00000001.ENV", "00000001.MSG", "00000002.MSG",
                                                     "00000003.ENV", "00000003.MSG", "REPLIES"}));
  EXPECT_EQ(ReadFileBytes(out_ + "REPLIES"), "00000001\tmail\tbn\n00000002\tnews\tBn\n00000003\tmail\tbn\n");
  std::vector<std::string> lines = Reader();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "00000001\tmail\tbn\tsender@gate.example\tuser1@soup.example\tmail 1\tNone\t"
                      "user1@soup.example,other@soup.example,*SENDER*sender@gate.example");
  EXPECT_EQ(lines[1].substr(0, 15), "00000002\tnews\tB");
  EXPECT_EQ(lines[1].substr(lines[1].size() - 2), "\t-");
  EXPECT_EQ(lines[2], "00000003\tmail\tbn\tsender@gate.example\tuser2@soup.example\tmail 2\tNone\tuser2@soup.example");
}

TEST_F(SoupJobsTest, LengthPrefixIsMostSignificantByteFirst) {
  uint16_t link = AddSoupLink(true);
  struct Case {
    size_t length;
    // The strings are built with an explicit length because a plain literal would end at its first
    // zero byte. 300 is 0x012c, hence 00 00 01 2c.
    std::string prefix;
  } cases[] = {
      {0, std::string("\0\0\0\0", 4)},
      {300, std::string("\0\0\x01\x2c", 4)},
      {70000, std::string("\0\x01\x11\x70", 4)},
  };
  int n = 0;
  for (const Case& c : cases) {
    // With CLSOUP each case gets a file of its own, so the count of cases is also the number in
    // the file name.
    ++n;
    ASSERT_TRUE(Mail(link, std::string(c.length, 'x'), {"a@b.example"}));
    const std::string data = ReadFileBytes(out_ + Outbound_EightDigits(n) + ".MSG");
    ASSERT_EQ(data.size(), c.length + 4);
    EXPECT_EQ(data.substr(0, 4), c.prefix) << c.length;
  }
}

TEST_F(SoupJobsTest, FreeNumbersAndAnExistingReplies) {
  struct Case {
    std::vector<std::string> existing;
    std::string expected;  // first free name, "" none
  } cases[] = {
      {{}, "00000001.MSG"},
      {{"00000001.MSG", "00000003.MSG"}, "00000002.MSG"},
      {{"00000001.ENV", "REPLIES"}, "00000001.MSG"},  // only message files take a number
  };
  for (const Case& c : cases) {
    testutil::ScratchDir dir("soupnr");
    for (const auto& name : c.existing) WriteFileBytes(dir.path() + name, "x");
    // With 1 and 3 taken the gap at 2 is filled, rather than counting on from the highest number.
    EXPECT_EQ(GetFreeSoupMsgName(dir.path()), dir.path() + c.expected);
  }
  // A plain file where the directory should be: the look-up fails with an error other than "does
  // not exist", and no name is guessed.
  testutil::ScratchDir dir("soupnr");
  WriteFileBytes(dir.path() + "out", "x");
  EXPECT_EQ(GetFreeSoupMsgName(dir.path() + "out"), "");
  uint16_t broken = AddSoupLink(false, "broken", dir.path() + "out");
  // The job meets the same failed look-up as the name above, so the caller gets no job instead of
  // one without a file.
  EXPECT_EQ(Outbound_CreateSoupJob(false, broken), nullptr);
  EXPECT_NE(LogText().find("Failed to get SOUP message number; aborting"), std::string::npos);

  // Jobs waiting from an earlier run keep their files and their REPLIES line.
  uint16_t link = AddSoupLink(false);
  // Not a valid message file on purpose: any write to it, or any attempt to continue it, would
  // change these bytes.
  WriteFileBytes(out_ + "00000001.MSG", "waiting");
  WriteFileBytes(out_ + "REPLIES", "00000001\tmail\tbn\n");
  ASSERT_TRUE(Mail(link, MailText(1), {"user1@soup.example"}));
  Outbound_FinishNow();
  EXPECT_EQ(ReadFileBytes(out_ + "00000001.MSG"), "waiting");
  EXPECT_EQ(ReadFileBytes(out_ + "REPLIES"), "00000001\tmail\tbn\n00000002\tmail\tbn\n");
}

TEST_F(SoupJobsTest, RecipientWithALineEndIsRefused) {
  uint16_t link = AddSoupLink(true);
  OutFileRecord* job = Outbound_CreateSoupJob(false, link);
  ASSERT_NE(job, nullptr);
  ASSERT_TRUE(Outbound_StartSoupMsg(job));
  EXPECT_TRUE(Outbound_AddSoupRecipient(job, "a@b.example"));
  // Written out, this address would make two envelope lines and so two recipients. The refusal
  // does not fail the job, which goes on with the recipient it has.
  EXPECT_FALSE(Outbound_AddSoupRecipient(job, "x@b.example\r\nevil@c.example"));
  ASSERT_TRUE(Outbound_WriteSoupEnvelope(job));
  Outbound_EndSoupMsg(job);
  EXPECT_EQ(ReadFileBytes(out_ + "00000001.ENV"), "a@b.example\r\n");
}

// A write that fails (the file size limit standing in for a full file system).
class SoupWriteFailureTest : public SoupJobsTest {
 protected:
  // Runs Body with no file allowed to grow past Limit() bytes; the log has room to go on.
  rlim_t Limit() {
    std::error_code ec;
    const uintmax_t log = fs::file_size(inst_->LogPath(), ec);
    // The limit holds for every file the process writes, the log included, so it is counted from
    // the log's present size. A log that cannot be measured counts as 0.
    return static_cast<rlim_t>((ec ? 0 : log) + 16384);
  }
  std::string TooLong() { return std::string(Limit() + 100, 'x'); }
  template <class F>
  void WithFileSizeLimit(rlim_t limit, F body) {
    testutil::FileSizeLimit lowered(limit);
    // A failed assertion leaves only this helper: the body is skipped and the calling test runs
    // on.
    ASSERT_TRUE(lowered.ok());
    body();
  }
};

TEST_F(SoupWriteFailureTest, ClsoupJobIsSetAsideAndNeverListed) {
  uint16_t link = AddSoupLink(true);
  const unsigned failures = MsgBase_StoreFailures();
  // Made before the limit is lowered, with nothing logged in between, so the text is 100 bytes
  // longer than any file may grow.
  const std::string text = TooLong();
  WithFileSizeLimit(Limit(), [&] { EXPECT_FALSE(Mail(link, text, {"a@b.example"})); });
  Outbound_FinishNow();
  EXPECT_GT(MsgBase_StoreFailures(), failures);
  EXPECT_FALSE(fs::exists(out_ + "REPLIES"));
  EXPECT_FALSE(fs::exists(out_ + "00000001.MSG"));
  EXPECT_TRUE(fs::exists(out_ + "00000001.bad"));
  EXPECT_EQ(Outbound_JobCount(), 0u);
  EXPECT_NE(LogText().find("is incomplete (write error); not sending it"), std::string::npos);
  // The next message gets a job of its own.
  ASSERT_TRUE(Mail(link, MailText(1), {"a@b.example"}));
  // Number 1 is free again because the failed file now ends in .bad, and only .MSG files take a
  // number.
  EXPECT_EQ(ReadFileBytes(out_ + "REPLIES"), "00000001\tmail\tbn\n");
}

TEST_F(SoupWriteFailureTest, MessageFileKeepsItsWholeMessagesAndIsListed) {
  uint16_t link = AddSoupLink(false);
  // Ending this message sets the job's WholeSize to 77, the 4 length bytes and 73 of text. That is
  // the point the file has to be cut back to when the next message fails.
  ASSERT_TRUE(Mail(link, MailText(1), {"a@b.example"}));
  const unsigned failures = MsgBase_StoreFailures();
  const std::string text = TooLong();
  WithFileSizeLimit(Limit(), [&] { EXPECT_FALSE(Mail(link, text, {"a@b.example"})); });
  EXPECT_GT(MsgBase_StoreFailures(), failures);
  // The next message starts a new file: the failed one is never continued.
  ASSERT_TRUE(Mail(link, MailText(2), {"a@b.example"}));
  Outbound_FinishNow();
  EXPECT_EQ(SplitSoupFile(ReadFileBytes(out_ + "00000001.MSG")), (std::vector<std::string>{MailText(1)}));
  EXPECT_EQ(SplitSoupFile(ReadFileBytes(out_ + "00000002.MSG")), (std::vector<std::string>{MailText(2)}));
  // A failed job is still listed when it kept whole messages: CloseJob then returns KeptWhole, and
  // the finish appends the line as usual.
  EXPECT_EQ(ReadFileBytes(out_ + "REPLIES"), "00000001\tmail\tbn\n00000002\tmail\tbn\n");
  EXPECT_NE(LogText().find("closed after its last whole message"), std::string::npos);
}

// With the process allowed only a few handles, 40 SOUP links each get their message files whole.
TEST_F(SoupJobsTest, MoreLinksThanHandles) {
  std::vector<uint16_t> links;
  std::vector<std::string> dirs;
  for (int i = 0; i < 40; ++i) {
    dirs.push_back(out_ + "l" + std::to_string(i) + "/");
    fs::create_directories(dirs.back());
    links.push_back(AddSoupLink(false, "soup" + std::to_string(i), dirs.back()));
  }
  ReloadIndexes();
  // The limit is lowered in a child because a lowered hard limit cannot in general be raised
  // again, and the tests that follow need their handles.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct rlimit rl = {32, 32};
    // The child reports by exit code: 10 for the limit, 11 for a mail, 12 for jobs left over.
    // _exit also keeps it from running the parent's exit handlers.
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(10);
    // The rounds are the outer loop so that 39 other links come between two mails of one link. Its
    // file has usually been closed by then and must be re-opened at the right place.
    for (int round = 1; round <= 3; ++round)
      for (uint16_t link : links)
        if (!Mail(link, MailText(round), {"a@b.example"})) _exit(11);
    Outbound_FinishNow();
    if (Outbound_JobCount() != 0) _exit(12);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  for (const std::string& dir : dirs) {
    // One line per link shows that a file closed for want of handles was continued and not
    // replaced by a second one.
    EXPECT_EQ(ReadFileBytes(dir + "REPLIES"), "00000001\tmail\tbn\n") << dir;
    EXPECT_EQ(SplitSoupFile(ReadFileBytes(dir + "00000001.MSG")),
              (std::vector<std::string>{MailText(1), MailText(2), MailText(3)}))
        << dir;
  }
}

}  // namespace
}  // namespace crv

/*
 * Drives the UUCP job writer against a temporary installation and compares the files left in a
 * link's spool directory, mostly byte for byte. Mail goes through MailJob, which makes and
 * finishes one job per call, while Article adds to the link's open batch until the size limit or
 * Outbound_FinishNow closes it. The settings, the job serial and the job pool are global, so the
 * fixture sets them before each test, and expected names such as 0A5 depend on that starting
 * serial. Tests that lower process limits do their writing in a forked child, and the parent then
 * inspects the files on disk.
 */
#include "delivery/uucpjobs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "delivery/routetdb.h"
#include "foundation/databases.h"
#include "foundation/log.h"
#include "foundation/shortstring.h"
#include "foundation/stats.h"
#include "foundation/systemconfig.h"
#include "internet/rfcreplies.h"
#include "tests/installation.h"
#include "tests/msgbase_testutil.h"

namespace crv {
namespace {

namespace fs = std::filesystem;
using testutil::Installation;
using testutil::ReadFileBytes;
using testutil::WriteFileBytes;
const auto FilesIn = testutil::FileNamesIn;

// Its size is compared too: the statistics line of a mail job must carry this byte count.
const std::string kMessage = "From gate!user Sat Dec 26 20:00:00 2026\nFrom: user@gate.example\nSubject: hi\n\nbody\n";

class UucpOutputJobs : public ::testing::Test {
 protected:
  UucpOutputJobs() : inst_("uucpjobs") {}
  void SetUp() override {
    ASSERT_TRUE(inst_.ok());
    SysCfg.SpoolDirectory = inst_.dir() + "spool/";
    // Ten characters, so that the name cut to six ("gatesy") can be told from the full one.
    SysCfg.SystemUucpName = "gatesystem";
    SysCfg.UucpFilenames = 0;
    SysCfg.MaximumRmailLength = 0;
    SysCfg.MaximumDatLength = 0;
    dir_ = SysCfg.SpoolDirectory + "UUHOST/";
    // The pool is global, so a job left open by an earlier test would otherwise be counted and
    // finished here.
    Outbound_Reset();
    Stats_Open();
    // MakeUucpJobNames counts the serial up before using it, so the first job of each test is
    // number 5: 0A5 for mail, 0N5 for news.
    UucpJobSerial = 4;
    link_ = AddLink("uuhost");
  }
  void TearDown() override {
    Outbound_Reset();
    Stats_Close();
  }
  uint16_t AddLink(const std::string& name, uint8_t compress = 0, bool header = false, bool gigot = false) {
    UserRecord u;
    u.UserType = UserUucp;
    u.SystemName = name;
    // The grades become the letter in the job names, which tells mail (0A5) from news (0N5) in the
    // directory listings.
    u.Uucp.MailGrade = 'A';
    u.Uucp.NewsGrade = 'N';
    u.Uucp.Compress = compress;
    u.Uucp.BatchHeader = header ? 1 : 0;
    u.Uucp.GigoTSpecials = gigot ? 1 : 0;
    return inst_.AddUser(u);
  }
  // One mail job in e-mail delivery's order; the results of the recipients.
  std::vector<uint8_t> MailJob(uint16_t link, const std::vector<std::string>& recipients, bool* started = nullptr) {
    std::vector<uint8_t> results;
    OutFileRecord* job = Outbound_CreateUucpMailJob(link);
    EXPECT_NE(job, nullptr);
    if (job == nullptr) return results;
    for (const auto& r : recipients) results.push_back(Outbound_AddUucpRecipient(job, r));
    const bool ok = Outbound_StartUucpMailData(job);
    if (started != nullptr) *started = ok;
    // After a false result the job may already be released, so it must get neither data nor a
    // finish.
    if (!ok) return results;
    EXPECT_TRUE(Outbound_AddUucpMailData(job, kMessage.data(), static_cast<uint32_t>(kMessage.size())));
    Outbound_FinishUucpMailJob(job);
    return results;
  }
  // One article into the link's batch.
  void Article(uint16_t link, const std::string& text) {
    // Gives the link's open batch when there is one, so consecutive calls for one link build up a
    // single data file.
    OutFileRecord* job = Outbound_NewUucpNewsArticle(link);
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(Outbound_AddUucpBatchData(job, text.data(), static_cast<uint32_t>(text.size())));
    Outbound_EndRnewsArticle(job);
  }
  Installation inst_;
  std::string dir_;
  uint16_t link_ = 0;
};

TEST_F(UucpOutputJobs, JobNamesFollowTheFilenameSetting) {
  struct Case {
    uint8_t plainNames;
    char grade;
    int32_t serial;
    const char* jobId;
    const char* sysPart;
    const char* remoteId;
  };
  // The serial is written in base 36 with the lowest digit first: 35 counts up to 36, which is
  // "01". The last two cases reach 36^5 + 5, whose digits are 5, 0, 0, 0, 0, 1. Plain names keep
  // five of them after the grade (d50000); the others start with "0" and keep four (0A5000), so
  // both stay within six characters.
  const Case cases[] = {
      {1, 'A', 4, "A5", "gatesy", "A5"},
      {0, 'A', 4, "0A5", "gatesystem", "A5"},
      {0, 'N', 35, "0N01", "gatesystem", "N01"},
      {1, 'd', 36 * 36 * 36 * 36 * 36 + 4, "d50000", "gatesy", "d50000"},
      {0, 'A', 36 * 36 * 36 * 36 * 36 + 4, "0A5000", "gatesystem", "A5000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jobId);
    SysCfg.UucpFilenames = c.plainNames;
    UucpJobSerial = c.serial;
    UucpJobNames n = MakeUucpJobNames(c.grade);
    EXPECT_EQ(n.JobId, c.jobId);
    EXPECT_EQ(n.SysPart, c.sysPart);
    EXPECT_EQ(n.RemoteId, c.remoteId);
  }
  // The log only grows, so the absence of the warning has to be checked before the lower-case
  // grade provokes it. The case with grade 'd' above shows that plain names accept lower case.
  EXPECT_EQ(inst_.LogText().find("Bitmask will fail!"), std::string::npos);
  SysCfg.UucpFilenames = 0;
  EXPECT_EQ(MakeUucpJobNames('a').JobId.substr(0, 2), "0a");
  EXPECT_NE(inst_.LogText().find("Bitmask will fail!"), std::string::npos);
}

TEST_F(UucpOutputJobs, MailJobIsPublishedWithItsExecuteDataAndCommandFiles) {
  EXPECT_EQ(MailJob(link_, {"joe@far.example", "far!ann"}), (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(FilesIn(dir_), (std::vector<std::string>{"0A5.CMD", "0A5.DAT", "0A5.XQT"}));
  EXPECT_EQ(ReadFileBytes(dir_ + "0A5.XQT"),
            "U crvlink gatesystem\nZ\nF D.gatesystemA5\nI D.gatesystemA5\nC rmail joe@far.example far!ann\n");
  EXPECT_EQ(ReadFileBytes(dir_ + "0A5.CMD"),
            "S 0A5.DAT D.gatesystemA5 crvlink - 0A5.DAT 0666\nS 0A5.XQT X.gatesystemA5 crvlink - 0A5.XQT 0666\n");
  EXPECT_EQ(ReadFileBytes(dir_ + "0A5.DAT"), kMessage);
  EXPECT_EQ(Outbound_JobCount(), 0u);
  // Closed before reading, so that the line is in the file and not still in a buffer. TearDown
  // then calls Stats_Close a second time.
  Stats_Close();
  EXPECT_NE(ReadFileBytes(Stats_FileName(SysCfg.LogFilePath)).find("\"LOCAL\" \"uuhost\" " +
                                                                  std::to_string(kMessage.size()) + " 0 1"),
            std::string::npos);
}

TEST_F(UucpOutputJobs, GigoTLinkGetsTheErrorAddressAndNoCommandFile) {
  GigoTErrorAddress = "errors@gate.example";
  // With plain names the leading 0 goes and the system name is cut to six characters, hence A5.DAT
  // and D.gatesyA5 below.
  SysCfg.UucpFilenames = 1;
  uint16_t gigot = AddLink("gigohost", 0, false, true);
  MailJob(gigot, {"joe@far.example"});
  const std::string dir = SysCfg.SpoolDirectory + "GIGOHOST/";
  EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"A5.DAT", "A5.XQT"}));
  EXPECT_EQ(ReadFileBytes(dir + "A5.XQT"),
            "#-f errors@gate.example\nU crvlink gatesystem\nZ\nF D.gatesyA5\nI D.gatesyA5\nC rmail joe@far.example\n");
}

TEST_F(UucpOutputJobs, RecipientsThatDoNotFitGoToTheNextJob) {
  // " a1234@x.example" is 16, " b@x" 4: exactly the room of 20.
  SysCfg.MaximumRmailLength = 20;
  EXPECT_EQ(MailJob(link_, {"a1234@x.example", "b@x", "c@x"}),
            (std::vector<uint8_t>{UucpRecipientAdded, UucpRecipientAdded, UucpEnvelopeFull}));
  // The third recipient must be missing here: the job goes out with those that fitted, and the
  // caller has to put the rest into another job.
  EXPECT_NE(ReadFileBytes(dir_ + "0A5.XQT").find("\nC rmail a1234@x.example b@x\n"), std::string::npos);
  // "Maximum rmail length" 0 is 63000.
  SysCfg.MaximumRmailLength = 0;
  OutFileRecord* job = Outbound_CreateUucpMailJob(link_);
  ASSERT_NE(job, nullptr);
  const std::string address = std::string(98, 'u') + "@h";  // 101 with its blank
  int added = 0;
  while (Outbound_AddUucpRecipient(job, address) == UucpRecipientAdded) ++added;
  // 623 addresses of 101 bytes take 62923 of the 63000, which leaves 77, too little for another.
  EXPECT_EQ(added, 63000 / 101);
  EXPECT_EQ(job->EnvelopeRoom, 63000 % 101);
}

TEST_F(UucpOutputJobs, RecipientsAnRmailLineCannotCarryAreRefused) {
  struct Case {
    const char* address;
    uint8_t result;
  };
  const Case cases[] = {
      {"user@host.example", UucpRecipientAdded}, {"host!user", UucpRecipientAdded},
      {"a%b@c.example", UucpRecipientAdded},     {"first.last+tag@c.example", UucpRecipientAdded},
      {"-oi", UucpRecipientRefused},             {"-f@x", UucpRecipientRefused},
      {"a b@c", UucpRecipientRefused},           {"a\tb@c", UucpRecipientRefused},
      {"a\n@c", UucpRecipientRefused},           {"a;rm@c", UucpRecipientRefused},
      {"a|b@c", UucpRecipientRefused},           {"$(id)@c", UucpRecipientRefused},
      {"`id`@c", UucpRecipientRefused},          {"a>b@c", UucpRecipientRefused},
      {"a&b@c", UucpRecipientRefused},           {"a'b@c", UucpRecipientRefused},
      {"a\x7f@c", UucpRecipientRefused},         {"", UucpRecipientRefused},
  };
  OutFileRecord* job = Outbound_CreateUucpMailJob(link_);
  ASSERT_NE(job, nullptr);
  std::string line = "C rmail";
  // A refusal does not end the job: later recipients are still taken, and the finished line holds
  // the accepted ones in the order they were offered.
  for (const Case& c : cases) {
    EXPECT_EQ(Outbound_AddUucpRecipient(job, c.address), c.result) << c.address;
    if (c.result == UucpRecipientAdded) line += std::string(" ") + c.address;
  }
  ASSERT_TRUE(Outbound_StartUucpMailData(job));
  // Finished without any message data, because only the envelope matters here.
  Outbound_FinishUucpMailJob(job);
  const std::string xqt = ReadFileBytes(dir_ + "0A5.XQT");
  EXPECT_EQ(xqt.substr(xqt.find("C rmail")), line + "\n");
  EXPECT_NE(inst_.LogText().find("Not putting \"-oi\" on an rmail command line"), std::string::npos);

  // A job left without any recipient is not sent at all.
  bool started = true;
  MailJob(link_, {"-oi", "a b"}, &started);
  EXPECT_FALSE(started);
  // The listing still shows just the first job, so the empty one left no files behind, not even
  // under "$" names.
  EXPECT_EQ(FilesIn(dir_), (std::vector<std::string>{"0A5.CMD", "0A5.DAT", "0A5.XQT"}));
  EXPECT_EQ(Outbound_JobCount(), 0u);
}

TEST_F(UucpOutputJobs, NewsBatchCarriesEachArticleWithItsLength) {
  // 14 + 1 + 4 = 19 bytes, which the batch header shows as 00000019.
  const std::string a1 = "Newsgroups: t\n\none\n";
  const std::string a2(1234, 'x');
  Article(link_, a1);
  Article(link_, a2);
  // Between articles the batch stays open under its "$" names, where the UUCP software does not
  // see it.
  EXPECT_EQ(FilesIn(dir_), (std::vector<std::string>{"0N5.CM$", "0N5.DA$", "0N5.XQ$"}));
  Outbound_FinishNow();
  EXPECT_EQ(FilesIn(dir_), (std::vector<std::string>{"0N5.CMD", "0N5.DAT", "0N5.XQT"}));
  EXPECT_EQ(ReadFileBytes(dir_ + "0N5.DAT"), "#! rnews 00000019\n" + a1 + "#! rnews 00001234\n" + a2);
  EXPECT_EQ(ReadFileBytes(dir_ + "0N5.XQT"),
            "U crvlink gatesystem\nZ\nF D.gatesystemN5\nI D.gatesystemN5\nC rnews\n");
  EXPECT_EQ(Outbound_JobCount(), 0u);
}

TEST_F(UucpOutputJobs, BatchIsFinishedAfterTheArticleThatReachedTheLimit) {
  // An article of 50 bytes takes 68 with its 18-byte header line. The limit is tested when an
  // article ends, so the first batch closes at 136 bytes, beyond the 100, and the third article
  // opens job 6.
  SysCfg.MaximumDatLength = 100;
  const std::string art(50, 'a');
  for (int i = 0; i < 3; ++i) Article(link_, art);  // 68 bytes each: the second reaches 100
  EXPECT_EQ(FilesIn(dir_), (std::vector<std::string>{"0N5.CMD", "0N5.DAT", "0N5.XQT", "0N6.CM$", "0N6.DA$",
                                                      "0N6.XQ$"}));
  EXPECT_EQ(ReadFileBytes(dir_ + "0N5.DAT").size(), 2u * 68);
  Outbound_FinishNow();
  EXPECT_EQ(ReadFileBytes(dir_ + "0N6.DAT"), "#! rnews 00000050\n" + art);
}

TEST_F(UucpOutputJobs, ArticleTooLongForEightDigitsIsLeftOut) {
  Article(link_, "first\n");
  OutFileRecord* job = Outbound_NewUucpNewsArticle(link_);
  ASSERT_NE(job, nullptr);
  ASSERT_TRUE(Outbound_AddUucpBatchData(job, "big", 3));
  // The article grows to 100,000,000 bytes without the disk space: the file made sparse.
  ASSERT_TRUE(Outbound_FlushJob(job));
  Outbound_CloseJobFile(job);
  // The article text starts 18 bytes after HeaderOfs, the length of "#! rnews ", eight digits and
  // a newline. The text becomes 100,000,000 bytes, one more than eight digits can show. The job
  // was flushed and closed before, so that no buffered bytes are written after the file changes
  // size.
  ASSERT_EQ(::truncate(job->FileName.c_str(), job->HeaderOfs + 18 + 100000000), 0);
  Outbound_EndRnewsArticle(job);
  // This article has to begin where the removed one did, directly after "first"; a gap or a
  // remaining header would make the rest of the batch unreadable for rnews.
  Article(link_, "last\n");
  Outbound_FinishNow();
  EXPECT_EQ(ReadFileBytes(dir_ + "0N5.DAT"), "#! rnews 00000006\nfirst\n#! rnews 00000005\nlast\n");
  EXPECT_NE(inst_.LogText().find("Article of 100000000 bytes too long for an rnews batch; not sent to uuhost"),
            std::string::npos);
}

// Decompresses Path (gzip reads compress data too); the output.
std::string Unpack(const std::string& path) {
  std::string out;
  EXPECT_EQ(testutil::RunProgram({"gzip", "-dc", path}, &out), 0);
  return out;
}

TEST_F(UucpOutputJobs, CompressedBatchesAndTheirHeaders) {
  // For 0N5.DAT the script strips the T and appends Z, giving 0N5.DAZ, whereas gzip and compress
  // append .gz and .Z. The writer has to find the result under each of these names.
  const std::string script = inst_.dir() + "daz.sh";
  // A compressor of the old kind: it leaves NAME.DAZ.
  ASSERT_TRUE(WriteFileBytes(script, "#!/bin/sh\ngzip -c \"$1\" > \"${1%T}Z\" && rm \"$1\"\n"));
  // The script is run as a program by its path, so it needs the execute permission.
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  struct Case {
    const char* name;
    uint8_t compress;
    bool header;
    const char* program;
    std::string head;  // the first bytes of the published batch
  };
  const Case cases[] = {
      {"plaincomp", 1, false, "compress -f", "\x1f\x9d"},
      {"headcomp", 1, true, "compress -f", "#! cunbatch\n\x1f\x9d"},
      {"headgzip", 2, true, "gzip -f -n", "#! zunbatch\n\x1f\x8b"},
      {"dazgzip", 2, false, script.c_str(), "\x1f\x8b"},
  };
  // This letter goes before "unbatch" in the header of gzip batches; the compress header has its
  // own "c".
  GzipBatchLetter = 'z';
  const std::string article(3000, 'n');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (c.compress == 1 ? SysCfg.Compress : SysCfg.GZip) = c.program;
    // Set back for each link, so that every batch is called 0N5.
    UucpJobSerial = 4;
    Article(AddLink(c.name, c.compress, c.header), article);
    Outbound_FinishNow();
    const std::string dir = SysCfg.SpoolDirectory + UpCaseStr(c.name) + "/";
    ASSERT_EQ(FilesIn(dir), (std::vector<std::string>{"0N5.CMD", "0N5.DAT", "0N5.XQT"}));
    const std::string dat = ReadFileBytes(dir + "0N5.DAT");
    ASSERT_EQ(dat.substr(0, c.head.size()), c.head);
    // "#! cunbatch" and its newline are 12 bytes; they must go, because gzip expects its magic
    // bytes at the very start. The extra file is written only after the directory listing was
    // compared.
    WriteFileBytes(dir + "packed", dat.substr(c.header ? 12 : 0));
    EXPECT_EQ(Unpack(dir + "packed"), "#! rnews 00003000\n" + article);
  }
}

TEST_F(UucpOutputJobs, FailedCompressorLeavesTheBatchUncompressedWithoutHeader) {
  struct Case {
    const char* name;
    const char* program;
    const char* why;
  };
  // "false" reports an error. "true" reports success but leaves no compressed file, so a zero exit
  // code alone must not count as compressed.
  const Case cases[] = {
      {"exitone", "false", "(exit code 1)"},
      {"nofile", "true", "(no compressed file)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SysCfg.GZip = c.program;
    UucpJobSerial = 4;
    Article(AddLink(c.name, 2, true), "Subject: x\n\nplain\n");
    Outbound_FinishNow();
    const std::string dir = SysCfg.SpoolDirectory + UpCaseStr(c.name) + "/";
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"0N5.CMD", "0N5.DAT", "0N5.XQT"}));
    // The link asks for a batch header, but the unpacked batch must not get one, or the receiver
    // would try to decompress plain text.
    EXPECT_EQ(ReadFileBytes(dir + "0N5.DAT"), "#! rnews 00000018\nSubject: x\n\nplain\n");
    EXPECT_NE(inst_.LogText().find("Compressing " + dir + "0N5.DAT failed " + c.why +
                                   "; sending the batch uncompressed"),
              std::string::npos);
  }
}

// Runs Body in a child process (for limits the test must not keep); its exit code.
int InChild(const std::function<int()>& body) {
  // The child works on a copy of the process, so the parent's job pool, serial and limits stay as
  // they were; only the files on disk are shared. Failed test assertions in the child would not
  // reach the parent, so the bodies return a different code for each failed step.
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int rc = body();
    // A job still in the pool after a successful body counts as a failure of its own.
    if (rc == 0 && Outbound_JobCount() != 0) rc = 99;
    CloseLogFile();
    // Leaves without running destructors, which would otherwise remove the installation's
    // directory while the parent still needs it.
    _exit(rc);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A write that fails (the file system full) sets the job aside; nothing of it is published.
TEST_F(UucpOutputJobs, JobWhoseWriteFailsIsNeverPublished) {
  ASSERT_EQ(InChild([this] {
              // Writing beyond the file size limit normally kills the process with this signal;
              // once it is ignored, the write fails with an error, as on a full disk.
              signal(SIGXFSZ, SIG_IGN);
              OutFileRecord* news = Outbound_NewUucpNewsArticle(link_);
              OutFileRecord* mail = Outbound_CreateUucpMailJob(link_);
              if (news == nullptr || mail == nullptr) return 10;
              if (Outbound_AddUucpRecipient(mail, "joe@far.example") != UucpRecipientAdded) return 11;
              if (!Outbound_StartUucpMailData(mail)) return 12;
              // Set only after both jobs have their execute files, so that the failure strikes the
              // 5000-byte data blocks and not the creation of the jobs.
              struct rlimit rl = {4096, 4096};
              if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 13;
              const std::string block(5000, 'x');
              // The result is not checked, here or for the mail: buffered data may fail only at a
              // later write. What counts is the state of the directory afterwards.
              Outbound_AddUucpBatchData(news, block.data(), 5000);
              Outbound_EndRnewsArticle(news);
              Outbound_AddUucpMailData(mail, block.data(), 5000);
              Outbound_FinishUucpMailJob(mail);
              Outbound_FinishNow();
              return 0;
            }),
            0);
  // Neither a published name nor a DA$ file may remain; the data files must have been renamed to
  // .bad.
  for (const std::string& f : FilesIn(dir_)) {
    const std::string ext = f.substr(f.size() - 3);
    EXPECT_TRUE(ext == "CM$" || ext == "XQ$" || ext == "bad") << f;
  }
  // The news job was created first and took serial 5, the mail job 6.
  EXPECT_TRUE(fs::exists(dir_ + "0N5.bad"));
  EXPECT_TRUE(fs::exists(dir_ + "0A6.bad"));
}

// With few file handles every batch of many links is still written whole.
TEST_F(UucpOutputJobs, FewHandlesStillWriteEveryBatch) {
  // More links than the 32 file handles allowed below, so the batches cannot all keep their files
  // open and must be closed and reopened for appending.
  constexpr int kLinks = 40;
  std::vector<uint16_t> links;
  for (int i = 0; i < kLinks; ++i) links.push_back(AddLink("many" + std::to_string(i)));
  ASSERT_EQ(InChild([&links] {
              struct rlimit rl = {32, 32};
              if (setrlimit(RLIMIT_NOFILE, &rl) != 0) return 10;
              // The rounds are the outer loop, so each batch is left for 39 others before its next
              // article; a batch reopened wrongly would lose or overwrite its earlier articles.
              for (int round = 0; round < 3; ++round)
                for (uint16_t l : links) {
                  OutFileRecord* job = Outbound_NewUucpNewsArticle(l);
                  if (job == nullptr) return 11;
                  const std::string text = std::to_string(round) + "\n";
                  if (!Outbound_AddUucpBatchData(job, text.data(), static_cast<uint32_t>(text.size()))) return 12;
                  Outbound_EndRnewsArticle(job);
                }
              Outbound_FinishNow();
              return 0;
            }),
            0);
  for (int i = 0; i < kLinks; ++i) {
    const std::string dir = SysCfg.SpoolDirectory + "MANY" + std::to_string(i) + "/";
    const std::vector<std::string> files = FilesIn(dir);
    ASSERT_EQ(files.size(), 3u) << dir;
    // The names are listed in order CMD, DAT, XQT, so the second is the data file. It is taken by
    // position because the serial, and so the name, differs for each link.
    EXPECT_EQ(ReadFileBytes(dir + files[1]), "#! rnews 00000002\n0\n#! rnews 00000002\n1\n#! rnews 00000002\n2\n");
  }
}

}  // namespace
}  // namespace crv

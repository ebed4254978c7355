// The Internet readers on the real road: what real Internet software leaves for the gateway is
// read by crvlink's own jobs into its bases and its FTN link's packets. News comes from inn's
// innd, batched by inn's batcher with send-uucp's pipelines (plain, gzip, compress) into Taylor
// uucp's uux, carried by uucico to the gateway's system and handed by uuxqt to our rmail and
// rnews adapters (scripts/uuxqt), which write the jobs into the link's spool directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/databases.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/stats.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "tests/innfixture.h"
#include "tests/msgbase_testutil.h"
#include "tests/nntpclient.h"
#include "tests/rfcfeed.h"
#include "tests/roadfixture.h"
#include "tests/uucpfixture.h"

namespace crv {
namespace {

namespace fs = std::filesystem;
using testutil::FileExistsAt;
using testutil::ListTree;
using testutil::PacketsFor;
using testutil::ParsedPkt;
using testutil::ReadFileBytes;
using testutil::WriteFileBytes;

const std::string kAdapters = CRV_SOURCE_DIR "/scripts/uuxqt/";

// The article texts of the test: numbered, the odd ones replying to the one before and to an FTN
// message.
std::string ArticleId(int n) { return "<art" + std::to_string(n) + "@inews.test.invalid>"; }
std::string Article(int n) {
  std::string a = "Path: inews.test.invalid!not-for-mail\nFrom: Poster " + std::to_string(n) +
                  " <poster@inews.test.invalid>\nNewsgroups: fido.test\nSubject: Article " + std::to_string(n) +
                  "\nMessage-ID: " + ArticleId(n) + "\nDate: Sat, 26 Dec 2026 12:00:0" + std::to_string(n % 10) +
                  " +0000\nMIME-Version: 1.0\nContent-Type: text/plain; charset=ISO-8859-1\n"
                  "Content-Transfer-Encoding: 8bit\n";
  // A reply to an FTN message as the gateway's Message-IDs carry its MSGID (2:100/1 cafe000N).
  if (n % 2 == 1) a += "References: " + ArticleId(n - 1) + " <clcid$2$g100$h1$jcafe000" + std::to_string(n) + "@crvgate.test.invalid>\n";
  return a + "\nBody of article " + std::to_string(n) + " with caf\xe9.\n";
}

class ReadersRoad : public testutil::RoadFixture {
 protected:
  void SetUp() override {
    RoadFixture::SetUp();
    AreaRecord a = testutil::EchoArea("FIDO.TEST", dir_ + "bases/fidotest");
    a.DupeWeeks = 4;
    area_ = inst_->AddArea(a);
    ASSERT_NE(area_, NILRecordNr);
    inst_->Subscribe(area_, AddLink(linkA_));
    uucpLink_ = inst_->AddRfcUser(UserUucp, "INEWS");
    inst_->Subscribe(area_, uucpLink_);
    spool_ = dir_ + "spool/";
    ASSERT_EQ(::mkdir(spool_.c_str(), 0755), 0);
    SysCfg.SpoolDirectory = spool_;
    SysCfg.SystemUucpName = "crvgate";
    SysCfg.SystemDomains[0] = "crvgate.test.invalid";
    ASSERT_TRUE(SaveSystemConfig());
  }

  // The Taylor pair: side 0 is inn's system "inews", side 1 ours, "crvgate", which runs our
  // adapters (copied with a spool file naming the gateway's spool directory) for inews.
  void MakeUucp() {
    bin_ = std::make_unique<testutil::ScratchDir>("uuxqt-bin");
    ASSERT_EQ(::chmod(bin_->path().c_str(), 0755), 0);
    fs::copy_file(kAdapters + "crvlink-uuxqt", bin_->path() + "crvlink-uuxqt");
    fs::create_symlink("crvlink-uuxqt", bin_->path() + "rmail");
    fs::create_symlink("crvlink-uuxqt", bin_->path() + "rnews");
    ASSERT_TRUE(WriteFileBytes(bin_->path() + "spool", spool_ + "\n"));
    ASSERT_EQ(::chmod((bin_->path() + "spool").c_str(), 0644), 0);
    uucp_ = std::make_unique<testutil::TaylorUucpPair>("taylor", "inews", "crvgate", "",
                                                       "commands rmail rnews\ncommand-path " + bin_->path());
    ASSERT_TRUE(uucp_->ok());
    // uuxqt runs the adapters as uucp: the link's spool directory is theirs to write.
    ASSERT_EQ(::mkdir((spool_ + "INEWS").c_str(), 0775), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    ASSERT_TRUE(testutil::ChownTree(spool_ + "INEWS", "uucp"));
  }

  // Carries what inews queued to crvgate and runs uuxqt there.
  void Carry() {
    std::string out;
    ASSERT_TRUE(uucp_->Call(0, &out)) << out << uucp_->Log(0) << uucp_->Log(1);
    ASSERT_TRUE(uucp_->Uuxqt(1, &out)) << out << uucp_->Log(1);
  }

  // The texts of the messages in link A's packets by their subjects; the packets' paths in Paths.
  std::map<std::string, std::string> TextsForA(std::vector<std::string>* paths = nullptr) {
    std::map<std::string, std::string> texts;
    for (const ParsedPkt& p : PacketsFor(dir_ + "outbound/", linkA_, paths))
      for (const auto& m : p.msgs) texts[m.subject] = m.text;
    return texts;
  }

  // The lines of every article of the area's JAM base as jamnntpd serves them, which must be Count.
  void ServedArticles(int count, std::vector<std::vector<std::string>>& articles) {
    std::string error;
    ASSERT_TRUE(testutil::JamnntpdArticles("FIDO.TEST", dir_ + "bases/fidotest", count, articles, error))
        << error << Log();
  }

  std::vector<std::string> SpoolFiles() {
    std::vector<std::string> files;
    ListTree(spool_, files);
    return files;
  }

  uint16_t area_ = 0, uucpLink_ = 0;
  std::string spool_;
  std::unique_ptr<testutil::ScratchDir> bin_;
  std::unique_ptr<testutil::TaylorUucpPair> uucp_;
};

// The kludges and lines translation gives an article in its echomail form.
void ExpectEchomailOf(const std::string& text, int n) {
  SCOPED_TRACE("article " + std::to_string(n));
  EXPECT_NE(text.find("Body of article " + std::to_string(n)), std::string::npos) << text;
  EXPECT_NE(text.find("\x01MSGID: "), std::string::npos) << text;
  if (n % 2 == 1) {
    EXPECT_NE(text.find("\x01REPLY: 2:100/1 cafe000" + std::to_string(n) + "\r"), std::string::npos) << text;
  }
  EXPECT_NE(text.find("\x01" "CHRS: "), std::string::npos) << text;
  EXPECT_NE(text.find("\r--- "), std::string::npos) << text;
  EXPECT_NE(text.find("\r * Origin: "), std::string::npos) << text;
}

TEST_F(ReadersRoad, InnBatchesCarriedByTaylorUucpBecomeEchomailOnce) {
  ASSERT_TRUE(FileExistsAt(testutil::JamnntpdServer::Program())) << "run scripts/deps to unpack jamnntpd";
  MakeUucp();
  testutil::InnServer inn("innd");
  ASSERT_TRUE(inn.Start({"fido.test"}, {"crvgate"})) << inn.Log();
  const std::string uux = "/usr/bin/uux -I " + uucp_->Config(0);
  const std::string pipelines[] = {testutil::InnServer::PlainPipeline(uux), testutil::InnServer::GzipPipeline(uux),
                                   testutil::InnServer::CompressPipeline(uux)};
  constexpr int kPerBatch = 2;
  int n = 0;
  for (const std::string& pipeline : pipelines) {
    for (int i = 0; i < kPerBatch; ++i, ++n) ASSERT_TRUE(inn.Ihave(ArticleId(n), Article(n))) << inn.Log();
    std::string out;
    ASSERT_TRUE(inn.Batch("crvgate", pipeline, &out)) << out << inn.Log();
  }
  const int articles = n;
  Carry();
  const std::vector<std::string> jobs = SpoolFiles();
  ASSERT_EQ(jobs.size(), 6u) << uucp_->Log(1);  // three jobs: an execute file and its data file each
  std::map<std::string, std::string> saved;
  for (const std::string& f : jobs) saved[f] = ReadFileBytes(f);

  ASSERT_EQ(RunCrvlink({"UUCP"}), 0) << out_ << Log();
  EXPECT_TRUE(SpoolFiles().empty()) << Log();

  // Every article in the area's JAM base, read through jamnntpd.
  std::vector<std::vector<std::string>> served;
  ASSERT_NO_FATAL_FAILURE(ServedArticles(articles, served));
  std::vector<std::string> subjects;
  for (const std::vector<std::string>& lines : served)
    for (const std::string& line : lines)
      if (line.rfind("Subject: ", 0) == 0) subjects.push_back(line.substr(9));
  std::sort(subjects.begin(), subjects.end());
  std::vector<std::string> want;
  for (int i = 0; i < articles; ++i) want.push_back("Article " + std::to_string(i));
  EXPECT_EQ(subjects, want);

  // And in the FTN link's packet, which crashmail as that link tosses into its own area.
  std::vector<std::string> paths;
  std::map<std::string, std::string> texts = TextsForA(&paths);
  ASSERT_EQ(texts.size(), static_cast<size_t>(articles)) << Log();
  for (int i = 0; i < articles; ++i) ExpectEchomailOf(texts["Article " + std::to_string(i)], i);
  testutil::ScratchDir cmJam("readers-cmjam");
  testutil::CrashmailPeer cm("readers-crashmail", "2:200/1.0",
                             "AREA \"FIDO.TEST\" 2:200/1.0 JAM \"" + cmJam.path() + "fidotest\"\nEXPORT 2:100/1.0\n");
  ASSERT_TRUE(cm.Toss(paths)) << cm.Log();
  EXPECT_TRUE(testutil::FileNamesIn(cm.dir() + "bad/").empty()) << cm.Log();
  struct stat st {};
  ASSERT_EQ(::stat((cmJam.path() + "fidotest.jdx").c_str(), &st), 0) << cm.Log();
  EXPECT_EQ(st.st_size, 8 * articles) << cm.Log();  // one index entry an article

  // The same batches once more: only duplicates, nothing stored or sent twice.
  for (const auto& [path, bytes] : saved) ASSERT_TRUE(WriteFileBytes(path, bytes));
  const size_t packetsBefore = paths.size();
  ASSERT_EQ(RunCrvlink({"UUCP"}), 0) << out_ << Log();
  EXPECT_TRUE(SpoolFiles().empty());
  const std::string log = Log();
  size_t dupes = 0;
  for (size_t p = log.find("News article is a duplicate!"); p != std::string::npos;
       p = log.find("News article is a duplicate!", p + 1))
    ++dupes;
  EXPECT_EQ(dupes, static_cast<size_t>(articles)) << log;
  std::vector<std::string> after;
  PacketsFor(dir_ + "outbound/", linkA_, &after);
  EXPECT_EQ(after.size(), packetsBefore);
}

// Articles whose identities and body try to write FTN lines of their own, carried by Taylor uucp
// and handed over by our rnews adapter: the batch is read whole, every article stored and served by
// jamnntpd, and the link's packets, which crashmail tosses, hold no routing kludge they brought.
TEST_F(ReadersRoad, HostileArticlesAreStoredAndSentWithoutKludgesOfTheirOwn) {
  ASSERT_TRUE(FileExistsAt(testutil::JamnntpdServer::Program())) << "run scripts/deps to unpack jamnntpd";
  SysCfg.MessageIdToMsgid = 1;  // foreign Message-IDs are carried in the MSGID kludges
  ASSERT_TRUE(SaveSystemConfig());
  MakeUucp();
  const std::vector<std::string> articles = fixtures::HostileArticles("fido.test");
  std::string batch;
  for (const std::string& a : articles) batch += "#! rnews " + std::to_string(a.size()) + "\n" + a;
  std::string out;
  ASSERT_TRUE(uucp_->Uux(0, {"rnews"}, batch, &out)) << out;
  Carry();
  ASSERT_EQ(SpoolFiles().size(), 2u) << uucp_->Log(1);
  ASSERT_EQ(RunCrvlink({"UUCP"}), 0) << out_ << Log();
  EXPECT_TRUE(SpoolFiles().empty()) << Log();

  std::vector<std::vector<std::string>> articleLines;
  ASSERT_NO_FATAL_FAILURE(ServedArticles(3, articleLines));
  std::map<std::string, std::vector<std::string>> served;  // article lines by subject
  for (const std::vector<std::string>& lines : articleLines)
    for (const std::string& line : lines)
      if (line.rfind("Subject: ", 0) == 0) served[line.substr(9)] = lines;
  ASSERT_EQ(served.size(), 3u);
  const char* const routing[] = {"INTL", "FLAGS", "FMPT", "TOPT"};
  std::map<std::string, std::string> msgids;
  for (const auto& [subject, lines] : served) {
    SCOPED_TRACE(subject);
    for (const std::string& line : lines) {
      if (line.rfind("X-JAM-MSGID: ", 0) == 0) msgids[subject] = line.substr(13);
      if (line.rfind("X-JAM-FTSKLUDGE: ", 0) != 0) continue;
      for (const char* k : routing) EXPECT_NE(line.rfind(std::string("X-JAM-FTSKLUDGE: ") + k, 0), 0u) << line;
    }
  }
  EXPECT_EQ(msgids["Marker alone"], "*ZAZEVAV*");
  EXPECT_EQ(msgids["Smuggled kludges"].rfind("<MSGID_2=3A280=2F1_1234abcd=0D=01INTL_1:1/1_2:2/2=0D=01FLAGS_DIR", 0), 0u)
      << msgids["Smuggled kludges"];
  const std::vector<std::string>& lone = served["Lone CR"];
  const auto body = std::find(lone.begin(), lone.end(), "");
  EXPECT_EQ(std::vector<std::string>(body, std::min(body + 5, lone.end())),
            (std::vector<std::string>{"", "Text", "@INTL 1:1/1 2:2/2", "@TOPT 5", "More text"}));

  std::vector<std::string> paths;
  std::map<std::string, std::string> texts = TextsForA(&paths);
  ASSERT_EQ(texts.size(), 3u) << Log();
  for (const auto& [subject, text] : texts) {
    SCOPED_TRACE(subject);
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    for (const std::string& line : testutil::CrLines(text))
      for (const char* k : {"\x01INTL", "\x01" "FLAGS", "\x01" "FMPT", "\x01TOPT"})
        EXPECT_NE(line.rfind(k, 0), 0u) << line;
  }
  EXPECT_NE(texts["Marker alone"].find("\r\x01MSGID: *ZAZEVAV*\r"), std::string::npos) << texts["Marker alone"];
  EXPECT_NE(texts["Lone CR"].find("\rText\r@INTL 1:1/1 2:2/2\r@TOPT 5\rMore text\r"), std::string::npos)
      << texts["Lone CR"];
  testutil::ScratchDir cmJam("hostile-cmjam");
  testutil::CrashmailPeer cm("hostile-crashmail", "2:200/1.0",
                             "AREA \"FIDO.TEST\" 2:200/1.0 JAM \"" + cmJam.path() + "fidotest\"\nEXPORT 2:100/1.0\n");
  ASSERT_TRUE(cm.Toss(paths)) << cm.Log();
  EXPECT_TRUE(testutil::FileNamesIn(cm.dir() + "bad/").empty()) << cm.Log();
  EXPECT_TRUE(cm.Netmail().empty()) << cm.Log();
  struct stat st {};
  ASSERT_EQ(::stat((cmJam.path() + "fidotest.jdx").c_str(), &st), 0) << cm.Log();
  EXPECT_EQ(st.st_size, 8 * 3) << cm.Log();
}

// The e-mail destinations of each message the gateway delivered, from the chains a -DEBUG run
// logs, in the order of the log.
std::vector<std::vector<std::string>> LoggedMailChains(const std::string& log) {
  std::vector<std::vector<std::string>> chains;
  size_t at = 0;
  while ((at = log.find("DeliverNow enter", at)) != std::string::npos) {
    const size_t next = log.find("DeliverNow enter", at + 1);
    const std::string part = log.substr(at, next == std::string::npos ? std::string::npos : next - at);
    std::vector<std::string> chain;
    for (size_t p = part.find("Dest: Status:"); p != std::string::npos; p = part.find("Dest: Status:", p + 1)) {
      const std::string line = part.substr(p, part.find('\n', p) - p);
      const size_t end = line.rfind("/UserRecNr:");
      const size_t start = end == std::string::npos ? end : line.rfind('/', end - 1);
      if (start != std::string::npos && end > start + 1) chain.push_back(line.substr(start + 1, end - start - 1));
    }
    if (!chain.empty()) chains.push_back(chain);
    at = next;
  }
  return chains;
}

// What Taylor's uucico itself wrote (X. and D. files of the receiving side), moved into the plain
// layout: news becomes echomail as through the adapters; each rmail job one message whose e-mail
// destinations are exactly its C line's recipients, also past 255 characters.
TEST_F(ReadersRoad, TaylorsOwnExecuteFilesInThePlainLayout) {
  MakeUucp();
  const std::vector<std::string> two{"alice@crvgate.test.invalid", "bob@crvgate.test.invalid"};
  std::vector<std::string> many;
  for (int i = 0; i < 14; ++i) many.push_back("reader" + std::to_string(i) + "@crvgate.test.invalid");
  size_t length = 0;
  for (const std::string& r : many) length += r.size() + 1;
  ASSERT_GT(length, 255u);
  auto mail = [](int n) {
    return "From poster Sat Dec 26 12:00:00 2026 remote from inews\nFrom: poster@inews.test.invalid\n"
           "To: somebody@crvgate.test.invalid\nSubject: Mail " + std::to_string(n) + "\nMessage-ID: <mail" +
           std::to_string(n) + "@inews.test.invalid>\n\nMail body " + std::to_string(n) + "\n";
  };
  std::vector<std::string> command{"rmail"};
  command.insert(command.end(), two.begin(), two.end());
  std::string out;
  ASSERT_TRUE(uucp_->Uux(0, command, mail(1), &out)) << out;
  command = {"rmail"};
  command.insert(command.end(), many.begin(), many.end());
  ASSERT_TRUE(uucp_->Uux(0, command, mail(2), &out)) << out;
  std::string batch;
  for (int n = 0; n < 2; ++n) batch += "#! rnews " + std::to_string(Article(n).size()) + "\n" + Article(n);
  ASSERT_TRUE(uucp_->Uux(0, {"rnews"}, batch, &out)) << out;
  ASSERT_TRUE(uucp_->Call(0, &out)) << out << uucp_->Log(0);

  ASSERT_EQ(testutil::RunProgramWithInput({CRV_SOURCE_DIR "/tests/uucp_plain_layout.py", uucp_->ReceivedDir(1),
                                           spool_ + "INEWS", "INEWS"},
                                          "", &out),
            0)
      << out;
  EXPECT_EQ(out, "3\n");
  ASSERT_EQ(SpoolFiles().size(), 6u);

  ASSERT_EQ(RunCrvlink({"UUCP", "-DEBUG"}), 0) << out_ << Log();
  const std::string log = Log();
  EXPECT_TRUE(SpoolFiles().empty()) << log;
  std::vector<std::vector<std::string>> chains;
  for (const auto& chain : LoggedMailChains(log))
    if (chain.front().find('@') != std::string::npos) chains.push_back(chain);
  ASSERT_EQ(chains.size(), 2u) << log;
  EXPECT_EQ(chains[0], two);
  EXPECT_EQ(chains[1], many);
  // Both articles as echomail for the link.
  std::map<std::string, std::string> texts = TextsForA();
  EXPECT_EQ(texts.size(), 2u) << log;
  for (int n = 0; n < 2; ++n) ExpectEchomailOf(texts["Article " + std::to_string(n)], n);
  const std::string stats = ReadFileBytes(Stats_FileName(dir_ + "crvlink.log"));
  size_t cp = 0;
  for (size_t p = stats.find("<CP \"INEWS\""); p != std::string::npos; p = stats.find("<CP \"INEWS\"", p + 1)) ++cp;
  EXPECT_EQ(cp, 2u) << stats;
}

// A batch whose articles could not be stored is kept, and their dupe keys are not: once the base
// can be written again the same batch is stored, not taken for duplicates.
TEST_F(ReadersRoad, UnstoredArticlesKeepTheBatchAndNoDupeKeys) {
  const std::string link = spool_ + "INEWS/";
  ASSERT_EQ(::mkdir(link.c_str(), 0755), 0);
  std::string batch;
  for (int n = 0; n < 3; ++n) batch += "#! rnews " + std::to_string(Article(n).size()) + "\n" + Article(n);
  ASSERT_TRUE(WriteFileBytes(link + "inew0001.X", "U news INEWS\nF D.INEWSN0001\nI D.INEWSN0001\nC rnews\n"));
  ASSERT_TRUE(WriteFileBytes(link + "n00010.D", batch));
  const std::string bases = dir_ + "bases";
  fs::remove_all(bases);
  ASSERT_TRUE(WriteFileBytes(bases, "a file where the directory should be"));
  RunCrvlink({"UUCP"});
  EXPECT_NE(Log().find("Not every article of " + link + "n00010.D could be stored; the batch is kept"),
            std::string::npos)
      << Log();
  ASSERT_TRUE(FileExistsAt(link + "inew0001.BAX")) << Log();
  ASSERT_TRUE(FileExistsAt(link + "n00010.BAD"));
  EXPECT_EQ(ReadFileBytes(link + "n00010.BAD"), batch);

  // The operator mends the base and puts the job back.
  ASSERT_EQ(::unlink(bases.c_str()), 0);
  ASSERT_EQ(::mkdir(bases.c_str(), 0755), 0);
  ASSERT_EQ(::rename((link + "inew0001.BAX").c_str(), (link + "inew0001.X").c_str()), 0);
  ASSERT_EQ(::rename((link + "n00010.BAD").c_str(), (link + "n00010.D").c_str()), 0);
  const size_t logBefore = Log().size();
  ASSERT_EQ(RunCrvlink({"UUCP"}), 0) << out_ << Log();
  const std::string log = Log().substr(logBefore);
  EXPECT_EQ(log.find("News article is a duplicate!"), std::string::npos) << log;
  EXPECT_TRUE(SpoolFiles().empty()) << log;
  EXPECT_TRUE(FileExistsAt(dir_ + "bases/fidotest.jhr")) << log;
}

// The e-mail chains of a -DEBUG run, the ones with an e-mail address only.
std::vector<std::vector<std::string>> MailChains(const std::string& log) {
  std::vector<std::vector<std::string>> chains;
  for (const auto& chain : LoggedMailChains(log))
    if (chain.front().find('@') != std::string::npos) chains.push_back(chain);
  return chains;
}

// Mails sent with smtplib to an aiosmtpd server whose handler writes SMTP-In jobs: each is read
// with the recipients of its .WRK and the job deleted; a locked job waits for a run after its lock
// has gone; a .WRK without "TO:", or whose only recipient is refused (a quoted local part with a
// blank, which aiosmtpd accepts), stays.
TEST_F(ReadersRoad, SmtpInJobsWrittenByAnAiosmtpdServer) {
  const std::string in = dir_ + "smtpin/";
  ASSERT_EQ(::mkdir(in.c_str(), 0755), 0);
  UserRecord u;
  u.UserType = UserSmtp;
  u.SystemName = "SMTPIN";
  u.Smtp.InPath = in;
  AddToGroupSet(u.Groups, 1);
  ASSERT_NE(inst_->AddUser(u), NILRecordNr);
  const std::string mails =
      R"([{"from": "poster@inews.test.invalid", "to": ["alice@crvgate.test.invalid", "bob@crvgate.test.invalid"],)"
      R"( "data": "From: poster@inews.test.invalid\r\nTo: list@inews.test.invalid\r\nSubject: Two\r\n\r\nfor two\r\n"},)"
      R"( {"from": "poster@inews.test.invalid", "to": ["carol@crvgate.test.invalid"],)"
      R"( "data": "From: poster@inews.test.invalid\r\nSubject: One\r\n\r\nfor one\r\n"},)"
      R"( {"from": "poster@inews.test.invalid", "to": ["\"joe smith\"@crvgate.test.invalid"],)"
      R"( "data": "From: poster@inews.test.invalid\r\nSubject: Quoted\r\n\r\nfor a refused one\r\n"}])";
  ASSERT_TRUE(WriteFileBytes(dir_ + "mails.json", mails));
  std::string out;
  ASSERT_EQ(testutil::RunProgramWithInput({"/usr/bin/python3", CRV_SOURCE_DIR "/tests/smtp_in_peer.py", in,
                                           dir_ + "mails.json"},
                                          "", &out),
            0)
      << out;
  ASSERT_EQ(out, "SMTP0001 SMTP0002 SMTP0003\n");
  // A job still being written, and one that names nobody.
  ASSERT_TRUE(WriteFileBytes(in + "late.lck", ""));
  ASSERT_TRUE(WriteFileBytes(in + "late.wrk", "TO: <dave@crvgate.test.invalid>\n"));
  ASSERT_TRUE(WriteFileBytes(in + "late.txt", "From: x@inews.test.invalid\nSubject: Late\n\nlate\n"));
  ASSERT_TRUE(WriteFileBytes(in + "nobody.wrk", "FROM: <x@inews.test.invalid>\n"));
  ASSERT_TRUE(WriteFileBytes(in + "nobody.txt", "Subject: Nobody\n\nnobody\n"));

  ASSERT_EQ(RunCrvlink({"SMTP", "-DEBUG"}), 0) << out_ << Log();
  std::string log = Log();
  EXPECT_EQ(MailChains(log), (std::vector<std::vector<std::string>>{
                                 {"alice@crvgate.test.invalid", "bob@crvgate.test.invalid"},
                                 {"carol@crvgate.test.invalid"}}))
      << log;
  EXPECT_NE(log.find("No addresses found in .WRK file!"), std::string::npos) << log;
  EXPECT_EQ(testutil::FileNamesIn(in), (std::vector<std::string>{"SMTP0003.TXT", "SMTP0003.WRK", "late.lck", "late.txt",
                                                                 "late.wrk", "nobody.txt", "nobody.wrk"}));

  ASSERT_EQ(::unlink((in + "late.lck").c_str()), 0);
  const size_t before = log.size();
  ASSERT_EQ(RunCrvlink({"SMTP", "-DEBUG"}), 0) << out_ << Log();
  log = Log().substr(before);
  EXPECT_EQ(MailChains(log), (std::vector<std::vector<std::string>>{{"dave@crvgate.test.invalid"}})) << log;
  EXPECT_EQ(testutil::FileNamesIn(in),
            (std::vector<std::string>{"SMTP0003.TXT", "SMTP0003.WRK", "nobody.txt", "nobody.wrk"}));
}

// dovecot serving a maildir over POP3 on 127.0.0.1 (a private configuration, one passwd-file
// user) and getmail6 fetching its messages into an mbox file of the POP3 link's mailbox path.
// The messages carry the Delivered-To: the delivering MTA gave them; getmail adds none of its own,
// as over plain POP3 it knows no envelope recipient and would write "Delivered-To: unknown".
class Pop3Peer {
 public:
  explicit Pop3Peer(const std::string& mbox) : dir_("dovecot"), mbox_(mbox) {}
  ~Pop3Peer() {
    if (started_) Dovecot("stop");
  }
  const std::string& dir() const { return dir_.path(); }
  // The messages in the user's maildir, as the delivering MTA left them.
  bool Start(const std::vector<std::string>& messages) {
    const std::string& d = dir();
    if (::chmod(d.c_str(), 0755) != 0) return false;
    for (const char* sub : {"run", "state", "home", "home/gate", "home/gate/Maildir", "home/gate/Maildir/new",
                            "home/gate/Maildir/cur", "home/gate/Maildir/tmp", "getmail"})
      if (::mkdir((d + sub).c_str(), 0755) != 0) return false;
    for (size_t i = 0; i < messages.size(); ++i)
      if (!WriteFileBytes(d + "home/gate/Maildir/new/" + std::to_string(i + 1) + ".msg", messages[i])) return false;
    port_ = testutil::FreeLoopbackPort();
    const std::string conf =
        "base_dir = " + d + "run\nstate_dir = " + d + "state\nlog_path = " + d + "dovecot.log\n"
        "protocols = pop3\nlisten = 127.0.0.1\nssl = no\ndisable_plaintext_auth = no\nauth_mechanisms = plain\n"
        "first_valid_uid = 8\nmail_location = maildir:~/Maildir\ndefault_internal_user = dovecot\n"
        "default_login_user = dovenull\npop3_uidl_format = %08Xu%08Xv\n"
        "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " + d + "users\n}\n"
        "userdb {\n  driver = static\n  args = uid=mail gid=mail home=" + d + "home/%u\n}\n"
        "service pop3-login {\n  chroot =\n  inet_listener pop3 {\n    address = 127.0.0.1\n    port = " +
        std::to_string(port_) + "\n  }\n}\nservice anvil {\n  chroot =\n}\nservice imap-login {\n  chroot =\n}\n";
    const std::string rc = "[retriever]\ntype = SimplePOP3Retriever\nserver = 127.0.0.1\nport = " +
                           std::to_string(port_) +
                           "\nusername = gate\npassword = secret\n[destination]\ntype = Mboxrd\npath = " + mbox_ +
                           "\nuser = mail\n[options]\ndelete = true\ndelivered_to = false\nreceived = false\nread_all = true\nverbose = 0\n";
    if (!WriteFileBytes(d + "dovecot.conf", conf) || !WriteFileBytes(d + "users", "gate:{PLAIN}secret\n") ||
        !WriteFileBytes(d + "getmail/getmailrc", rc) || !testutil::ChownTree(d + "home", "mail"))
      return false;
    started_ = Dovecot("");
    return started_;
  }
  // getmail fetches (and deletes on the server) every message; false with its output in Out.
  bool Fetch(std::string* out) {
    if (!testutil::FileExistsAt(mbox_) && (!WriteFileBytes(mbox_, "") || !testutil::ChownTree(mbox_, "mail")))
      return false;
    return testutil::RunProgramWithInput({"getmail", "--getmaildir", dir() + "getmail", "--rcfile", "getmailrc"}, "",
                                         out) == 0;
  }
  std::string Log() const { return ReadFileBytes(dir() + "dovecot.log") + ReadFileBytes(dir() + "dovecot.out"); }

 private:
  // dovecot goes into the background: its output goes to a file, so that nothing waits for the
  // end of a pipe its processes hold.
  bool Dovecot(const std::string& command) {
    return testutil::RunProgram({"/bin/sh", "-c", "exec /usr/sbin/dovecot -c '" + dir() + "dovecot.conf' " + command +
                                                      " >>'" + dir() + "dovecot.out' 2>&1"},
                                nullptr) == 0;
  }

  testutil::ScratchDir dir_;
  std::string mbox_;
  int port_ = 0;
  bool started_ = false;
};

// Messages served by dovecot and fetched by getmail6 get their recipients from the envelope
// header, from an address of our system domains, or else the link's single recipient (here
// postmaster at the first system domain, as the link names none); the mailbox file is gone. A
// header address of ours that is refused (a list in one To: line) makes no destination: that
// message goes to the single recipient too.
TEST_F(ReadersRoad, Pop3MailboxFetchedByGetmailFromDovecot) {
  const std::string box = dir_ + "pop3/";
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);  // getmail writes the mbox as mail
  ASSERT_EQ(::mkdir(box.c_str(), 0755), 0);
  ASSERT_TRUE(testutil::ChownTree(box, "mail"));
  UserRecord u;
  u.UserType = UserPop3;
  u.SystemName = "POPBOX";
  u.Pop3.MailboxPath = box;
  u.Pop3.EnvelopeHeader = "Delivered-To:";
  AddToGroupSet(u.Groups, 1);
  ASSERT_NE(inst_->AddUser(u), NILRecordNr);
  Pop3Peer pop(box + "mbox");
  ASSERT_TRUE(pop.Start({"Delivered-To: alice@crvgate.test.invalid\nFrom: a@inews.test.invalid\n"
                         "To: list@inews.test.invalid\nSubject: Envelope\n\nFirst paragraph\nFrom here on, text.\n",
                         "From: b@inews.test.invalid\nTo: Bob <bob@crvgate.test.invalid>\nSubject: Domain\n\ntext\n",
                         "From: c@inews.test.invalid\nTo: someone@elsewhere.example\nSubject: Nobody\n\ntext\n",
                         "From: d@inews.test.invalid\nTo: dave@crvgate.test.invalid, eve@elsewhere.example\n"
                         "Subject: List\n\ntext\n"}))
      << pop.Log();
  std::string out;
  ASSERT_TRUE(pop.Fetch(&out)) << out << pop.Log();
  ASSERT_EQ(testutil::FileNamesIn(box), std::vector<std::string>{"mbox"});

  ASSERT_EQ(RunCrvlink({"POP3", "-DEBUG"}), 0) << out_ << Log();
  const std::string log = Log();
  EXPECT_EQ(MailChains(log), (std::vector<std::vector<std::string>>{{"alice@crvgate.test.invalid"},
                                                                     {"bob@crvgate.test.invalid"},
                                                                     {"postmaster@crvgate.test.invalid"},
                                                                     {"postmaster@crvgate.test.invalid"}}))
      << log;
  EXPECT_TRUE(testutil::FileNamesIn(box).empty()) << log;
}

// A BAG file of inn's rnews batch (batcher's output as it is) and "#! rmail" mails made by
// python's email package gives the articles as echomail and each mail to its rmail line's
// recipients; a file that begins "From " becomes .ERR.
TEST_F(ReadersRoad, BagFileOfInnBatchesAndPythonMails) {
  const std::string bag = dir_ + "bag/";
  ASSERT_EQ(::mkdir(bag.c_str(), 0755), 0);
  UserRecord u;
  u.UserType = UserBag;
  u.SystemName = "BAGGER";
  u.Bag.SearchPath = dir_ + "bag";
  AddToGroupSet(u.Groups, 1);
  const uint16_t link = inst_->AddUser(u);
  ASSERT_NE(link, NILRecordNr);
  inst_->Subscribe(area_, link);
  testutil::InnServer inn("innd-bag");
  ASSERT_TRUE(inn.Start({"fido.test"}, {"bagger"})) << inn.Log();
  for (int n = 0; n < 2; ++n) ASSERT_TRUE(inn.Ihave(ArticleId(n), Article(n))) << inn.Log();
  std::string out;
  ASSERT_TRUE(inn.Batch("bagger", "cat >> '" + bag + "inn.part'", &out)) << out << inn.Log();
  const std::string mails = R"(
import sys
from email.message import EmailMessage
out = open(sys.argv[1], "ab")
for n, rcpts in ((1, ["alice@crvgate.test.invalid", "bob@crvgate.test.invalid"]), (2, ["carol@crvgate.test.invalid"])):
    m = EmailMessage()
    m["From"] = "sender%d@bag.example" % n
    m["To"] = "list@bag.example"
    m["Subject"] = "bag mail %d" % n
    m["Message-ID"] = "<bagmail%d@bag.example>" % n
    m.set_content("mail body %d\n" % n)
    out.write(("#! rmail " + " ".join(rcpts) + "\n").encode() + m.as_bytes())
)";
  ASSERT_EQ(testutil::RunProgramWithInput({"/usr/bin/python3", "-c", mails, bag + "inn.part"}, "", &out), 0) << out;
  ASSERT_EQ(::rename((bag + "inn.part").c_str(), (bag + "mixed.bag").c_str()), 0);
  ASSERT_TRUE(WriteFileBytes(bag + "mbox.bag", "From x@bag.example Sat Dec 26 10:00:00 2026\nSubject: m\n\nmail\n"));

  ASSERT_EQ(RunCrvlink({"BAG", "-DEBUG"}), 0) << out_ << Log();
  const std::string log = Log();
  EXPECT_EQ(MailChains(log), (std::vector<std::vector<std::string>>{
                                 {"alice@crvgate.test.invalid", "bob@crvgate.test.invalid"},
                                 {"carol@crvgate.test.invalid"}}))
      << log;
  std::map<std::string, std::string> texts = TextsForA();
  EXPECT_EQ(texts.size(), 2u) << log;
  for (int n = 0; n < 2; ++n) ExpectEchomailOf(texts["Article " + std::to_string(n)], n);
  EXPECT_EQ(testutil::FileNamesIn(bag), std::vector<std::string>{"mbox.ERR"});
  EXPECT_NE(log.find("BAG file misses \"#! rmail\" or \"#! rnews\" at begin"), std::string::npos);
}

// A link typed in lower case, and the uuxqt adapter that makes its directory in upper case: in
// either order of the first adapter job and the gateway's first start there is one directory,
// and every job written into it is read. Two directories of the name are reported.
TEST_F(ReadersRoad, OneSpoolDirectoryALinkWhicheverStartsFirst) {
  inst_->AddRfcUser(UserUucp, "farsys");
  std::string out;
  auto adapterMail = [&](int n) {
    const std::string mail = dir_ + "far.mail";
    return WriteFileBytes(mail, "From: x@far.example\nSubject: far " + std::to_string(n) + "\n\ntext\n") &&
           testutil::RunProgramWithInput({kAdapters + "rmail", "joe_smith@f1.n200.z2.crvgate.test.invalid"}, mail, &out,
                                         {"UU_MACHINE=farsys", "CRVLINK_SPOOL=" + spool_}) == 0;
  };
  struct Case {
    const char* name;
    bool adapterFirst;
  };
  for (const Case c : {Case{"adapter first", true}, Case{"gateway first", false}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(spool_);
    ASSERT_EQ(::mkdir(spool_.c_str(), 0755), 0);
    if (c.adapterFirst) {
      ASSERT_TRUE(adapterMail(1)) << out;
    }
    ASSERT_EQ(RunCrvlink({"SCAN"}), 0) << out_ << Log();
    if (!c.adapterFirst) {
      ASSERT_TRUE(adapterMail(1)) << out;
    }
    ASSERT_TRUE(adapterMail(2)) << out;
    std::vector<std::string> dirs;
    for (const auto& e : fs::directory_iterator(spool_))
      if (EqualNoCase(e.path().filename().string(), "farsys")) dirs.push_back(e.path().filename().string());
    EXPECT_EQ(dirs.size(), 1u) << (dirs.size() > 1 ? dirs[1] : "");
    ASSERT_EQ(RunCrvlink({"UUCP"}), 0) << out_ << Log();
    EXPECT_TRUE(SpoolFiles().empty()) << Log();
  }
  ASSERT_EQ(::mkdir((spool_ + "FARSYS").c_str(), 0755), 0);
  ASSERT_EQ(RunCrvlink({"SCAN"}), 0) << out_;
  EXPECT_NE(Log().find("More than one spool directory for the UUCP link farsys: "), std::string::npos) << Log();
}

}  // namespace
}  // namespace crv

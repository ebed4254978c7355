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
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "tests/innfixture.h"
#include "tests/msgbase_testutil.h"
#include "tests/nntpclient.h"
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
    AreaRecord a;
    a.AreaType = AreaEcho;
    a.AreaName_F = "FIDO.TEST";
    a.AreaName_U = "fido.test";
    a.OriginAka = 1;
    SetSingleAkaSet(a.SeenByAkas, 1);
    AddToGroupSet(a.Groups, 1);
    a.MsgBaseType = BaseJam;
    a.MsgBasePath = dir_ + "bases/fidotest";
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
  testutil::JamnntpdServer jamnntpd;
  testutil::ScratchDir jd("readers-jamnntpd");
  ASSERT_TRUE(jamnntpd.Start(jd.path(), "FIDO.TEST A 2:100/1.0 " + dir_ + "bases/fidotest\n"));
  testutil::NntpClient c;
  ASSERT_TRUE(c.Connect(jamnntpd.port()));
  ASSERT_EQ(c.Line().substr(0, 3), "200");
  EXPECT_EQ(c.Command("GROUP FIDO.TEST").substr(0, 10), "211 " + std::to_string(articles) + " 1 " +
                                                              std::to_string(articles) + " ")
      << Log();
  std::vector<std::string> subjects;
  for (int i = 1; i <= articles; ++i) {
    ASSERT_EQ(c.Command("ARTICLE " + std::to_string(i)).substr(0, 3), "220");
    for (const std::string& line : c.Block())
      if (line.rfind("Subject: ", 0) == 0) subjects.push_back(line.substr(9));
  }
  std::sort(subjects.begin(), subjects.end());
  std::vector<std::string> want;
  for (int i = 0; i < articles; ++i) want.push_back("Article " + std::to_string(i));
  EXPECT_EQ(subjects, want);

  // And in the FTN link's packet, which crashmail as that link tosses into its own area.
  std::vector<std::string> paths;
  std::vector<ParsedPkt> packets = PacketsFor(dir_ + "outbound/", linkA_, &paths);
  std::map<std::string, std::string> texts;
  for (const ParsedPkt& p : packets)
    for (const auto& m : p.msgs) texts[m.subject] = m.text;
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

}  // namespace
}  // namespace crv

// News between RFC links: the real crvlink reads an rnews batch that UUCP link A left in its
// spool directory and writes the articles into the jobs of the area's other RFC links (UUCP link
// B's batch, SOUP link C's reply packet read back by the independent reader), never back to A.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "foundation/records.h"
#include "tests/installation.h"
#include "tests/msgbase_testutil.h"
#include "tests/roadfixture.h"
#include "tests/run_python.h"

namespace crv {
namespace {

using testutil::ListTree;
using testutil::ReadFileBytes;
using testutil::WriteFileBytes;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kArticle1 =
    "Path: gatea!origin\nFrom: x@a.example\nNewsgroups: test.one\nSubject: one\nMessage-ID: <1@a.example>\n"
    "Date: Sat, 26 Dec 2026 10:00:00 +0000\n\nbody one\n";
const std::string kArticle2 =
    "Path: gatea!origin\nFrom: y@a.example\nNewsgroups: test.one\nSubject: two\nMessage-ID: <2@a.example>\n"
    "Date: Sat, 26 Dec 2026 10:01:00 +0000\n\nbody two\n";

// The batch files (.DAT) of a UUCP link's spool directory; none of its files may be a job still
// being written (a "$" name).
std::vector<std::string> PublishedBatches(const std::string& dir) {
  std::vector<std::string> files, batches;
  ListTree(dir, files);
  for (const std::string& f : files) {
    EXPECT_EQ(f.find('$'), std::string::npos) << f;
    if (f.size() > 4 && f.substr(f.size() - 4) == ".DAT") batches.push_back(f);
  }
  return batches;
}

class RfcNewsRoad : public testutil::RoadFixture {
 protected:
  void SetUp() override {
    RoadFixture::SetUp();
    spool_ = dir_ + "spool/";
    soupOut_ = dir_ + "soupout/";
    for (const std::string& d : {spool_, spool_ + "GATEA/", spool_ + "GATEB/", soupOut_})
      ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
    SysCfg.SpoolDirectory = spool_;
    SysCfg.Debug = 1;
    SysCfg.SystemDomains[0] = "fidonet.example";
    ASSERT_TRUE(SaveSystemConfig());
    // A pass-through area: no base, no FTN link.
    AreaRecord area;
    area.AreaType = AreaEcho;
    area.AreaName_F = "TEST.ONE";
    area.AreaName_U = "test.one";
    area.OriginAka = 1;
    AddToGroupSet(area.Groups, 1);
    area.MsgBaseType = BasePassThrough;
    area_ = inst_->AddArea(area);
    ASSERT_NE(area_, NILRecordNr);
    a_ = inst_->AddRfcUser(UserUucp, "gatea");
    b_ = inst_->AddRfcUser(UserUucp, "gateb");
    c_ = AddSoupLink("souper", soupOut_);
    for (uint16_t u : {a_, b_, c_}) inst_->Subscribe(area_, u);
  }
  uint16_t AddSoupLink(const std::string& name, const std::string& outPath) {
    UserRecord c;
    c.UserType = UserSoup;
    c.SystemName = name;
    c.Soup.OutPath = outPath;
    AddToGroupSet(c.Groups, 1);
    return inst_->AddUser(c);
  }
  std::string spool_, soupOut_;
  uint16_t area_ = 0, a_ = 0, b_ = 0, c_ = 0;
};

TEST_F(RfcNewsRoad, ArticleFromOneUucpLinkReachesTheOthersButNotItsSender) {
  const std::string batch = "#! rnews " + std::to_string(kArticle1.size()) + "\n" + kArticle1 + "#! rnews " +
                            std::to_string(kArticle2.size()) + "\n" + kArticle2;
  ASSERT_TRUE(WriteFileBytes(spool_ + "GATEA/news.X", "U news gatea\nI D.gateaX0001\nC rnews\n"));
  ASSERT_TRUE(WriteFileBytes(spool_ + "GATEA/x00010.D", batch));
  ASSERT_EQ(RunCrvlink({"UUCP"}), 0) << out_;
  const std::string log = Log();

  // The sender's spool holds nothing: its job was read and nothing was written back.
  std::vector<std::string> aFiles;
  ListTree(spool_ + "GATEA/", aFiles);
  EXPECT_TRUE(aFiles.empty()) << aFiles[0];

  // B's batch: published whole (no "$" file), with both articles.
  std::string bBatch;
  for (const std::string& f : PublishedBatches(spool_ + "GATEB/")) bBatch += ReadFileBytes(f);
  EXPECT_TRUE(Contains(bBatch, "#! rnews ")) << log;
  EXPECT_TRUE(Contains(bBatch, "\nSubject: one\n")) << bBatch;
  EXPECT_TRUE(Contains(bBatch, "\nSubject: two\n")) << bBatch;

  std::string out;
  ASSERT_EQ(fixtures::RunPythonReader("read_soup.py", {soupOut_}, out), 0) << out << log;
  EXPECT_EQ(out,
            "00000001\tnews\tBn\tx@a.example\tNone\tone\ttest.one\t-\n"
            "00000001\tnews\tBn\ty@a.example\tNone\ttwo\ttest.one\t-\n");
  const std::string soup = ReadFileBytes(soupOut_ + "00000001.MSG");
  EXPECT_TRUE(Contains(soup, "!gatea!origin\n")) << soup;

  // No echomail form for an area without a base and FTN links.
  EXPECT_FALSE(Contains(log, "DeliverEchomail enter")) << log;
  EXPECT_FALSE(Contains(log, "not available in this build")) << log;
}

// A toss to 20 UUCP and 20 SOUP links with the process allowed 32 files: every link's job is
// written whole.
TEST_F(RfcNewsRoad, EchomailToFortyRfcLinksUnderFewHandles) {
  inst_->Subscribe(area_, RoadFixture::AddLink(linkA_));
  std::vector<std::string> soupDirs, uucpDirs;
  for (int i = 0; i < 20; ++i) {
    soupDirs.push_back(dir_ + "soup" + std::to_string(i) + "/");
    ASSERT_EQ(::mkdir(soupDirs.back().c_str(), 0755), 0);
    inst_->Subscribe(area_, AddSoupLink("soup" + std::to_string(i), soupDirs.back()));
    const std::string name = "uu" + std::to_string(i);
    uucpDirs.push_back(spool_ + "UU" + std::to_string(i) + "/");
    ASSERT_EQ(::mkdir(uucpDirs.back().c_str(), 0755), 0);
    inst_->Subscribe(area_, inst_->AddRfcUser(UserUucp, name));
  }
  const std::string pkt = EchoFromLinkA("0000abcd.pkt", "Alice Sender", "TEST.ONE", "Many links", "To everybody\n");
  ASSERT_FALSE(pkt.empty());
  ASSERT_EQ(RunToss({"prlimit", "--nofile=32:32", "--"}), 0) << out_;
  const std::string log = Log();
  EXPECT_FALSE(testutil::FileExistsAt(pkt)) << log;
  for (const std::string& d : soupDirs) {
    std::string out;
    ASSERT_EQ(fixtures::RunPythonReader("read_soup.py", {d}, out), 0) << d << out << log;
    EXPECT_EQ(out, "00000001\tnews\tBn\tAlice_Sender@n200.fidonet.example\tNone\tMany links\ttest.one\t-\n")
        << d << ReadFileBytes(d + "00000001.MSG");
  }
  for (const std::string& d : uucpDirs) {
    const std::vector<std::string> batches = PublishedBatches(d);
    for (const std::string& f : batches) EXPECT_TRUE(Contains(ReadFileBytes(f), "\nSubject: Many links\n")) << f;
    EXPECT_EQ(batches.size(), 1u) << d << log;
  }
}

}  // namespace
}  // namespace crv

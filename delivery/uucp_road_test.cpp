// Internet output over UUCP against the real programs: echomail tossed by crvlink goes into the
// news batches of UUCP links, Taylor uucp's uuxqt runs them through inn's rnews and innd serves
// the articles; mail jobs run rmail with their recipients; scripts/uux-queue hands published jobs
// to Taylor's uux.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "delivery/outjobs.h"
#include "delivery/routetdb.h"
#include "delivery/uucpjobs.h"
#include "foundation/databases.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/stats.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "internet/rfcreplies.h"
#include "platform/files.h"
#include "tests/innfixture.h"
#include "tests/installation.h"
#include "tests/msgbase_testutil.h"
#include "tests/nntpclient.h"
#include "tests/pktgen.h"
#include "tests/roadfixture.h"
#include "tests/run_python.h"
#include "tests/uucpfixture.h"

namespace crv {
namespace {

using testutil::FileExistsAt;
using testutil::ReadFileBytes;
using testutil::WriteFileBytes;
const auto FilesIn = testutil::FileNamesIn;

// A message as the peer script prints it: its header fields and body.
struct PeerMessage {
  std::vector<std::string> args;  // rmail calls
  std::string fromLine;           // rmail calls: the From_ line
  std::map<std::string, std::string> head;
  std::string body;
};

// Splits the peer's output at lines equal to Marker.
std::vector<PeerMessage> ParsePeerOutput(const std::string& out, const std::string& marker) {
  std::vector<PeerMessage> msgs;
  bool inBody = false;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    if (nl == std::string::npos) nl = out.size();
    const std::string line = out.substr(pos, nl - pos);
    pos = nl + 1;
    if (line == marker) {
      msgs.emplace_back();
      inBody = false;
      continue;
    }
    if (msgs.empty()) continue;
    PeerMessage& m = msgs.back();
    if (inBody) {
      m.body += line + "\n";
    } else if (line == "--- body") {
      inBody = true;
    } else if (line.rfind("ARG ", 0) == 0) {
      m.args.push_back(line.substr(4));
    } else if (line.rfind("FROM_ ", 0) == 0) {
      m.fromLine = line.substr(6);
    } else if (size_t colon = line.find(": "); colon != std::string::npos) {
      m.head[line.substr(0, colon)] = line.substr(colon + 2);
    }
  }
  return msgs;
}

// The offsets of the articles of an rnews batch, split by their lengths; empty when the batch
// is not made of whole articles.
std::vector<size_t> ArticleOffsets(const std::string& dat) {
  std::vector<size_t> at;
  size_t pos = 0;
  while (pos < dat.size()) {
    if (dat.size() - pos < 18 || dat.compare(pos, 9, "#! rnews ") != 0 || dat[pos + 17] != '\n') return {};
    at.push_back(pos);
    pos += 18 + std::stoul(dat.substr(pos + 9, 8));
  }
  return pos == dat.size() ? at : std::vector<size_t>{};
}

int ReadCaptures(const std::vector<std::string>& args, std::string& out) {
  return fixtures::RunPythonReader("read_rfc_captures.py", args, out);
}

// Copies Dir + Name into Received ("X./" or "D./" by its remote name) as uucico stores a file it
// was sent.
bool Receive(const std::string& from, const std::string& received, const std::string& remote) {
  const std::string sub = received + (remote.rfind("X.", 0) == 0 ? "X./" : "D./");
  ::mkdir(received.c_str(), 0755);
  ::mkdir(sub.c_str(), 0755);
  return WriteFileBytes(sub + remote, ReadFileBytes(from));
}

// What uucico would do with our published jobs in Spool: every file under the remote name its
// command file's S line gives (a job without one: its data file by the execute file's F line).
bool ReceiveJobs(const std::string& spool, const std::string& received) {
  for (const std::string& f : FilesIn(spool)) {
    if (f.size() < 4 || f.substr(f.size() - 4) != ".XQT") continue;
    const std::string stem = spool + f.substr(0, f.size() - 4);
    const std::string cmd = ReadFileBytes(stem + ".CMD");
    if (!cmd.empty()) {
      for (const std::string& line : testutil::SplitText(cmd, '\n')) {
        const std::vector<std::string> w = testutil::SplitText(line, ' ');
        if (w.size() < 3 || w[0] != "S" || !Receive(spool + w[1], received, w[2])) return false;
      }
    } else {
      const std::string xqt = ReadFileBytes(stem + ".XQT");
      const size_t at = xqt.find("\nF D.");
      if (at == std::string::npos) return false;
      const std::string remote = xqt.substr(at + 3, xqt.find('\n', at + 1) - at - 3);
      if (!Receive(stem + ".DAT", received, remote) || !Receive(stem + ".XQT", received, "X." + remote.substr(2)))
        return false;
    }
  }
  return testutil::ChownTree(received, "uucp");
}

// uuxqt as uucico starts it: the uucp user with its group (inn's rnews runs for that group only).
bool Uuxqt(const testutil::TaylorUucpPair& uucp, int side, std::string* out) {
  const int rc =
      testutil::RunProgramWithInput({"/usr/sbin/runuser", "-u", "uucp", "--", "/usr/sbin/uuxqt", "-I", uucp.Config(side)},
                                    "", out);
  if (rc != 0) return false;
  const std::string log = uucp.Log(side);
  for (size_t pos = 0; (pos = log.find("uuxqt ", pos)) != std::string::npos; ++pos) {
    const std::string line = log.substr(pos, log.find('\n', pos) - pos);
    if (line.find("ERROR") != std::string::npos || line.find("failed") != std::string::npos) return false;
  }
  return true;
}

// The commands the receiving system runs: rmail stores its arguments and input in Dir + "out/";
// rnews is inn's rnews for InnConf (empty: none).
std::string ReceivingCommands(const std::string& dir, const std::string& innConf) {
  const std::string out = dir + "out";
  ::mkdir(out.c_str(), 0777);
  ::chmod(out.c_str(), 0777);
  WriteFileBytes(dir + "rmail", "#!/bin/sh\nn=$$\n/usr/bin/printf '%s\\n' \"$@\" > " + out + "/$n.part\n/bin/cat > " +
                                    out + "/$n.in && /bin/mv " + out + "/$n.part " + out + "/$n.args\n");
  ::chmod((dir + "rmail").c_str(), 0755);
  if (!innConf.empty()) {
    WriteFileBytes(dir + "rnews", "#!/bin/sh\nINNCONF=" + innConf + "\nexport INNCONF\nexec /usr/lib/news/bin/rnews\n");
    ::chmod((dir + "rnews").c_str(), 0755);
  }
  ::chmod(dir.c_str(), 0755);
  return "commands rmail rnews\ncommand-path " + dir;
}

// Every article of Group in Inn, read over NNTP, as python reads it.
std::vector<PeerMessage> ArticlesOf(const testutil::InnServer& inn, const std::string& group, const std::string& dir) {
  testutil::NntpClient c;
  std::vector<std::string> files{"articles"};
  if (!c.Connect(inn.port())) return {};
  const std::string greeting = c.Line();
  const std::string mode = c.Command("MODE READER");
  const std::string r = c.Command("GROUP " + group);
  int count = 0, first = 0, last = 0;
  if (std::sscanf(r.c_str(), "211 %d %d %d", &count, &first, &last) != 3) {
    ADD_FAILURE() << greeting << "\n" << mode << "\n" << r;
    return {};
  }
  for (int n = first; n <= last; ++n) {
    if (c.Command("ARTICLE " + std::to_string(n)).rfind("220", 0) != 0) continue;
    std::string text;
    for (const std::string& l : c.Block()) text += l + "\n";
    files.push_back(dir + "article" + std::to_string(n));
    WriteFileBytes(files.back(), text);
  }
  c.Command("QUIT");
  std::string out;
  EXPECT_EQ(ReadCaptures(files, out), 0) << out;
  return ParsePeerOutput(out, "=== article");
}

// The rmail calls the receiving system ran.
std::vector<PeerMessage> RmailCalls(const std::string& dir) {
  std::string out;
  EXPECT_EQ(ReadCaptures({"rmail", dir + "out"}, out), 0) << out;
  return ParsePeerOutput(out, "=== call");
}

class UucpRoad : public testutil::RoadFixture {
 protected:
  void SetUp() override {
    RoadFixture::SetUp();
    SysCfg.SpoolDirectory = dir_ + "spool/";
    ASSERT_EQ(::mkdir(SysCfg.SpoolDirectory.c_str(), 0755), 0);
    // The news and uucp users work below it.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    SysCfg.SystemUucpName = "gatesystem";
    SysCfg.UucpFilenames = 0;
    SysCfg.MaximumDatLength = 2500;
    ASSERT_TRUE(SaveSystemConfig());
    AreaRecord a = testutil::EchoArea("TEST.ECHO", dir_ + "bases/testecho");
    area_ = inst_->AddArea(a);
    ASSERT_NE(area_, NILRecordNr);
  }
  uint16_t AddUucpLink(const std::string& name, uint8_t compress, bool header) {
    UserRecord u;
    u.UserType = UserUucp;
    u.SystemName = name;
    AddToGroupSet(u.Groups, 1);
    u.Uucp.MailGrade = 'A';
    u.Uucp.NewsGrade = 'N';
    u.Uucp.Compress = compress;
    u.Uucp.BatchHeader = header ? 1 : 0;
    const uint16_t n = inst_->AddUser(u);
    inst_->Subscribe(area_, n);
    return n;
  }
  uint16_t AddFtnLink(const FtnAddress& address) {
    const uint16_t n = AddLink(address);
    inst_->Subscribe(area_, n);
    return n;
  }
  // A crashwrite echomail from link A, and Count more messages of ours after it (the third a reply
  // to the first), each about 700 bytes.
  std::string EchoPacket(int count) {
    std::string path =
        EchoFromLinkA("0000abcd.pkt", "Alice Sender", "TEST.ECHO", "Article 0", "The crashwrite article\n");
    if (path.empty()) return "";
    std::string b = ReadFileBytes(path);
    b.resize(b.size() - 2);
    for (int i = 1; i <= count; ++i) {
      std::vector<std::string> lines;
      for (int l = 0; l < 10; ++l) lines.push_back("Line " + std::to_string(l) + " of article " + std::to_string(i) +
                                                    ": " + std::string(50, 'a' + static_cast<char>(i)));
      testutil::PktMessage m;
      m.from = linkA_;
      m.to = ours_;
      m.fromName = "Alice Sender";
      m.subject = "Article " + std::to_string(i);
      char serial[16];
      std::snprintf(serial, sizeof serial, "1000%04x", i);
      m.text = testutil::EchoText("TEST.ECHO", linkA_, serial, lines, "200/1", "200/1");
      // A reply: its REPLY kludge after the AREA line.
      if (i == 2) m.text.insert(m.text.find('\r') + 1, "\x01REPLY: 2:200/1 0000abcd\r");
      b += testutil::MakePktMessage(m);
    }
    b += std::string(2, '\0');
    return WriteFileBytes(path, b) ? path : "";
  }
  uint16_t area_ = 0;
};

TEST_F(UucpRoad, EchomailReachesUsenetThroughEveryUucpLinkAndTheFtnLinkStillGetsItsPacket) {
  ASSERT_TRUE(FileExistsAt(CRV_BINARY_DIR "/bin/crvlink"));
  AddFtnLink(linkA_);
  AddFtnLink(linkB_);
  struct Link {
    const char* name;
    uint8_t compress;
  };
  const Link links[] = {{"plain", 0}, {"gzipped", 2}, {"squeezed", 1}};
  for (const Link& l : links) AddUucpLink(l.name, l.compress, true);
  const std::string pkt = EchoPacket(5);
  ASSERT_FALSE(pkt.empty());
  ASSERT_EQ(RunToss(), 0) << out_;
  const std::string log = Log();
  EXPECT_FALSE(FileExistsAt(pkt)) << log;
  // The FTN link still gets its packet with all six messages.
  std::vector<testutil::ParsedPkt> forB = testutil::PacketsFor(dir_ + "outbound/", linkB_, nullptr);
  ASSERT_EQ(forB.size(), 1u) << log;
  EXPECT_EQ(forB[0].msgs.size(), 6u);

  for (const Link& l : links) {
    SCOPED_TRACE(l.name);
    const std::string spool = platform::FindFileNoCase(dir_ + "spool/", l.name) + "/";
    const std::vector<std::string> files = FilesIn(spool);
    // Only published jobs, and more than one: the batches split at "Maximum .DAT length".
    ASSERT_GE(files.size(), 6u) << log;
    ASSERT_EQ(files.size() % 3, 0u);
    for (const std::string& f : files) {
      const std::string ext = f.substr(f.size() - 4);
      EXPECT_TRUE(ext == ".XQT" || ext == ".DAT" || ext == ".CMD") << f;
    }
    if (l.compress == 0) {
      // Each batch is whole by its lengths, and was finished by the article that reached the limit.
      size_t articles = 0;
      for (const std::string& f : files) {
        if (f.substr(f.size() - 4) != ".DAT") continue;
        const std::vector<size_t> at = ArticleOffsets(ReadFileBytes(spool + f));
        ASSERT_FALSE(at.empty()) << f;
        EXPECT_LT(at.back(), 2500u) << f;
        articles += at.size();
      }
      EXPECT_EQ(articles, 6u);
    } else {
      const std::string dat = ReadFileBytes(spool + files[1]);
      EXPECT_EQ(dat.substr(0, 12), l.compress == 1 ? "#! cunbatch\n" : "#! gunbatch\n");
    }

    testutil::InnServer inn(std::string("inn-") + l.name);
    ASSERT_TRUE(inn.Start({"test.echo"}, {})) << inn.Log();
    testutil::ScratchDir bin("bin");
    testutil::TaylorUucpPair uucp("taylor", "gatesystem", "farsys", "", ReceivingCommands(bin.path(), inn.InnConf()));
    ASSERT_TRUE(uucp.ok());
    ASSERT_TRUE(ReceiveJobs(spool, uucp.ReceivedDir(1)));
    std::string out;
    ASSERT_TRUE(Uuxqt(uucp, 1, &out)) << out << uucp.Log(1);
    const std::vector<PeerMessage> arts = ArticlesOf(inn, "test.echo", bin.path());
    ASSERT_EQ(arts.size(), 6u) << uucp.Log(1) << inn.Log();
    std::map<std::string, const PeerMessage*> bySubject;
    for (const PeerMessage& a : arts) {
      for (const char* field : {"From", "Newsgroups", "Subject", "Date", "Message-ID", "Path", "Lines"})
        EXPECT_FALSE(a.head.count(field) == 0 || a.head.at(field).empty()) << field << " in " << a.body;
      EXPECT_EQ(a.head.at("Newsgroups"), "test.echo");
      bySubject[a.head.at("Subject")] = &a;
    }
    ASSERT_EQ(bySubject.size(), 6u);
    EXPECT_NE(bySubject["Article 0"]->body.find("The crashwrite article"), std::string::npos);
    EXPECT_NE(bySubject["Article 3"]->body.find("Line 9 of article 3"), std::string::npos);
    EXPECT_TRUE(bySubject["Article 2"]->head.count("References"));
  }
}

// With 32 file handles a toss to 40 UUCP links writes every link's batch whole.
TEST_F(UucpRoad, FewOpenFilesStillWriteEveryLinksBatch) {
  ASSERT_TRUE(FileExistsAt(CRV_BINARY_DIR "/bin/crvlink"));
  AddFtnLink(linkA_);
  constexpr int kLinks = 40;
  SysCfg.MaximumDatLength = 0;
  ASSERT_TRUE(SaveSystemConfig());
  for (int i = 0; i < kLinks; ++i) AddUucpLink("many" + std::to_string(i), 0, false);
  const std::string pkt = EchoPacket(2);
  ASSERT_FALSE(pkt.empty());
  ASSERT_EQ(RunToss({"prlimit", "--nofile=32:32", "--"}), 0) << out_;
  EXPECT_FALSE(FileExistsAt(pkt)) << Log();
  for (int i = 0; i < kLinks; ++i) {
    const std::string spool = platform::FindFileNoCase(dir_ + "spool/", "many" + std::to_string(i)) + "/";
    const std::vector<std::string> files = FilesIn(spool);
    ASSERT_EQ(files.size(), 3u) << spool << "\n" << Log();
    EXPECT_EQ(ArticleOffsets(ReadFileBytes(spool + files[1])).size(), 3u) << files[1];
  }
}

class UucpMailRoad : public ::testing::Test {
 protected:
  UucpMailRoad() : inst_("uucpmail"), bin_("bin") {}
  void SetUp() override {
    ASSERT_TRUE(inst_.ok());
    SysCfg.SpoolDirectory = inst_.dir() + "spool/";
    SysCfg.SystemUucpName = "gatesystem";
    SysCfg.UucpFilenames = 0;
    Outbound_Reset();
    Stats_Open();
    UucpJobSerial = 4;
    UserRecord u;
    u.UserType = UserUucp;
    u.SystemName = "farsys";
    u.Uucp.MailGrade = 'B';
    link_ = inst_.AddUser(u);
    spool_ = SysCfg.SpoolDirectory + "FARSYS/";
    uucp_ = std::make_unique<testutil::TaylorUucpPair>("taylor", "gatesystem", "farsys", "",
                                                       ReceivingCommands(bin_.path(), ""));
    ASSERT_TRUE(uucp_->ok());
  }
  // Our published jobs carried to the receiving system and run by its uuxqt; its rmail calls.
  std::vector<PeerMessage> Deliver() {
    std::string out;
    EXPECT_TRUE(ReceiveJobs(spool_, uucp_->ReceivedDir(1)));
    EXPECT_TRUE(Uuxqt(*uucp_, 1, &out)) << out << uucp_->Log(1);
    return RmailCalls(bin_.path());
  }
  void TearDown() override {
    Outbound_Reset();
    Stats_Close();
  }
  // A mail job in e-mail delivery's order; the recipients that did not fit.
  std::vector<std::string> MailJob(const std::vector<std::string>& recipients, const std::string& subject) {
    OutFileRecord* job = Outbound_CreateUucpMailJob(link_);
    EXPECT_NE(job, nullptr);
    std::vector<std::string> left;
    if (job == nullptr) return left;
    for (const std::string& r : recipients)
      if (!left.empty() || Outbound_AddUucpRecipient(job, r) != UucpRecipientAdded) left.push_back(r);
    EXPECT_TRUE(Outbound_StartUucpMailData(job));
    const std::string text = "From sender@gate.example Sat Dec 26 20:00:00 2026\nFrom: Sender <sender@gate.example>\n"
                             "To: " + recipients[0] + "\nSubject: " + subject +
                             "\nMessage-ID: <" + subject + "@gate.example>\n\nHello over UUCP.\n";
    EXPECT_TRUE(Outbound_AddUucpMailData(job, text.data(), static_cast<uint32_t>(text.size())));
    Outbound_FinishUucpMailJob(job);
    return left;
  }
  testutil::Installation inst_;
  testutil::ScratchDir bin_;
  std::unique_ptr<testutil::TaylorUucpPair> uucp_;
  uint16_t link_ = 0;
  std::string spool_;
};

TEST_F(UucpMailRoad, UuxqtRunsRmailWithExactlyTheJobsRecipients) {
  SysCfg.MaximumRmailLength = 40;
  const std::vector<std::string> all = {"joe@far.example", "far!ann", "third@far.example"};
  const std::vector<std::string> left = MailJob(all, "first");
  ASSERT_EQ(left, (std::vector<std::string>{"third@far.example"}));
  EXPECT_TRUE(MailJob(left, "second").empty());
  EXPECT_EQ(FilesIn(spool_).size(), 6u);
  std::vector<PeerMessage> calls = Deliver();
  ASSERT_EQ(calls.size(), 2u);
  if (calls[0].args.size() == 1) std::swap(calls[0], calls[1]);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"joe@far.example", "far!ann"}));
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"third@far.example"}));
  for (const PeerMessage& c : calls) {
    EXPECT_EQ(c.fromLine, "From sender@gate.example Sat Dec 26 20:00:00 2026");
    EXPECT_EQ(c.head.at("From"), "Sender <sender@gate.example>");
    EXPECT_EQ(c.body, "Hello over UUCP.\n");
  }
}

TEST_F(UucpMailRoad, GigoTJobRunsWithoutCommandFile) {
  GigoTErrorAddress = "errors@gate.example";
  UserRecord u;
  ASSERT_TRUE(ReadUserRecord(link_, u));
  u.Uucp.GigoTSpecials = 1;
  ASSERT_TRUE(WriteUserRecord(link_, u));
  MailJob({"joe@far.example"}, "gigot");
  EXPECT_EQ(FilesIn(spool_), (std::vector<std::string>{"0B5.DAT", "0B5.XQT"}));
  std::vector<PeerMessage> calls = Deliver();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"joe@far.example"}));
  EXPECT_EQ(calls[0].head.at("Subject"), "gigot");
}

// The queueing script hands a published job to Taylor's uux with the job's grade; uucico carries
// it to the receiving system, whose rmail gets it, and the job is gone from our spool directory.
TEST_F(UucpMailRoad, QueueingScriptSendsAJobThroughTaylorUux) {
  MailJob({"joe@far.example", "far!ann"}, "queued");
  std::string out;
  ASSERT_EQ(testutil::RunProgram({CRV_SOURCE_DIR "/scripts/uux-queue", "-I", uucp_->Config(0), spool_, "farsys"}, &out),
            0)
      << out;
  EXPECT_TRUE(FilesIn(spool_).empty());
  // The job's grade reached uux: its queued command file is named with it.
  std::vector<std::string> queued;
  testutil::ListTree(uucp_->dir() + "side0/spool/farsys/", queued);
  bool graded = false;
  for (const std::string& f : queued) graded = graded || f.find("/C./C.B") != std::string::npos;
  EXPECT_TRUE(graded) << uucp_->Log(0);
  ASSERT_TRUE(uucp_->Call(0, &out)) << out << uucp_->Log(0) << uucp_->Log(1);
  ASSERT_TRUE(Uuxqt(*uucp_, 1, &out)) << out << uucp_->Log(1);
  std::vector<PeerMessage> calls = RmailCalls(bin_.path());
  ASSERT_EQ(calls.size(), 1u) << uucp_->Log(1);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"joe@far.example", "far!ann"}));
  EXPECT_EQ(calls[0].head.at("Subject"), "queued");
}

}  // namespace
}  // namespace crv

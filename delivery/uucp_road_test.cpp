// Internet output over UUCP against the real programs: echomail tossed by crvlink goes into the
// news batches of UUCP links, Taylor uucp's uuxqt runs them through inn's rnews and innd serves
// the articles; mail jobs run rmail with their recipients; scripts/uux-queue hands published jobs
// to Taylor's uux.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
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
#include "tests/installation.h"
#include "tests/msgbase_testutil.h"
#include "tests/pktgen.h"
#include "tests/roadfixture.h"
#include "tests/run_python.h"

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

int Peer(const std::vector<std::string>& args, std::string& out) {
  return fixtures::RunPythonReader("uucp_news_peer.py", args, out);
}

// A private innd; stopped when the test ends.
class InnServer {
 public:
  explicit InnServer(const std::string& dir) : dir_(dir) {}
  ~InnServer() {
    std::string out;
    if (port_ != 0) Peer({"inn-stop", dir_}, out);
  }
  bool Start(const std::string& group) {
    std::string out;
    if (Peer({"inn-start", dir_, group}, out) != 0) return false;
    port_ = std::atoi(out.c_str());
    return port_ > 0;
  }
  std::string ConfPath() const { return dir_ + "etc/inn.conf"; }
  std::vector<PeerMessage> Articles(const std::string& group) {
    std::string out;
    EXPECT_EQ(Peer({"inn-read", std::to_string(port_), group}, out), 0) << out;
    return ParsePeerOutput(out, "=== article");
  }

 private:
  std::string dir_;
  int port_ = 0;
};

// A receiving uucp configuration whose rnews is inn's rnews feeding Inn.
// The scratch directory above it is opened to the uucp user.
bool PrepareReceiver(const std::string& recv, const InnServer* inn) {
  const std::string parent = recv.substr(0, recv.rfind('/', recv.size() - 2) + 1);
  if (::chmod(parent.c_str(), 0755) != 0 || ::mkdir(recv.c_str(), 0755) != 0) return false;
  return inn == nullptr || WriteFileBytes(recv + "innconf", inn->ConfPath() + "\n");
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
    AreaRecord a;
    a.AreaType = AreaEcho;
    a.AreaName_F = "TEST.ECHO";
    a.AreaName_U = "test.echo";
    a.OriginAka = 1;
    SetSingleAkaSet(a.SeenByAkas, 1);
    AddToGroupSet(a.Groups, 1);
    a.MsgBaseType = BaseJam;
    a.MsgBasePath = dir_ + "bases/testecho";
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
    std::string path = testutil::CrashWritePacket(
        dir_ + "inbound/", "0000abcd.pkt",
        {"FROMNAME", "Alice Sender", "FROMADDR", "2:200/1", "TONAME", "All", "TOADDR", "2:100/1", "SUBJECT",
         "Article 0", "AREA", "TEST.ECHO", "ORIGIN", "Link A", "PKTFROMADDR", "2:200/1", "PKTTOADDR", "2:100/1"},
        "The crashwrite article\n");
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
        const std::string dat = ReadFileBytes(spool + f);
        size_t pos = 0, last = 0;
        while (pos < dat.size()) {
          ASSERT_EQ(dat.compare(pos, 9, "#! rnews "), 0) << f << " at " << pos;
          last = pos;
          pos += 18 + std::stoul(dat.substr(pos + 9, 8));
          ++articles;
        }
        EXPECT_EQ(pos, dat.size()) << f;
        EXPECT_LT(last, 2500u) << f;
      }
      EXPECT_EQ(articles, 6u);
    } else {
      const std::string dat = ReadFileBytes(spool + files[1]);
      EXPECT_EQ(dat.substr(0, 12), l.compress == 1 ? "#! cunbatch\n" : "#! gunbatch\n");
    }

    InnServer inn(dir_ + "inn-" + l.name + "/");
    ASSERT_TRUE(inn.Start("test.echo"));
    const std::string recv = dir_ + "recv-" + l.name + "/";
    ASSERT_TRUE(PrepareReceiver(recv, &inn));
    std::string out;
    ASSERT_EQ(Peer({"receive", spool, recv, "gatesystem"}, out), 0) << out;
    const std::vector<PeerMessage> arts = inn.Articles("test.echo");
    ASSERT_EQ(arts.size(), 6u) << out;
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

class UucpMailRoad : public ::testing::Test {
 protected:
  UucpMailRoad() : inst_("uucpmail") {}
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
  const std::string recv = inst_.dir() + "recv/";
  ASSERT_TRUE(PrepareReceiver(recv, nullptr));
  std::string out;
  ASSERT_EQ(Peer({"receive", spool_, recv, "gatesystem"}, out), 0) << out;
  ASSERT_EQ(Peer({"rmail-calls", recv}, out), 0);
  std::vector<PeerMessage> calls = ParsePeerOutput(out, "=== call");
  ASSERT_EQ(calls.size(), 2u) << out;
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
  const std::string recv = inst_.dir() + "recv/";
  ASSERT_TRUE(PrepareReceiver(recv, nullptr));
  std::string out;
  ASSERT_EQ(Peer({"receive", spool_, recv, "gatesystem"}, out), 0) << out;
  ASSERT_EQ(Peer({"rmail-calls", recv}, out), 0);
  std::vector<PeerMessage> calls = ParsePeerOutput(out, "=== call");
  ASSERT_EQ(calls.size(), 1u) << out;
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"joe@far.example"}));
}

// The queueing script hands a published job to Taylor's uux with the job's grade; what uux queued
// reaches the receiving system's rmail, and the job is gone from our spool directory.
TEST_F(UucpMailRoad, QueueingScriptSendsAJobThroughTaylorUux) {
  MailJob({"joe@far.example", "far!ann"}, "queued");
  const std::string send = inst_.dir() + "send/";
  ASSERT_EQ(::chmod(inst_.dir().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(send.c_str(), 0755), 0);
  for (const char* sub : {"spool", "pub", "lock"}) ::mkdir((send + sub).c_str(), 0755);
  ASSERT_TRUE(WriteFileBytes(send + "config", "nodename gatesystem\nspool " + send + "spool\npubdir " + send +
                                                  "pub\nlogfile " + send + "Log\nstatfile " + send +
                                                  "Stats\nsysfile " + send + "sys\nportfile " + send +
                                                  "port\ndialfile " + send + "dial\nlockdir " + send + "lock\n"));
  ASSERT_TRUE(WriteFileBytes(send + "sys", "system farsys\ncall-login *\ncall-password *\ntime any\n"));
  ASSERT_TRUE(WriteFileBytes(send + "port", "") && WriteFileBytes(send + "dial", ""));
  std::string out;
  ASSERT_EQ(fixtures::RunProgram({"chown", "-R", "uucp", send}, out), 0);
  ASSERT_EQ(fixtures::RunProgram({CRV_SOURCE_DIR "/scripts/uux-queue", "-I", send + "config", spool_, "farsys"}, out),
            0)
      << out;
  EXPECT_TRUE(FilesIn(spool_).empty());
  // The grade of the job reached uux: its command file is named with it.
  std::vector<std::string> queued;
  testutil::ListTree(send + "spool/farsys/", queued);
  bool graded = false;
  for (const std::string& f : queued) graded = graded || f.find("/C./C.B") != std::string::npos;
  EXPECT_TRUE(graded) << queued.size();
  const std::string recv = inst_.dir() + "recv/";
  ASSERT_TRUE(PrepareReceiver(recv, nullptr));
  ASSERT_EQ(Peer({"receive-queue", send + "spool/farsys/", recv, "gatesystem"}, out), 0) << out;
  ASSERT_EQ(Peer({"rmail-calls", recv}, out), 0);
  std::vector<PeerMessage> calls = ParsePeerOutput(out, "=== call");
  ASSERT_EQ(calls.size(), 1u) << out;
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"joe@far.example", "far!ann"}));
  EXPECT_EQ(calls[0].head.at("Subject"), "queued");
}

}  // namespace
}  // namespace crv

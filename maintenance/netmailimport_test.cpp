/*
 * Tests the utility's IMPORT command, which moves netmail from the *.MSG directory into a JAM or
 * Squish area. The fixture keeps the bytes of fourteen messages in memory: nine tossed by
 * crashmail and five made by hand. A test calls Fill to lay them out as files, runs the utility on
 * the installation directory, and compares the files that remain with the subjects expected to
 * stay. What was stored is read back through jamnntpd or a Python reader. Settings must be saved
 * to disk before a run, because the utility loads them from there.
 */
#include "maintenance/netmailimport.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/flexconfig.h"
#include "foundation/ftnaddress.h"
#include "foundation/systemconfig.h"
#include "ftn/dotmsg.h"
#include "tests/installation.h"
#include "tests/nntpclient.h"
#include "tests/pktgen.h"
#include "tests/roadfixture.h"
#include "tests/run_python.h"
#include "tests/utilrun.h"

namespace crv {
namespace {

using fixtures::RunUtil;
using fixtures::UtilRun;
using testutil::Installation;
using testutil::ReadFileBytes;
using testutil::WriteFileBytes;

// The header of a hand-made netmail from 2:300/5 to Alice at 2:200/1.
FidoMsgHeaderRecord HandMadeHeader(const std::string& from) {
  FidoMsgHeaderRecord h;
  h.FromName = from;
  h.ToName = "Alice";
  h.Date = "25 Dec 26  10:00:00";
  h.OrigNet = 300;
  h.OrigNode = 5;
  h.DestNet = 200;
  h.DestNode = 1;
  return h;
}

// A *.MSG file: the header, the text and its closing NUL.
std::string MsgFile(const FidoMsgHeaderRecord& h, const std::string& text) {
  uint8_t raw[kFidoMsgHeaderSize];
  PutFidoMsgHeader(raw, h);
  // The header length is passed explicitly because the raw header can hold NUL bytes, at which a
  // plain C string would end.
  return std::string(reinterpret_cast<char*>(raw), sizeof raw) + text + std::string(1, '\0');
}

// Netmail that crashmail tossed from crashwrite packets, beside hand-made files; each message is
// known by its subject.
class NetmailImport : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<Installation>("netmail-import");
    ASSERT_TRUE(inst_->ok());
    dir_ = inst_->dir();
    ASSERT_TRUE(TextToFtnAddress("2:200/1", SysCfg.Aka[0]));
    ASSERT_TRUE(TextToFtnAddress("2:200/1.7", SysCfg.Aka[1]));
    SysCfg.NetmailType = BaseMsg;
    SysCfg.NetmailPath = dir_ + "netmail/";
    SysCfg.GatewayUser = "GATE KEEPER";
    SysCfg.AreafixName[0] = "AreaFix";
    SysCfg.AcceptTo = 1;
    ASSERT_TRUE(SaveSystemConfig());
    AreaRecord jam = testutil::EchoArea("NETJAM", dir_ + "netjam");
    jam.AreaType = AreaNetmail;
    inst_->AddArea(jam);
    AreaRecord sq = testutil::EchoArea("NETSQ", dir_ + "netsq");
    sq.AreaType = AreaNetmail;
    sq.MsgBaseType = BaseSquish;
    inst_->AddArea(sq);
    AreaRecord msg = testutil::EchoArea("NETMSG", dir_ + "netmsg/");
    msg.MsgBaseType = BaseMsg;
    inst_->AddArea(msg);
    // A mailing list of ours: mail to its name is for the list server.
    MailingListRecord list;
    list.ListID = 1;
    list.Name = "TestList";
    list.Aka = 1;
    int32_t pos = -1;
    ASSERT_TRUE(WriteMailingList(pos, list));
    inst_->Close();
    ASSERT_TRUE(WriteFileBytes(dir_ + "route.tdb", "IGNOREFIDOUSER Robot Bob\n"));

    testutil::CrashmailPeer peer("netmail-import-cm", "2:200/1", "AKA 2:200/1.7\n");
    struct Sent {
      const char *from, *fromAddr, *to, *toAddr, *subject;
    };
    // The first two messages are addressed to our AKAs and get imported; the other seven stay,
    // each because of its addressee or, with ARCmail, its sender. Gate Keeper differs in case from
    // the configured GATE KEEPER, so that match must ignore case.
    const Sent sent[] = {
        {"Carol", "2:300/5.3", "Alice", "2:200/1", "to aka 1"},
        {"Carol", "2:300/5", "Bob Two", "2:200/1.7", "to aka 2"},
        {"Carol", "2:300/5", "Gate Keeper", "2:200/1", "to the gateway user"},
        {"Carol", "2:300/5", "LISTSERV", "2:200/1", "to listserv"},
        {"Carol", "2:300/5", "TestList", "2:200/1", "to a mailing list"},
        {"Carol", "2:300/5", "AreaFix", "2:200/1", "to areafix"},
        {"Carol", "2:300/5", "Robot Bob", "2:200/1", "to an ignored user"},
        {"Carol", "2:300/5", "x@example.com", "2:200/1", "to an e-mail address"},
        {"ARCmail", "2:300/5", "Alice", "2:200/1", "from arcmail"},
    };
    std::vector<std::string> packets;
    int n = 0;
    for (const Sent& s : sent) {
      const std::string p = testutil::CrashWritePacket(
          peer.dir(), "p" + std::to_string(++n) + ".pkt",
          {"FROMNAME", s.from, "FROMADDR", s.fromAddr, "TONAME", s.to, "TOADDR", s.toAddr, "SUBJECT", s.subject},
          std::string("Body of ") + s.subject + "\n");
      ASSERT_FALSE(p.empty()) << s.subject;
      packets.push_back(p);
    }
    ASSERT_TRUE(peer.Toss(packets)) << peer.Log();
    for (const auto& m : peer.Netmail()) source_[m.path.substr(m.path.rfind('/') + 1)] = ReadFileBytes(m.path);
    // Checked before the hand-made files join the map, so nine entries mean that every sent
    // message became a file of its own.
    ASSERT_EQ(source_.size(), 9u) << peer.Log();

    // Hand-made files.
    FidoMsgHeaderRecord h = HandMadeHeader("Dave");
    // The Local flag is set so that the JAM test can check that it does not show in the imported
    // articles.
    h.Attr = kFidoPrivate | kFidoLocal;
    // The lambda holds h by reference, so a change to h affects the files added after it: DestNet
    // 999 below reaches 103.msg alone.
    auto add = [&](const std::string& name, const std::string& subject, const std::string& text) {
      h.Subject = subject;
      source_[name] = MsgFile(h, text);
    };
    add("100.msg", "soft crs", "\x01INTL 2:200/1 2:300/5\rOne\x8D line\x8D\rTwo\r");
    add("101.msg", "no intl", "Plain text\r");
    add("102.MSG", "locked", "\x01INTL 2:200/1 2:300/5\rLocked\r");
    add("abc.msg", "letters", "\x01INTL 2:200/1 2:300/5\rLetters\r");
    h.DestNet = 999;
    add("103.msg", "to a foreign node", "\x01INTL 2:999/1 2:300/5\rElsewhere\r");
  }

  // The netmail directory filled afresh; the subjects by file name.
  std::map<std::string, std::string> Fill() {
    const std::string nm = dir_ + "netmail/";
    // An earlier import may have deleted some files and left the read-only 102.MSG, so each fill
    // starts from an empty directory. Removing a read-only file works because that needs write
    // permission on the directory, not on the file.
    std::filesystem::remove_all(nm);
    std::filesystem::create_directories(nm);
    std::map<std::string, std::string> subjects;
    for (const auto& [name, bytes] : source_) {
      EXPECT_TRUE(WriteFileBytes(nm + name, bytes));
      subjects[name] = GetFidoMsgHeader(reinterpret_cast<const uint8_t*>(bytes.data())).Subject;
    }
    ::chmod((nm + "102.MSG").c_str(), 0444);
    return subjects;
  }

  // The subjects of the files left in the netmail directory, sorted.
  std::vector<std::string> Left(const std::map<std::string, std::string>& subjects) {
    std::vector<std::string> left;
    for (const auto& [name, subject] : subjects)
      if (testutil::FileExistsAt(dir_ + "netmail/" + name)) left.push_back(subject);
    std::sort(left.begin(), left.end());
    return left;
  }

  std::unique_ptr<Installation> inst_;
  std::string dir_;
  // File name to complete file content, filled once in SetUp. Fill copies it out, so an import
  // that deletes files does not change it.
  std::map<std::string, std::string> source_;
};

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The ten of fourteen messages that a plain import leaves. Seven are held back by addressee or
// sender, and three are hand-made: a read-only file, one whose name is not a number, and one
// addressed to net 999. The remaining four are "to aka 1", "to aka 2", "soft crs" and "no intl".
const std::vector<std::string> kStaying = {"to the gateway user", "to listserv",          "to a mailing list",
                                           "to areafix",          "to an ignored user",   "to an e-mail address",
                                           "from arcmail",        "locked",               "letters",
                                           "to a foreign node"};

TEST_F(NetmailImport, IntoJamTakesOnlyMailForTheSystem) {
  auto subjects = Fill();
  UtilRun r = RunUtil(dir_, {"IMPORT", "netjam"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(Left(subjects), Sorted(kStaying));
  const std::string log = inst_->LogText();
  EXPECT_NE(log.find("Importing netmail messages from Fido *.MSG base"), std::string::npos) << log;
  EXPECT_NE(log.find("Ignoring invalid name abc.msg"), std::string::npos) << log;
  EXPECT_NE(log.find("Skipping 102.MSG (locked message)"), std::string::npos) << log;
  EXPECT_NE(log.find("Imported 4 messages."), std::string::npos) << log;

  // jamnntpd reads what was stored, with the addresses of the kludges.
  ASSERT_TRUE(testutil::FileExistsAt(testutil::JamnntpdServer::Program())) << "run scripts/deps to unpack jamnntpd";
  testutil::JamnntpdServer server;
  ASSERT_TRUE(server.Start(dir_, "NETJAM A 2:200/1.0 " + dir_ + "netjam\n"));
  testutil::NntpClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  EXPECT_EQ(c.Line().substr(0, 3), "200");
  EXPECT_EQ(c.Command("GROUP NETJAM").substr(0, 6), "211 4 ");
  std::map<std::string, std::string> articles;  // by subject
  for (int i = 1; i <= 4; ++i) {
    ASSERT_EQ(c.Command("ARTICLE " + std::to_string(i)).substr(0, 3), "220") << i;
    std::string text, subject;
    for (const std::string& l : c.Block()) {
      if (l.rfind("Subject: ", 0) == 0) subject = l.substr(9);
      text += l + "\n";
    }
    articles[subject] = text;
  }
  c.Command("QUIT");
  const struct {
    const char* subject;
    std::vector<std::string> lines;
  } expected[] = {
      {"to aka 1", {"X-JAM-From: Carol <2:300/5.3>", "X-JAM-To: Alice <2:200/1>", "\nBody of to aka 1\n"}},
      {"to aka 2", {"X-JAM-From: Carol <2:300/5>", "X-JAM-To: Bob Two <2:200/1.7>"}},
      {"soft crs", {"X-JAM-From: Dave <2:300/5>", "X-JAM-To: Alice <2:200/1>", "\nOne line\nTwo\n"}},
      {"no intl", {"X-JAM-From: Dave <2:300/5>", "X-JAM-To: Alice <2:200/1>"}},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.subject);
    // Checked first because operator[] below would insert an empty article for a missing subject.
    ASSERT_EQ(articles.count(e.subject), 1u);
    for (const std::string& l : e.lines) EXPECT_NE(articles[e.subject].find(l), std::string::npos) << articles[e.subject];
    EXPECT_EQ(articles[e.subject].find("Local"), std::string::npos) << articles[e.subject];
  }
}

// An address argument narrows the import to that AKA; -NOKILL into Squish leaves every file.
TEST_F(NetmailImport, AddressArgumentAndNoKillIntoSquish) {
  auto subjects = Fill();
  // Of the four messages that can be imported, just "to aka 2" is addressed to 2:200/1.7, so the
  // other three join those that stay and 13 files remain.
  UtilRun r = RunUtil(dir_, {"IMPORT", "NETJAM", "2:200/1.7"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  std::vector<std::string> staying = kStaying;
  for (const char* s : {"to aka 1", "soft crs", "no intl"}) staying.push_back(s);
  EXPECT_EQ(Left(subjects), Sorted(staying));

  // The first run removed a file, so the directory is filled again; all fourteen must then outlive
  // -NOKILL.
  subjects = Fill();
  r = RunUtil(dir_, {"IMPORT", "NETSQ", "-NOKILL"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(Left(subjects).size(), subjects.size());
  std::string out;
  ASSERT_EQ(fixtures::RunPythonReader("read_squish.py", {dir_ + "netsq"}, out), 0) << out;
  // Each address is listed as zone, net, node and point, so 2:300/5.3 reads [2, 300, 5, 3], and an
  // address without a point has 0 there. "no intl" gets zone 2 although its text names none.
  const char* const expected[] = {
      R"("to_name": "Alice", "subject": "to aka 1", "orig": [2, 300, 5, 3], "dest": [2, 200, 1, 0])",
      R"("to_name": "Bob Two", "subject": "to aka 2", "orig": [2, 300, 5, 0], "dest": [2, 200, 1, 7])",
      R"("to_name": "Alice", "subject": "soft crs", "orig": [2, 300, 5, 0], "dest": [2, 200, 1, 0])",
      R"("to_name": "Alice", "subject": "no intl", "orig": [2, 300, 5, 0], "dest": [2, 200, 1, 0])",
      R"("text": "One line\rTwo\r)",
  };
  for (const char* e : expected) EXPECT_NE(out.find(e), std::string::npos) << e << "\n" << out;
  EXPECT_NE(out.find(R"("num_msg": 4,)"), std::string::npos) << out;
  // A second run takes them again.
  r = RunUtil(dir_, {"IMPORT", "NETSQ", "-NOKILL"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  ASSERT_EQ(fixtures::RunPythonReader("read_squish.py", {dir_ + "netsq"}, out), 0) << out;
  EXPECT_NE(out.find(R"("num_msg": 8,)"), std::string::npos) << out;
}

// 0x8D is a soft carriage return and goes, except in CP866 text, where it is a letter.
TEST_F(NetmailImport, SoftCarriageReturnsGoExceptInCp866) {
  Fill();
  FidoMsgHeaderRecord h = HandMadeHeader("Ivan");
  h.Subject = "cp866";
  // The literal is split after \x01 because C is a hex digit: written in one piece, \x01C would be
  // read as a single escape.
  ASSERT_TRUE(WriteFileBytes(dir_ + "netmail/104.msg", MsgFile(h, "\x01" "CHRS: CP866 2\r\x8D\xA5\x8D\r")));
  const UtilRun r = RunUtil(dir_, {"IMPORT", "NETSQ"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  std::string out;
  ASSERT_EQ(fixtures::RunPythonReader("read_squish.py", {dir_ + "netsq"}, out), 0) << out;
  // The reader prints high bytes as escapes, so all three bytes 8D A5 8D are seen to survive. The
  // next check covers "soft crs" from the same run, which has no CHRS line and loses its 0x8D
  // bytes.
  EXPECT_NE(out.find(R"("text": "\u008d\u00a5\u008d\r)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("text": "One line\rTwo\r)"), std::string::npos) << out;
}

// A message the base did not take stays in place and the run fails.
TEST_F(NetmailImport, AMessageNotStoredStaysAndTheRunFails) {
  auto subjects = Fill();
  // JAM keeps its message headers in the .jhr file. A directory of that name cannot be opened for
  // writing, not even by root, for whom read-only permission bits would not do.
  ASSERT_EQ(::mkdir((dir_ + "netjam.jhr").c_str(), 0755), 0);  // the base cannot be written
  const UtilRun r = RunUtil(dir_, {"IMPORT", "NETJAM"});
  EXPECT_EQ(r.exitCode, 3) << r.out;
  EXPECT_EQ(Left(subjects).size(), subjects.size());
  EXPECT_NE(inst_->LogText().find("was not stored and stays in"), std::string::npos) << inst_->LogText();
}

// The checks refuse before any file is touched, each with its line and the beep.
TEST_F(NetmailImport, ChecksRefuseBeforeAnythingMoves) {
  // The cases are a *.MSG area, an unknown area, whose name is logged in upper case, and an
  // address that belongs to the sender and not to us.
  const struct {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{"IMPORT", "NETMSG"}, "Unsupported target base type! Must be JAM or Squish"},
      {{"IMPORT", "nosuch"}, "Unknown or missing destination area name! NOSUCH"},
      {{"IMPORT", "NETJAM", "2:300/5"}, "This address is not defined as one of our system AKAs!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto subjects = Fill();
    const UtilRun r = RunUtil(dir_, c.args);
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_EQ(Left(subjects).size(), subjects.size());
    EXPECT_NE(inst_->LogText().find(c.line), std::string::npos) << inst_->LogText();
  }
  // Comes last because the saved setting stays in force and would make a later run end at this
  // check.
  SysCfg.NetmailType = BaseSquish;
  ASSERT_TRUE(SaveSystemConfig());
  const UtilRun r = RunUtil(dir_, {"IMPORT", "NETJAM"});
  EXPECT_EQ(r.exitCode, 3) << r.out;
  EXPECT_NE(inst_->LogText().find("The system netmail area must be of *.MSG type to use this option!"),
            std::string::npos);
}

}  // namespace
}  // namespace crv

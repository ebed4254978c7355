// crvutil as a user meets it: tmux runs it in an 80 x 25 terminal on a small installation, keys go
// in as typed and the captured screens are what the user sees.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>

#include "foundation/message.h"
#include "foundation/systemconfig.h"
#include "ftn/msgimport.h"
#include "foundation/records.h"
#include "tests/installation.h"
#include "tests/tmuxsession.h"

namespace crv {
namespace {

class CrvUtilInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!crv::testing::TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  }
  int Tmux(const std::string& args) { return tmux_.Tmux(args); }
  std::string Capture() { return tmux_.Capture(); }
  std::string WaitFor(const std::string& text) { return tmux_.WaitFor(text); }
  void Send(const std::string& hex) { tmux_.Send(hex); }
  // Starts crvutil in the installation's directory.
  void StartUtil(const std::string& dir) {
    ASSERT_TRUE(tmux_.Start("sh -c 'cd " + dir + " && " + CRV_BINARY_DIR + "/bin/crvutil; echo EXIT=\\$?; sleep 60'"));
  }
  // Esc on the main menu and "Quit?" Yes.
  void Quit() {
    WaitFor("Exit program");
    Send("1b");
    WaitFor("Quit?");
    Send("0d");
    const std::string s = WaitFor("EXIT=");
    EXPECT_NE(s.find("EXIT=0"), std::string::npos) << s;
  }
  crv::testing::TmuxSession tmux_;
};

// What changes from run to run: the clock in log lines and the free memory.
std::string Stable(const std::string& screen) {
  std::string s = std::regex_replace(screen, std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}"), "hh:mm:ss");
  // A log line's clock covered by a window but for its first digit.
  s = std::regex_replace(s, std::regex("\n│[0-9]"), "\n│h");
  // The date of a dump, keeping its width.
  for (size_t at = s.find("Created: "); at != std::string::npos; at = s.find("Created: ", at + 1)) {
    for (size_t i = at + 9; i + 1 < s.size() && !(s[i] == ' ' && s[i + 1] == ' ') && s[i] != '\n'; ++i) s[i] = 'D';
  }
  s = std::regex_replace(s, std::regex("crv-([a-z-]+)-[A-Za-z0-9]{6}"), "crv-$1-XXXXXX");
  s = std::regex_replace(s, std::regex("on [A-Z][a-z]{2} [0-9]{2} [A-Z][a-z]{2} [0-9]{4}"), "on Www DD Mmm YYYY");
  return std::regex_replace(s, std::regex("[0-9]+Kb free *"), "NKb free ");
}

// The screen against its golden file; a changed one is left beside the build for a look.
void ExpectGolden(const std::string& screen, const std::string& name) {
  const std::string golden = testutil::ReadFileBytes(std::string(CRV_SOURCE_DIR) + "/tests/golden/" + name + ".txt");
  EXPECT_EQ(Stable(screen), golden) << Stable(screen);
  if (Stable(screen) != golden) testutil::WriteFileBytes(std::string(CRV_BINARY_DIR) + "/" + name + ".actual", Stable(screen));
}

TEST_F(CrvUtilInTmux, PackFromTheMenuAndQuit) {
  testutil::Installation inst("crvutil-tmux");
  ASSERT_TRUE(inst.ok());
  inst.AddArea("ZULU");
  inst.AddArea("ALPHA");
  const uint16_t user = inst.AddFtnUser("2:200/1");
  inst.Subscribe(1, user);
  inst.Close();
  StartUtil(inst.dir());
  std::string s = WaitFor("Exit program");
  EXPECT_NE(s.find("Main Menu"), std::string::npos) << s;
  EXPECT_NE(s.find("Pack databases"), std::string::npos) << s;

  Send("1b 5b 42");  // Down to "Pack databases"
  Send("0d");
  s = WaitFor("Done, press any key to continue...");
  const std::string golden = testutil::ReadFileBytes(std::string(CRV_SOURCE_DIR) + "/tests/golden/crvutil_pack_done.txt");
  EXPECT_EQ(Stable(s), golden) << Stable(s);
  // A changed screen is left beside the build for a look (and to become the new golden file).
  if (Stable(s) != golden) testutil::WriteFileBytes(std::string(CRV_BINARY_DIR) + "/crvutil_pack_done.actual", Stable(s));

  Send("20");  // any key: back to the menu
  s = WaitFor("Exit program");
  Send("1b");  // Esc asks "Quit?"
  s = WaitFor("Quit?");
  EXPECT_NE(s.find("Yes"), std::string::npos) << s;
  Send("0d");  // Yes
  s = WaitFor("EXIT=");
  EXPECT_NE(s.find("EXIT=0"), std::string::npos) << s;
  EXPECT_NE(s.find("Ending Carvelink/2 Util v2.92.6 (32bit)"), std::string::npos) << s;
  for (const char* line : {"MemBefore: ", "MemNow   : ", "-----------"}) EXPECT_NE(s.find(line), std::string::npos) << s;
  EXPECT_EQ(s.find("Main Menu"), std::string::npos) << s;  // the terminal's own screen is back
}

// A Mailer-Daemon mail to a TUNNEL-FROM address in an SMTP-In job, read by the real `crvlink
// SMTP`: the gateway dumps it into the RFC bad directory.
void DumpByTheGateway(testutil::Installation& inst) {
  const std::string in = inst.dir() + "smtpin/";
  ASSERT_EQ(::mkdir(in.c_str(), 0755), 0);
  UserRecord hub;
  hub.UserType = UserSmtp;
  hub.SystemName = "mailhub";
  hub.Smtp.InPath = in;
  AddToGroupSet(hub.Groups, 1);
  inst.AddUser(hub);
  SysCfg.Aka[0] = FtnAddress{2, 100, 1, 0, ""};
  SysCfg.SystemDomains[0] = "gate.example";
  ASSERT_TRUE(SaveSystemConfig());
  inst.Close();
  ASSERT_TRUE(testutil::WriteFileBytes(inst.dir() + "route.tdb",
                                       "TUNNEL-FROM tunnel@gate.example " + inst.dir() + "tunnel\n"));
  ASSERT_TRUE(testutil::WriteFileBytes(inst.dir() + "charsets.tdb",
                                       testutil::ReadFileBytes(CRV_SOURCE_DIR "/data/charsets.tdb")));
  ASSERT_TRUE(testutil::WriteFileBytes(in + "JOB1.TXT",
                                       "From: Mail Delivery Subsystem <MAILER-DAEMON@outside.example>\n"
                                       "To: tunnel@gate.example\nSubject: Returned mail: see transcript\n\n"
                                       "The original message was not delivered.\n"));
  ASSERT_TRUE(testutil::WriteFileBytes(in + "JOB1.WRK", "TO: tunnel@gate.example\n"));
  std::string out;
  ASSERT_EQ(testutil::RunProgram({CRV_BINARY_DIR "/bin/crvlink", "SMTP", "-NOFULLSCREEN"}, &out, inst.dir()), 0) << out;
  ASSERT_NE(inst.LogText().find("Mailtunnel suspects bounced mail from MAILER-DAEMON@outside.example"),
            std::string::npos)
      << inst.LogText();
}

// "RFC bad manager": the dumps sorted by name (the first one written by the gateway), one shown
// (TABs as four blanks, an escape byte as its glyph), deleted with "Yes, delete it" and its line
// gone; Esc keeps the others.
TEST_F(CrvUtilInTmux, RfcBadManagerListsShowsAndDeletes) {
  testutil::Installation inst("crvutil-rfcbad");
  ASSERT_TRUE(inst.ok());
  const std::string bad = inst.dir() + "rfcbad/";
  ASSERT_EQ(::mkdir(bad.c_str(), 0755), 0);
  SysCfg.RfcBadPath = bad;
  DumpByTheGateway(inst);
  for (const char* subject : {"Subject: first rejected", "Subject: second rejected"}) {
    MsgsReset(false);
    MsgsAddLine(LineRfcHeader, "From: MAILER-DAEMON@example.com");
    MsgsAddLine(LineRfcHeader, subject);
    MsgsAddLine(LineBody, "The original message was not delivered.");
    ASSERT_TRUE(WriteRfcBadDump("No destination for this message", nullptr));
  }
  MsgsReset(false);
  ASSERT_TRUE(testutil::WriteFileBytes(bad + "0tabs.txt", "Col\tafter a tab\n\x1b[2J escape\n"));
  ASSERT_TRUE(testutil::WriteFileBytes(bad + "notes.log", "not a dump\n"));
  SysCfg.RfcBadPath = inst.dir() + "rfcbad";  // trimmed and given its slash by the manager
  ASSERT_TRUE(SaveSystemConfig());
  inst.Close();
  std::vector<std::string> dumps;
  for (const std::string& n : testutil::FileNamesIn(bad))
    if (n.size() > 4 && n.substr(n.size() - 4) == ".TXT") dumps.push_back(n);
  ASSERT_EQ(dumps.size(), 3u);

  StartUtil(inst.dir());
  WaitFor("Exit program");
  Send("1b 5b 42");
  Send("1b 5b 42");
  Send("0d");  // "RFC bad manager"
  std::string s = WaitFor("Contents of the RFC bad directory");
  ExpectGolden(s, "crvutil_rfcbad_list");
  EXPECT_EQ(s.find("notes.log"), std::string::npos) << s;

  Send("0d");  // the first dump, the gateway's
  s = WaitFor("end of message text");
  ExpectGolden(s, "crvutil_rfcbad_dump");
  EXPECT_NE(s.find("Mailtunnel suspects bounced mail"), std::string::npos) << s;
  Send("1b");
  s = WaitFor("Delete this file?");
  EXPECT_NE(s.find("Yes, delete it"), std::string::npos) << s;
  Send("1b 5b 42");
  Send("0d");  // "Yes, delete it"
  s = WaitFor("Contents of the RFC bad directory");
  EXPECT_EQ(s.find(dumps[0]), std::string::npos) << s;
  EXPECT_NE(s.find(dumps[1]), std::string::npos) << s;
  EXPECT_NE(s.find("0tabs.txt"), std::string::npos) << s;
  EXPECT_FALSE(testutil::FileExistsAt(bad + dumps[0]));
  EXPECT_TRUE(testutil::FileExistsAt(bad + dumps[1]));

  Send("1b 5b 42");
  Send("1b 5b 42");
  Send("0d");  // the TAB file
  s = WaitFor("after a tab");
  EXPECT_NE(s.find("Col    after a tab"), std::string::npos) << s;
  EXPECT_NE(s.find("[2J escape"), std::string::npos) << s;
  Send("1b");
  WaitFor("Delete this file?");
  Send("0d");  // "No, keep it"
  s = WaitFor("Contents of the RFC bad directory");
  EXPECT_TRUE(testutil::FileExistsAt(bad + "0tabs.txt"));
  Send("1b");
  Quit();
}

// An empty RFC bad directory shows "No files found" and Enter there opens nothing; "Re-build BBS
// users index" asks for the file, Esc leaves the index and the log as they were, a name typed in
// is indexed, and F3 picks the file in the file manager.
TEST_F(CrvUtilInTmux, EmptyRfcBadDirectoryAndTheUserListDialog) {
  testutil::Installation inst("crvutil-bbsdialog");
  ASSERT_TRUE(inst.ok());
  ASSERT_EQ(::mkdir((inst.dir() + "rfcbad").c_str(), 0755), 0);
  SysCfg.RfcBadPath = inst.dir() + "rfcbad/";
  ASSERT_TRUE(SaveSystemConfig());
  inst.Close();
  ASSERT_TRUE(testutil::WriteFileBytes(inst.dir() + "bbsusers.tdb", "OLDINDEX"));
  ASSERT_TRUE(testutil::WriteFileBytes(inst.dir() + "users.lst", "Night Owl\nEarly Bird\n"));
  ASSERT_TRUE(testutil::WriteFileBytes(inst.dir() + "zz-members.lst", "Night Owl\nEarly Bird\nLate Riser\n"));

  StartUtil(inst.dir());
  WaitFor("Exit program");
  Send("1b 5b 42");
  Send("1b 5b 42");
  Send("0d");
  std::string s = WaitFor("No files found");
  EXPECT_NE(s.find("No files found"), std::string::npos) << s;
  Send("0d");
  s = Capture();
  EXPECT_EQ(s.find("Contents of RFC bad file"), std::string::npos) << s;
  EXPECT_EQ(s.find("Failed to open"), std::string::npos) << s;
  Send("1b");
  WaitFor("Exit program");
  for (int i = 0; i < 3; ++i) Send("1b 5b 42");
  Send("0d");  // "Re-build BBS users index"
  s = WaitFor("Filename:");
  ExpectGolden(s, "crvutil_bbsusers_ask");
  Send("1b");
  WaitFor("Exit program");
  EXPECT_EQ(testutil::ReadFileBytes(inst.dir() + "bbsusers.tdb"), "OLDINDEX");
  EXPECT_EQ(inst.LogText().find("Rebuilding"), std::string::npos) << inst.LogText();

  // Typed into the field and taken with F10, the list is indexed.
  Send("0d");
  WaitFor("Filename:");
  Send("0d");
  for (char c : std::string("users.lst")) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
    Send(hex);
  }
  Send("0d");
  Send("1b 5b 32 31 7e");  // F10
  WaitFor("Exit program");
  EXPECT_EQ(testutil::ReadFileBytes(inst.dir() + "bbsusers.tdb").size(), 16u);
  EXPECT_NE(inst.LogText().find("Done. Added 2 users"), std::string::npos) << inst.LogText();

  // F3 opens the file manager on the current directory; "z" goes to zz-members.lst, F3 takes it
  // into the field and F10 indexes it.
  Send("0d");
  WaitFor("Filename:");
  Send("1b 4f 52");  // F3
  s = WaitFor("File selection");
  EXPECT_NE(s.find("zz-members.lst"), std::string::npos) << s;
  Send("7a");  // z
  Send("1b 4f 52");  // F3 accepts
  s = WaitFor("zz-members.lst");
  EXPECT_EQ(s.find("File selection"), std::string::npos) << s;
  EXPECT_NE(s.find("Filename: " + inst.dir() + "zz-members.lst"), std::string::npos) << s;
  Send("1b 5b 32 31 7e");  // F10
  WaitFor("Exit program");
  EXPECT_EQ(testutil::ReadFileBytes(inst.dir() + "bbsusers.tdb").size(), 24u);
  EXPECT_NE(inst.LogText().find("Reading from " + inst.dir() + "zz-members.lst"), std::string::npos) << inst.LogText();
  EXPECT_NE(inst.LogText().find("Done. Added 3 users"), std::string::npos) << inst.LogText();
  Quit();
}

}  // namespace
}  // namespace crv

namespace crv {
namespace {

// "Area maintenance": group A1, two areas tagged, Purge; the screens on the way and the log.
// The log window may show the scratch directory's name cut before its "crv-".
std::string NoScratchName(const std::string& screen) {
  return std::regex_replace(screen, std::regex("areamaint-[A-Za-z0-9]{6}"), "areamaint-XXXXXX");
}

TEST_F(CrvUtilInTmux, AreaMaintenancePurgesTwoTaggedAreas) {
  testutil::Installation inst("crvutil-areamaint");
  ASSERT_TRUE(inst.ok());
  inst.AddArea("ZULU");
  inst.AddArea("ALPHA");
  inst.AddArea("MIKE");
  inst.AddArea("OTHER", "", 2);
  inst.Close();
  StartUtil(inst.dir());
  std::string s = WaitFor("Exit program");
  Send("0d");  // "Area maintenance"
  s = WaitFor("Select group(s)");
  ExpectGolden(NoScratchName(s), "crvutil_areamaint_groups");
  Send("0d");  // group A1 under the cursor
  s = WaitFor("Areas with message bases");
  ExpectGolden(NoScratchName(s), "crvutil_areamaint_areas");
  Send("1b 5b 42");        // Down past the SYSTEM line
  Send("1b 5b 31 35 7e");  // F5 tags ALPHA
  s = WaitFor("(4) (1)");
  Send("1b 5b 31 35 7e");  // and MIKE
  Send("0d");
  s = WaitFor("Maintenance options");
  ExpectGolden(NoScratchName(s), "crvutil_areamaint_options");
  Send("1b 5b 42");
  Send("0d");  // Purge
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  s = WaitFor("Areas with message bases");
  ExpectGolden(NoScratchName(s), "crvutil_areamaint_done");
  Send("1b");
  s = WaitFor("Select group(s)");
  Send("1b");
  Quit();
  const std::string log = inst.LogText();
  EXPECT_NE(log.find("Starting selective Purge"), std::string::npos) << log;
  EXPECT_NE(log.find("Purging ALPHA"), std::string::npos) << log;
  EXPECT_NE(log.find("Purging MIKE"), std::string::npos) << log;
  EXPECT_EQ(log.find("Purging ZULU"), std::string::npos) << log;
  EXPECT_NE(log.find("Purged 0 bytes in 2 areas."), std::string::npos) << log;
}

}  // namespace
}  // namespace crv

/*
 * Checks what the editor writes to config.tdb by reading the file back with a separate Python
 * reader, so a mistake shared by the C++ coder and decoder still shows. The ConfigTdb tests call
 * the record functions directly or queue keystrokes with Type before opening a screen, which then
 * consumes them. Record positions are compared as exact offsets, so the order in which a test
 * creates its records matters. The last test carries a command typed in the editor through a
 * complete toss.
 */
#include "confeditor/flexrecords.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "confeditor/editor_testfixture.h"
#include "foundation/databases.h"
#include "foundation/records.h"
#include "tests/pktgen.h"
#include "tests/roadfixture.h"
#include "tests/run_python.h"

namespace crv {
namespace {

using namespace fixtures;  // keys, Type
using testutil::ReadFileBytes;

// The lines of the independent reader for config.tdb that begin with Kind.
std::vector<std::string> ReaderLines(const std::string& dir, const std::string& kind) {
  std::string out;
  EXPECT_EQ(fixtures::RunPythonReader("read_databases.py", {dir}, out), 0) << out;
  // The tab is part of the prefix, so a kind matches as a whole word: "areafix" would not pick up
  // "areafixforward" lines. The kind "flexrec" lists the raw records, deleted ones included.
  std::vector<std::string> lines;
  for (const std::string& l : testutil::SplitText(out, '\n'))
    if (l.rfind(kind + "\t", 0) == 0) lines.push_back(l);
  return lines;
}

class ConfigTdb : public testutil::EditorScreenTest {};

TEST_F(ConfigTdb, NewRecordsHoldTheirDefaultsAndADeleteKeepsTheLength) {
  int32_t afPos = -1, nfPos = -1, filterPos = -1, listPos = -1;
  AreaFixForwardRecord af;
  // The leftover password and search text must not turn up in the file: the functions reset these
  // records before filling in defaults.
  af.Password = "left over";
  NewsFixForwardRecord nf;
  FilterRecord filter;
  filter.SearchText = "left over";
  MailingListRecord list;
  ASSERT_TRUE(NewAreaFixForward(afPos, af));
  ASSERT_TRUE(NewNewsFixForward(nfPos, nf));
  ASSERT_TRUE(NewFilter(filterPos, filter));
  ASSERT_TRUE(NewMailingList(listPos, list));
  // The first record of a fresh file lies at 26, and each later one starts where the one before
  // ends: 26 + 116 = 142 for the NewsFix record, then 142 + 66 = 208 for the filter.
  EXPECT_EQ(afPos, 26);
  EXPECT_EQ(nfPos, 26 + 116);

  EXPECT_EQ(ReaderLines(dir(), "areafixforward"),
            std::vector<std::string>{"areafixforward\tuplink=0:0/0.0@\tunconditional=0\tlistpath=\tlisttype=1\t"
                                     "manager=Areafix\tpassword=\tgroup=1\taddplus=0\texportaka=1"});
  EXPECT_EQ(ReaderLines(dir(), "newsfixforward"),
            std::vector<std::string>{"newsfixforward\tuplink=\tlisting=\tgroup=1"});
  EXPECT_EQ(ReaderLines(dir(), "filter"),
            std::vector<std::string>{"filter\tkinds=0\tdirection=3\tpart=0\tsearch=\taction=0\taddnote=1\t"
                                     "addresstype=0\tname=\taddress=0:0/0.0@\temail=\targument="});
  // The identifier is drawn at random, so it is compared with the one in the returned record
  // instead of a fixed text.
  auto lists = ReaderLines(dir(), "mailinglist");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_NE(lists[0].find("\tid=" + std::to_string(list.ListID) + "\t"), std::string::npos) << lists[0];
  EXPECT_NE(lists[0].find("\tnameinsubject=1\taka=1\tlistaddress=1\tdomain=1\taccess=0\t"), std::string::npos)
      << lists[0];

  // An update is written in place; a delete leaves a record of kind 0 of the same length.
  af.Password = "secret";
  ASSERT_TRUE(UpdateAreaFixForward(afPos, af));
  // A fresh record, so the password checked below can only come from the file.
  AreaFixForwardRecord back;
  ASSERT_TRUE(ReReadAreaFixForward(afPos, back));
  EXPECT_EQ(back.Password, "secret");
  // Taken after the update, so the comparison covers just the two deletes.
  const size_t size = ReadFileBytes(dir() + "config.tdb").size();
  ASSERT_TRUE(DeleteAreaFixForward(afPos));
  ASSERT_TRUE(DeleteFilter(filterPos));
  EXPECT_EQ(ReadFileBytes(dir() + "config.tdb").size(), size);
  auto recs = ReaderLines(dir(), "flexrec");
  ASSERT_EQ(recs.size(), 4u);
  // Deleted records keep position and length and change only their kind to 0000; the NewsFix
  // record between them is untouched.
  EXPECT_EQ(recs[0], "flexrec\tpos=26\tkind=0000\tlen=116");
  EXPECT_EQ(recs[1], "flexrec\tpos=142\tkind=0004\tlen=66");
  EXPECT_EQ(recs[2], "flexrec\tpos=208\tkind=0000\tlen=308");
  int32_t p = -1;
  EXPECT_FALSE(ReadFirstAreaFixForward(back, p));  // the readers skip it
}

TEST_F(ConfigTdb, NewMailingListIdNeverGivesAnIdThatIsUsed) {
  std::set<uint16_t> ids;
  // Among 300 blind draws from 65535 values a repeat turns up in about half of all runs, so this
  // many lists gives a missing check for used identifiers a fair chance to show.
  for (int i = 0; i < 300; ++i) {
    int32_t pos = -1;
    MailingListRecord list;
    ASSERT_TRUE(NewMailingList(pos, list));
    EXPECT_TRUE(ids.insert(list.ListID).second) << list.ListID;
    EXPECT_LT(list.ListID, 65535);
  }
  ExpectKeysUsedUp();
}

TEST_F(ConfigTdb, AFailedWriteIsShownAndReturned) {
  int32_t pos = -1;
  FilterRecord filter;
  CloseFlexFile();  // nothing to write to
  // The error box waits for a key, so one Esc has to be queued before each call that is expected
  // to fail.
  Type({kEsc});
  EXPECT_FALSE(NewFilter(pos, filter));
  EXPECT_EQ(pos, -1);
  EXPECT_TRUE(fixtures::SomeScreenHolds("Could not write a filter in"));
  Type({kEsc});
  // The delete fails because the file is closed; 26 is merely where a first record would lie.
  EXPECT_FALSE(DeleteFilter(26));
  ExpectKeysUsedUp();
}

// The archiver tables: leaving a platform screen writes its table once, later visits in place.
TEST_F(ConfigTdb, ViewingTheDosTableAddsOneRecordAndTheLinuxUnzipIsUpdatedInPlace) {
  // Enter opens the DOS table, the first Esc leaves it and so writes it, and the second leaves the
  // list of platforms.
  Type({kEnter, kEsc, kEsc});  // DOS Archivers, viewed only
  EditArchiversSettings();
  ExpectKeysUsedUp();
  auto recs = ReaderLines(dir(), "flexrec");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0], "flexrec\tpos=26\tkind=0001\tlen=1364");
  // The default command is in the file although nothing was typed, because leaving the screen
  // stores the whole table.
  EXPECT_NE(ReaderLines(dir(), "archivers")[0].find("\tUNZIP=pkunzip -o\t"), std::string::npos);

  // Linux Archivers: UNZIP is the tenth row.
  const std::vector<std::string> toUnzip = {kDown, kDown, kDown, kEnter, kDown, kDown, kDown, kDown, kDown,
                                            kDown, kDown, kDown, kDown};
  // Three Downs reach the fourth platform, Enter opens it and nine more Downs go from the first
  // row to the tenth.
  Type(toUnzip);
  Type({"unzip -o -j", kEnter, kEsc, kEsc});
  EditArchiversSettings();
  // The second visit has to find the table added by the first and rewrite it, with the typed
  // command replacing the earlier one entirely.
  Type(toUnzip);
  Type({"unzip -o -j -qq", kEnter, kEsc, kEsc});
  EditArchiversSettings();
  ExpectKeysUsedUp();
  recs = ReaderLines(dir(), "flexrec");
  // Two visits to Linux still leave one Linux record, right behind the DOS one: 26 + 1364 = 1390.
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1], "flexrec\tpos=1390\tkind=0006\tlen=1364");
  auto tables = ReaderLines(dir(), "archivers");
  EXPECT_NE(tables[1].find("\tUNZIP=unzip -o -j -qq\t"), std::string::npos) << tables[1];
  EXPECT_NE(tables[1].find("\tZIP=zip -j -q\t"), std::string::npos) << tables[1];  // the rest as before
  EXPECT_TRUE(fixtures::SomeScreenHolds(" Linux Archivers "));
}

// What the editor wrote is what the gateway runs: a zip bundle in the inbound is unpacked with the
// changed command, and its echomail reaches the area.
class EditedArchivers : public testutil::RoadFixture {};

TEST_F(EditedArchivers, TheGatewayUnpacksWithTheCommandTheEditorWrote) {
  AreaRecord a = testutil::EchoArea("TEST.ECHO", dir_ + "bases/testecho");
  a.Keep_Days = 0;
  a.Max_Msg = 0;
  const uint16_t area = inst_->AddArea(a);
  ASSERT_NE(area, NILRecordNr);
  inst_->Subscribe(area, AddLink(linkA_));
  ASSERT_TRUE(SaveSystemConfig());

  const std::string calls = dir_ + "unzip-calls";
  const std::string recorder = dir_ + "unzip-recorder";
  // The script notes its arguments and then becomes the real unzip, so the toss still gets its
  // packet while the call leaves a trace. It has to be made executable before the gateway can
  // start it.
  ASSERT_TRUE(testutil::WriteFileBytes(recorder, "#!/bin/sh\necho \"$@\" >> " + calls + "\nexec unzip \"$@\"\n"));
  ASSERT_EQ(::chmod(recorder.c_str(), 0755), 0);

  // This fixture is not the screen fixture, so the console, the palette and the desktop are set up
  // here before any form opens.
  platform::UseHeadlessConsole();
  ResetPalette();
  OpenDesktop("Carvelink/2 Conf", "2.92.6 (32bit)");
  // The same way to the Linux UNZIP row as above: fourth platform, tenth row.
  Type({kDown, kDown, kDown, kEnter});
  for (int i = 0; i < 9; ++i) Type({kDown});
  Type({recorder + " -o -j -qq", kEnter, kEsc, kEsc});
  EditArchiversSettings();
  CloseDesktop();
  EXPECT_EQ(platform::StarvedReads(), 0);

  testutil::ScratchDir work("bundle");
  const std::string pkt = testutil::CrashWritePacket(
      work.path(), "0000abcd.pkt",
      {"FROMNAME", "Alice Sender", "FROMADDR", "2:200/1", "TONAME", "All", "TOADDR", "2:100/1", "SUBJECT",
       "In a bundle", "AREA", "TEST.ECHO", "ORIGIN", "Link A", "PKTFROMADDR", "2:200/1", "PKTTOADDR", "2:100/1"},
      "Packed by zip.\r");
  ASSERT_FALSE(pkt.empty());
  std::string zipOut;
  // With -j the packet is stored without its directory, so it unpacks directly into the target
  // directory.
  ASSERT_EQ(testutil::RunProgram({"zip", "-j", "-q", dir_ + "inbound/0000ffff.mo0", pkt}, &zipOut), 0) << zipOut;

  EXPECT_EQ(RunToss(), 0) << out_;
  // Finding the options in the recorder's file shows that the toss ran the edited command; the
  // index size below shows that the unpacked mail arrived as well.
  EXPECT_NE(ReadFileBytes(calls).find("-o -j -qq"), std::string::npos) << Log();
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "bases/testecho.jdx").c_str(), &st), 0) << Log();
  EXPECT_EQ(st.st_size, 8) << Log();  // one message in the area
}

}  // namespace
}  // namespace crv

/*
 * Runs real packets and archives through the inbound tosser and judges it by what is left behind:
 * the recorded deliveries, the log text and the files still in the inbound. Two table tests first
 * check how an archive is recognised, by content and by file name. The fixture tests then prepare
 * their input in a separate work directory, place it in the inbound, call TossFtnInbound and look
 * at those results. The archives are made by running zip and python3, so both must be installed
 * where the tests run.
 */
#include "ftn/inbound.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/areaindex.h"
#include "foundation/flexconfig.h"
#include "foundation/message.h"
#include "foundation/records.h"
#include "tests/msgbase_testutil.h"
#include "tests/pktgen.h"
#include "tests/tossfixture.h"

namespace crv {
namespace {

using testutil::CrashWritePacket;
using testutil::FileExistsAt;
using testutil::RecordedDeliveries;
using testutil::RunProgram;
using testutil::ScratchDir;
using testutil::WriteFileBytes;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ArchiveMethodTest, LeadingBytesDecideAndALaterMatchWins) {
  struct Case {
    // The length is given explicitly where the bytes hold a zero: built from the plain literal,
    // the zip head would stop at its \x00 and be 5 bytes long instead of 6.
    std::string head;
    // Tells two methods with the same head apart: 1A 08 gives ctArc with 0x00 here and ctPak with
    // 0xFE. It has no such effect on a zip head, which stays ctZip with 0xFE.
    uint8_t last;
    // The answer when no signature matches: "hello!" with ctGus comes back as ctGus, while the
    // two-byte "PK" is too short for a match and comes back as ctNone.
    uint8_t start;
    uint8_t expected;
  } cases[] = {
      {std::string("PK\x03\x04\x14\x00", 6), 0x00, ctNone, ctZip},
      {std::string("\x1A\x08xxxx", 6), 0x00, ctNone, ctArc},
      {std::string("\x1A\x08xxxx", 6), 0xFE, ctNone, ctPak},
      {std::string("PK\x03\x04\x14\x00", 6), 0xFE, ctNone, ctZip},
      {std::string("xx-lh5", 6), 0x00, ctNone, ctLzh},
      {"ZOO 2.", 0x00, ctNone, ctZoo},
      {std::string("\x60\xEAxxxx", 6), 0x00, ctNone, ctArj},
      {std::string("Rar!\x1A\x07", 6), 0x00, ctNone, ctRar},
      {std::string("Rar!\x1A\x08", 6), 0x00, ctNone, ctNone},
      {"hello!", 0x00, ctGus, ctGus},
      {"PK", 0x00, ctNone, ctNone},
  };
  for (const Case& c : cases) EXPECT_EQ(DetectArchiveMethod(c.head, c.last, c.start), c.expected) << c.head;
}

// The extension has to start with a two-letter day in either case; the character after it may be a
// digit, a letter or missing. So "su" and "TH0" pass, while "sx1" names no day and "s" is too
// short.
TEST(ArchiveMethodTest, MailArchivesAreNamedByDayCode) {
  struct Case {
    const char* name;
    bool archive;
  } cases[] = {{"0000FFFF.TH0", true}, {"0000ffff.su", true}, {"0000FFFF.SU", true}, {"a.we3", true},
               {"a.sx1", false},       {"a.pkt", false},      {"noext", false},       {"a.s", false}};
  for (const Case& c : cases) EXPECT_EQ(IsMailArchiveName(c.name), c.archive) << c.name;
}

class InboundTest : public testutil::TossFixture {
 protected:
  // Zips the files of Dir (names relative to it) into the inbound as Name.
  void Zip(const std::string& dir, const std::string& name, const std::vector<std::string>& members,
           const std::vector<std::string>& flags = {"-j", "-q"}) {
    // The order matters to zip: options first, then the archive to write, then the members, which
    // are found relative to the directory the program runs in.
    std::vector<std::string> argv = {"zip"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.push_back(work_.path() + "out.zip");
    argv.insert(argv.end(), members.begin(), members.end());
    // A failed ASSERT leaves only this helper, not the test that called it, which carries on with
    // its next statement.
    ASSERT_EQ(RunProgram(argv, nullptr, dir), 0);
    // Moving the finished archive also clears out.zip for the next call; zip would otherwise add
    // to the archive it finds there. A rename needs both directories on the same file system.
    ASSERT_EQ(::rename((work_.path() + "out.zip").c_str(), (inbound() + name).c_str()), 0);
  }
  // The text serves as subject and body, so a test can tell by the subject which packet a delivery
  // came from.
  std::string EchoFromLink(const std::string& dir, const std::string& name, const std::string& area,
                           const std::string& text) {
    std::string p = CrashWritePacket(dir, name,
                                     {"FROMNAME", "Joe Sender", "FROMADDR", "2:200/300", "TONAME", "All", "TOADDR",
                                      "2:100/1", "SUBJECT", text, "AREA", area},
                                     text + "\n");
    // An ASSERT is not possible here, because it returns without a value and this function returns
    // a string.
    EXPECT_FALSE(p.empty());
    return p;
  }
  // Kept apart from the inbound, so that packets meant for an archive are not tossed as loose ones
  // too.
  ScratchDir work_{"inbound-work"};
};

TEST_F(InboundTest, ZipBundleAndLoosePacketsAreTossedThenRemoved) {
  // BUNDLED.NEW does not exist yet and is to be created by the link's own mail.
  AllowLinkToCreateAreas();
  EchoFromLink(work_.path(), "00000001.pkt", "TEST.AREA", "From the bundle");
  EchoFromLink(work_.path(), "00000002.pkt", "BUNDLED.NEW", "New area in the bundle");
  Zip(work_.path(), "0000FFFF.MO0", {"00000001.pkt", "00000002.pkt"});
  // Has the highest number of the three but is expected first below, so the order cannot come from
  // the packet names alone.
  EchoFromLink(inbound(), "00000003.pkt", "TEST.AREA", "Loose packet");

  TossFtnInbound();

  auto& got = RecordedDeliveries();
  // Stops the test on a wrong count, since the entries are indexed next.
  ASSERT_EQ(got.size(), 3u);
  // Loose packets first, then the bundle's.
  EXPECT_EQ(got[0].subject, "Loose packet");
  EXPECT_EQ(got[1].subject, "From the bundle");
  EXPECT_EQ(got[2].subject, "New area in the bundle");
  for (const auto& d : got) EXPECT_EQ(d.action, "echomail");
  std::string log = LogText();
  EXPECT_TRUE(Contains(log, "TOSS FTN inbound(s) started"));
  EXPECT_TRUE(Contains(log, "Auto creating area BUNDLED.NEW sent by 2:200/300")) << log;
  EXPECT_TRUE(Contains(log, "TOSS finished"));
  EXPECT_NE(GetAreaRecNrByFtnName("BUNDLED.NEW"), NILRecordNr);
  // Bundle, packets and the unpack directory are gone.
  EXPECT_TRUE(InboundFiles().empty()) << InboundFiles().size();
}

TEST_F(InboundTest, UnknownAndBrokenArchivesAreRenamed) {
  ASSERT_TRUE(WriteFileBytes(inbound() + "0000FFFF.TU0", "no archive at all"));
  // The signature is a string of its own because \x04 followed directly by the b of "broken" would
  // be read as one longer hex escape.
  ASSERT_TRUE(WriteFileBytes(inbound() + "0000FFFF.WE0", std::string("PK\x03\x04", 4) + "broken zip data"));
  TossFtnInbound();
  EXPECT_TRUE(FileExistsAt(inbound() + "0000FFFF.unk"));
  EXPECT_TRUE(FileExistsAt(inbound() + "0000FFFF.err"));
  EXPECT_EQ(InboundFiles().size(), 2u);
  std::string log = LogText();
  EXPECT_TRUE(Contains(log, "Cannot detect archive method for " + inbound() + "0000FFFF.TU0, renaming to .UNK"));
  EXPECT_TRUE(Contains(log, "Cannot read the member names of archive " + inbound() + "0000FFFF.WE0, renaming to .ERR"));
  EXPECT_TRUE(RecordedDeliveries().empty());
}

TEST_F(InboundTest, OnlyPlainFilesWithoutPathPartsLeaveTheArchive) {
  // An unpack command that keeps symbolic links of the archive (names with directories are
  // refused before it runs).
  ArchiverRecord archivers;
  // The whole table is read first and written back, so that only the zip command differs from the
  // configured ones.
  ReadArchiverCommands(archivers);
  // -o overwrites without asking; a question would have nobody to answer it.
  archivers.Unpack[ctZip] = "unzip -o -qq";
  int32_t pos = -1;
  ASSERT_TRUE(WriteArchiverTable(FlexLinuxArchivers, archivers, pos));

  EchoFromLink(work_.path(), "good.pkt", "TEST.AREA", "Plain member");
  ASSERT_EQ(::symlink("/etc/hostname", (work_.path() + "link.pkt").c_str()), 0);
  // -y stores the link itself. Without it zip would follow the link and pack the target's content
  // as a plain file, leaving nothing to refuse.
  Zip(work_.path(), "0000FFFF.FR0", {"good.pkt", "link.pkt"}, {"-q", "-y"});

  TossFtnInbound();
  auto& got = RecordedDeliveries();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].subject, "Plain member");
  // The archive held more than was taken: it stays for the operator.
  EXPECT_EQ(InboundFiles(), std::vector<std::string>{"0000FFFF.err"});
  EXPECT_TRUE(Contains(LogText(), "Ignoring archive member that is not a plain file: link.pkt"));
  EXPECT_TRUE(Contains(LogText(), "Cannot take every file out of archive " + inbound() + "0000FFFF.FR0, renaming to .ERR"));
}

// Archives written by python3 with members no archiver should be trusted with, unpacked by the
// default zip command and by GNU tar (the unpack command for unknown methods): nothing outside the
// private unpack directory is written or read, only plain files reach the inbound, and an archive
// with a member that was not taken, or that its archiver refused, is kept and logged.
TEST_F(InboundTest, HostileMembersStayInTheUnpackDirectory) {
  ArchiverRecord archivers;
  ReadArchiverCommands(archivers);
  // A tar file begins with the name of its first member, here "good.p", which matches no
  // signature, so these archives get this command.
  archivers.Gus = "tar -xf";
  int32_t pos = -1;
  ASSERT_TRUE(WriteArchiverTable(FlexLinuxArchivers, archivers, pos));
  // The same packet bytes are the body of the regular-file members below, so one wrongly taken
  // would be a tossable packet.
  const std::string good = EchoFromLink(work_.path(), "good.pkt", "TEST.AREA", "Plain member");
  // The slash at the end is needed: the script joins OUT and 'abs.pkt' without adding one.
  const std::string outsideDir = work_.path() + "outside/";
  ASSERT_EQ(::mkdir(outsideDir.c_str(), 0755), 0);
  const std::string passwd = testutil::ReadFileBytes("/etc/passwd");

  struct Case {
    const char* what;
    const char* format;  // "zip" or "tar"
    // Pasted into the script as source, so escapes are resolved twice: four backslashes here are
    // two in Python and one in the member name.
    const char* member;  // python: name, data, file type bits, link target
    bool kept;
  } cases[] = {
      // unzip -j would drop the path and toss the member as x.pkt: the names are read first.
      {"zip: a name that climbs out", "zip", "'../x.pkt', data, 0o100644, ''", true},
      {"zip: a name in a directory", "zip", "'dir\\\\x.pkt', data, 0o100644, ''", true},
      {"zip: a control byte", "zip", "'x\\x1b[2J.pkt', data, 0o100644, ''", true},
      {"zip: an absolute name", "zip", "OUT + 'abs.pkt', data, 0o100644, ''", true},
      {"zip: a symbolic link to /etc/passwd", "zip", "'passwd.pkt', b'/etc/passwd', 0o120777, ''", true},
      {"tar: a name that climbs out", "tar", "'../x.pkt', data, tarfile.REGTYPE, ''", true},
      {"tar: an absolute name", "tar", "OUT + 'abs.pkt', data, tarfile.REGTYPE, ''", true},
      {"tar: a symbolic link to /etc/passwd", "tar", "'passwd.pkt', b'', tarfile.SYMTYPE, '/etc/passwd'", true},
      {"tar: a FIFO", "tar", "'fifo.pkt', b'', tarfile.FIFOTYPE, ''", true},
      {"tar: a hard link", "tar", "'hard.pkt', b'', tarfile.LNKTYPE, 'good.pkt'", true},
  };
  // Ends inside an open call, which each case completes with its member. For zip, system 3 means
  // Unix, where the upper 16 bits of the attributes hold the file mode; that is how 0o120777 marks
  // a link whose body is its target.
  const std::string script = R"(import io, sys, tarfile, zipfile
kind, archive, OUT = sys.argv[1], sys.argv[2], sys.argv[3]
data = open(sys.argv[4], 'rb').read()
def member(name, body, type_, target):
    if kind == 'zip':
        i = zipfile.ZipInfo(name); i.create_system = 3; i.external_attr = type_ << 16
        z.writestr(i, body)
    else:
        i = tarfile.TarInfo(name); i.size = len(body); i.type = type_; i.linkname = target
        z.addfile(i, io.BytesIO(body))
with (zipfile.ZipFile(archive, 'w') if kind == 'zip' else tarfile.open(archive, 'w', format=tarfile.GNU_FORMAT)) as z:
    member('good.pkt', data, 0o100644 if kind == 'zip' else tarfile.REGTYPE, '')
    member()";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string archive = inbound() + "0000FFFF.SA0";
    // With -c, sys.argv[0] is "-c" itself, so the format is argv[1] and the good packet argv[4].
    ASSERT_EQ(RunProgram({"python3", "-c", script + c.member + ")\n", c.format, archive, outsideDir, good}, nullptr), 0);

    TossFtnInbound();

    EXPECT_FALSE(FileExistsAt(inst_->dir() + "x.pkt"));
    // OUT is this directory, so an absolute name that was obeyed would show up here.
    EXPECT_FALSE(FileExistsAt(outsideDir + "abs.pkt"));
    EXPECT_EQ(testutil::ReadFileBytes("/etc/passwd"), passwd);
    bool kept = false;
    for (const std::string& name : InboundFiles()) {
      struct stat st {};
      // lstat looks at the entry itself; stat would follow a symbolic link and report its target
      // as a regular file.
      ASSERT_EQ(::lstat((inbound() + name).c_str(), &st), 0);
      // A hard link is a regular file too and shows only by a link count above 1.
      EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1) << name;
      kept = kept || name == "0000FFFF.err";
      // The cases share one archive name, so a leftover .err would count as kept in the next
      // round.
      EXPECT_EQ(::unlink((inbound() + name).c_str()), 0);
    }
    EXPECT_EQ(kept, c.kept);
    if (c.kept) {
      EXPECT_TRUE(Contains(LogText(), "archive " + archive + ", renaming to .ERR"));
    }
  }
}

TEST_F(InboundTest, MissingInboundsAreReported) {
  // Both inbounds are emptied before the scan is called directly, without a toss around it.
  SysCfg.Inbound1.clear();
  SysCfg.Inbound2.clear();
  ScanFtnInbound();
  EXPECT_TRUE(Contains(LogText(), "No inbound configured!"));
}

}  // namespace
}  // namespace crv

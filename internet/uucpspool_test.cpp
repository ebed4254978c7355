// The UUCP spool reader on execute and data files laid out as UUCP leaves them, with a recording
// delivery: which messages went on, with which recipients, and what became of the job's files.
#include "internet/uucpspool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/records.h"
#include "foundation/stats.h"
#include "foundation/systemconfig.h"
#include "internet/readerentries.h"
#include "internet/rfcreceive.h"
#include "tests/installation.h"
#include "tests/readerfixture.h"
#include "tests/msgbase_testutil.h"

namespace crv {
namespace {

using testutil::FileExistsAt;
using testutil::ReadFileBytes;
using testutil::RunProgram;
using testutil::WriteFileBytes;

struct XCase {
  const char* name;
  std::string text;
  std::string command;
  std::vector<std::string> recipients;
  std::string iName, uSystem;
};

TEST(UucpXFile, ExecuteFileLines) {
  // The first address is 250 characters long and the whole list 291. A list held in a
  // 255-character string would lose all but the first four characters of the second address, so
  // the row shows that both arrive whole.
  const std::string longList = std::string(240, 'a') + "@x.example " + std::string(30, 'b') + "@y.example";
  const XCase cases[] = {
      {"rmail with two recipients", "U news gateb\nF D.gatebX1234\nI D.gatebX1234\nC rmail a@x.example b@y.example\n",
       "RMAIL", {"a@x.example", "b@y.example"}, "D.gatebX1234", "GATEB"},
      {"CR LF lines, trailing blanks, kinds ignored", "N\r\nZ  \r\nU  user   sys  \r\nI  D.x \r\nC RNEWS\r\n#c\r\n",
       "RNEWS", {}, "D.x", "SYS"},
      {"one-letter word before the recipients", "C rmail - one@x.example\n", "RMAIL", {"one@x.example"}, "", ""},
      {"recipient list over 255 characters", "C rmail " + longList + "\n", "RMAIL",
       {std::string(240, 'a') + "@x.example", std::string(30, 'b') + "@y.example"}, "", ""},
      {"no final LF", "C rnews", "RNEWS", {}, "", ""},
      {"U line system cut to 10", "U u abcdefghijklmn\n", "", {}, "", "ABCDEFGHIJ"},
  };
  for (const XCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The parser works on the text alone, so these rows need no spool directory and no
    // installation.
    const UucpXFile x = ParseUucpXFile(c.text);
    EXPECT_EQ(x.Command, c.command);
    EXPECT_EQ(x.Recipients, c.recipients);
    EXPECT_EQ(x.IName, c.iName);
    EXPECT_EQ(x.USystem, c.uSystem);
  }
}

TEST(UucpXFile, DataFileNames) {
  // The variant is the name looked for in the plain layout, mapped the one in the UUPC layout. A
  // null mapped means that the row makes no statement about it.
  struct NameCase {
    const char* iName;
    const char* system;
    const char* variant;
    const char* mapped;
  };
  // The system name behind "D." is dropped, the rest is put in lower case and one character is
  // added that keeps the lost case. From D.ABCDX1234 stays X1234, with no lower-case letter, so
  // x1234 gets a 0. From D.abcdx1234 stays x1234, whose x sets bit 4: 16, written as g when the
  // digits run on from 9 to a.
  const NameCase cases[] = {
      {"D.ABCDX1234", "ABCD", "x12340.D", nullptr},
      {"D.abcdX1234", "ABCD", "x12340.D", nullptr},
      {"D.longsysnX0001", "LONGSYSNAME", "nx00010.D", nullptr},  // first 7 of the system match
      {"D.gateaB0042", "gateb", "ab00420.D", nullptr},           // mismatch: common front removed
      {"D.abcdx1234", "ABCD", "x1234g.D", nullptr},              // lower-case x: bit 4
      {"D.", "", "0.D", "D/"},
      {"D.A", "A", "0.D", "D/-"},                                // N = 1 x 8
      {"D.gatebX0001", "GATEB", "x00010.D", "D/L{YSHU1"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.iName);
    EXPECT_EQ(UucpDFileVariant(c.iName, c.system), c.variant);
    if (c.mapped != nullptr) {
      EXPECT_EQ(MapUucpFileName(c.iName, c.system), c.mapped);
    }
  }
  // This variant does not get a system name. It takes bX1234 from the end of the name, adds 0 and
  // a lower-case .d; a name without a dot ends in a bare dot. The comparison is case-sensitive, so
  // .d and .D are different results.
  EXPECT_EQ(UucpDFileVariant4("D.gatebX1234"), "bx12340.d");
  EXPECT_EQ(UucpDFileVariant4("nodot12345"), "23450.");
}

TEST(UucpXFile, UnsafeNames) {
  // A name from an .X file is joined to the spool directory, so path separators, a drive colon, an
  // empty name and control characters must be refused before any file is opened. The rows "data
  // file outside" and "data file in a subdirectory" below check the same rule in a whole run.
  for (const char* bad : {"../x", "a/b", "a\\b", "c:x", "", "x\ty"}) EXPECT_FALSE(IsSafeSpoolName(bad)) << bad;
  for (const char* good : {"D.gatebX1234", "x12340.D", "GATEB"}) EXPECT_TRUE(IsSafeSpoolName(good)) << good;
}

// ---- jobs ----

class UucpJobs : public fixtures::ReaderTest {
 protected:
  // Both paths end in a slash, so the tests append file names directly.
  std::string spool, dir;

  // The base class goes first because it prepares inst, which the following lines use. The job
  // directory bears the system name in upper case although the user is entered as gateb. The
  // settings and LastDFileVariant are globals, so they get fixed values here and no test depends
  // on what the one before it left.
  void SetUp() override {
    ReaderTest::SetUp();
    inst.AddRfcUser(UserUucp, "gateb");
    spool = inst.dir() + "spool/";
    dir = spool + "GATEB/";
    MakeDir(dir);
    SysCfg.SpoolDirectory = spool;
    SysCfg.UnGZip.clear();
    SysCfg.DeCompress.clear();
    LastDFileVariant = 1;
  }
  // SetUp does not set SpoolMode, so the UUPC test's value has to be taken back here or the tests
  // after it would look for their jobs in the wrong layout.
  void TearDown() override {
    ReaderTest::TearDown();
    SysCfg.SpoolMode = 0;
  }
};

// Each article ends in LF, so the separator after it starts on a line of its own. The two differ
// in subject and Message-ID, which lets a test tell which one was delivered.
const std::string kArticle1 = "Path: a!b\nFrom: x@a.example\nNewsgroups: test.one\nSubject: one\nMessage-ID: <1@a>\n\nbody one\n";
const std::string kArticle2 = "Path: a!b\nFrom: y@a.example\nNewsgroups: test.one\nSubject: two\nMessage-ID: <2@a>\n\nbody two\n";
// The counts are taken from the texts, so the articles can be edited without touching the batch.
// Both are 90 bytes long now, which makes the batch two times a 12-byte separator line and 90
// bytes.
std::string Batch() {
  return "#! rnews " + std::to_string(kArticle1.size()) + "\n" + kArticle1 + "#! rnews " +
         std::to_string(kArticle2.size()) + "\n" + kArticle2;
}

TEST_F(UucpJobs, RmailJobGivesOneMessageToItsRecipients) {
  ASSERT_TRUE(WriteFileBytes(dir + "job1.X", "U news gateb\nI D.gatebX1234\nC rmail a@x.example b@y.example\n"));
  // The To header names one address and the C line two. The expected recipients are those of the C
  // line, so the command decides where the message goes and not the header.
  ASSERT_TRUE(WriteFileBytes(dir + "x12340.D",
                             "From news Sat Dec 26 10:00:00 2026 remote from gateb\nFrom: n@gateb.example\n"
                             "To: a@x.example\nSubject: hi\n\ntext\n"));
  // The statistics are opened for this run and closed before the file is read below.
  Stats_Open();
  TossUucp();
  Stats_Close();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].readyU, ReadyU_Mail);
  EXPECT_EQ(seen[0].recipients, (std::vector<std::string>{"a@x.example", "b@y.example"}));
  // The line ends in LF in the file, but is handed on with a CR at its end.
  EXPECT_EQ(seen[0].from_, "From news Sat Dec 26 10:00:00 2026 remote from gateb\r");
  ASSERT_GE(seen[0].headers.size(), 2u);
  // rfind with position 0 matches only at the start of the string, so these two are prefix tests.
  // The second line begins with blanks because it continues the Received header.
  EXPECT_EQ(seen[0].headers[0].rfind("Received: by ", 0), 0u);
  EXPECT_EQ(seen[0].headers[1].rfind("          via UUCP; ", 0), 0u);
  EXPECT_TRUE(Files(dir).empty());
  EXPECT_NE(ReadFileBytes(Stats_FileName(inst.LogPath())).find("<CP \"GATEB\""), std::string::npos)
      << ReadFileBytes(Stats_FileName(inst.LogPath()));
}

// The same two articles must come out whichever way the batch was packed. The last row has no
// header line, so only the data itself can show that it is compressed.
TEST_F(UucpJobs, NewsBatchesPlainGzipAndCompress) {
  struct BatchCase {
    const char* name;
    const char* header;  // nullptr: plain batch
    std::vector<std::string> packer;
  };
  const BatchCase cases[] = {
      {"plain", nullptr, {}},
      {"gzip with header", "#! gunbatch\n", {"gzip", "-c"}},
      {"compress with header", "#! cunbatch\n", {"compress", "-c"}},
      {"gzip without header", nullptr, {"gzip", "-c"}},
  };
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    std::string data = Batch();
    // The packer writes to its standard output, which RunProgram puts into data in place of the
    // plain batch. The raw file has to go before the run, since the directory is expected to be
    // empty afterwards.
    if (!c.packer.empty()) {
      ASSERT_TRUE(WriteFileBytes(dir + "raw", data));
      std::vector<std::string> argv = c.packer;
      argv.push_back(dir + "raw");
      ASSERT_EQ(RunProgram(argv, &data), 0);
      std::remove((dir + "raw").c_str());
    }
    // The header line stands uncompressed in front of the packed bytes.
    if (c.header != nullptr) data = c.header + data;
    ASSERT_TRUE(WriteFileBytes(dir + "news.X", "U news gateb\nI D.gatebX0001\nC rnews\n"));
    ASSERT_TRUE(WriteFileBytes(dir + "x00010.D", data));
    TossUucp();
    ASSERT_EQ(seen.size(), 2u) << inst.LogText();
    EXPECT_EQ(seen[0].readyU, ReadyU_News);
    // The message is built only when the check fails, and then the list has a first element; on
    // success the index is not evaluated.
    EXPECT_TRUE(Files(dir).empty()) << Files(dir)[0];
  }
}

// The count of "#! rnews N" is the article's length: a body line that looks like a separator is
// text of the article; a count that does not fit keeps the batch with its line, and no article
// is cut off or run into the next.
TEST_F(UucpJobs, ArticleCountsAreTheArticlesLengths) {
  auto counted = [](const std::string& a) { return "#! rnews " + std::to_string(a.size()) + "\n" + a; };
  // The inner "#! rnews 60" line lies within the carrier's count. A reader that searched for
  // separator lines instead of counting would deliver "Subject: smuggled" as an article of its
  // own.
  const std::string smuggler = "Newsgroups: t.one\nSubject: carrier\nMessage-ID: <c@a>\n\ntext\n"
                               "#! rnews 60\nNewsgroups: t.one\nSubject: smuggled\n\nmore\n";
  struct Case {
    const char* name;
    std::string batch;
    std::vector<std::string> subjects;  // delivered, in order
    bool kept;
  };
  // An article goes on when its count ends at the end of the batch or at another separator, even
  // one whose own number is bad. So article one is delivered before -5, 1x2 and 9999, but not
  // before "trailing". A count of 20 ends within the From line, and one of 93 takes the first
  // three bytes of the next separator; nothing is delivered in either case.
  const Case cases[] = {
      {"separator line inside an article", counted(smuggler) + counted(kArticle2),
       {"Subject: carrier", "Subject: two"}, false},
      {"negative count", counted(kArticle1) + "#! rnews -5\n" + kArticle2, {"Subject: one"}, true},
      {"count not a number", counted(kArticle1) + "#! rnews 1x2\n" + kArticle2, {"Subject: one"}, true},
      {"count past the end", counted(kArticle1) + "#! rnews 9999\n" + kArticle2, {"Subject: one"}, true},
      {"count too short", "#! rnews 20\n" + kArticle1 + counted(kArticle2), {}, true},
      {"count too long", "#! rnews " + std::to_string(kArticle1.size() + 3) + "\n" + kArticle1 + counted(kArticle2),
       {}, true},
      {"text behind the last article", counted(kArticle1) + "trailing\n", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    // Files kept by the row before would spoil the listing, and would also push this row's failed
    // files to other names.
    RunProgram({"sh", "-c", "rm -f " + dir + "*"}, nullptr);
    ASSERT_TRUE(WriteFileBytes(dir + "news.X", "U news gateb\nI D.gatebX0001\nC rnews\n"));
    ASSERT_TRUE(WriteFileBytes(dir + "x00010.D", c.batch));
    TossUucp();
    std::vector<std::string> subjects;
    for (const auto& m : seen) subjects.push_back(m.subject);
    EXPECT_EQ(subjects, c.subjects) << inst.LogText();
    if (c.kept) {
      // The job and its batch are set aside together under changed extensions. The batch must be
      // unchanged byte for byte, even where its first article has already been delivered.
      EXPECT_EQ(Files(dir), (std::vector<std::string>{"news.BAX", "x00010.BAD"}));
      EXPECT_EQ(ReadFileBytes(dir + "x00010.BAD"), c.batch);
      EXPECT_NE(inst.LogText().find("The news batch " + dir + "x00010.D does not hold what its counts say"),
                std::string::npos);
    } else {
      EXPECT_TRUE(Files(dir).empty());
    }
  }
}

// The rows show which files a failure touches. With its data missing the job keeps its .X name, so
// a later run finds it again. Corrupt data sets both files aside. An unknown command or an unsafe
// name sets aside only the .X file; the data file of the unknown command stays under its name.
TEST_F(UucpJobs, FailedJobsKeepTheirInput) {
  // An empty dName means that the row has no data file, and after is the whole directory listing
  // expected once the run is over.
  struct FailCase {
    const char* name;
    std::string xText;
    std::string dName, dData;
    std::vector<std::string> after;
    const char* log;
  };
  const FailCase cases[] = {
      {"data file missing", "I D.gatebX0009\nC rmail a@x.example\n", "", "", {"job.X"}, "Failed to find .D file!"},
      {"news data file missing", "I D.gatebX0009\nC rnews\n", "", "", {"job.X"}, "Failed to find .D file!"},
      {"corrupt gzip batch", "I D.gatebX0002\nC rnews\n", "x00020.D", std::string("#! gunbatch\n\x1f\x8b\x08garbage", 20),
       {"job.BAX", "x00020.BAD"}, "Execution of decompressor failed"},
      {"unknown command", "I D.gatebX0003\nC uucico\n", "x00030.D", "x", {"job.BAX", "x00030.D"}, "Unknown C command"},
      {"data file outside", "I ../x\nC rnews\n", "", "", {"job.BAX"}, "Unsafe file or system name"},
      {"data file in a subdirectory", "I a/b\nC rmail a@x.example\n", "", "", {"job.BAX"}, "Unsafe file or system name"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunProgram({"sh", "-c", "rm -f " + dir + "*"}, nullptr);
    ASSERT_TRUE(WriteFileBytes(dir + "job.X", c.xText));
    if (!c.dName.empty()) {
      ASSERT_TRUE(WriteFileBytes(dir + c.dName, c.dData));
    }
    TossUucp();
    EXPECT_EQ(Files(dir), c.after);
    EXPECT_NE(inst.LogText().find(c.log), std::string::npos) << inst.LogText();
  }
}

// A decompressing run that stops (the decompressor killed, or the gateway killed while it ran):
// the compressed batch keeps its bytes under its own name, never a part of the output in its
// place; what a stopped run left in its private directory is removed and the batch decompressed
// again by the next run.
TEST_F(UucpJobs, StoppedDecompressionKeepsTheCompressedBatch) {
  std::string packed;
  ASSERT_TRUE(WriteFileBytes(dir + "raw", Batch()));
  ASSERT_EQ(RunProgram({"gzip", "-c", dir + "raw"}, &packed), 0);
  std::remove((dir + "raw").c_str());
  // Writes the first bytes of the output, then is killed.
  const std::string dying = inst.dir() + "dying-gzip";
  // The script gets the name of the compressed file as its argument and strips a final Z from it
  // to get the output's name. It leaves 20 bytes there and kills itself, so there is partial
  // output but no successful exit.
  ASSERT_TRUE(WriteFileBytes(dying, "#!/bin/sh\nout=\"${1%Z}\"\nhead -c 20 \"$1\" > \"$out\"\nkill -9 $$\n"));
  ASSERT_EQ(::chmod(dying.c_str(), 0755), 0);
  struct Case {
    const char* name;
    std::string decompressor;
    bool leftover;  // a stopped run's private directory with a part of the output
    std::vector<std::string> after;
    size_t articles;
  };
  // The second row names no program, and the batch still has to be unpacked and both articles
  // delivered.
  const Case cases[] = {
      {"decompressor killed", dying, false, {"news.BAX", "x00010.BAD"}, 0},
      {"a stopped run's leftover", "", true, {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    // The shell's * does not match names that begin with a dot, so the private directories need a
    // pattern of their own.
    RunProgram({"sh", "-c", "rm -rf " + dir + "* " + dir + ".crvlink-*"}, nullptr);
    SysCfg.UnGZip = c.decompressor;
    ASSERT_TRUE(WriteFileBytes(dir + "news.X", "U news gateb\nI D.gatebX0001\nC rnews\n"));
    ASSERT_TRUE(WriteFileBytes(dir + "x00010.D", packed));
    if (c.leftover) {
      MakeDir(dir + ".crvlink-unpack-999999999");
      // Thirty bytes are the 12-byte separator line and 18 bytes of the first article. Taking this
      // leftover for the finished output would lose both articles.
      ASSERT_TRUE(WriteFileBytes(dir + ".crvlink-unpack-999999999/batch.D", Batch().substr(0, 30)));
    }
    TossUucp();
    EXPECT_EQ(seen.size(), c.articles) << inst.LogText();
    EXPECT_EQ(Files(dir), c.after) << inst.LogText();
    if (!c.after.empty()) {
      // The second name in the list is the batch, so this compares the kept file with the bytes as
      // they arrived.
      EXPECT_EQ(ReadFileBytes(dir + c.after[1]), packed);
    }
  }
  // A failed ASSERT leaves the test before this line; SetUp clears the setting too, so the next
  // test is not affected.
  SysCfg.UnGZip.clear();
}

// A batch that unpacks into far more than it could hold (a gigabyte of zeros in a megabyte) is
// refused and kept aside with its line; the job behind it is read.
TEST_F(UucpJobs, DecompressionBombIsKeptAsideAndTheNextJobRuns) {
  std::string bomb;
  // Twenty million zeros pack into less than 100000 bytes, a ratio of more than 200 to 1. The
  // check on the size makes sure that the input really is that extreme before the reader is judged
  // by it.
  ASSERT_EQ(RunProgram({"sh", "-c", "head -c 20000000 /dev/zero | gzip -c"}, &bomb), 0);
  ASSERT_LT(bomb.size(), 100000u);
  ASSERT_TRUE(WriteFileBytes(dir + "bomb.X", "U news gateb\nI D.gatebX0001\nC rnews\n"));
  ASSERT_TRUE(WriteFileBytes(dir + "x00010.D", bomb));
  ASSERT_TRUE(WriteFileBytes(dir + "news.X", "U news gateb\nI D.gatebX0002\nC rnews\n"));
  ASSERT_TRUE(WriteFileBytes(dir + "x00020.D", Batch()));
  TossUucp();
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(Files(dir), (std::vector<std::string>{"bomb.BAX", "x00010.BAD"}));
  EXPECT_EQ(ReadFileBytes(dir + "x00010.BAD"), bomb);
  EXPECT_NE(inst.LogText().find("The news batch " + dir + "x00010.D decompresses to more than "), std::string::npos)
      << inst.LogText();
}

TEST_F(UucpJobs, UnstoredMessagesKeepTheJob) {
  ASSERT_TRUE(WriteFileBytes(dir + "news.X", "I D.gatebX0001\nC rnews\n"));
  ASSERT_TRUE(WriteFileBytes(dir + "x00010.D", Batch()));
  // The count of failures is already 1 when the run starts, and the job is still removed. What
  // matters is whether failures are added while the batch is read, as FailStores brings about in
  // the second half.
  storeFailures = 1;  // noted before the batch: not this batch's
  TossUucp();
  EXPECT_TRUE(Files(dir).empty());
  ASSERT_TRUE(WriteFileBytes(dir + "news.X", "I D.gatebX0001\nC rnews\n"));
  ASSERT_TRUE(WriteFileBytes(dir + "x00010.D", Batch()));
  FailStores();
  TossUucp();
  EXPECT_EQ(Files(dir), (std::vector<std::string>{"news.BAX", "x00010.BAD"}));
}

// The files keep their own names and are not set aside, so the job can be read once there is space
// again.
TEST_F(UucpJobs, LowDiskSpaceReadsNothing) {
  ASSERT_TRUE(WriteFileBytes(dir + "news.X", "I D.gatebX0001\nC rnews\n"));
  ASSERT_TRUE(WriteFileBytes(dir + "x00010.D", Batch()));
  diskOk = false;
  TossUucp();
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(Files(dir), (std::vector<std::string>{"news.X", "x00010.D"}));
}

// In this layout the jobs lie in X and the data in D below the system's directory. The mapped name
// already contains "D/", so it is appended to dir itself. A job file needs no extension here, and
// the failing job2.x becomes job2.BAX.
TEST_F(UucpJobs, UupcLayoutMappedNamesAndRenames) {
  SysCfg.SpoolMode = 1;
  MakeDir(dir + "X");
  MakeDir(dir + "D");
  ASSERT_TRUE(WriteFileBytes(dir + "X/job1", "I D.gatebX0001\nC rnews\n"));
  const std::string mapped = MapUucpFileName("D.gatebX0001", "GATEB");
  ASSERT_TRUE(WriteFileBytes(dir + mapped, Batch()));
  ASSERT_TRUE(WriteFileBytes(dir + "X/job2.x", "C whatever\n"));
  TossUucp();
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_TRUE(Files(dir + "D").empty());
  EXPECT_EQ(Files(dir + "X"), (std::vector<std::string>{"job2.BAX"}));
}

// A job name that comes again (a sender's sequence numbers wrap) fails to the names of a job kept
// earlier: that one stays whole.
TEST_F(UucpJobs, FailedJobsNeverReplaceOneKeptBefore) {
  ASSERT_TRUE(WriteFileBytes(dir + "job.BAX", "earlier job\n"));
  ASSERT_TRUE(WriteFileBytes(dir + "x00020.BAD", "earlier batch\n"));
  // The explicit length takes the 12 bytes of the header line and 8 more that start like gzip data
  // but hold no valid stream, so the job is sure to fail.
  const std::string batch("#! gunbatch\n\x1f\x8b\x08garbage", 20);
  ASSERT_TRUE(WriteFileBytes(dir + "job.X", "I D.gatebX0002\nC rnews\n"));
  ASSERT_TRUE(WriteFileBytes(dir + "x00020.D", batch));
  TossUucp();
  // With .BAX and .BAD taken, the last letter of the extension gives way to a digit. Both new
  // files end in .BA0 and do not collide, because the names before the dot differ.
  EXPECT_EQ(Files(dir), (std::vector<std::string>{"job.BA0", "job.BAX", "x00020.BA0", "x00020.BAD"})) << inst.LogText();
  EXPECT_EQ(ReadFileBytes(dir + "job.BAX"), "earlier job\n");
  EXPECT_EQ(ReadFileBytes(dir + "x00020.BAD"), "earlier batch\n");
  EXPECT_EQ(ReadFileBytes(dir + "job.BA0"), "I D.gatebX0002\nC rnews\n");
}

// The only address on the C line has two @ signs and gives no recipient, and the message has no To
// header either. Both files stay under their own names, unlike those of a job that is set aside.
TEST_F(UucpJobs, RmailJobWithoutAnyDestinationIsKept) {
  ASSERT_TRUE(WriteFileBytes(dir + "job1.X", "I D.gatebX1234\nC rmail joe@@x.example\n"));
  ASSERT_TRUE(WriteFileBytes(dir + "x12340.D", "From news Sat Dec 26 10:00:00 2026\nSubject: hi\n\ntext\n"));
  TossUucp();
  EXPECT_EQ(Files(dir), (std::vector<std::string>{"job1.X", "x12340.D"}));
  EXPECT_NE(inst.LogText().find("Mail without any destination"), std::string::npos) << inst.LogText();
}

}  // namespace
}  // namespace crv

namespace crv {
namespace {

// A run stopped after a job's data went and before its .X file did leaves the .X file and its
// mark: the next run removes the job instead of looking for its data for ever. Without the mark
// the data file is missing, and the job stays.
TEST_F(UucpJobs, AJobWhoseDataAStoppedRunReadIsRemoved) {
  // The flags mark and data say which files the stopped run left beside the .X file.
  struct Case {
    const char* name;
    const char* command;
    bool mark, data;
    size_t messages;
    std::vector<std::string> after;
  };
  // The mark alone does not remove a job. In the third row the data is still there, so both
  // articles are delivered first; only a mark without data means that the job was already read.
  const Case cases[] = {
      {"news, stopped after its data", "C rnews\n", true, false, 0, {}},
      {"mail, stopped after its data", "C rmail a@x.example\n", true, false, 0, {}},
      {"news, stopped before its data", "C rnews\n", true, true, 2, {}},
      {"news whose data never came", "C rnews\n", false, false, 0, {"job.X"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    RunProgram({"sh", "-c", "rm -rf " + dir + "* " + dir + ".crvlink-*"}, nullptr);
    ASSERT_TRUE(WriteFileBytes(dir + "job.X", std::string("U news gateb\nI D.gatebX0001\n") + c.command));
    if (c.mark) {
      // The mark's name contains the whole name of the job file, so it belongs to that job alone.
      // The file is empty: its presence is what counts.
      ASSERT_TRUE(WriteFileBytes(dir + ".crvlink-taken-job.X.mark", ""));
    }
    if (c.data) {
      ASSERT_TRUE(WriteFileBytes(dir + "x00010.D", Batch()));
    }
    // The log grows from row to row. Cutting off what was there before keeps the message of one
    // row from being counted for the next.
    const std::string before = inst.LogText();
    TossUucp();
    const std::string log = inst.LogText().substr(before.size());
    EXPECT_EQ(seen.size(), c.messages) << log;
    EXPECT_EQ(Files(dir), c.after) << log;
    EXPECT_EQ(log.find("Failed to find .D file!") != std::string::npos, !c.mark) << log;
  }
}

}  // namespace
}  // namespace crv

// The BAG, SMTP-In and POP3 readers on files laid out as the other mail software leaves them,
// with a recording delivery.
#include "internet/bagsmtppop.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/filetools.h"
#include "foundation/message.h"
#include "foundation/records.h"
#include "foundation/systemconfig.h"
#include "internet/readermark.h"
#include "internet/rfcreceive.h"
#include "tests/msgbase_testutil.h"
#include "tests/readerfixture.h"

namespace crv {
namespace {

using testutil::ReadFileBytes;
using testutil::WriteFileBytes;
using Strings = std::vector<std::string>;

// HeaderSearch is driven directly here, line by line and without a mailbox file, so the recipient
// rules are tested apart from the separator handling of ProcessPop3Mailbox.
class HeaderSearchTest : public fixtures::ReaderTest {};

TEST_F(HeaderSearchTest, FindsEnvelopeAndOwnDomainRecipients) {
  SysCfg.SystemDomains[1] = "other.example";
  struct Case {
    const char* name;
    const char* envelope;
    Strings lines;
    Strings recipients;
  };
  const Case cases[] = {
      {"envelope header", "DELIVERED-TO:", {"Delivered-To: <joe@gate.example>\r", "To: ann@gate.example\r"},
       {"joe@gate.example", "ann@gate.example"}},
      {"skip table", "", {"From: me@gate.example\r", "X-Foo: a@gate.example\r", "Subject: x@gate.example\r"}, {}},
      {"own domain after @ or .", "", {"To: Ann <ann@sub.gate.example>\r", "Cc: bob@notgate.example\r"},
       {"ann@sub.gate.example"}},
      {"continuation line keeps its first word", "", {"\tcarl@other.example\r"}, {"carl@other.example"}},
      {"foreign domain", "", {"To: someone@elsewhere.example\r"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    // The envelope header name is kept between calls, so each case sets it, the empty ones too;
    // otherwise the first case's name would still apply to those after it.
    HeaderSearch_SetEnvelopeHeader(c.envelope);
    bool lc = false;
    // The message has to be begun before the search, as ProcessPop3Mailbox does it, because the
    // recipients found are added to the message in progress.
    StartRfcMessage(ReadyU_Mail, lc);
    for (const std::string& l : c.lines) HeaderSearch(l);
    std::string h = "Subject: s\r";
    FeedRfcBatchLine(h, lc);
    RFC_GoProcess();
    // HeaderSearch_DeliverToDefault is not called here, so a message without a matching address is
    // still delivered once, with an empty recipient list instead of the postmaster.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].recipients, c.recipients);
  }
  // SysCfg is global, so the extra domain is emptied again; HeaderSearch passes over empty
  // entries.
  SysCfg.SystemDomains[1].clear();
}

TEST(Pop3Separator, ConfiguredForms) {
  struct Case {
    const char* configured;
    const char* separator;
    bool star;
  };
  // An empty setting becomes "From", and any spelling of that word gets a blank behind it, its
  // case unchanged: "  from" gives "from ". For "* ----" the star is cut off first and the rest
  // trimmed, which leaves "----". Other separators get no blank added.
  const Case cases[] = {{"", "From ", false},     {"  from", "from ", false}, {"*From", "From ", true},
                        {"* ----", "----", true}, {"=====", "=====", false}};
  for (const Case& c : cases) {
    std::string sep;
    bool star = false;
    PreparePop3Separator(c.configured, sep, star);
    EXPECT_EQ(sep, c.separator) << c.configured;
    EXPECT_EQ(star, c.star) << c.configured;
  }
}

class Readers : public fixtures::ReaderTest {
 protected:
  // Ends in a slash, so the tests append file names directly.
  std::string in;
  void SetUp() override {
    // The base set-up comes first because the input directory is made below the directory of its
    // instance.
    ReaderTest::SetUp();
    in = inst.dir() + "in/";
    MakeDir(in);
  }
};

TEST_F(Readers, Pop3MailboxMessagesAndRecipients) {
  // The first "From inside" line follows a line of text, so it is no separator unless star mode is
  // on; "From b@x" follows an empty line and separates in both modes. The second mail has no
  // Delivered-To: line and its To: address is of a foreign domain, so it falls to the default
  // recipient.
  const std::string mbox =
      "From a@x Sat Dec 26 10:00:00 2026\nDelivered-To: joe@gate.example\nSubject: one\n\nline\n"
      "From inside a paragraph stays text\n\n"
      "From b@x Sat Dec 26 10:01:00 2026\nSubject: two\nTo: nobody@elsewhere.example\n\nbody\n";
  struct Case {
    const char* name;
    const char* envelope;
    const char* single;
    const char* separator;
    std::vector<Strings> recipients;
  };
  // The single recipient replaces the postmaster as default but does not override an address
  // found: joe still gets the first mail. In star mode the paragraph line begins a message of its
  // own, which has no address and goes to the postmaster, hence three deliveries.
  const Case cases[] = {
      {"envelope header, postmaster default", "Delivered-To:", "", "", {{"joe@gate.example"}, {"postmaster@gate.example"}}},
      {"single recipient", "Delivered-To:", "sys@gate.example", "", {{"joe@gate.example"}, {"sys@gate.example"}}},
      {"star mode splits inside a paragraph", "Delivered-To:", "", "*From",
       {{"joe@gate.example"}, {"postmaster@gate.example"}, {"postmaster@gate.example"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    ASSERT_TRUE(WriteFileBytes(in + "inbox", mbox));
    std::string sep;
    bool star = false;
    PreparePop3Separator(c.separator, sep, star);
    ProcessPop3Mailbox(in + "inbox", "POP", c.single, sep, c.envelope, star);
    ASSERT_EQ(seen.size(), c.recipients.size());
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].recipients, c.recipients[i]) << i;
    // Files also lists names with a leading dot, so an empty result shows that the private copy of
    // the mailbox is gone as well.
    EXPECT_TRUE(Files(in).empty());
  }
}

TEST_F(Readers, Pop3UnstoredMailKeepsTheFile) {
  ASSERT_TRUE(WriteFileBytes(in + "inbox", "From a@x\nSubject: one\n\nline\n"));
  FailStores();
  ProcessPop3Mailbox(in + "inbox", "POP", "", "From ", "", false);
  // The box was renamed to its private name before reading. A store failure that is not for lack
  // of space moves it from there to the .ERR name, with its bytes unchanged.
  EXPECT_EQ(Files(in), Strings{"inbox.ERR"});
  EXPECT_EQ(ReadFileBytes(in + "inbox.ERR"), "From a@x\nSubject: one\n\nline\n");
}

// A fetcher that appends to the mailbox while the run reads it: what it writes is left for the next run.
std::string appendTo;
TEST_F(Readers, Pop3MailAppendedDuringTheRunIsKeptForTheNextRun) {
  ASSERT_TRUE(WriteFileBytes(in + "inbox", "From a@x\nSubject: one\n\nline\n"));
  appendTo = in + "inbox";
  RfcReceiveActions a = GetRfcReceiveActions();
  // DeliverNow is a plain function pointer, so the lambda put in its place can capture nothing;
  // the recorder it wraps is therefore static, and the path it appends to stands outside the test.
  static void (*record)() = a.DeliverNow;
  a.DeliverNow = [] {
    record();
    // By now the reader has renamed the mailbox to its private name, so opening "inbox" for
    // appending creates a new file instead of growing the one being read.
    std::FILE* f = std::fopen(appendTo.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fputs("From b@x\nSubject: two\n\nlater\n", f);
    ASSERT_EQ(std::fclose(f), 0);
  };
  SetRfcReceiveActions(a);
  ProcessPop3Mailbox(in + "inbox", "POP", "", "From ", "", false);
  ASSERT_EQ(seen.size(), 1u);
  // The reader deletes the private file it read, never the public name, so the new mailbox
  // outlives the run.
  EXPECT_EQ(Files(in), Strings{"inbox"});
  EXPECT_EQ(ReadFileBytes(in + "inbox"), "From b@x\nSubject: two\n\nlater\n");
}

TEST_F(Readers, SmtpJobs) {
  struct Case {
    const char* name;
    std::string wrk;
    bool lock, text;
    Strings recipients;  // empty: nothing delivered
    Strings after;
    const char* log;
  };
  // "TO:" is matched without regard to case and other lines of the work file are passed over, so
  // the first job gets two recipients from three lines. In the other cases ProcessSmtpJob returns
  // before any delivery and leaves the job's files where they are.
  const Case cases[] = {
      {"two recipients", "HELO x\nTO: <a@gate.example>\nto: Bob <b@y.example>\n", false, true,
       {"a@gate.example", "b@y.example"}, {}, "Processing (mail)"},
      {"locked", "TO: a@gate.example\n", true, true, {}, {"JOB1.LCK", "JOB1.TXT", "JOB1.WRK"}, "Locked; skipping"},
      {"no TO: lines", "MAIL FROM: x\n", false, true, {}, {"JOB1.TXT", "JOB1.WRK"}, "No addresses found in .WRK file!"},
      {"text file missing", "TO: a@gate.example\n", false, false, {}, {"JOB1.WRK"}, "Cannot find"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    // Jobs that a case leaves behind would be read again by the next one, so the directory is
    // emptied first.
    for (const std::string& f : Files(in)) std::remove((in + f).c_str());
    ASSERT_TRUE(WriteFileBytes(in + "JOB1.WRK", c.wrk));
    if (c.text) {
      ASSERT_TRUE(WriteFileBytes(in + "JOB1.TXT", "From: x@y.example\nSubject: s\n\nbody\n"));
    }
    if (c.lock) {
      ASSERT_TRUE(WriteFileBytes(in + "JOB1.LCK", ""));
    }
    TossSmtpInDir(in, "SMTP");
    if (c.recipients.empty()) {
      EXPECT_TRUE(seen.empty());
    } else {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].recipients, c.recipients);
      // The rfind from position 0 is a starts-with test: the second header line must be the
      // continuation of the trace header that FeedReceivedLines("SMTP") puts before the text.
      EXPECT_EQ(seen[0].headers.at(1).rfind("          via SMTP; ", 0), 0u);
    }
    EXPECT_EQ(Files(in), c.after);
    EXPECT_NE(inst.LogText().find(c.log), std::string::npos);
  }
  // The lock gone, the next run reads the job.
  seen.clear();
  // The last case left JOB1.WRK without its text, so the whole job is written anew, with a lock.
  ASSERT_TRUE(WriteFileBytes(in + "JOB1.TXT", "Subject: s\n\nbody\n"));
  ASSERT_TRUE(WriteFileBytes(in + "JOB1.WRK", "TO: a@gate.example\n"));
  ASSERT_TRUE(WriteFileBytes(in + "JOB1.LCK", ""));
  TossSmtpInDir(in, "SMTP");
  EXPECT_TRUE(seen.empty());
  std::remove((in + "JOB1.LCK").c_str());
  TossSmtpInDir(in, "SMTP");
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_TRUE(Files(in).empty());
}

TEST_F(Readers, BagFiles) {
  // The count on the "#! rnews" line is the byte length of what follows it, so it is taken from
  // the string itself and stays right when the article is edited.
  const std::string article = "Path: a\nNewsgroups: t.one\nSubject: n\nMessage-ID: <1@a>\n\nnews\n";
  const std::string mail = "From: x@y.example\nSubject: m\n\nmail\n";
  ASSERT_TRUE(WriteFileBytes(in + "one.bag", "#! rnews " + std::to_string(article.size()) + "\n" + article +
                                                 "#! rmail a@gate.example b@gate.example\n" + mail));
  // The capital extension still matches the mask "*.bag", but the first line does not begin with
  // "#! r", so ProcessBagFile renames the file before anything is delivered.
  ASSERT_TRUE(WriteFileBytes(in + "two.BAG", "From x@y Sat Dec 26 10:00:00 2026\n" + mail));
  UserRecord u;
  u.UserType = UserBag;
  u.SystemName = "bagger";
  // The last path part "in" has neither a wildcard nor a dot, so TossBag takes the path as a
  // directory and searches it for "*.bag".
  u.Bag.SearchPath = inst.dir() + "in";
  inst.AddUser(u);
  TossBag();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].readyU, ReadyU_News);
  EXPECT_EQ(seen[1].readyU, ReadyU_Mail);
  EXPECT_EQ(seen[1].recipients, (Strings{"a@gate.example", "b@gate.example"}));
  EXPECT_EQ(Files(in), Strings{"two.ERR"});
  EXPECT_NE(inst.LogText().find("BAG file misses \"#! rmail\" or \"#! rnews\" at begin"), std::string::npos);
}

// A stopped run leaves its progress mark beside a BAG file: the next run reads on at the message
// the mark names and removes file and mark; a mark that does not fit the file (the file is
// another one now) reads the file from its start. A mark whose file is gone is removed.
TEST_F(Readers, BagFileGoesOnBehindTheMessagesAStoppedRunDelivered) {
  std::string bag;
  int64_t third = 0;
  for (int n = 1; n <= 4; ++n) {
    // The size before the third mail is appended is the offset of its "#! rmail" line, which is
    // where a mark stands once two mails are stored.
    if (n == 3) third = static_cast<int64_t>(bag.size());
    bag += "#! rmail u" + std::to_string(n) + "@gate.example\nFrom: x@y.example\nSubject: m" + std::to_string(n) +
           "\n\nmail\n";
  }
  UserRecord u;
  u.UserType = UserBag;
  u.SystemName = "bagger";
  u.Bag.SearchPath = inst.dir() + "in";
  inst.AddUser(u);
  struct Case {
    const char* name;
    std::string changed;  // the file as the next run finds it; empty: as marked
    Strings subjects;
  };
  const Case cases[] = {
      {"mark fits", "", {"m3", "m4"}},
      {"file replaced by another", bag + "#! rmail u5@gate.example\nSubject: m5\n\nmail\n",
       {"m1", "m2", "m3", "m4", "m5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    ASSERT_TRUE(WriteFileBytes(in + "one.bag", bag));
    {
      // Begin returns 0 as there is no mark yet, and Advance records the offset. The object goes
      // out of scope without Remove, so the mark stays on disk as after a stopped run.
      ReaderProgressMark mark;
      ASSERT_EQ(mark.Begin(in + "one.bag"), 0);
      mark.Advance(third, true);
    }
    if (!c.changed.empty()) {
      ASSERT_TRUE(WriteFileBytes(in + "one.bag", c.changed));
    }
    // RemoveOrphans, which TossBag calls before it reads the files, has to take this one away; the
    // check for an empty directory covers it.
    ASSERT_TRUE(WriteFileBytes(in + ReaderProgressMark::NameOf("gone.bag"), "left"));
    TossBag();
    Strings subjects;
    // "Subject: " is 9 characters long, so "Subject: m3" leaves "m3".
    for (const auto& m : seen) subjects.push_back(m.subject.substr(9));
    EXPECT_EQ(subjects, c.subjects);
    EXPECT_TRUE(Files(in).empty()) << Files(in).front();
  }
}

// A run stopped while it read a mailbox under its private name: the next run reads on behind
// what it delivered and deletes the file. Only our own pattern of a run whose process is gone is
// taken; a live run's file and other hidden files stay.
TEST_F(Readers, Pop3MailboxLeftByAStoppedRunIsReadOn) {
  UserRecord u;
  u.UserType = UserPop3;
  u.SystemName = "POPBOX";
  // The path ends in a slash, so TossPop3 gets an empty mask and uses "*".
  u.Pop3.MailboxPath = in;
  inst.AddUser(u);
  const std::string box = "From a@x Sat Dec 26 10:00:00 2026\nSubject: one\n\nline\n\n"
                          "From b@x Sat Dec 26 10:01:00 2026\nSubject: two\n\nline\n";
  // Nine digits are also the most IsLeftPop3Name accepts for a process number; one more and the
  // name would be refused for its form instead of tested for a dead process.
  const std::string dead = ".crvlink-999999999-inbox";  // above any process number Linux gives
  // The parent process is running, so its file must stay. Our own number would not do here:
  // IsLeftPop3Name takes a file under it as left by an earlier run.
  const std::string live = ".crvlink-" + std::to_string(::getppid()) + "-inbox";
  for (const std::string& name : {dead, live, std::string(".crvlink-x1-inbox"), std::string(".inbox")})
    ASSERT_TRUE(WriteFileBytes(in + name, box));
  {
    ReaderProgressMark mark;
    ASSERT_EQ(mark.Begin(in + dead), 0);
    // The mark names the start of the second mail, so the first counts as delivered and must not
    // be seen again.
    mark.Advance(static_cast<int64_t>(box.find("From b@x")), true);
  }
  TossPop3();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].subject, "Subject: two");
  EXPECT_EQ(Files(in), (Strings{".crvlink-" + std::to_string(::getppid()) + "-inbox", ".crvlink-x1-inbox", ".inbox"}));
  EXPECT_NE(inst.LogText().find("Reading " + in + dead + ", left by an interrupted run"), std::string::npos);
}

// An input kept after a failure never replaces one kept before under the same name.
TEST_F(Readers, KeptInputsNeverReplaceEachOther) {
  const std::string mail = "From: x@y.example\nSubject: m\n\nmail\n";
  struct Case {
    const char* name;
    const char* input;
    std::string text;
    bool failStores;
    const char* kept;  // the name the new failure gets
  };
  // With .ERR taken, the next free name ends in .ER0. The cases reach KeepFailed by different
  // ways: a BAG file refused at its first line, a BAG file with a failed store, and a mailbox that
  // already has its private name.
  const Case cases[] = {
      {"BAG without a batch line", "in.bag", "From x@y Sat Dec 26 10:00:00 2026\n" + mail, false, "in.ER0"},
      {"BAG not stored", "in.bag", "#! rmail a@gate.example\n" + mail, true, "in.ER0"},
      {"POP3 not stored", "inbox", "From a@x\n" + mail, true, "inbox.ER0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    for (const std::string& f : Files(in)) std::remove((in + f).c_str());
    const std::string earlier = ChangeFileExt(in + c.input, ".ERR");
    ASSERT_TRUE(WriteFileBytes(earlier, "kept before\n"));
    ASSERT_TRUE(WriteFileBytes(in + c.input, c.text));
    if (c.failStores) FailStores();
    if (std::string(c.input) == "inbox") ProcessPop3Mailbox(in + c.input, "POP", "", "From ", "", false);
    else {
      // ProcessBagFile does not set the batch mode itself; TossBag sets it before each file, and a
      // direct call has to do the same.
      RfcBatchMode = kRfcBatchMixed;
      ProcessBagFile(in + c.input, "BAGGER");
    }
    EXPECT_EQ(ReadFileBytes(earlier), "kept before\n");
    EXPECT_EQ(ReadFileBytes(in + c.kept), c.text);
    // Two files, the earlier one and the new one, mean that no progress mark, owed list or private
    // name is left beside them.
    EXPECT_EQ(Files(in).size(), 2u);
  }
}

// Every reader: a mail that ends without any destination goes to the default recipient where
// the reader has one, else its input stays with a level-1 line.
TEST_F(Readers, MailWithoutDestinationIsNeverDeleted) {
  const std::string mail = "From: x@y.example\nSubject: m\n\nmail\n";
  enum Reader { Pop3, Smtp, Bag };
  struct Case {
    const char* name;
    Reader reader;
    std::string text;  // the mailbox, BAG file or SMTP work file
    Strings recipients;
    Strings after;
  };
  // In the second SMTP job one good address is enough: Msg.FirstDest is set, so the mail goes to
  // Ann and the job is deleted. With the refused address alone no destination exists and the job
  // stays. The {{}} of the BAG case is a list holding one empty string, which the check below
  // treats like an empty list.
  const Case cases[] = {
      // The separator line holds an address of ours followed by the date: refused as an address.
      {"POP3 separator line with our address", Pop3, "From joe@gate.example Sat Dec 26 10:00:00 2026\n" + mail,
       {"postmaster@gate.example"}, {}},
      {"SMTP-In only recipient refused", Smtp, "TO: joe@@gate.example\n", {}, {"JOB1.TXT", "JOB1.WRK"}},
      {"SMTP-In one of two refused", Smtp, "TO: joe@@gate.example\nTO: ann@gate.example\n", {"ann@gate.example"}, {}},
      {"BAG rmail with only a refused recipient", Bag, "#! rmail joe@@gate.example\n" + mail, {{}}, {"in.ERR"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    for (const std::string& f : Files(in)) std::remove((in + f).c_str());
    // The log grows over all cases, so the search for the level-1 sign starts where this case
    // began.
    const size_t logStart = inst.LogText().size();
    switch (c.reader) {
      case Pop3:
        ASSERT_TRUE(WriteFileBytes(in + "inbox", c.text));
        ProcessPop3Mailbox(in + "inbox", "POP", "", "From ", "", false);
        break;
      case Smtp:
        ASSERT_TRUE(WriteFileBytes(in + "JOB1.WRK", c.text));
        ASSERT_TRUE(WriteFileBytes(in + "JOB1.TXT", mail));
        TossSmtpInDir(in, "SMTP");
        break;
      case Bag:
        ASSERT_TRUE(WriteFileBytes(in + "in.bag", c.text));
        RfcBatchMode = kRfcBatchMixed;
        ProcessBagFile(in + "in.bag", "BAGGER");
        break;
    }
    Strings got;
    // The recipients of all deliveries are joined, so a mail handed over without any adds nothing
    // to the list.
    for (const auto& m : seen) got.insert(got.end(), m.recipients.begin(), m.recipients.end());
    if (c.recipients.empty() || c.recipients[0].empty()) EXPECT_TRUE(got.empty());
    else EXPECT_EQ(got, c.recipients);
    EXPECT_EQ(Files(in), c.after);
    if (!c.after.empty()) {
      EXPECT_NE(inst.LogText().find(" ! ", logStart), std::string::npos) << inst.LogText().substr(logStart);
    }
  }
}

// The counts of "#! rmail N" lines are the mails' lengths: a body line never chooses recipients
// of its own; a count that does not fit keeps the file with its line.
TEST_F(Readers, BagMailCountsAreTheMailsLengths) {
  // The mail is 72 bytes long, its inner "#! rmail" line included, so a correct count carries the
  // splitter past that line as text.
  const std::string mail = "From: x@y.example\nSubject: m\n\nbody\n#! rmail evil@elsewhere.example\nmore\n";
  UserRecord u;
  u.UserType = UserBag;
  u.SystemName = "bagger";
  u.Bag.SearchPath = inst.dir() + "in";
  inst.AddUser(u);
  struct Case {
    const char* name;
    std::string file;
    std::vector<Strings> recipients;
    bool kept;
  };
  // A count of 999 runs past the end of the file, and one of 10 ends inside the From: line, where
  // no separator follows. Both make the splitter report the file as broken: nothing is delivered
  // and the file becomes one.ERR.
  const Case cases[] = {
      {"counted mail with a separator line in its body",
       "#! rmail " + std::to_string(mail.size()) + " a@gate.example\n" + mail, {{"a@gate.example"}}, false},
      {"count past the end", "#! rmail 999 a@gate.example\n" + mail, {}, true},
      {"count too short", "#! rmail 10 a@gate.example\n" + mail, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    for (const std::string& f : Files(in)) std::remove((in + f).c_str());
    ASSERT_TRUE(WriteFileBytes(in + "one.bag", c.file));
    TossBag();
    std::vector<Strings> recipients;
    for (const auto& m : seen) recipients.push_back(m.recipients);
    EXPECT_EQ(recipients, c.recipients);
    EXPECT_EQ(Files(in), c.kept ? Strings{"one.ERR"} : Strings{});
    if (c.kept) {
      EXPECT_NE(inst.LogText().find("The BAG file " + in + "one.bag does not hold what its counts say"),
                std::string::npos);
    }
  }
}

// Parts past the last slot are logged once a message, with their count.
TEST_F(Readers, TooManyPartsAreLoggedOnceAMessage) {
  std::string mbox;
  for (int m = 0; m < 2; ++m) {
    mbox += "From a@x Sat Dec 26 10:00:00 2026\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n"
            "Subject: parts\n\n";
    for (int p = 0; p < 60; ++p) mbox += "--b\nContent-Type: text/plain\n\npart\n";
    // The empty line after the closing boundary is needed: without star mode the next "From " line
    // separates only behind an empty body line.
    mbox += "--b--\n\n";
  }
  ASSERT_TRUE(WriteFileBytes(in + "inbox", mbox));
  ProcessPop3Mailbox(in + "inbox", "POP", "", "From ", "", false);
  ASSERT_EQ(seen.size(), 2u);
  const std::string log = inst.LogText();
  size_t lines = 0;
  for (size_t at = log.find("Too many multiparts"); at != std::string::npos; at = log.find("Too many multiparts", at + 1))
    ++lines;
  // One line for each of the two mails, not one for each part past the limit; the number of such
  // parts, 11 of the 60, stands in the line itself.
  EXPECT_EQ(lines, 2u) << log;
  EXPECT_NE(log.find("Too many multiparts in MIME message (11 times)"), std::string::npos) << log;
}

}  // namespace
}  // namespace crv

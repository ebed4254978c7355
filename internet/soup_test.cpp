// The SOUP reader on a packet written by an independent python3 writer, and on AREAS lines and
// failures, with a recording delivery.
#include "internet/soup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/message.h"
#include "foundation/records.h"
#include "internet/readermark.h"
#include "tests/msgbase_testutil.h"
#include "tests/readerfixture.h"
#include "tests/run_python.h"

namespace crv {
namespace {

using testutil::ReadFileBytes;
using testutil::WriteFileBytes;
using Strings = std::vector<std::string>;

TEST(SoupAreas, Lines) {
  struct Case {
    const char* line;
    bool ok;
    const char* prefix;
    const char* area;
    const char* encoding;
    const char* why;
  };
  const Case cases[] = {
      {"0000001\tsoup.test\tBn", true, "0000001", "soup.test", "Bn", ""},
      {"0000001\tsoup.test\tun\tmore text", true, "0000001", "soup.test", "un", ""},
      {"  0000001\tEmail\t mn ", true, "0000001", "Email", "mn", ""},
      {"123456789\tx\tBnxx", true, "12345678", "x", "Bnx", ""},
      {"noTab", false, "", "", "", "SOUP: Skipping (no tab 1)"},
      {"a\tb", false, "", "", "", "SOUP: Skipping (no tab 2)"},
      {"a\tb\t\tc", false, "", "", "", "SOUP: Skipping (no delim 3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SoupAreasEntry e;
    std::string why;
    ASSERT_EQ(ParseSoupAreasLine(c.line, e, why), c.ok);
    if (c.ok) {
      EXPECT_EQ(e.Prefix, c.prefix);
      EXPECT_EQ(e.Area, c.area);
      EXPECT_EQ(e.Encoding, c.encoding);
    } else {
      EXPECT_EQ(why, c.why);
    }
  }
}

class SoupReader : public fixtures::ReaderTest {
 protected:
  std::string in;
  void SetUp() override {
    ReaderTest::SetUp();
    in = inst.dir() + "soupin/";
    MakeDir(in);
  }
};

TEST_F(SoupReader, PacketFromAnIndependentWriter) {
  std::string out;
  ASSERT_EQ(fixtures::RunPythonReader("soup_writer.py", {in}, out), 0) << out;
  ProcessSoupAreas(in, "SOUPER", "", "", false);
  // News: 2 (Bn) + 1 (un) + 1 (Bn with a fourth field); mail: 1 (bn) + 2 (mn).
  int news = 0;
  std::vector<Strings> mailRecipients;
  for (const auto& m : seen) {
    if (m.readyU == ReadyU_News) ++news;
    if (m.readyU == ReadyU_Mail) mailRecipients.push_back(m.recipients);
  }
  EXPECT_EQ(news, 4);
  EXPECT_EQ(mailRecipients, (std::vector<Strings>{{"ann@gate.example"}, {"bob@gate.example"}, {"bob@gate.example"}}));
  // Only the first message of the mailbox file carries the Received lines.
  int received = 0;
  for (const auto& m : seen)
    for (const auto& h : m.headers) received += h.rfind("Received: by ", 0) == 0;
  EXPECT_EQ(received, 2);  // the bn mail and the first mn mail
  EXPECT_EQ(ReadFileBytes(in + "AREAS"), "0000005\tsoup.test\tBc\n");
  EXPECT_EQ(Files(in), (Strings{"0000005.MSG", "AREAS"}));
}

// A run stopped inside a message file leaves its progress mark: the next run reads each form on
// from the first message not yet delivered, and file and mark go.
TEST_F(SoupReader, MessageFileGoesOnBehindTheMessagesAStoppedRunDelivered) {
  auto binary = [](const std::string& m) {
    const auto n = static_cast<uint32_t>(m.size());
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)} + m;
  };
  const std::string one = "Newsgroups: soup.test\nSubject: one\n\nb\n", two = "Newsgroups: soup.test\nSubject: two\n\nb\n";
  struct Case {
    const char* name;
    const char* areas;
    std::string first, rest;  // the mark stands at the start of Rest
  };
  const Case cases[] = {
      {"binary mail", "m\tEmail\tbn\n", binary(one), binary(two)},
      {"binary news", "m\tsoup.test\tBn\n", binary(one), binary(two)},
      {"mailbox", "m\tEmail\tmn\n", "From a@x Sat Dec 26 10:00:00 2026\n" + one,
       "From b@x Sat Dec 26 10:00:00 2026\n" + two},
      {"news batch", "m\tsoup.test\tun\n", "#! rnews " + std::to_string(one.size()) + "\n" + one,
       "#! rnews " + std::to_string(two.size()) + "\n" + two},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    ASSERT_TRUE(WriteFileBytes(in + "AREAS", c.areas));
    ASSERT_TRUE(WriteFileBytes(in + "m.MSG", c.first + c.rest));
    {
      ReaderProgressMark mark;
      ASSERT_EQ(mark.Begin(in + "m.MSG"), 0);
      mark.Advance(static_cast<int64_t>(c.first.size()), true);
    }
    ProcessSoupAreas(in, "SOUPER", "", "", false);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].subject, "Subject: two");
    EXPECT_TRUE(Files(in).empty()) << Files(in).front();
  }
}

TEST_F(SoupReader, FailedEntriesAreRequeued) {
  struct Case {
    const char* name;
    std::string areas;
    bool failStores;
    Strings after;
    std::string areasAfter;
  };
  const std::string msg = std::string("\0\0\0\x0e", 4) + "Subject: x\n\nb\n";
  const Case cases[] = {
      {"message file missing", "gone\tsoup.test\tBn\n", false, {"AREAS", "m.MSG"}, "gone\tsoup.test\tBn\n"},
      {"news area in mailbox form", "m\tsoup.test\tmn\n", false, {"AREAS", "m.MSG"}, "m\tsoup.test\tmn\n"},
      {"prefix leaves the directory", "../m\tsoup.test\tBn\n", false, {"AREAS", "m.MSG"}, "../m\tsoup.test\tBn\n"},
      // The progress mark stays with the kept file: a later run reads on from the failed message.
      {"mail not stored", "m\tEmail\tbn\n", true, {".crvlink-mark-m.MSG", "AREAS", "m.MSG"}, "m\tEmail\tbn\n"},
      {"all read", "m\tEmail\tbn\r\nskipped line\n", false, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& f : Files(in)) std::remove((in + f).c_str());
    ASSERT_TRUE(WriteFileBytes(in + "AREAS", c.areas));
    ASSERT_TRUE(WriteFileBytes(in + "m.MSG", msg));
    if (c.failStores) FailStores();
    ProcessSoupAreas(in, "SOUPER", "", "", false);
    EXPECT_EQ(Files(in), c.after);
    if (!c.areasAfter.empty()) {
      EXPECT_EQ(ReadFileBytes(in + "AREAS"), c.areasAfter);
    }
    ReaderTest::TearDown();
    ReaderTest::SetUp();
  }
}

// Lengths that do not fit the file: nothing of it is delivered (no mail cut off or run into the
// next), the file is kept under a failure name with a line, its entry is done.
TEST_F(SoupReader, BinaryLengthsThatDoNotFitKeepTheFile) {
  auto len = [](uint32_t n) {
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)};
  };
  const std::string one = "Subject: one\n\nfirst\n", two = "Subject: two\n\nsecond\n";
  struct Case {
    const char* name;
    std::string file;
  };
  const Case cases[] = {
      {"message shorter than announced", len(256) + "Subject: cut\n\nshort"},
      {"zero length", len(static_cast<uint32_t>(one.size())) + one + len(0) + len(static_cast<uint32_t>(two.size())) + two},
      {"length too short", len(5) + one + len(static_cast<uint32_t>(two.size())) + two},
      {"length too long", len(static_cast<uint32_t>(one.size() + 4)) + one + len(static_cast<uint32_t>(two.size())) + two},
      {"length cut short", len(static_cast<uint32_t>(one.size())) + one + std::string("\0\0", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    for (const std::string& f : Files(in)) std::remove((in + f).c_str());
    ASSERT_TRUE(WriteFileBytes(in + "AREAS", "m\tEmail\tbn\n"));
    ASSERT_TRUE(WriteFileBytes(in + "m.MSG", c.file));
    ProcessSoupAreas(in, "SOUPER", "", "", false);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(Files(in), Strings{"m.ERR"});
    EXPECT_EQ(ReadFileBytes(in + "m.ERR"), c.file);
    EXPECT_NE(inst.LogText().find("SOUP: " + in + "m.MSG cannot be read as it is: "), std::string::npos)
        << inst.LogText();
  }
}

}  // namespace
}  // namespace crv

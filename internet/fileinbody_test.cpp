// Files put into message bodies: text included line by line, anything else uuencoded so that
// uudecode and uudeview give the original back; the look-up of attached file names.
#include "internet/fileinbody.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/language.h"
#include "foundation/message.h"
#include "foundation/systemconfig.h"
#include "tests/msgbase_testutil.h"

namespace crv {
namespace {

using testutil::ReadFileBytes;
using testutil::RunProgram;
using testutil::ScratchDir;
using testutil::WriteFileBytes;

// The generator's sequence is fixed by the C++ standard, so a given seed yields the same bytes on
// every run and a failure can be repeated.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// Gives each test two empty inbounds in a scratch directory and a fresh message. The code under
// test works on the global SysCfg and the global message, so both are put back afterwards.
class FileInBody : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the first assertion, because TearDown runs even when SetUp stops there and
    // would otherwise restore an empty configuration.
    saved_ = SysCfg;
    ASSERT_TRUE(Lang_Load(dir_.path()));
    // One inbound is set without the closing slash and the other with it, so the look-up has to
    // cope with both spellings.
    SysCfg.Inbound1 = dir_.path() + "in1";
    SysCfg.Inbound2 = dir_.path() + "in2/";
    ::mkdir(SysCfg.Inbound1.c_str(), 0755);
    ::mkdir(SysCfg.Inbound2.c_str(), 0755);
    Msgs_Init();
    MsgsNew();
  }
  void TearDown() override {
    MsgsReset(false);
    Lang_Free();
    SysCfg = saved_;
  }
  // The body as a job writes it: every CR a LF.
  std::string BodyText() {
    std::string out;
    // Body parts are numbered from 1, and their lines are joined in that order.
    for (int p = 1; p <= MAX_BODY_PARTS; ++p)
      MFE(Msg.Body[p], [&out](std::string& line) {
        std::string l = line;
        if (!l.empty() && l.back() == '\r') l.pop_back();
        out += l + "\n";
        return false;
      });
    return out;
  }
  std::vector<std::string> BodyLines() {
    std::vector<std::string> lines;
    std::string text = BodyText();
    size_t start = 0;
    // Text behind the last LF would be dropped, but BodyText ends every line with one. An empty
    // body line comes back as an empty string.
    for (size_t p; (p = text.find('\n', start)) != std::string::npos; start = p + 1)
      lines.push_back(text.substr(start, p - start));
    return lines;
  }
  ScratchDir dir_{"fileinbody"};
  SystemConfig saved_;
};

TEST_F(FileInBody, UuencodedFilesComeBackThroughUudecodeAndUudeview) {
  struct Case {
    size_t size;
    const char* firstDataLine;  // length character of the first data line, "" for none
    size_t dataLines;
  } cases[] = {{0, "", 0}, {5, "%", 1}, {45, "M", 1}, {46, "M", 2}, {1 << 20, "M", 23302}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    MsgsReset(false);
    MsgsNew();
    std::string data = RandomBytes(c.size, static_cast<unsigned>(c.size));
    // The capitals in the name show that the "begin" line carries it in lower case.
    ASSERT_TRUE(WriteFileBytes(SysCfg.Inbound1 + "/Data.BIN", data));
    // Binary is forced because an empty file would otherwise count as text.
    AddFileToBody("Data.BIN", false, false, true, AttachSource::Foreign);
    std::vector<std::string> lines = BodyLines();
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "Following file was automatically uuencoded by Carvelink/2 v2.92.6");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "begin 600 data.bin");
    // Four lines stand before the data (blank, head line, blank, "begin") and three after it
    // (backquote, "end", blank).
    ASSERT_EQ(lines.size(), 4 + c.dataLines + 3);
    if (c.dataLines > 0) {
      EXPECT_EQ(lines[4].substr(0, 1), c.firstDataLine);
    }
    // The last data line is left out, as it may be shorter; the others hold the length character
    // and 60 data characters.
    for (size_t i = 4; i + 1 < 4 + c.dataLines; ++i) ASSERT_EQ(lines[i].size(), 61u) << i;
    if (c.size == 46) {
      // The 46th byte stands alone on the second line, with the length character 32 + 1 = 33, "!".
      EXPECT_EQ(lines[5].substr(0, 1), "!");
    }
    EXPECT_EQ(lines[lines.size() - 3], "`");
    EXPECT_EQ(lines[lines.size() - 2], "end");
    EXPECT_EQ(lines.back(), "");

    std::string body = dir_.path() + "body.txt";
    ASSERT_TRUE(WriteFileBytes(body, BodyText()));
    std::string out;
    std::string ours = dir_.path() + "uudecoded";
    EXPECT_EQ(RunProgram({"uudecode", "-o", ours, body}, &out), 0);
    EXPECT_TRUE(ReadFileBytes(ours) == data);
    std::string theirs = dir_.path() + "uudeview/";
    ::mkdir(theirs.c_str(), 0755);
    // The exit code is not checked here, as the empty case yields no file; the comparison below
    // decides for the others.
    RunProgram({"uudeview", "-i", "-o", "-q", "-p", theirs, body}, &out);
    if (c.size > 0) {  // uudeview makes no file of an empty one
      EXPECT_TRUE(ReadFileBytes(theirs + "data.bin") == data);
    }
    ::unlink((theirs + "data.bin").c_str());
  }
}

TEST_F(FileInBody, ContentDecidesBetweenIncludingAndEncoding) {
  std::string crlf = "First line\r\nSecond\tline\r\n\r\nlast line\r\n";
  std::string fifth;  // one byte in five a control or 8-bit byte
  // 200 of the 1000 bytes, 20 percent, fall outside plain text, which is over the bound; they
  // alternate between a control byte and an 8-bit one.
  for (int i = 0; i < 1000; ++i) fifth += (i % 5 == 0) ? static_cast<char>(i % 2 ? 0x01 : 0xE4) : 'a';
  std::string seventh;  // under the 15 percent bound
  std::vector<std::string> seventhLines;
  for (int i = 0; i < 100; ++i) {
    // One byte in eight is 8-bit, 12.5 percent, so the file is included as text and that byte must
    // come through unchanged.
    seventh += "aaaaaa\xE4\n";
    seventhLines.push_back("aaaaaa\xE4");
  }
  // The blank line that closes an included text whose last line is not empty.
  seventhLines.push_back("");
  struct Case {
    const char* name;
    std::string data;
    bool plain;
    std::vector<std::string> want;  // empty: uuencoded
  } cases[] = {
      {"crlf.txt", crlf, false,
       {"", "Following file was automatically included by Carvelink/2 v2.92.6", "", "First line",
        "Second\tline", "", "last line", ""}},
      {"plain.txt", "one\ntwo", true, {"one", "two", ""}},
      {"ends.txt", "one\n\n", true, {"one", ""}},
      {"fifth.bin", fifth, false, {}},
      {"seventh.txt", seventh, true, seventhLines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MsgsReset(false);
    MsgsNew();
    // Written to the second inbound only, so each case also passes through a miss in the first.
    ASSERT_TRUE(WriteFileBytes(SysCfg.Inbound2 + c.name, c.data));
    AddFileToBody(c.name, c.plain, false, false, AttachSource::Foreign);
    std::vector<std::string> lines = BodyLines();
    if (c.want.empty()) {
      ASSERT_GE(lines.size(), 4u);
      // The names in the table are in lower case already, so they can be compared with the "begin"
      // line directly.
      EXPECT_EQ(lines[3], std::string("begin 600 ") + c.name);
      std::string body = dir_.path() + "body.txt", out, ours = dir_.path() + "decoded";
      ASSERT_TRUE(WriteFileBytes(body, BodyText()));
      EXPECT_EQ(RunProgram({"uudecode", "-o", ours, body}, &out), 0);
      EXPECT_TRUE(ReadFileBytes(ours) == c.data);
    } else {
      EXPECT_EQ(lines, c.want);
    }
  }
}

TEST_F(FileInBody, AttachedNamesAreLookedUpSafely) {
  const std::string note = "*** Failed to include attached file: ";
  ASSERT_TRUE(WriteFileBytes(SysCfg.Inbound2 + "only2.txt", "in two\n"));
  // This file really exists one level above the inbounds, so "../secret.txt" would reach it from
  // there; the failure expected below must come from the rule on names and not from a missing
  // file.
  ASSERT_TRUE(WriteFileBytes(dir_.path() + "secret.txt", "password\n"));
  struct Case {
    std::string name;
    AttachSource source;
    bool found;
  } cases[] = {
      {"only2.txt", AttachSource::Foreign, true},      // the second inbound after the first
      {"missing.txt", AttachSource::Foreign, false},   // in neither inbound
      {dir_.path() + "secret.txt", AttachSource::Foreign, false},  // no paths from elsewhere
      {"../secret.txt", AttachSource::Foreign, false},
      {"in1\\..\\secret.txt", AttachSource::Foreign, false},
      {"c:secret.txt", AttachSource::Foreign, false},
      {dir_.path() + "secret.txt", AttachSource::Local, true},  // own bases may name paths
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MsgsReset(false);
    MsgsNew();
    // Plain text without head lines, and text forced, leave nothing in the body but the file's own
    // lines or the failure note.
    AddFileToBody(c.name, true, true, false, c.source);
    std::string body = BodyText();
    EXPECT_EQ(body.find(note) == std::string::npos, c.found) << body;
    if (!c.found) {
      // The note is the whole body, without a blank line before it, and shows the name exactly as
      // given, path included.
      EXPECT_EQ(body, note + c.name + "\n");
    }
  }
}

}  // namespace
}  // namespace crv

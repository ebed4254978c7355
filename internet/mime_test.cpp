// MIME bodies both ways, judged by Python's email package: FTN text in CP437, CP850 and CP866 as a
// text/plain body (8bit or quoted-printable, wrapped or not) with an encoded-word subject; and
// python-made MIME mail converted to FTN text with its attachments kept for the decoder.
#include "internet/mime.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "foundation/language.h"
#include "foundation/message.h"
#include "foundation/systemconfig.h"
#include "internet/attachments.h"
#include "internet/charsets.h"
#include "tests/rfcfeed.h"
#include "tests/rulefixture.h"
#include "tests/run_python.h"
#include "tests/shippedcharsets.h"

namespace crv {
namespace {

using crv::fixtures::FeedSingleRfcMessage;
using crv::fixtures::ReadWholeFile;
using crv::fixtures::RunPythonReader;
using crv::fixtures::WriteWholeFile;
using crv::testing::RuleFixtureDir;

// Turns arbitrary bytes into plain digits, so that a subject in any codepage fits into a one-line
// argument file.
std::string Hex(const std::string& s) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Reads two digits at a time and ignores an odd one at the end; std::stoi throws if a pair does
// not start with a hex digit.
std::string Unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

// Gives each test loaded character sets and language texts, and puts back the three settings the
// tests change, since SysCfg is shared by the whole program.
class MimeBodies : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp makes the test framework skip the test body, so no test runs
    // without its character sets.
    ASSERT_TRUE(sets_.ok());
    ASSERT_TRUE(Lang_Load(dir_.Path()));
    Msgs_Init();
  }
  void TearDown() override {
    MsgsReset(false);
    Lang_Free();
    SysCfg.TransportLimitation = saved_.TransportLimitation;
    SysCfg.QuotedPrintable = saved_.QuotedPrintable;
    SysCfg.LineWrap = saved_.LineWrap;
  }
  // Copied when the fixture is constructed, which is before SetUp and before a test can change a
  // setting.
  SystemConfig saved_ = SysCfg;
  RuleFixtureDir dir_;
  fixtures::ShippedCharSetsLoaded sets_;
};

// Runs three samples through every combination of transport, quoted-printable and wrapping, 24
// messages in all. Each one leaves a mail, the original text and an argument file in the fixture
// directory, and a single Python run then judges the whole set.
TEST_F(MimeBodies, FtnTextBecomesMimeThatPythonReadsBack) {
  struct Sample {
    const char* set;
    const char* codec;
    std::string subject;
    std::string body;  // CR line ends
  };
  const std::string longLine =
      "This line is long enough to be wrapped at seventy-two columns by the gateway, with \x81 in it "
      "and = signs = here.";
  // The literals are split after \xE1 because a hex escape takes in every hex digit that follows,
  // and the letter e would be one of them.
  const Sample samples[] = {
      {"CP437", "cp437", "Gr\x81\xE1" "e aus K\x94ln",
       "Gr\x81\xE1" "e aus K\x94ln\rTrailing blank \r" + longLine + "\r" + std::string(100, 'x') + "\r\rEnd\r"},
      {"CP850", "cp850", "Caf\x82 cr\x8Ame \xD0",
       "Caf\x82 cr\x8Ame \xD0\r\tTab line=\r" + longLine + "\rLast line without end"},
      {"CP866", "cp866", "\x8F\xE0\xA8\xA2\xA5\xE2 \xAC\xA8\xE0",
       "\x8F\xE0\xA8\xA2\xA5\xE2 \xAC\xA8\xE0\r" + std::string(40, '\xA2') + " " + std::string(60, '\xE0') + "\r"},
  };
  std::vector<std::string> names;
  int n = 0;
  for (const Sample& s : samples) {
    for (uint8_t transport : {0, 1}) {
      for (uint8_t qp : {0, 1}) {
        for (uint8_t wrap : {0, 72}) {
          SysCfg.TransportLimitation = transport;
          SysCfg.QuotedPrintable = qp;
          SysCfg.LineWrap = wrap;
          MsgsReset(false);
          Msg.Charset_F = s.set;
          MsgsAddText(LineBody, s.body);
          TranslateFtnBodyToMime();
          AddMimeBodyHeaders();
          std::string eml = "From: a@example.com\nTo: b@example.org\nSubject: " + EncodeHeaderWord(s.set, s.subject) + "\n";
          bool qpUsed = false;
          MFE(Msg.HeaderTop_U, [&](std::string& l) {
            if (l.find("Quoted-printable") != std::string::npos) qpUsed = true;
            // Header lines end in CR, which is exchanged for the LF used in the mail file.
            eml += l.substr(0, l.size() - 1) + "\n";
            return false;
          });
          eml += "\n";
          MFE(Msg.Body[1], [&](std::string& l) {
            for (char c : l) eml += c == '\r' ? '\n' : c;
            return false;
          });
          const std::string name = std::to_string(n++);
          // Soft breaks vanish on decoding, so a quoted-printable body must come back byte for
          // byte. Lines wrapped in the 8bit form do not, and the reader is told to compare those
          // less strictly.
          const bool exact = wrap == 0 || qpUsed;
          ASSERT_TRUE(WriteWholeFile(dir_.Path() + name + ".eml", eml));
          ASSERT_TRUE(WriteWholeFile(dir_.Path() + name + ".ftn", s.body));
          ASSERT_TRUE(WriteWholeFile(dir_.Path() + name + ".arg",
                                     std::string(s.codec) + " " + (exact ? "1" : "0") + " " + Hex(s.subject) + "\n"));
          names.push_back(name);
        }
      }
    }
  }
  std::vector<std::string> args = {"judge", dir_.Path()};
  args.insert(args.end(), names.begin(), names.end());
  std::string out;
  ASSERT_EQ(RunPythonReader("mime_peer.py", args, out), 0);
  std::string want;
  for (const std::string& name : names) want += "ok " + name + "\n";
  // The cut at 2000 characters only keeps a failure message short; the 24 expected lines come to
  // 134 characters.
  EXPECT_EQ(out.substr(0, 2000), want);
}

// Checks which headers follow from the settings and the body, then the form of encoded words and
// their way back through the decoder.
TEST_F(MimeBodies, HeadersTheBodyCallsFor) {
  struct Case {
    uint8_t transport, qp;
    const char* body;
    const char* headers;
  };
  // The third case has quoted-printable switched on for a text with nothing to encode, so no
  // charset line is expected. In the last case neither setting decides, and the 8-bit character
  // alone brings in quoted-printable.
  const Case cases[] = {
      {1, 0, "plain\r", ""},
      {1, 0, "\x84\r", "MIME-version: 1.0\rContent-type: text/plain; charset=UTF-8\rContent-transfer-encoding: 8bit\r"},
      {0, 1, "plain\r", "MIME-version: 1.0\rContent-transfer-encoding: Quoted-printable\r"},
      {0, 0, "\x84\r",
       "MIME-version: 1.0\rContent-type: text/plain; charset=UTF-8\rContent-transfer-encoding: Quoted-printable\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    MsgsReset(false);
    SysCfg.TransportLimitation = c.transport;
    SysCfg.QuotedPrintable = c.qp;
    SysCfg.LineWrap = 0;
    MsgsAddText(LineBody, c.body);
    TranslateFtnBodyToMime();
    AddMimeBodyHeaders();
    std::string headers;
    MFE(Msg.HeaderTop_U, [&](std::string& l) {
      headers += l;
      return false;
    });
    EXPECT_EQ(headers, c.headers);
  }
  // Encoded words we write: at most 75 characters each, no character split between two.
  const std::string subject = std::string(30, '\x81') + " and " + std::string(30, '\x94');
  const std::string encoded = EncodeHeaderWord("CP437", subject);
  std::istringstream words(encoded);
  std::string w;
  std::string back;
  // Splitting at blanks yields the single words, because a blank inside a word is written as an
  // underscore.
  while (words >> w) {
    EXPECT_LE(w.size(), 75u) << w;
    EXPECT_EQ(w.rfind("=?UTF-8?Q?", 0), 0u) << w;
  }
  EXPECT_EQ(EncodeHeaderWord("CP437", "plain ASCII"), "plain ASCII");
  // Line ends and NUL of an FTN text never come back out of a header.
  EXPECT_EQ(EncodeHeaderWord("CP437", "Tea\r\nBcc: x@y.example"), "Tea  Bcc: x@y.example");
  // The explicit length of 6 keeps the NUL in the string, which would otherwise end there. It is
  // expected back as a question mark.
  EXPECT_EQ(DecodeHeaderWords(EncodeHeaderWord("CP437", std::string("T\x81\r\n\0x", 6))), "T\x81  ?x");
  // The blanks between the words must be gone again, or the decoded subject would be longer than
  // the original.
  EXPECT_EQ(DecodeHeaderWords(encoded), subject);
}

// Compares each converted part with what the Python reader finds in the same mail: text by
// content, attachments by the files decoded from them at the end.
TEST_F(MimeBodies, PythonMultipartMailBecomesFtnTextWithItsAttachmentsKept) {
  std::string out;
  ASSERT_EQ(RunPythonReader("make_rfc_messages.py", {dir_.Path()}, out), 0);
  struct Case {
    const char* file;
    const char* outSet;
    const char* codec;
  };
  const Case cases[] = {
      {"10.eml", "CP437", "cp437"},  // multipart/mixed: text, octet-stream, gif
      {"11.eml", "CP437", "cp437"},  // alternative inside mixed, zip
      {"02.eml", "CP437", "cp437"},  // ISO-8859-1 quoted-printable
      {"03.eml", "CP437", "cp437"},  // ISO-8859-1 base64
      {"06.eml", "CP866", "cp866"},  // UTF-8 base64
      {"09.eml", "CP866", "cp866"},  // KOI8-R base64
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir_.Path() + c.file;
    std::string parts;
    // Prints one line per part: "text" and the content in hex, or "file" with the name and the
    // content in hex, separated by tabs.
    ASSERT_EQ(RunPythonReader("mime_peer.py", {"parts", path, c.codec}, parts), 0);
    MsgsReset(false);
    FeedSingleRfcMessage(ReadWholeFile(path), ReadyU_Mail);
    uint8_t outSet = 0;
    ASSERT_TRUE(CharSets_FindSet(c.outSet, CharSetFtn, outSet));
    DELMIME(CharSets_DefaultSet(CharSetMime, CharSetIn), outSet);
    const bool multipart = !Msg.Boundary_U.empty();
    std::istringstream in(parts);
    std::string line;
    // Starts at 1 for a multipart, so the first printed part gets number 2 before the correction
    // below.
    int p = multipart ? 1 : 0;
    std::vector<std::pair<std::string, std::string>> files;
    while (std::getline(in, line)) {
      ++p;
      // Text before the first boundary takes up part 1, and the printed parts then begin at part
      // 2. If the boundary follows the empty line after the header directly, there is no such text
      // and one is subtracted. A message without a boundary is always in part 1.
      const int part = multipart ? p - (Msg.Body[1]->First != nullptr &&
                                                ReadWholeFile(path).find("\n\n--" + Msg.Boundary_U) == std::string::npos
                                            ? 0
                                            : 1)
                                 : 1;
      ASSERT_NE(Msg.Body[part], nullptr);
      std::string text;
      // Parts of a multipart begin with their own header lines, which are kept out of the compared
      // text.
      bool inHeader = multipart;
      bool cteKept = false;
      MFE(Msg.Body[part], [&](std::string& l) {
        if (inHeader) {
          if (l.rfind("Content-Transfer-Encoding:", 0) == 0) cteKept = true;
          if (l == "\r") inHeader = false;
          return false;
        }
        text += l;
        return false;
      });
      const std::string kind = line.substr(0, line.find('\t'));
      if (kind == "text") {
        std::string want = Unhex(line.substr(5));
        // Both texts are brought to CR line ends and stripped of those at the end, so the
        // comparison does not depend on how the last line was closed.
        for (char& ch : want)
          if (ch == '\n') ch = '\r';
        while (!want.empty() && want.back() == '\r') want.pop_back();
        while (!text.empty() && text.back() == '\r') text.pop_back();
        EXPECT_EQ(text, want) << "part " << part;
        EXPECT_FALSE(cteKept) << "part " << part;
        EXPECT_NE(Msg.Body[part]->PartKind, PartEncoded);
      } else if (kind == "file") {
        EXPECT_EQ(Msg.Body[part]->PartKind, PartEncoded) << "part " << part;
        // An attachment must keep its transfer encoding line, as its data is still encoded; a text
        // part must have lost it, being decoded already.
        EXPECT_TRUE(cteKept);
        const size_t tab = line.find('\t', 5);
        files.emplace_back(line.substr(5, tab - 5), Unhex(line.substr(tab + 1)));
      }
    }
    // Each mail gets a directory of its own, so equal attachment names in two mails can't hide a
    // missing file.
    const std::string dir = dir_.Path() + "att" + c.file + "/";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    // The result must be true exactly when the Python reader listed at least one file.
    EXPECT_EQ(DecodeBodyAttachments(dir, nullptr), !files.empty());
    for (const auto& [name, bytes] : files) EXPECT_TRUE(ReadWholeFile(dir + name) == bytes) << name;
  }
}

}  // namespace
}  // namespace crv

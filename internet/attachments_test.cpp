// The attachment decoder on what real encoders wrote: uuencode (and its base64 form), uuenview's
// XXencode, mpack's MIME base64 and macutils' BinHex 4.0; each decoded file must equal the original.
#include "internet/attachments.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/language.h"
#include "foundation/message.h"
#include "foundation/systemconfig.h"
#include "internet/rfcreceive.h"
#include "tests/msgbase_testutil.h"
#include "tests/rfcfeed.h"
#include "tests/rulefixture.h"
#include "tests/run_python.h"

namespace crv {
namespace {

using crv::fixtures::FeedSingleRfcMessage;
using crv::fixtures::ReadWholeFile;
using crv::fixtures::RunProgram;
using crv::fixtures::WriteWholeFile;
using crv::testing::RuleFixtureDir;

// Gives the same text on every run: the 55 characters of kWords repeat, and each 61st character is
// a newline instead. Because 61 is no multiple of 55, the lines start at different places in the
// sentence. Size 0 gives an empty string.
std::string TextOf(size_t size) {
  std::string s;
  static const char kWords[] = "The quick brown fox jumps over the lazy dog 0123456789 ";
  for (size_t i = 0; s.size() < size; ++i) s += (i % 61 == 60) ? '\n' : kWords[i % (sizeof kWords - 1)];
  s.resize(size);
  return s;
}

// The seed alone fixes the bytes, since the C++ standard defines the output of mt19937. A failing
// size can therefore be reproduced exactly. Masking with 0xFF lets zero bytes, line ends and
// values above 127 occur.
std::string RandomOf(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

enum class Encoder { Uuencode, UuencodeBase64, XxEncode, Mpack, BinHex };

const char* EncoderName(Encoder e) {
  switch (e) {
    case Encoder::Uuencode: return "uuencode";
    case Encoder::UuencodeBase64: return "uuencode -m";
    case Encoder::XxEncode: return "uuenview -x";
    case Encoder::Mpack: return "mpack";
    case Encoder::BinHex: return "binhex -d";
  }
  return "?";
}

// Ends after the last header line without the blank line that closes a mail header, so Encode adds
// a "\n" before the body. The mpack case does not use it, because mpack writes a whole message
// with its own header.
const char kMailHead[] = "From: sender@example.com\nTo: user@example.org\nSubject: files\n";

class AttachmentDecoding : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Lang_Load(dir_.Path()));
    Msgs_Init();
    // out_ and src_ both end in a slash, so the tests build paths by appending a bare name.
    // Keeping them apart lets a decoded file have the same name as its source.
    out_ = dir_.Path() + "files/";
    ASSERT_EQ(::mkdir(out_.c_str(), 0755), 0);
    src_ = dir_.Path() + "src/";
    ASSERT_EQ(::mkdir(src_.c_str(), 0755), 0);
  }
  void TearDown() override {
    MsgsReset(false);
    Lang_Free();
  }

  // The whole message an encoder makes of the file Name holding Data.
  std::string Encode(Encoder e, const std::string& name, const std::string& data) {
    // The source file stays in src_ after encoding, so a test can still compare the decoded file
    // with it.
    const std::string path = src_ + name;
    EXPECT_TRUE(WriteWholeFile(path, data));
    std::string out;
    int rc = -1;
    switch (e) {
      case Encoder::Uuencode:
        rc = RunProgram({"uuencode", path, name}, out);
        return std::string(kMailHead) + "\nSee the file below.\n\n" + out;
      case Encoder::UuencodeBase64:
        rc = RunProgram({"uuencode", "-m", path, name}, out);
        return std::string(kMailHead) + "\n" + out;
      case Encoder::XxEncode:
        rc = RunProgram({"uuenview", "-x", name}, out, src_);
        EXPECT_EQ(rc, 0);
        return std::string(kMailHead) + "\n" + out;
      case Encoder::Mpack: {
        const std::string msg = src_ + "mpack.out";
        ::unlink(msg.c_str());  // mpack writes no file over another
        rc = RunProgram({"mpack", "-s", "files", "-o", msg, path}, out);
        EXPECT_EQ(rc, 0);
        return ReadWholeFile(msg);
      }
      case Encoder::BinHex: {
        rc = RunProgram({"binhex", "-d", name}, out, src_);
        EXPECT_EQ(rc, 0);
        // macutils writes a comment of its own; the standard comment line is what readers look for.
        const size_t eol = out.find('\n');
        // The substring starts at the newline itself, so only the text of the first line is
        // exchanged and the line structure stays.
        return std::string(kMailHead) + "\n(This file must be converted with BinHex 4.0)" + out.substr(eol);
      }
    }
    (void)rc;
    return "";
  }

  // Feeds the message as a reader would and decodes it; the count of files made.
  bool Decode(const std::string& message) {
    FeedSingleRfcMessage(message, ReadyU_Mail);
    // The result says only whether a file was made; the number of files and their paths are in
    // made_. The callback appends, so a test that decodes more than once clears made_ first.
    return DecodeBodyAttachments(out_, [this](const std::string& path, const std::string&) { made_.push_back(path); });
  }

  std::vector<std::string> NotesOfParts() {
    std::vector<std::string> notes;
    // Part numbers run from 1 up to and including MAX_BODY_PARTS, and a slot may be null. The
    // notes come back in part order.
    for (int p = 1; p <= MAX_BODY_PARTS; ++p)
      if (Msg.Body[p] != nullptr && Msg.Body[p]->PartKind == PartEncoded) notes.push_back(Msg.Body[p]->PartText);
    return notes;
  }

  RuleFixtureDir dir_;
  std::string out_;
  std::string src_;
  std::vector<std::string> made_;
};

TEST_F(AttachmentDecoding, EveryPeerEncodingDecodesToTheOriginalBytes) {
  // The sizes sit on line limits: uuencode puts 45 bytes on a full line, so 46 spills one byte
  // onto a second, and 57 bytes make 76 base64 characters, the longest line MIME allows. Size 0
  // must still produce a file.
  const size_t sizes[] = {0, 1, 45, 46, 57, 1048576};
  const Encoder encoders[] = {Encoder::Uuencode, Encoder::UuencodeBase64, Encoder::XxEncode, Encoder::Mpack,
                              Encoder::BinHex};
  for (Encoder e : encoders) {
    for (size_t size : sizes) {
      for (bool random : {false, true}) {
        SCOPED_TRACE(std::string(EncoderName(e)) + " size " + std::to_string(size) + (random ? " random" : " text"));
        // 1048576 becomes t48576.bin. Each name is lower case and fits 8.3, so the stored name has
        // to equal the given one.
        const std::string name = std::string(random ? "r" : "t") + std::to_string(size % 100000) + ".bin";
        const std::string data = random ? RandomOf(size, static_cast<unsigned>(size) + 7) : TextOf(size);
        made_.clear();
        ASSERT_TRUE(Decode(Encode(e, name, data)));
        ASSERT_EQ(made_.size(), 1u);
        EXPECT_EQ(made_[0], out_ + name);
        const std::string got = ReadWholeFile(out_ + name);
        EXPECT_EQ(got.size(), data.size());
        // Compared as a bool so that a mismatch does not print a megabyte of binary data; the size
        // check before it gives the readable hint.
        EXPECT_TRUE(got == data);
        const std::vector<std::string> notes = NotesOfParts();
        ASSERT_EQ(notes.size(), 1u);
        // The large size is reported in units of 1024 bytes: 1048576 / 1024 = 1024. The other
        // sizes, 57 and below, are given in bytes.
        const std::string sizeText = size < 25000 ? std::to_string(size) + " bytes" : "1024kBytes";
        EXPECT_EQ(notes[0], "*** Extracted file: " + name + " (" + sizeText + ")");
        std::string check;
        ASSERT_EQ(RunProgram({"cmp", out_ + name, src_ + name}, check), 0);
        // The next encoder uses the same names again. A file left here would take the name, and
        // the decoder would have to choose another, failing the path check.
        ASSERT_EQ(::unlink((out_ + name).c_str()), 0);
        MsgsReset(false);
      }
    }
  }
}

TEST_F(AttachmentDecoding, UudeviewReadsTheSameInputs) {
  // The inputs we decode are decoded by uudeview as well: both agree with the original.
  const std::string data = RandomOf(4000, 3);
  for (Encoder e : {Encoder::Uuencode, Encoder::XxEncode, Encoder::Mpack, Encoder::BinHex}) {
    SCOPED_TRACE(EncoderName(e));
    const std::string msg = Encode(e, "peer.bin", data);
    const std::string in = src_ + "input.txt";
    ASSERT_TRUE(WriteWholeFile(in, msg));
    // The directory is shared by all rounds. From the second round on mkdir fails because it
    // exists, which does no harm, so its result is not checked.
    const std::string theirs = dir_.Path() + "theirs/";
    ::mkdir(theirs.c_str(), 0755);
    std::string out;
    RunProgram({"uudeview", "-i", "-o", "-q", "-p", theirs, in}, out);
    EXPECT_TRUE(ReadWholeFile(theirs + "peer.bin") == data);
    made_.clear();
    ASSERT_TRUE(Decode(msg));
    EXPECT_TRUE(ReadWholeFile(out_ + "peer.bin") == data);
    ::unlink((out_ + "peer.bin").c_str());
    ::unlink((theirs + "peer.bin").c_str());
    MsgsReset(false);
  }
}

TEST_F(AttachmentDecoding, CorruptBlocksLeaveNoFileAndTheText) {
  const std::string data = RandomOf(300, 11);
  struct Case {
    const char* what;
    Encoder encoder;
    std::string (*spoil)(const std::string&);
  };
  // The uuencoded case finds the zero-length line before "end" and cuts 20 characters ahead of it.
  // The 300 bytes make six full lines and one of 30 bytes, which is 41 characters with its length
  // character, so 21 of them remain.
  const Case cases[] = {
      {"uuencoded block cut before its end", Encoder::Uuencode,
       [](const std::string& m) { return m.substr(0, m.find("\n`\nend") - 20) + "\n"; }},
      {"base64 line of bad length", Encoder::Mpack,
       [](const std::string& m) {
         std::string s = m;
         // Skips the blank line that closes the part's header, so at is the first base64
         // character. Erasing one character inside that line leaves a length that is no multiple
         // of four.
         const size_t at = s.find("\n\n", s.find("Content-Transfer-Encoding: base64")) + 2;
         s.erase(at + 10, 1);
         return s;
       }},
      {"bad BinHex character", Encoder::BinHex,
       [](const std::string& m) {
         std::string s = m;
         // colon is the index of the newline before the ":", so offset 40 lands well inside the
         // first 64-character line and no line end is overwritten.
         const size_t colon = s.find("\n:");
         s[colon + 40] = 'o';  // not in the BinHex alphabet
         return s;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    made_.clear();
    EXPECT_FALSE(Decode(c.spoil(Encode(c.encoder, "bad.bin", data))));
    EXPECT_TRUE(made_.empty());
    EXPECT_FALSE(testutil::FileExistsAt(out_ + "bad.bin"));
    for (int p = 1; p <= MAX_BODY_PARTS; ++p) {
      if (Msg.Body[p] != nullptr) {
        // A failed block must not be replaced by a note, so each part still present has to remain
        // plain.
        EXPECT_EQ(Msg.Body[p]->PartKind, PartPlain) << "part " << p;
      }
    }
    MsgsReset(false);
  }
}

TEST_F(AttachmentDecoding, ATakenNameIsNeverOverwritten) {
  ASSERT_TRUE(WriteWholeFile(out_ + "t45.bin", "keep me"));
  const std::string data = TextOf(45);
  ASSERT_TRUE(Decode(Encode(Encoder::Uuencode, "t45.bin", data)));
  EXPECT_EQ(ReadWholeFile(out_ + "t45.bin"), "keep me");
  ASSERT_EQ(made_.size(), 1u);
  // The replacement name is not fixed here; it only has to differ, lie in the same directory and
  // keep the extension.
  EXPECT_NE(made_[0], out_ + "t45.bin");
  EXPECT_EQ(made_[0].substr(0, out_.size()), out_);
  EXPECT_EQ(made_[0].substr(made_[0].size() - 4), ".bin");
  EXPECT_TRUE(ReadWholeFile(made_[0]) == data);
  const std::vector<std::string> notes = NotesOfParts();
  ASSERT_EQ(notes.size(), 1u);
  // When the stored name differs from the given one, the note carries both, joined by "as".
  EXPECT_EQ(notes[0], "*** Extracted file: t45.bin as " + made_[0].substr(out_.size()) + " (45 bytes)");
}

TEST_F(AttachmentDecoding, NamesFromTheMessageStayInTheDirectory) {
  // A symbolic link in the directory must not be followed either.
  ASSERT_EQ(::symlink("/etc/passwd", (out_ + "link.txt").c_str()), 0);
  struct Case {
    const char* given;
    const char* stored;
  };
  // The control character case is split into two literals because "b" is a hex digit and would
  // otherwise join the \x01 escape. The last case shows the 8.3 form: spaces become underscores,
  // six characters are kept before "~0", and "Text" is cut to "tex".
  const Case cases[] = {
      {"../../evil.txt", "evil.txt"},
      {"C:\\DOS\\EVIL.EXE", "evil.exe"},
      {"/etc/cron.d/job", "job"},
      {"a\x01" "b\x7f.txt", "ab.txt"},
      {"..", "noname.att"},
      {"link.txt", nullptr},  // taken by the link: a serial name
      {"Long File Name.Text", "long_f~0.tex"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    made_.clear();
    std::string msg = Encode(Encoder::Uuencode, "x", "payload");
    const size_t begin = msg.find("begin 644 x\n");
    ASSERT_NE(begin, std::string::npos);
    // "begin 644 x\n" is 12 characters long. Putting the name in afterwards allows names such as
    // ".." that could not be used for a source file.
    msg.replace(begin, 12, std::string("begin 644 ") + c.given + "\n");
    ::unlink((out_ + "x").c_str());
    ASSERT_TRUE(Decode(msg));
    ASSERT_EQ(made_.size(), 1u);
    EXPECT_EQ(made_[0].substr(0, out_.size()), out_);
    // The search starts behind out_, which has slashes of its own; one found later would mean a
    // subdirectory.
    EXPECT_EQ(made_[0].find('/', out_.size()), std::string::npos);
    if (c.stored != nullptr) {
      EXPECT_EQ(made_[0], out_ + c.stored);
    }
    EXPECT_EQ(ReadWholeFile(made_[0]), "payload");
    ::unlink(made_[0].c_str());
    MsgsReset(false);
  }
  EXPECT_NE(ReadWholeFile("/etc/passwd"), "payload");
}

TEST(Base64AndQuotedPrintable, LinesDecode) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Each four characters give three bytes, less one for each "=": "SGVsbG8=" is 8 characters, so 6
  // - 1 = 5 bytes.
  const Case b64[] = {
      {"SGVsbG8=", "Hello"}, {"SGk=", "Hi"}, {"SGVsbG8gd29ybGQh", "Hello world!"},
      {"SGVsbG8", "SGVsbG8"},  // not four by four: unchanged
      {"SG*s", "SG*s"},        // a character outside the alphabet: unchanged
  };
  for (const Case& c : b64) EXPECT_EQ(DecodeMimeBase64(c.in), c.out) << c.in;
  // An ordinary line keeps its CR, while a soft break loses both "=" and CR. Hex digits count in
  // either case, and an incomplete or non-hex escape stays as written.
  const Case qp[] = {
      {"caf=E9\r", "caf\xE9\r"}, {"soft=\r", "soft"}, {"a=3Db=3d\r", "a=b=\r"}, {"=4\r", "=4\r"}, {"x=ZZ\r", "x=ZZ\r"},
  };
  for (const Case& c : qp) EXPECT_EQ(DecodeQuotedPrintableLine(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace crv

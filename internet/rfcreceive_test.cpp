// The RFC receiver on messages made by Python's email package, fed as a reader feeds them (LF to
// CR, pieces of 255): singly, as an rnews batch and as a mixed rmail/rnews batch. Python's parser
// reading the same bytes says what the fields, the boundary and the parts must be.
#include "internet/rfcreceive.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/dupebase.h"
#include "foundation/message.h"
#include "foundation/records.h"
#include "foundation/systemconfig.h"
#include "internet/mimeparts.h"
#include "tests/installation.h"
#include "tests/rfcfeed.h"
#include "tests/rulefixture.h"
#include "tests/run_python.h"

namespace crv {
namespace {

using crv::fixtures::FeedRfcInput;
using crv::fixtures::ReadWholeFile;
using crv::fixtures::ReaderPieces;
using crv::testing::RuleFixtureDir;

// What delivery saw of one message.
struct Delivered {
  // The value the message carries when DeliverNow is called, so a duplicate article shows up here
  // as ReadyU_DupeNews.
  uint8_t ReadyU = 0;
  std::map<std::string, std::string> Fields;
  bool IsMime = false;
  std::string Boundary;
  // Counts the body slots that hold lines. A closing boundary line opens a part of its own, so
  // "--b1", "--b1", "--b1--" gives 3.
  int Parts = 0;
  std::vector<std::string> PartTexts;  // all lines of each part
  std::vector<std::string> Recipients;
  std::string PathLine;
  std::vector<std::string> HeaderLines;
};

// The receiver's actions are plain function pointers without a context argument, so what they
// record has to live at namespace scope. A test that feeds several inputs clears this list between
// them.
std::vector<Delivered> deliveries;
// Recipients arrive before their message is delivered; RecordDelivery copies them into its entry
// and empties this list, so none carries over to the next message.
std::vector<std::string> pendingRecipients;
// Set by the duplicate test once its area has a record number, and read by PutIntoDupeArea while
// the articles come in.
uint16_t dupeArea = kMsgNoRecord;

// Installed as AddRfcRecipient. Kind 1 is demanded of each recipient that arrives; the filter flag
// and the gateway type are ignored.
void RecordRecipient(const std::string& address, uint8_t kind, bool, uint8_t) {
  EXPECT_EQ(kind, 1);
  pendingRecipients.push_back(address);
}

// The multipart layout the conversion to FTN makes, done before the capture.
bool relayout = false;

// Installed as DeliverNow. It copies what the tests compare out of the global Msg at once, because
// the next message of a batch replaces that content.
void RecordDelivery() {
  if (relayout) MimeParts_Relayout();
  Delivered d;
  d.ReadyU = Msg.Ready_U;
  // The names must match those in the "field" lines of expected.txt, since Check looks them up in
  // both directions.
  const std::pair<const char*, std::string*> fields[] = {
      {"To", &Msg.ToUser_U},           {"From", &Msg.FromUser_U},       {"Organization", &Msg.Organisation_U},
      {"Message-ID", &Msg.MessageId_U}, {"In-Reply-To", &Msg.InReplyTo_U}, {"Sender", &Msg.Sender_U},
      {"Subject", &Msg.Subj_U},        {"Date", &Msg.Date_U},           {"Reply-To", &Msg.ReplyTo_U},
      {"References", &Msg.References_U}, {"Apparently-To", &Msg.ApparentlyTo},
      {"Apparently-From", &Msg.ApparentlyFrom}, {"Control", &Msg.Control_U}, {"Newsgroups", &Msg.Newsgroups_U}};
  for (const auto& [name, value] : fields)
    if (!value->empty()) d.Fields[name] = *value;
  d.IsMime = Msg.IsMime;
  d.Boundary = Msg.Boundary_U;
  // Slots count from 1, and an unused one may be null or have no first line. Skipping those packs
  // PartTexts, so its index need not be the slot number less one.
  for (int p = 1; p <= MAX_BODY_PARTS; ++p) {
    if (Msg.Body[p] == nullptr || Msg.Body[p]->First == nullptr) continue;
    ++d.Parts;
    std::string text;
    // Returning false makes MFE go on to the next line. The stored lines keep their final CR,
    // which is why the expected texts contain "\r".
    MFE(Msg.Body[p], [&](std::string& l) {
      text += l;
      return false;
    });
    d.PartTexts.push_back(text);
  }
  // Path has no entry in the field table above, so it is picked out of the stored header lines,
  // after any rewriting.
  MFE(Msg.HeaderTop_U, [&](std::string& l) {
    d.HeaderLines.push_back(l);
    if (l.rfind("Path:", 0) == 0) d.PathLine = l;
    return false;
  });
  d.Recipients = pendingRecipients;
  pendingRecipients.clear();
  deliveries.push_back(d);
}

// One message as Python's parser describes it, together with the raw bytes that are fed to the
// receiver.
struct Expected {
  std::string Kind;
  std::map<std::string, std::string> Fields;
  bool IsMime = false;
  std::string Boundary;
  int Parts = 0;
  std::vector<std::string> PartTypes;
  std::string Bytes;
};

class RfcReception : public ::testing::Test {
 protected:
  // Msg, SysCfg and the action table are global, so each test starts from an initialised message
  // and empty records, and TearDown takes its settings back.
  void SetUp() override {
    Msgs_Init();
    // No NewsDomain action is installed, so this first system domain is the name put in front of a
    // Path.
    SysCfg.SystemDomains[0] = "gate.example";
    RfcReceiveActions a;
    a.AddRfcRecipient = RecordRecipient;
    a.DeliverNow = RecordDelivery;
    SetRfcReceiveActions(a);
    deliveries.clear();
    pendingRecipients.clear();
  }
  void TearDown() override {
    relayout = false;
    SetRfcReceiveActions(RfcReceiveActions{});
    MsgsReset(false);
    SysCfg.SystemDomains[0].clear();
    SysCfg.Debug = 0;
  }

  // Runs the Python script into the fixture directory and reads its expected.txt. A "message" line
  // opens a new entry and the lines after it fill that entry, so it has to come first.
  std::vector<Expected> PythonMessages() {
    std::string out;
    EXPECT_EQ(fixtures::RunPythonReader("make_rfc_messages.py", {dir_.Path()}, out), 0);
    std::vector<Expected> all;
    std::istringstream in(ReadWholeFile(dir_.Path() + "expected.txt"));
    std::string line;
    while (std::getline(in, line)) {
      // The number takes two digits at column 8 and the kind starts at column 11: "message 03
      // news" loads 03.eml and sets Kind to "news".
      if (line.rfind("message ", 0) == 0) {
        all.emplace_back();
        all.back().Kind = line.substr(11);
        all.back().Bytes = ReadWholeFile(dir_.Path() + line.substr(8, 2) + ".eml");
      } else if (line.rfind("field ", 0) == 0) {
        // The name ends at the tab and the rest is the whole header line. With "field To", a tab
        // and "To: x", the tab is at 8, so the name is the 2 characters from column 6.
        const size_t tab = line.find('\t');
        all.back().Fields[line.substr(6, tab - 6)] = line.substr(tab + 1);
      } else if (line.rfind("mime ", 0) == 0) {
        all.back().IsMime = line[5] == '1';
      } else if (line.rfind("boundary ", 0) == 0) {
        all.back().Boundary = line.substr(9);
      } else if (line.rfind("parts ", 0) == 0) {
        all.back().Parts = std::stoi(line.substr(6));
      } else if (line.rfind("part ", 0) == 0) {
        all.back().PartTypes.push_back(line.substr(line.find('\t') + 1));
      }
    }
    return all;
  }

  // Compares the fields both ways: what Python found must have been received unchanged, and
  // nothing may have been received that Python did not find.
  void Check(const Delivered& d, const Expected& e, uint8_t readyU) {
    EXPECT_EQ(d.ReadyU, readyU);
    for (const auto& [name, raw] : e.Fields) {
      // A Path may have been rewritten, so it gets its own comparison further down.
      if (name == "Path") continue;
      EXPECT_EQ(d.Fields.count(name) ? d.Fields.at(name) : std::string("(none)"), raw) << name;
    }
    for (const auto& [name, value] : d.Fields) {
      if (name == "To" && !e.Fields.count("To") && e.Fields.count("Apparently-To")) {
        EXPECT_EQ(value, e.Fields.at("Apparently-To").substr(11));
        continue;
      }
      EXPECT_TRUE(e.Fields.count(name)) << "field not in the message: " << name;
    }
    if (e.Fields.count("Path")) {
      const std::string& path = e.Fields.at("Path");
      // A Path without "@" must gain the own domain: "Path: a!b" becomes "Path: gate.example!a!b".
      // One with an "@" anywhere must stay as it was. The CR is there because PathLine is a stored
      // line.
      const std::string want =
          path.find('@') == std::string::npos ? "Path: gate.example!" + path.substr(6) + "\r" : path + "\r";
      EXPECT_EQ(d.PathLine, want);
    }
    EXPECT_EQ(d.IsMime, e.IsMime);
    EXPECT_EQ(d.Boundary, e.Boundary);
    EXPECT_EQ(d.Parts, e.Parts);
    // Finds where the typed parts start. Text before the first boundary takes a part and so does
    // the closing boundary: 2 typed parts among 4 delivered give 4 - 2 - 1 = 1, so the first is
    // skipped; among 3 delivered the result is 0 and they start at index 0.
    const size_t first = d.Parts - static_cast<int>(e.PartTypes.size()) - 1 >= 1 ? 1 : 0;
    for (size_t i = 0; i < e.PartTypes.size(); ++i) {
      // Ends this check before an index past the delivered parts is used; the tests go on with the
      // next message.
      ASSERT_LT(first + i, d.PartTexts.size());
      const std::string& text = d.PartTexts[first + i];
      EXPECT_EQ(text.rfind("--" + e.Boundary + "\r", 0), 0u) << "part " << i + 1;
      // The CR on both sides makes the type match a whole line, not a piece of a longer one.
      EXPECT_NE(text.find("\r" + e.PartTypes[i] + "\r"), std::string::npos) << "part " << i + 1;
    }
  }

  RuleFixtureDir dir_;
};

// Feeds the same messages in three ways and expects the same content each time; what may differ is
// Ready_U, the recipients and the moment of delivery.
TEST_F(RfcReception, PythonMessagesSinglyAndInBatches) {
  const std::vector<Expected> messages = PythonMessages();
  // Guards against passing on an empty or shortened list when the script produced too little.
  ASSERT_GE(messages.size(), 15u);

  // Singly: the reader starts each message and hands it over at its end.
  for (const Expected& e : messages) {
    const uint8_t ready = e.Kind == "news" ? ReadyU_News : ReadyU_Mail;
    FeedRfcInput(e.Bytes, kRfcBatchNone, ready);
  }
  ASSERT_EQ(deliveries.size(), messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE("single message " + std::to_string(i));
    Check(deliveries[i], messages[i], messages[i].Kind == "news" ? ReadyU_News : ReadyU_Mail);
  }

  // An rnews batch of them all, each with its byte count.
  deliveries.clear();
  std::string batch;
  // The count is the size of the message in its LF form, before the line ends are turned into CR.
  for (const Expected& e : messages) batch += "#! rnews " + std::to_string(e.Bytes.size()) + "\n" + e.Bytes;
  FeedRfcInput(batch.substr(0, batch.size()), kRfcBatchNews, ReadyU_None);
  ASSERT_EQ(deliveries.size(), messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE("rnews article " + std::to_string(i));
    // An rnews batch makes every message an article, including those whose Kind is mail.
    Check(deliveries[i], messages[i], ReadyU_News);
  }

  // A mixed batch: mail behind "#! rmail" lines with their recipients (with and without a count).
  deliveries.clear();
  batch.clear();
  // Articles carry a count; mail at an odd index has one too and mail at an even index has none.
  // The two blanks between the recipients of the counted form must not yield an empty recipient.
  for (size_t i = 0; i < messages.size(); ++i) {
    const Expected& e = messages[i];
    if (e.Kind == "news") batch += "#! rnews " + std::to_string(e.Bytes.size()) + "\n";
    else if (i % 2) batch += "#! rmail " + std::to_string(e.Bytes.size()) + " ann@example.org  bob@example.net\n";
    else batch += "#! rmail ann@example.org bob@example.net\n";
    batch += e.Bytes;
  }
  // The pieces are fed directly here, with the mode set by hand, so that nothing signals the end
  // of the input and the test can look at the state just before it.
  RfcBatchMode = kRfcBatchMixed;
  // Shared by all the pieces: the receiver keeps in it, from one call to the next, whether the
  // last line was complete.
  bool complete = false;
  for (std::string& piece : ReaderPieces(batch)) FeedRfcBatchLine(piece, complete);
  // A message is handed over when the next separator arrives. With no separator behind it, the
  // last one stays in Msg until RFC_GoProcess is called.
  ASSERT_EQ(deliveries.size(), messages.size() - 1) << "the last message waits for the end of the input";
  RFC_GoProcess();
  ASSERT_EQ(deliveries.size(), messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE("mixed batch message " + std::to_string(i));
    const bool news = messages[i].Kind == "news";
    Check(deliveries[i], messages[i], news ? ReadyU_News : ReadyU_Mail);
    if (news) {
      EXPECT_TRUE(deliveries[i].Recipients.empty());
    } else {
      // The recipients come from the "#! rmail" line, so they are the same two whatever the To
      // field of the message says.
      EXPECT_EQ(deliveries[i].Recipients, (std::vector<std::string>{"ann@example.org", "bob@example.net"}));
    }
  }
}

TEST_F(RfcReception, HeaderAndBodyRules) {
  struct Case {
    const char* what;
    uint8_t mode;
    const char* input;
    const char* to;       // ToUser_U
    const char* boundary;
    // Includes the part that a closing boundary line opens, hence 3 for two text parts followed by
    // "--b1--".
    int parts;
    uint8_t lastKind;     // kind of the last part
  };
  // The expected part counts show where parts are split: text, uuencoded data and the text after
  // it make 3, while a BinHex comment, the blank line and the data stay together as 1.
  const Case cases[] = {
      {"several blanks after the colon", kRfcBatchNone, "To:    ann@example.org\nSubject: x\n\nbody\n",
       "To: ann@example.org", "", 1, PartPlain},
      {"Apparently-To without To", kRfcBatchNone, "Apparently-To: bob@example.org\n\nbody\n", "To: bob@example.org",
       "", 1, PartPlain},
      {"empty first line does not end a header the reader started", kRfcBatchNone,
       "\nTo: c@example.org\n\nbody\n", "To: c@example.org", "", 1, PartPlain},
      {"quoted boundary, boundary line while the part is empty", kRfcBatchNone,
       "MIME-Version: 1.0\nContent-Type: multipart/mixed;\n boundary=\"b1\"\n\n--b1\nContent-Type: text/plain\n\n"
       "a\n--b1\nContent-Type: text/plain\n\nb\n--b1--\n",
       "", "b1", 3, PartPlain},
      {"missing = in a Content-Type parameter", kRfcBatchNone,
       "MIME-Version: 1.0\nContent-Type: multipart/mixed; charset; boundary=b2\n\n--b2\nx\n--b2\ny\n", "", "", 1,
       PartPlain},
      {"uuencode begin line opens an attachment part, the empty line ends it", kRfcBatchNone,
       "To: d@example.org\n\ntext\nbegin 644 a.txt\n#86)C\n`\nend\n\nafter\n", "To: d@example.org", "", 3,
       PartPlain},
      {"a begin line with the digit 8 is text", kRfcBatchNone, "To: e@example.org\n\nbegin 648 a.txt\nxx\n",
       "To: e@example.org", "", 1, PartPlain},
      {"BinHex comment line and blank line stay with the data", kRfcBatchNone,
       "To: f@example.org\n\n(This file must be converted with BinHex 4.0)\n\n:abc\ndef:\n", "To: f@example.org", "",
       1, PartEncoded},
      {"a header piece after 255 characters names no field", kRfcBatchNone,
       "X-Long: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaTo: evil@example.org\n\nbody\n",
       "", "", 1, PartPlain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    deliveries.clear();
    FeedRfcInput(c.input, c.mode, ReadyU_Mail);
    ASSERT_EQ(deliveries.size(), 1u);
    const Delivered& d = deliveries[0];
    // A case without a To field expects an empty string, so an absent key is read as empty.
    EXPECT_EQ(d.Fields.count("To") ? d.Fields.at("To") : std::string(), c.to);
    EXPECT_EQ(d.Boundary, c.boundary);
    EXPECT_EQ(d.Parts, c.parts);
    int last = 0;
    // Delivered holds no part kinds, so they are read from Msg, which still holds the message
    // after its delivery. The last filled slot is wanted.
    for (int p = 1; p <= MAX_BODY_PARTS; ++p)
      if (Msg.Body[p] != nullptr && Msg.Body[p]->First != nullptr) last = p;
    // Slot 0 would mean that no part was found; stopping here keeps the next line from using it.
    ASSERT_GT(last, 0);
    EXPECT_EQ(Msg.Body[last]->PartKind, c.lastKind);
  }
}

// The conversion to FTN lays multiparts of any depth out as one row of leaf parts under the
// message's boundary; of an alternative the plain text stays; a boundary that never comes leaves
// the text.
TEST_F(RfcReception, MultipartTreesBecomeOneRowOfLeafParts) {
  // Makes RecordDelivery convert the layout before it copies the parts; TearDown switches it off
  // again.
  relayout = true;
  const std::string head = "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"top\"\n\n";
  struct Case {
    const char* what;
    std::string input;
    // Empty where the message's own boundary never comes: the message is then expected to stop
    // being a multipart.
    const char* boundary;               // Boundary_U handed over
    std::vector<std::string> parts;     // the parts' lines, "|" for CR
  };
  // Nests multiparts from b0, the message's own, to b16, seventeen in all. The first round writes
  // "--b0" and a part whose boundary is b1, the last one "--b15" and a part whose boundary is b16.
  std::string deep = "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b0\"\n\n";
  for (int d = 1; d < 17; ++d)
    deep += "--b" + std::to_string(d - 1) + "\nContent-Type: multipart/mixed; boundary=\"b" + std::to_string(d) + "\"\n\n";
  // Only the innermost multipart is closed; b0 to b15 end with the input.
  deep += "--b16\nContent-Type: text/plain\n\ndeepest\n--b16--\n";
  // In the expected parts an inner boundary line has become "--top", and inner closing lines are
  // gone. An empty field after "||" is the blank line between a part's header and its text. In the
  // deep case b0 to b15 are resolved and b16, one level too many, stays as text with its boundary
  // lines.
  const Case cases[] = {
      {"mixed holding an alternative and a file: the plain text and the file", head +
           "--top\nContent-Type: multipart/alternative;\n boundary=\"alt\"\n\n--alt\nContent-Type: text/plain\n\nplain\n"
           "--alt\nContent-Type: text/html\n\n<p>html</p>\n--alt--\n\n--top\nContent-Type: image/gif\n"
           "Content-Transfer-Encoding: base64\n\nR0lG\n--top--\n",
       "top", {"--top|Content-Type: text/plain||plain|", "--top|Content-Type: image/gif|Content-Transfer-Encoding: base64||R0lG|",
               "--top--|"}},
      {"an alternative without plain text keeps its first part", head +
           "--top\nContent-Type: multipart/alternative; boundary=alt\n\n--alt\nContent-Type: text/html\n\n<b>x</b>\n"
           "--alt\nContent-Type: text/enriched\n\nx\n--alt--\n--top--\n",
       "top", {"--top|Content-Type: text/html||<b>x</b>|", "--top--|"}},
      {"an alternative holding a related part", head +
           "--top\nContent-Type: multipart/alternative; boundary=alt\n\n--alt\nContent-Type: multipart/related; "
           "boundary=rel\n\n--rel\nContent-Type: text/html\n\nh\n--rel\nContent-Type: image/png\n\np\n--rel--\n"
           "--alt\nContent-Type: text/plain\n\nt\n--alt--\n--top--\n",
       "top", {"--top|Content-Type: text/plain||t|", "--top--|"}},
      {"a forwarded message with parts of its own", head +
           "--top\nContent-Type: text/plain\n\nsee below\n--top\nContent-Type: message/rfc822\n\nFrom: a@b.example\n"
           "Subject: inner\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=in\n\n--in\n"
           "Content-Type: text/plain\n\ninner text\n--in--\n--top--\n",
       "top", {"--top|Content-Type: text/plain||see below|", "--top||From: a@b.example|Subject: inner|||",
               "--top|Content-Type: text/plain||inner text|", "--top--|"}},
      {"text before the first boundary is shown, blanks after a boundary are allowed",
       "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=top\n\nThis is a multi-part message.\n"
       "--top  \nContent-Type: text/plain\n\nx\n--top--\t\n",
       "top", {"--top||This is a multi-part message.|", "--top|Content-Type: text/plain||x|", "--top--|"}},
      {"the message's boundary never comes: all its text in one part",
       "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=top\n\n--TOP\nContent-Type: text/plain\n\nx\n",
       "", {"--TOP|Content-Type: text/plain||x|"}},
      {"an inner boundary that never comes keeps the inner text", head +
           "--top\nContent-Type: multipart/alternative; boundary=alt\n\n--ALT\nContent-Type: text/plain\n\nx\n"
           "--top--\n",
       "top", {"--top|Content-Type: multipart/alternative; boundary=alt||--ALT|Content-Type: text/plain||x|", "--top--|"}},
      {"past sixteen levels the parts are text", deep, "b0",
       {"--b0|Content-Type: multipart/mixed; boundary=\"b16\"||--b16|Content-Type: text/plain||deepest|--b16--|"}},
      {"a part header that ends with the message", head + "--top\nContent-Type: text/plain\n", "top",
       {"--top|Content-Type: text/plain||"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    deliveries.clear();
    FeedRfcInput(c.input, kRfcBatchNone, ReadyU_Mail);
    ASSERT_EQ(deliveries.size(), 1u);
    std::vector<std::string> parts;
    // Takes a copy, so the recorded delivery keeps its CRs while the text is made readable.
    for (std::string t : deliveries[0].PartTexts) {
      for (char& ch : t)
        if (ch == '\r') ch = '|';
      parts.push_back(t);
    }
    EXPECT_EQ(deliveries[0].Boundary, c.boundary);
    EXPECT_EQ(parts, c.parts);
  }
}

// Fields are read with their continuation lines; of From, Subject, Date, Message-ID and
// Content-Type the first counts; a header that ends with the input is a header; the Path of the
// first article a reader hands over is rewritten like the others.
TEST_F(RfcReception, FoldedRepeatedAndUnendedHeaders) {
  // Two fields are folded, one with a blank and one with a tab, and Content-Type is both folded
  // and repeated, so joining and the first-one-counts rule are tested together.
  FeedRfcInput("Path: news.example!not-for-mail\nFrom: \"A very long name\"\n <long@example.com>\n"
               "Subject: first words\n\tand the rest\nSubject: a second subject\nFrom: other@example.com\n"
               "Message-ID: <one@example.com>\nMessage-ID: <two@example.com>\nMIME-Version: 1.0\n"
               "Content-Type: multipart/mixed;\n boundary=\"folded\"\nContent-Type: text/plain\n\n--folded\n\nx\n--folded--\n",
               kRfcBatchNone, ReadyU_News);
  ASSERT_EQ(deliveries.size(), 1u);
  const Delivered& d = deliveries[0];
  // Joining removes the line end and keeps the blank or tab that began the continuation, so no
  // extra blank appears between the pieces.
  EXPECT_EQ(d.Fields.at("From"), "From: \"A very long name\" <long@example.com>");
  EXPECT_EQ(d.Fields.at("Subject"), "Subject: first words\tand the rest");
  EXPECT_EQ(d.Fields.at("Message-ID"), "Message-ID: <one@example.com>");
  // The later "Content-Type: text/plain" must not undo the boundary taken from the first one.
  EXPECT_EQ(d.Boundary, "folded");
  EXPECT_EQ(d.PathLine, "Path: gate.example!news.example!not-for-mail\r");
  // Header only: no empty line, no body.
  deliveries.clear();
  // The last line has no line end either, so the end of the input has to complete both the line
  // and the header.
  FeedRfcInput("From: x@example.com\nSubject: nothing more", kRfcBatchNone, ReadyU_Mail);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].Fields.at("Subject"), "Subject: nothing more");
  EXPECT_EQ(deliveries[0].Fields.at("From"), "From: x@example.com");
}

TEST_F(RfcReception, SeparatorRulesOfTheBatchModes) {
  // In a news batch rmail lines are text; no separator line is ever stored.
  FeedRfcInput("#! rnews 40\nNewsgroups: a.b\n\nline\n#! rmail x@y\n#! rnews\nNewsgroups: c.d\n\ntwo\n",
               kRfcBatchNews, ReadyU_None);
  // The first separator says 40 although 35 bytes lie before the next one. The split expected here
  // follows the separator lines and not the count.
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[0].PartTexts, (std::vector<std::string>{"line\r#! rmail x@y\r"}));
  EXPECT_EQ(deliveries[1].PartTexts, (std::vector<std::string>{"two\r"}));
  EXPECT_EQ(deliveries[1].Fields.at("Newsgroups"), "Newsgroups: c.d");
  // A message without any header line is not handed over.
  deliveries.clear();
  FeedRfcInput("", kRfcBatchNone, ReadyU_Mail);
  EXPECT_TRUE(deliveries.empty());
}

TEST(RfcAddresses, BareAddressesAndHosts) {
  struct Case {
    const char* text;
    const char* address;
  };
  // A trailing comment in parentheses is dropped, but plain words behind the closing bracket win
  // over the bracketed address. A bracket that is never closed yields an empty address.
  const Case cases[] = {
      {"Joe <joe@example.com>", "joe@example.com"},
      {"<joe@example.com>", "joe@example.com"},
      {"<joe@example.com> (Joe)", "joe@example.com"},
      {"<joe@example.com> Joe", "Joe"},
      {"joe@example.com (Joe Doe)", "joe@example.com"},
      {"  joe@example.com  ", "joe@example.com"},
      {"Joe <joe@example.com", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UseGetAddress(c.text), c.address) << c.text;
  std::string host, user;
  // A "!" path is split at its last "!", an "@" address at its first "@"; with neither, the whole
  // text is the user and the host comes back empty.
  SplitAddressUserHost("a!b!user", host, user);
  EXPECT_EQ(host, "a!b");
  EXPECT_EQ(user, "user");
  SplitAddressUserHost("user@host@x", host, user);
  EXPECT_EQ(host, "host@x");
  EXPECT_EQ(user, "user");
  SplitAddressUserHost("plain", host, user);
  EXPECT_EQ(host, "");
  EXPECT_EQ(user, "plain");
}

TEST(RfcAddresses, OurDomains) {
  // The UUCP name counts as an own domain beside the list, which is why "GATE" matches below.
  SysCfg.SystemUucpName = "gate";
  // Fills every slot first, because an empty slot would match the empty host and spoil the check
  // that it is not ours.
  for (auto& d : SysCfg.SystemDomains) d = "filled.example";
  SysCfg.SystemDomains[2] = "Gate.Example";
  // Letter case and trailing blanks make no difference to the match.
  EXPECT_TRUE(IsOurDomain("gate.example  "));
  EXPECT_TRUE(IsOurDomain("GATE"));
  EXPECT_FALSE(IsOurDomain("other.example"));
  EXPECT_FALSE(IsOurDomain(""));
  SysCfg.SystemDomains[5].clear();
  EXPECT_TRUE(IsOurDomain(""));  // an empty slot matches the empty host
  // This test has no fixture to clean up after it, so it restores the whole configuration itself.
  SysCfg = SystemConfig{};
}

// Installed as AddNewsgroupAreas: puts the article in the one area of the test, whatever its
// Newsgroups field says.
void PutIntoDupeArea() { Msg.AreaRecNrs[1] = dupeArea; }

// Runs against a temporary installation with a real duplicate base. The key of the first copy has
// to be in the base before the second copy arrives, so this also covers the adding of keys after
// delivery.
TEST(RfcNewsDupes, AnArticleSeenTwiceInACheckedAreaIsADuplicate) {
  testutil::Installation inst("rfcdupe");
  ASSERT_TRUE(inst.ok());
  AreaRecord area = EmptyAreaRecord();
  area.Deleted = 0;
  area.AreaName_F = "TEST.NEWS";
  area.AreaName_U = "test.news";
  area.DupeWeeks = 2;
  dupeArea = inst.AddArea(area);
  DupeBase_Open();
  Msgs_Init();
  deliveries.clear();
  RfcReceiveActions a;
  a.DeliverNow = RecordDelivery;
  a.AddNewsgroupAreas = PutIntoDupeArea;
  SetRfcReceiveActions(a);
  const std::string article = "Newsgroups: test.news\nMessage-ID: <twice@example.com>\nSubject: x\n\nbody\n";
  const std::string other = "Newsgroups: test.news\nMessage-ID: <once@example.com>\nSubject: y\n\nbody\n";
  // The other article stands between the two copies, so the duplicate is found by its key and not
  // by being the same as the message just before it.
  FeedRfcInput("#! rnews\n" + article + "#! rnews\n" + other + "#! rnews\n" + article, kRfcBatchNews, ReadyU_None);
  ASSERT_EQ(deliveries.size(), 3u);
  EXPECT_EQ(deliveries[0].ReadyU, ReadyU_News);
  EXPECT_EQ(deliveries[1].ReadyU, ReadyU_News);
  // A duplicate is still handed to delivery, marked by its Ready_U, and not dropped by the
  // receiver.
  EXPECT_EQ(deliveries[2].ReadyU, ReadyU_DupeNews);
  SetRfcReceiveActions(RfcReceiveActions{});
  DupeBase_Close();
  MsgsReset(false);
}

}  // namespace
}  // namespace crv

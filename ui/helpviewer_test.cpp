/*
 * Drives the help compiler and the viewer end to end on a headless console. A test compiles a
 * source text or builds the file's bytes by hand, writes them into a temporary directory and names
 * that file to the viewer. Keys are queued before the viewer is called, because the call returns
 * only when it has read enough of them to close. What was on the screen is then judged from text
 * or colour attributes taken at the key reads. The compiler is also tested alone, through its
 * messages, its command-line program and a separate Python reader of the file format.
 */
#include "ui/helpviewer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"
#include "tests/run_python.h"
#include "tests/screens.h"
#include "tests/termkeys.h"
#include "ui/desktop.h"
#include "ui/helpcompiler.h"
#include "ui/screen.h"

namespace crv {
namespace {

using namespace fixtures;  // keys, Type

using fixtures::RecordedScreens;
using fixtures::SomeScreenHolds;


// A recorded screen holds 81 bytes for each row, 80 cells and one separator, and rows count from
// 1. Row 5 therefore starts at byte 4 * 81 = 324, and the separator is left out of the result.
std::string Row(const std::string& screen, int row) { return screen.substr(static_cast<size_t>(row - 1) * 81, 80); }

// Test sources: three topics chained by links, one with a sub-topic far down.
std::string ChainSource() {
  std::string s =
      "@topic help-on-help Help on help\n"
      "How to use the help.\n"
      "@topic 1 First topic\n"
      "Go to [[2|the second]] now.\n"
      "The word zebra is here.\n"
      "@topic 2 Second topic\n"
      "On to [[3|the third]] and zebra too.\n"
      "@topic 3 Third topic\n"
      "The end of the chain.\n"
      "@topic 4 Long topic\n";
  // Forty lines are more than the 17 text rows of the viewer, so reaching the anchor makes it
  // scroll.
  for (int i = 1; i <= 40; ++i) {
    if (i == 25) s += "@field 7\n";
    s += "line number " + std::to_string(i) + "\n";
  }
  return s;
}

// Gives each test its own directory, console and desktop, and takes back the global state that the
// help functions leave behind.
class HelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/crvhelpXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The console is switched before the desktop opens, so that the desktop is drawn on the
    // headless one.
    platform::UseHeadlessConsole();
    ResetPalette();
    OpenDesktop("T", "1");
  }
  void TearDown() override {
    CloseDesktop();
    // SetHelpFile installs a process-wide F1 handler. It is removed here so that the next test
    // does not start with a handler for a file that is about to be deleted.
    SetShowHelpHandler(nullptr);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // Compiles Source into dir/CRVLINK.HLP and makes it the help file.
  std::string Install(const std::string& source, uint32_t id = kHelpProgramId) {
    // The identifier given goes into the file only; Write tells the viewer to expect
    // kHelpProgramId whatever was compiled in.
    std::string out, error;
    EXPECT_TRUE(CompileHelp(source, "test.txt", id, out, error)) << error;
    return Write(out);
  }
  // Takes raw bytes, so that damaged and handmade files reach the viewer by the same path as
  // compiled ones.
  std::string Write(const std::string& bytes) {
    std::string path = dir_ + "/CRVLINK.HLP";
    EXPECT_EQ(platform::ReplaceFileAtomically(path, bytes), 0);
    SetHelpFile(path, kHelpProgramId);
    return path;
  }
  std::string dir_;
};

struct CompileErrorCase {
  // Becomes the last part of the test's name, so it must be unique in its table and hold only
  // letters, digits and underscores.
  const char* name;
  std::string source;
  std::string error;  // what the message holds, with the line
};

class HelpCompileErrors : public ::testing::TestWithParam<CompileErrorCase> {};

TEST_P(HelpCompileErrors, RefusedWithFileAndLine) {
  const CompileErrorCase& c = GetParam();
  // The output starts with a known text to prove that a refused source leaves the caller's string
  // alone.
  std::string out = "unchanged", error;
  EXPECT_FALSE(CompileHelp(c.source, "src.txt", kHelpProgramId, out, error));
  EXPECT_NE(error.find(c.error), std::string::npos) << error;
  EXPECT_EQ(out, "unchanged");
}

std::string ManyLinks(int n) {
  std::string s = "@topic 1 T\n";
  for (int i = 0; i < n; ++i) s += "[[1|x]]\n";
  return s;
}

// Lines count from 1 and comment lines count too. In line_too_long_with_markup the visible text is
// only 252 characters; the two-byte codes that switch the colour on and off bring it to 256, one
// over the limit. Screen 65533 is FFFD in hexadecimal, the number under which topics of screen 0
// are filed, so a source may not use it.
INSTANTIATE_TEST_SUITE_P(
    Table, HelpCompileErrors,
    ::testing::Values(
        CompileErrorCase{"duplicate_topic", "@topic 1 A\nx\n@topic 1 B\n", "src.txt:3: topic 1 is defined twice"},
        CompileErrorCase{"duplicate_anchor", "@topic 1 A\n@field 2\nx\n@field 2\n", "src.txt:4: anchor 1:2 is defined twice"},
        CompileErrorCase{"link_to_missing_topic", "@topic 1 A\n\nsee [[9|nine]]\n", "src.txt:3: link to topic 9"},
        CompileErrorCase{"link_to_missing_anchor", "@topic 1 A\n@topic 2 B\n[[1:4|four]]\n", "src.txt:3: link to anchor 1:4"},
        CompileErrorCase{"reserved_screen", "@topic 65533 Zero\n", "src.txt:1: screen number 65533"},
        CompileErrorCase{"screen_too_large", "@topic 70000 Big\n", "src.txt:1: screen number 70000"},
        CompileErrorCase{"line_too_long_with_markup", "@topic 1 A\n" + std::string(251, 'x') + "{hi}y{/hi}\n",
                         "src.txt:2: line longer than 255 bytes"},
        CompileErrorCase{"more_than_80_links", ManyLinks(81), "src.txt:82: topic with more than 80 links"},
        CompileErrorCase{"character_without_cp437", "@topic 1 A\nok\nprice 5 \xe2\x82\xac\n",
                         "src.txt:3: character U+20AC has no place in code page 437"},
        CompileErrorCase{"not_utf8", "@topic 1 A\n\xff\n", "src.txt:2: the text is not UTF-8"},
        CompileErrorCase{"text_before_topic", "# c\nhello\n@topic 1 A\n", "src.txt:2: text before the first @topic"},
        CompileErrorCase{"unclosed_link", "@topic 1 A\n[[1|x\n", "src.txt:2: link without"},
        CompileErrorCase{"empty_source", "# nothing\n", "no topic"}),
    [](const ::testing::TestParamInfo<CompileErrorCase>& i) { return std::string(i.param.name); });

TEST(HelpCompile, SourcesLinkIntoEachOtherAndErrorsNameTheirFile) {
  std::string out, error;
  // The link points forward into a source that comes later, so targets can be checked only once
  // all the sources have been read.
  EXPECT_TRUE(CompileHelp({{"a.txt", "@topic 1 A\nsee [[2:4|b]]\n"}, {"b.txt", "@topic 2 B\n@field 4\nfour\n"}},
                          kHelpProgramId, out, error))
      << error;
  EXPECT_FALSE(CompileHelp({{"a.txt", "@topic 1 A\n"}, {"b.txt", "@topic 2 B\n\n[[3|x]]\n"}}, kHelpProgramId, out, error));
  EXPECT_NE(error.find("b.txt:3: link to topic 3"), std::string::npos) << error;
  // A topic does not run on into the next source. Text at the top of b.txt is refused even though
  // a.txt ended inside topic 1.
  EXPECT_FALSE(CompileHelp({{"a.txt", "@topic 1 A\n"}, {"b.txt", "x\n@topic 1 B\n"}}, kHelpProgramId, out, error));
  EXPECT_NE(error.find("b.txt:1: text before the first @topic"), std::string::npos) << error;
  EXPECT_FALSE(CompileHelp({{"a.txt", "@topic 1 A\n"}, {"b.txt", "@topic 1 B\n"}}, kHelpProgramId, out, error));
  EXPECT_NE(error.find("b.txt:1: topic 1 is defined twice"), std::string::npos) << error;
  // Screen 0 goes on from one source to the next, but an anchor stays unique.
  EXPECT_FALSE(CompileHelp({{"a.txt", "@topic 0 Q\n@field 9\nx\n"}, {"b.txt", "@topic 0 Q\n@field 9\ny\n"}},
                           kHelpProgramId, out, error));
  EXPECT_NE(error.find("b.txt:2: anchor 0:9 is defined twice"), std::string::npos) << error;
}

// The highest number accepted; the table of errors holds the case with one more.
TEST(HelpCompile, EightyLinksAreAllowed) {
  std::string out, error;
  EXPECT_TRUE(CompileHelp(ManyLinks(80), "src.txt", kHelpProgramId, out, error)) << error;
}

// Compares the whole listing, which pins the layout byte for byte. The head takes 24 bytes and the
// index three entries of 8, the last one being its end mark, so the first topic starts at 48. Its
// lines take 17, 24 and 1 bytes with their codes and line ends, and the closing NUL one more: 48 +
// 43 = 91 for the second. The umlaut counts as one byte because the text is stored in code page
// 437.
TEST_F(HelpTest, IndependentReaderReadsTheCompiledFile) {
  std::string path = Install(
      "# comment\n"
      "@topic help-on-help Help on help\n"
      "K\xc3\xa4se and {hi}bold{/hi} text.\n"
      "\n"
      "@topic 5 Fifth\n"
      "@field 3\n"
      "Field three, see [[help-on-help|help]] or [[5:3|here]].\n");
  std::string out;
  ASSERT_EQ(fixtures::RunPythonReader("read_helpfile.py", {path}, out), 0) << out;
  EXPECT_EQ(out,
            "head 'CRVLINK help file'\n"
            "signature RH2\n"
            "id 00565243\n"
            "topic FFFF0000 at 48\n"
            "topic 00050000 at 91\n"
            "line FFFF0000: <title>Help on help<normal>\n"
            "line FFFF0000: K\xc3\xa4se and <hi>bold<normal> text.\n"
            "line FFFF0000: \n"
            "line 00050000: <title>Fifth<normal>\n"
            "line 00050000: <anchor 00050003>Field three, see <link FFFF0000>help<normal> or <link 00050003>here<normal>.\n");
}

// Reads the file from the build directory and not one made here, so it must have been built before
// this test runs.
TEST_F(HelpTest, TheBuildsHelpFileHoldsTheLibrarysTopics) {
  std::string out;
  ASSERT_EQ(fixtures::RunPythonReader("read_helpfile.py", {std::string(CRV_BINARY_DIR) + "/CRVLINK.HLP"}, out), 0) << out;
  EXPECT_NE(out.find("topic FFFF0000 at"), std::string::npos);
  EXPECT_NE(out.find("topic FFFC0000 at"), std::string::npos);
  EXPECT_NE(out.find("topic FFFD0000 at"), std::string::npos);  // the shared questions of screen 0
}

TEST_F(HelpTest, CompilerProgramJoinsItsSources) {
  // The two sources link to each other, so neither would compile alone; success shows that the
  // program resolves links over all its sources.
  std::ofstream(dir_ + "/a.txt") << "@topic 1 A\nsee [[2|b]]\n";
  std::ofstream(dir_ + "/b.txt") << "@topic 2 B\nback to [[1|a]]\n";
  // The last argument is the output file and those before it are the sources.
  std::string cmd = std::string(CRV_BINARY_DIR) + "/bin/crvhelpc " + dir_ + "/a.txt " + dir_ + "/b.txt " + dir_ + "/out.hlp";
  ASSERT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 0);
  std::string listing;
  ASSERT_EQ(fixtures::RunPythonReader("read_helpfile.py", {dir_ + "/out.hlp"}, listing), 0) << listing;
  EXPECT_NE(listing.find("topic 00010000 at"), std::string::npos) << listing;
  EXPECT_NE(listing.find("topic 00020000 at"), std::string::npos) << listing;
}

// Topics of screen 0: the index ends at identifier 0, so they are filed under a reserved screen and
// F1 with a high word of 0 finds them there.
TEST_F(HelpTest, ScreenZeroTopicsFromTwoSourcesAreFoundByF1) {
  std::string out, error;
  ASSERT_TRUE(CompileHelp({{"a.txt", "@topic 0 Questions\n@field 911\nDeleting an area.\n"},
                           {"b.txt", "@topic 5 Five\nsee [[0:1202|users]]\n@topic 0 Questions\n@field 1202\n"
                                     "Deleting a user.\n"}},
                          kHelpProgramId, out, error))
      << error;
  // Links must be renumbered along with the topics they point to: 0:1202 becomes FFFD04B2, as 1202
  // is 4B2 in hexadecimal. The second source enters screen 0 only after another topic, and its
  // anchor must still land there.
  std::string path = Write(out);
  std::string listing;
  ASSERT_EQ(fixtures::RunPythonReader("read_helpfile.py", {path}, listing), 0) << listing;
  EXPECT_NE(listing.find("topic FFFD0000 at"), std::string::npos) << listing;
  EXPECT_NE(listing.find("<anchor FFFD04B2>Deleting a user."), std::string::npos) << listing;
  EXPECT_NE(listing.find("<link FFFD04B2>users"), std::string::npos) << listing;
  // Both numbers fit in the low word, so the high word, the screen, is 0 as it would be for a
  // question without a screen of its own.
  for (uint32_t topic : {911u, 1202u}) {
    fixtures::StartRecordingScreens();
    Type({kEsc});
    ShowHelpTopic(topic);
    EXPECT_TRUE(SomeScreenHolds("Questions")) << topic;
    EXPECT_TRUE(SomeScreenHolds(topic == 911 ? "Deleting an area." : "Deleting a user.")) << topic;
    EXPECT_FALSE(SomeScreenHolds("not found")) << topic;
  }
}

TEST_F(HelpTest, CompilerProgramRefusesWithExitCodeOne) {
  std::string src = dir_ + "/bad.txt";
  std::ofstream(src) << "@topic 1 A\n[[2|missing]]\n";
  // The shell sends the error output to a file, which lets the test check the message as well as
  // the exit code.
  std::string cmd = std::string(CRV_BINARY_DIR) + "/bin/crvhelpc " + src + " " + dir_ + "/out.hlp 2>" + dir_ + "/err";
  int rc = std::system(cmd.c_str());
  EXPECT_EQ(WEXITSTATUS(rc), 1);
  std::ifstream err(dir_ + "/err");
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string msg((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  EXPECT_NE(msg.find("bad.txt:2: link to topic 2"), std::string::npos) << msg;
  // A refused source must not leave an output file that a later build step could take for a good
  // one.
  EXPECT_FALSE(std::ifstream(dir_ + "/out.hlp").good());
}

TEST_F(HelpTest, LinksAreFollowedWithTabAndEnterAndEscGoesBackThroughBoth) {
  Install(ChainSource());
  fixtures::StartRecordingScreens();
  // Tab goes to the link and Enter follows it, twice; then two Escs go back one topic each and the
  // third closes the viewer.
  Type({kTab, kEnter, kTab, kEnter, kEsc, kEsc, kEsc});
  ShowHelpTopic(0x00010000);  // through the F1 handler that SetHelpFile installed
  const auto& s = RecordedScreens();
  // One screen is recorded for each of the seven key reads, showing the state in which that key
  // was read. Screens 1 and 3 show the topic still open after Tab, so the titles are checked on 0,
  // 2, 4, 5 and 6.
  ASSERT_EQ(s.size(), 7u);
  // The window's top border is on screen row 4, which makes row 5 its first text row, where the
  // title line stands.
  auto title = [&](size_t i) { return Row(s[i], 5); };
  EXPECT_NE(title(0).find("First topic"), std::string::npos);
  EXPECT_NE(title(2).find("Second topic"), std::string::npos);
  EXPECT_NE(title(4).find("Third topic"), std::string::npos);
  EXPECT_NE(title(5).find("Second topic"), std::string::npos);
  EXPECT_NE(title(6).find("First topic"), std::string::npos);
  // No read found the key queue empty, so the third Esc really ended the viewer.
  EXPECT_EQ(platform::StarvedReads(), 0);
  // The viewer is gone and the key line is the caller's again.
  EXPECT_EQ(platform::ScreenRowText(5).find("First topic"), std::string::npos);
}

TEST_F(HelpTest, TheLinkUnderTheCursorHasItsOwnColour) {
  Install(ChainSource());
  Type({kTab, kEsc});
  // Static, because the observer lambda captures nothing. It is overwritten at each key read and
  // ends up with the state before the last key, here the Esc after Tab.
  static std::string attrs;
  platform::SetKeyReadObserver([] { attrs = platform::ScreenRowAttrs(6); });
  ShowHelp(0x00010000);
  // "Go to " then the link "the second" from inner column 6 (screen column 12).
  EXPECT_EQ(static_cast<uint8_t>(attrs[11]), PaletteAttribute(kPalHelpLinkCursor));
  // The blank in column 11, just before the link, must keep the normal colour.
  EXPECT_EQ(static_cast<uint8_t>(attrs[10]), PaletteAttribute(kPalHelpNormal));
}

TEST_F(HelpTest, SubTopicLineStandsAThirdDownThePage) {
  Install(ChainSource());
  fixtures::StartRecordingScreens();
  Type({kEsc});
  ShowHelp(0x00040007);
  ASSERT_EQ(RecordedScreens().size(), 1u);
  // 17 text rows: the anchor's line (26 of the topic) goes to row 26 - 17 div 3 = 21 as the top, so
  // it stands on text row 5, screen row 4 + 1 + 5.
  EXPECT_NE(Row(RecordedScreens()[0], 10).find("line number 25"), std::string::npos);
  EXPECT_EQ(platform::CursorRow(), 10);
}

TEST_F(HelpTest, CtrlFMarksTheHitsOfTheTopic) {
  Install(ChainSource());
  static std::string attrs;
  platform::SetKeyReadObserver([] { attrs = platform::ScreenRowAttrs(7); });
  // "The word zebra is here." stands on row 7 from column 6; the hit on columns 15 to 19.
  Type({kCtrlF, "ZEBRA", kEnter, kEsc});
  // The word is typed in capitals and stands in small letters in the topic, so a hit also shows
  // that the search ignores case.
  ShowHelp(0x00010000);
  EXPECT_EQ(static_cast<uint8_t>(attrs[14]), PaletteAttribute(kPalMessage));
  EXPECT_EQ(static_cast<uint8_t>(attrs[18]), PaletteAttribute(kPalMessage));
  // Columns 14 and 20 are the blanks on either side of the word; checking them shows that the mark
  // is no wider than the hit.
  EXPECT_EQ(static_cast<uint8_t>(attrs[13]), PaletteAttribute(kPalHelpNormal));
  EXPECT_EQ(static_cast<uint8_t>(attrs[19]), PaletteAttribute(kPalHelpNormal));
  EXPECT_EQ(platform::StarvedReads(), 0);
}

TEST_F(HelpTest, GlobalSearchListsTheMatchingTopics) {
  Install(ChainSource());
  fixtures::StartRecordingScreens();
  Type({kF2, "zebra", kEnter, kEsc, kEsc});
  // Starts on a topic without the word, so the results can come only from a search through the
  // other topics.
  ShowHelp(0x00030000);
  EXPECT_EQ(platform::StarvedReads(), 0);
  EXPECT_TRUE(SomeScreenHolds("Global topic search"));
  // The last two screens belong to the two Escs: the first was read on the results page, the
  // second back on topic 3.
  const std::string& page = RecordedScreens()[RecordedScreens().size() - 2];
  EXPECT_NE(Row(page, 5).find("Global search results"), std::string::npos);
  EXPECT_NE(Row(page, 7).find("Search text was \"zebra\""), std::string::npos);
  EXPECT_NE(Row(page, 9).find("First topic"), std::string::npos);
  EXPECT_NE(Row(page, 10).find("Second topic"), std::string::npos);
  // The list ends after two hits, as the third and fourth topics do not hold the word.
  EXPECT_EQ(Row(page, 11).find("topic"), std::string::npos);
}

TEST_F(HelpTest, LongLineWithoutBlanksIsCutAtTheInnerWidth) {
  Install("@topic 1 T\n" + std::string(100, 'x') + "\n");
  fixtures::StartRecordingScreens();
  Type({kEsc});
  ShowHelp(0x00010000);
  ASSERT_EQ(RecordedScreens().size(), 1u);
  // The text area runs from column 6 to 74, 69 cells, with the double border in column 75. The
  // remaining 100 - 69 = 31 characters go on to the next row, and none is lost at the cut.
  EXPECT_EQ(Row(RecordedScreens()[0], 6).substr(5, 70), std::string(69, 'x') + "\xBA");
  EXPECT_EQ(Row(RecordedScreens()[0], 7).substr(5, 32), std::string(31, 'x') + " ");
}

TEST_F(HelpTest, LinksPastEightyOnAPageAreDrawnAsPlainText) {
  // Written by hand: our compiler refuses a topic with more than 80 links. Seventeen rows of five
  // links each fill the page.
  std::string text;  // no title line: links from the first row
  for (int r = 0; r < 17; ++r) {
    // A link is the code FF 04, eight hexadecimal digits of its target, its text, and FF 01 to
    // return to normal. With one blank between them the five links of a row fall on columns 6, 8,
    // 10, 12 and 14, so the indexes 5 and 13 checked below are the first and the last.
    for (int i = 0; i < 5; ++i) text += std::string(i ? " " : "") + "\xFF\x04" + "00010000" + "x\xFF\x01";
    text += "\r";
  }
  std::string file = std::string(kHelpFileHead) + "RH2";
  // After the head come the identifier, one index entry and an end entry of zeros, each number
  // with its low byte first. The topic's offset is 24 + 8 + 8 = 40.
  for (uint32_t v : {kHelpProgramId, 0x00010000u, 40u, 0u, 0u})
    for (int i = 0; i < 4; ++i) file += static_cast<char>((v >> (8 * i)) & 0xFF);
  file += text + '\0';
  Write(file);
  static std::string lastRow;
  platform::SetKeyReadObserver([] { lastRow = platform::ScreenRowAttrs(20); });
  Type({kEsc});
  ShowHelp(0x00010000);
  // Text row 16 (screen row 20) holds links 76 to 80, drawn as links; row 17 (screen row 21, the
  // last of the page) holds links 81 to 85, past the page's 80: plain text.
  EXPECT_EQ(static_cast<uint8_t>(lastRow[5]), PaletteAttribute(kPalHelpLink));
  EXPECT_EQ(static_cast<uint8_t>(lastRow[13]), PaletteAttribute(kPalHelpLink));
  // The observer keeps a single row, so the viewer is run a second time to look at the next one.
  platform::SetKeyReadObserver([] { lastRow = platform::ScreenRowAttrs(21); });
  Type({kEsc});
  ShowHelp(0x00010000);
  EXPECT_EQ(static_cast<uint8_t>(lastRow[5]), PaletteAttribute(kPalHelpNormal));
  EXPECT_EQ(static_cast<uint8_t>(lastRow[13]), PaletteAttribute(kPalHelpNormal));
}

TEST_F(HelpTest, FileIsFoundIgnoringTheCaseOfItsName) {
  Install(ChainSource());
  // The file on disk has its name in capitals. Only the lookup ignores case: the name must be
  // reported back as it was given.
  SetHelpFile(dir_ + "/crvlink.hlp", kHelpProgramId);
  EXPECT_EQ(HelpFileName(), dir_ + "/crvlink.hlp");
  fixtures::StartRecordingScreens();
  Type({kEsc});
  ShowHelp(0x00010000);
  EXPECT_TRUE(SomeScreenHolds("First topic"));
}

// Damaged and foreign files: the message, and never a viewer window.
struct BadFileCase {
  const char* name;
  int cut;             // bytes kept of the compiled file (-1: all)
  int patchAt;         // byte to overwrite (-1: none)
  // Written only when patchAt is not -1.
  uint8_t patch;
  std::string message;
  bool window;  // the viewer opens (a damaged topic is still shown)
};

// HelpTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class HelpBadFiles : public HelpTest, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(HelpBadFiles, GiveTheirMessage) {
  const BadFileCase& c = GetParam();
  std::string out, error;
  ASSERT_TRUE(CompileHelp("@topic 1 One\nText of one.\n", "t", kHelpProgramId, out, error));
  // Byte 23 is the highest of the identifier, which fills 20 to 23. Byte 18 is the middle letter
  // of the signature RH2. Byte 30 is the third of the first entry's offset, where 7F turns 40 into
  // 7F0028 in hexadecimal, far past the end of the file.
  if (c.patchAt >= 0) out[static_cast<size_t>(c.patchAt)] = static_cast<char>(c.patch);
  if (c.cut >= 0) out.resize(static_cast<size_t>(c.cut));
  Write(out);
  fixtures::StartRecordingScreens();
  Type({kEsc, kEsc});
  ShowHelp(0x00010000);
  EXPECT_TRUE(SomeScreenHolds(c.message)) << c.message;
  bool window = false;  // the viewer's top-left corner at (5, 4)
  // Every recorded screen counts, so a window that opened and was closed again is still noticed.
  for (const std::string& screen : RecordedScreens()) window = window || Row(screen, 4)[4] == '\xC9';
  EXPECT_EQ(window, c.window);
}

// The compiled file: 24 bytes of head, two index entries (32..39 the end), the topic from 40.
INSTANTIATE_TEST_SUITE_P(
    Table, HelpBadFiles,
    ::testing::Values(
        BadFileCase{"other_identifier", -1, 23, 1, "The help file is not compatible with this program", false},
        BadFileCase{"truncated_head", 20, -1, 0, "ERROR: Invalid helpfile structure in", false},
        BadFileCase{"bad_signature", -1, 18, 'X', "ERROR: Invalid helpfile structure in", false},
        BadFileCase{"index_cut", 30, -1, 0, "Help topic $00010000 not found in help file!", false},
        BadFileCase{"offset_past_end", -1, 30, 0x7F, "Help topic $00010000 not found in help file!", false},
        BadFileCase{"topic_without_nul", 61, -1, 0, "<unexpected end of topic>", true},
        BadFileCase{"cut_inside_a_line", 50, -1, 0, "<unexpected end of topic>", true}),
    [](const ::testing::TestParamInfo<BadFileCase>& i) { return std::string(i.param.name); });

TEST_F(HelpTest, MissingOrUnassignedFile) {
  fixtures::StartRecordingScreens();
  // An empty name counts as no file assigned and has its own message, apart from that for a file
  // that cannot be found.
  SetHelpFile("", kHelpProgramId);
  ShowHelp(0x00010000);
  EXPECT_TRUE(SomeScreenHolds("Helpfile not assigned!"));
  SetHelpFile(dir_ + "/none.hlp", kHelpProgramId);
  ShowHelp(0x00010000);
  EXPECT_TRUE(SomeScreenHolds("ERROR: Cannot find helpfile " + dir_ + "/none.hlp"));
  // A good file is installed so that the next two failures can come only from the topic.
  Install(ChainSource());
  ShowHelp(0x00090000);
  EXPECT_TRUE(SomeScreenHolds("Help topic $00090000 not found in help file!"));
  // This file has no topics of screen 0. The message must show the number as the caller gave it,
  // not the reserved one used for the lookup.
  ShowHelp(0x00000005);
  EXPECT_TRUE(SomeScreenHolds("Help topic $00000005 not found in help file!"));
}

}  // namespace
}  // namespace crv

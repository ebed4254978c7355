/*
 * Drives the path dialogs as a user would, on a headless console and a real scratch directory.
 * Type queues the keys before the call under test, because that call does not return until its
 * dialogs have read them; the scripts therefore also hold the keys that close error boxes. Results
 * are checked in the value returned, in the directories on disk and in the screens recorded during
 * the run. The fixture builds the tree and the desktop anew and resets the global switches that
 * would otherwise reach the next test. Two value tables cover the path check and the create
 * dialog, while the file manager and the address field have tests of their own.
 */
#include "ui/filemanager.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "tests/screens.h"
#include "tests/termkeys.h"
#include "ui/desktop.h"
#include "ui/fieldeditor.h"
#include "ui/screen.h"

namespace crv {
namespace {

using namespace fixtures;  // keys, Type

using fixtures::RecordedScreens;
using fixtures::SomeScreenHolds;

// Forty characters with blanks.
const std::string kLongName = "Minutes of the meeting of the 3rd board.";

bool IsDir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A recorded screen is one string with 81 characters to a line, 80 of text and one separator, and
// rows count from 1: row 5 starts at 4 * 81 = 324.
std::string Row(const std::string& screen, int row) { return screen.substr(static_cast<size_t>(row - 1) * 81, 80); }

// A scratch tree: three directories and four files, one of them with a long name with blanks.
class PathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/crvfmXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = std::string(tmpl) + "/";
    for (const char* d : {"zeta", "Alpha", "beta"}) ASSERT_EQ(::mkdir((root_ + d).c_str(), 0755), 0);
    for (const char* f : {"notes.txt", "area.sqd", "OTHER.SQD"}) std::ofstream(root_ + f) << "0123456789";
    std::ofstream(root_ + kLongName) << "x";
    // The tests of the name column and the selection line count on this length, which is more than
    // the 25 columns a row gives to a name.
    ASSERT_EQ(kLongName.size(), 40u);
    platform::UseHeadlessConsole();
    ResetPalette();
    OpenDesktop("T", "1");
    // The switch is global and CheckPath never clears it, so a test that chose to work off-line
    // would make the checks of later tests false.
    PathCheckingOff = false;
  }
  void TearDown() override {
    PathCheckingOff = false;
    SetAddressTextNormalizer(nullptr);
    CloseDesktop();
    std::system(("rm -rf '" + root_ + "'").c_str());
  }
  // The text rows of the list in the first screen recorded.
  static std::vector<std::string> ListRows(const std::string& screen) {
    std::vector<std::string> rows;
    // Rows 7 to 21 are the 15 list rows of a 25-line screen. Columns 4 to 55 hold the text; the
    // scroll mark in column 56 is left out.
    for (int r = 7; r < 7 + 15; ++r) rows.push_back(Row(screen, r).substr(3, 52));
    return rows;
  }
  std::string root_;
};

// One call of CheckPath with its key script. The asked field tells whether the question to create
// the path must show up on some screen.
struct CheckCase {
  const char* name;
  std::string path;  // below the scratch root
  bool strip;
  std::vector<std::string> keys;
  bool result;
  bool asked;
  std::string created;  // a directory that exists afterwards, or that must not ("!name")
};

class CheckPaths : public PathTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckPaths, Table) {
  const CheckCase& c = GetParam();
  // An empty path stays empty; with the root in front it would name an existing directory and test
  // something else.
  std::string path = c.path.empty() ? std::string() : root_ + c.path;
  fixtures::StartRecordingScreens();
  Type(c.keys);
  EXPECT_EQ(CheckPath(path, c.strip), c.result);
  EXPECT_EQ(SomeScreenHolds("Create path "), c.asked);
  EXPECT_EQ(platform::StarvedReads(), 0);
  if (!c.created.empty() && c.created[0] == '!') {
    EXPECT_FALSE(IsDir(root_ + c.created.substr(1)));
  } else if (!c.created.empty()) {
    EXPECT_TRUE(IsDir(root_ + c.created));
  }
}

// The question opens on No, so Enter alone refuses and Up then Enter creates. The key in
// file_in_the_way is for the error box, as no question is asked there.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckPaths,
    ::testing::Values(CheckCase{"existing", "beta", false, {}, true, false, ""},
                      CheckCase{"existing_with_slash", "beta/", false, {}, true, false, ""},
                      CheckCase{"empty", "", false, {}, true, false, ""},
                      CheckCase{"strip_file_name", "beta/file.txt", true, {}, true, false, ""},
                      CheckCase{"missing_yes_creates_tree", "new/deeper", false, {kUp, kEnter}, true, true, "new/deeper"},
                      CheckCase{"missing_no", "new", false, {kEnter}, false, true, "!new"},
                      CheckCase{"missing_esc", "new", false, {kEsc}, false, true, "!new"},
                      CheckCase{"file_in_the_way", "notes.txt", false, {kEsc}, false, false, ""}),
    [](const ::testing::TestParamInfo<CheckCase>& i) { return std::string(i.param.name); });

TEST_F(PathTest, FileWhereADirectoryIsWantedSaysSo) {
  std::string path = root_ + "notes.txt";
  fixtures::StartRecordingScreens();
  EXPECT_FALSE(CheckPath(path, false));
  EXPECT_TRUE(SomeScreenHolds("is a file"));
}

// stat fails on a path below a regular file, so CheckPath does not report a file in the way but
// asks its question. The creation then fails with ENOTDIR, and the last key closes the error box.
TEST_F(PathTest, AFailedCreationShowsTheErrorCode) {
  std::string path = root_ + "notes.txt/sub";
  fixtures::StartRecordingScreens();
  Type({kUp, kEnter, kEsc});
  EXPECT_FALSE(CheckPath(path, false));
  EXPECT_TRUE(SomeScreenHolds("Failed to create " + path + " (error " + std::to_string(ENOTDIR) + ")"));
  EXPECT_EQ(platform::StarvedReads(), 0);
}

TEST_F(PathTest, WorkOffLineMakesEveryLaterCheckFalse) {
  std::string missing = root_ + "new", existing = root_ + "beta";
  // Down from No reaches the third item. The later checks need no keys because they return before
  // any question.
  Type({kDown, kEnter});
  EXPECT_FALSE(CheckPath(missing, false));
  EXPECT_TRUE(PathCheckingOff);
  EXPECT_FALSE(CheckPath(existing, false));
  std::string empty;
  EXPECT_FALSE(CheckPath(empty, false));
  EXPECT_FALSE(IsDir(missing));
}

// The start path ends in a slash and there is a mask, so the list shows the scratch root itself:
// the parent entry, three directories, then the two matches with the capitals first, as byte order
// has it.
TEST_F(PathTest, ListsDirectoriesBeforeFilesAndMarksMaskMatchesInAnyCase) {
  fixtures::StartRecordingScreens();
  Type({kEsc});
  EXPECT_EQ(FileManager(root_, "Squish message base", "*.SQD"), root_);
  ASSERT_FALSE(RecordedScreens().empty());
  std::vector<std::string> rows = ListRows(RecordedScreens().back());
  auto name = [&](size_t i) { return rows[i].substr(0, 25); };
  EXPECT_EQ(name(0), std::string("..") + std::string(23, ' '));
  EXPECT_EQ(name(1).substr(0, 6), "Alpha ");
  EXPECT_EQ(name(2).substr(0, 5), "beta ");
  EXPECT_EQ(name(3).substr(0, 5), "zeta ");
  EXPECT_EQ(rows[3].substr(25, 10), "     <dir>");
  EXPECT_EQ(name(4).substr(0, 10), "OTHER.SQD ");
  EXPECT_EQ(name(5).substr(0, 9), "area.sqd ");
  // Cut so that the line keeps 51 characters.
  EXPECT_EQ(rows[5].substr(25), "        10 (Squish message ");
  EXPECT_EQ(rows[6], std::string(52, ' '));  // notes.txt and the long name do not match
  EXPECT_NE(Row(RecordedScreens().back(), 4).find("Squish message base selection"), std::string::npos);
}

TEST_F(PathTest, AllFilesMaskMarksNothing) {
  fixtures::StartRecordingScreens();
  Type({kEsc});
  FileManager(root_, "", "*.*");
  std::vector<std::string> rows = ListRows(RecordedScreens().back());
  int files = 0;
  for (const auto& r : rows)
    if (r.find("<dir>") == std::string::npos && r != std::string(52, ' ')) {
      ++files;
      EXPECT_EQ(r.find('('), std::string::npos) << r;
    }
  // The three short names and the long one; directories and blank rows were skipped above.
  EXPECT_EQ(files, 4);
  EXPECT_NE(Row(RecordedScreens().back(), 4).find("File selection"), std::string::npos);
}

TEST_F(PathTest, EscReturnsTheStartPathEvenAfterWalking) {
  // The bar starts on area.sqd. Down goes to notes.txt, where Right does nothing, and the next
  // Down stays there because it is the last entry. The two Lefts climb two levels, and Esc still
  // gives back the start path.
  Type({kDown, kRight, kDown, kLeft, kLeft, kEsc});
  EXPECT_EQ(FileManager(root_ + "area.sqd", "", "*.*"), root_ + "area.sqd");
  EXPECT_EQ(platform::StarvedReads(), 0);
}

// With an empty mask the list opens in the parent, with the bar on the given directory. In the
// second run Right enters beta and Left returns with the bar on beta again, so one Up reaches
// Alpha. In the third the letter search starts after Alpha, passes beta and stops at zeta.
TEST_F(PathTest, DirectoryPickStartsOnTheGivenDirectoryAndF3AddsTheSlash) {
  Type({kF3});
  std::string dir = root_ + "beta/";
  EXPECT_EQ(FileManager(dir, "", ""), dir);
  // Walk into it and back to its parent, then pick a directory there.
  Type({kRight, kLeft, kUp, kF3});
  EXPECT_EQ(FileManager(dir, "", ""), root_ + "Alpha/");
  // Typing z finds zeta.
  Type({"z", kF3});
  EXPECT_EQ(FileManager(root_ + "Alpha/", "", ""), root_ + "zeta/");
  EXPECT_EQ(platform::StarvedReads(), 0);
}

TEST_F(PathTest, InsCreatesADirectoryAndTheCursorLandsOnIt) {
  // The first Enter ends the name field, the second accepts Yes, on which the question opens, and
  // F3 picks the entry under the bar. The field turns the typed capitals into small letters, hence
  // newdir in the result.
  Type({kIns, "NewDir", kEnter, kEnter, kF3});
  EXPECT_EQ(FileManager(root_ + "beta/", "", ""), root_ + "newdir/");
  EXPECT_TRUE(IsDir(root_ + "newdir"));
  EXPECT_EQ(platform::StarvedReads(), 0);
}

// The directory part has 17 characters and the name 40, 57 in all and too many for the 51 of the
// selection line. What remains is the marker, the last 10 characters of the directory and the
// whole name.
TEST_F(PathTest, LongNameWithBlanksIsShownAndReturnedWhole) {
  fixtures::StartRecordingScreens();
  Type({kF3});
  EXPECT_EQ(FileManager(root_ + kLongName, "", "*.*"), root_ + kLongName);
  const std::string& s = RecordedScreens().back();
  // The selection line shows the name whole (the directory part is cut in front of it).
  EXPECT_NE(Row(s, 5).find(kLongName), std::string::npos);
  // Its row shows it cut to the name column.
  bool rowCut = false;
  for (const auto& r : ListRows(s)) rowCut = rowCut || r.substr(0, 25) == kLongName.substr(0, 25);
  EXPECT_TRUE(rowCut);
}

TEST_F(PathTest, StartFileThatIsNotThereIsReported) {
  fixtures::StartRecordingScreens();
  // The first Esc closes the error box, the second leaves the file manager.
  Type({kEsc, kEsc});
  FileManager(root_ + "missing.txt", "", "*.*");
  EXPECT_TRUE(SomeScreenHolds("Could not find " + root_ + "missing.txt"));
  EXPECT_TRUE(SomeScreenHolds("Escape ends File Manager and keeps current selection"));
}

TEST_F(PathTest, EnterOnAFileAsksForF3AndAltLettersFindNoDrive) {
  fixtures::StartRecordingScreens();
  // The escape sequence for Alt+C is split into two literals because "\x1bc" would be read as one
  // longer hex escape. The first Esc closes the error box that Enter on a file brings up; Alt+C
  // then gives the single beep counted below.
  Type({kEnter, kEsc, "\x1b" "c", kEsc});
  FileManager(root_ + "area.sqd", "", "*.*");
  EXPECT_TRUE(SomeScreenHolds("Use F3 or F10 to complete a selection"));
  EXPECT_EQ(platform::BeepCount(), 1);
  EXPECT_EQ(platform::StarvedReads(), 0);
}

TEST_F(PathTest, TheRootListsNoParentAndLeftStaysThere) {
  fixtures::StartRecordingScreens();
  // Left must change nothing at the root. Home then puts the bar on the first entry, which is a
  // real directory as there is no parent entry, and F3 picks it.
  Type({kLeft, "\x1b[H", kF3});
  std::string r = FileManager("/", "", "");
  EXPECT_EQ(r.rfind("/", 0), 0u);
  EXPECT_EQ(r.find('/', 1), r.size() - 1) << r;  // a directory right below the root
  for (const auto& row : ListRows(RecordedScreens().front())) EXPECT_NE(row.substr(0, 3), ".. ");
}

// One run of the create dialog. An empty result means that nothing was created, and an empty
// message that no text is looked for on the screens.
struct DialogCase {
  const char* name;
  std::vector<std::string> keys;
  std::string result;
  std::string message;
};

class CreateDir : public PathTest, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(CreateDir, Table) {
  const DialogCase& c = GetParam();
  fixtures::StartRecordingScreens();
  Type(c.keys);
  EXPECT_EQ(CreateDirDialog(root_), c.result);
  if (!c.result.empty()) {
    EXPECT_TRUE(IsDir(root_ + c.result));
  }
  if (!c.message.empty()) {
    EXPECT_TRUE(SomeScreenHolds(c.message)) << c.message;
  }
  EXPECT_EQ(platform::StarvedReads(), 0);
}

// The first Enter ends the field and a second one answers the question, which opens on Yes; No
// therefore takes a Down. Refused and existing names never get to the question, and their Esc
// closes the error box. An empty name ends without any box.
INSTANTIATE_TEST_SUITE_P(
    Table, CreateDir,
    ::testing::Values(DialogCase{"capitals_lowered_and_trimmed", {" Mail In", kEnter, kEnter}, "mail in", ""},
                      DialogCase{"answer_no", {"x", kEnter, kDown, kEnter}, "", ""},
                      DialogCase{"esc", {"x", kEsc}, "", ""},
                      DialogCase{"empty", {kEnter}, "", ""},
                      DialogCase{"exists", {"beta", kEnter, kEsc}, "", "already exists"},
                      DialogCase{"slash_refused", {"a/b", kEnter, kEsc}, "", "cannot be named a/b"},
                      DialogCase{"dotdot_refused", {"..", kEnter, kEsc}, "", "cannot be named .."}),
    [](const ::testing::TestParamInfo<DialogCase>& i) { return std::string(i.param.name); });

// Stands in for the FTN address parser the editor installs: two known addresses, the rest refused.
bool KnownAddresses(std::string_view text, std::string& canonical) {
  // Trims for itself, so it also takes padded text; text of blanks alone becomes an empty string
  // and is refused.
  const size_t b = text.find_first_not_of(' ');
  const std::string t(b == std::string_view::npos ? std::string_view() : text.substr(b, text.find_last_not_of(' ') - b + 1));
  // The one address whose canonical form differs from what was typed, which shows that the field
  // receives the parser's output and not its own text.
  if (t == "2:240/5832.0") canonical = "2:240/5832";
  else if (t == "1:2/3.4@fidonet" || t == "2:5020/1") canonical = t;
  else return false;
  return true;
}

TEST_F(PathTest, AddressFieldIsNormalizedOrRefused) {
  SetAddressTextNormalizer(KnownAddresses);
  FormWindow f;
  struct Case {
    std::string in;
    bool ok;
    std::string out;
  };
  // Blank text and "0" are accepted although the stub knows neither, since they are settled before
  // the parser is called. The refused text must come back as it was.
  for (const Case& c : {Case{"  2:240/5832.0 ", true, "2:240/5832"}, Case{"1:2/3.4@fidonet", true, "1:2/3.4@fidonet"},
                        Case{"", true, ""}, Case{" 0 ", true, "0 "}, Case{"hello", false, "hello"}}) {
    std::string data = c.in;
    // The check procedure gets a field's data at its full length, so the input is filled with
    // blanks to 48 first.
    data.resize(48, ' ');
    EXPECT_EQ(NormalizeAddressField(f, data), c.ok) << c.in;
    EXPECT_EQ(data.size(), 48u);
    EXPECT_EQ(data.substr(0, c.out.size()), c.out);
  }
  // In a form: a refused text keeps the user in the field.
  f.Open(5, 5, 60, 5, DefaultShadow);
  std::string addr(48, ' ');
  FieldAddCheckOne(f, 7, 7, addr, std::string(48, '$'), NormalizeAddressField);
  // Enter on the bad text brings up the error box, Esc closes it, and the edit goes on in the same
  // field. Ctrl+Y removes the old text before the good address is typed, and the last Enter is
  // accepted.
  Type({"bad", kEnter, kEsc, kCtrlY, "2:5020/1", kEnter});
  FormEditCurrentField(f);
  EXPECT_EQ(addr, "2:5020/1" + std::string(40, ' '));
  f.Close();
}

}  // namespace
}  // namespace crv

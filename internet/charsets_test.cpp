/*
 * Exercises the character set code from the header at four levels: the start-up check of a set
 * file, the loaded sets and their tables, the choice of sets for an RFC message, and the shipped
 * set file compared with Python's codecs. Most tests write a small set file into a fixture
 * directory, check it, resolve the defaults and then compare set numbers, tables or translated
 * text. The order matters, because default numbers stay 0 until the file has been checked and its
 * defaults resolved. Loaded sets, the console sink and the current message are global state, which
 * the fixtures and tests reset so that no test sees another's.
 */
#include "internet/charsets.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/databases.h"
#include "foundation/message.h"
#include "foundation/systemconfig.h"
#include "tests/rulefixture.h"
#include "tests/shippedcharsets.h"

// RunPython passes this to posix_spawnp so that the Python child gets the same environment as the
// test process.
extern char** environ;

namespace crv {
namespace {

using testing::RuleFixtureDir;

const char kDefaults[] =
    "FTN-IN CP437\n"
    "FTN-OUT cp437\n"
    "MIME-IN ISO-8859-1\n"
    "MIME-OUT iso-8859-1\n";

// Seven lines, also counted in expected line numbers. CP437 code 132 goes to intermediate 228,
// which ISO-8859-1 writes as 228. CP437 has no MAP-OUT, so the way back gives "?".
const char kTwoSets[] =
    "FTN-SET CP437\n"
    "MAP-IN 132 228\n"
    "SET-END\n"
    "MIME-SET ISO-8859-1\n"
    "MAP-IN 228 228\n"
    "MAP-OUT 228 228\n"
    "SET-END\n";

// Runs the start-up check on a set file and collects its console lines.
class CharSetFile : public ::testing::Test {
 protected:
  void SetUp() override {
    CharSets_Init();
    CharSets_SetConsoleSink([this](const std::string& line) { console_.push_back(line); });
  }
  // The sink set in SetUp captures this fixture, so it has to be removed before the fixture object
  // goes away.
  void TearDown() override {
    FreeCharsets();
    CharSets_SetConsoleSink(nullptr);
  }
  // Writes the text as the set file and runs the check on it. Clearing the collected lines first
  // makes Console() show this run alone, even when a test calls Check several times.
  bool Check(const std::string& text) {
    file_ = dir_.Write("charsets.tdb", text);
    console_.clear();
    return LoadCharsetsTdb();
  }
  // Console lines without their 0xFE and blank.
  std::vector<std::string> Console() const {
    std::vector<std::string> out;
    // A line that lacks the 0xFE and blank comes back in angle brackets, so a missing prefix makes
    // the comparison with the expected text fail.
    for (const std::string& l : console_) out.push_back(l.substr(0, 2) == "\xFE " ? l.substr(2) : "<" + l + ">");
    return out;
  }

  RuleFixtureDir dir_;
  std::string file_;
  std::vector<std::string> console_;
};

// Every case puts one bad line (or two, to show that the second stays untold) between valid
// defaults and valid blocks, so the failure can come from nowhere else.
TEST_F(CharSetFile, FirstErrorStopsTheCheckWithItsMessage) {
  struct Case {
    std::string body;  // follows the defaults (line 5 on)
    std::vector<std::string> expected;  // FILE stands for the file name
  };
  const std::string setHead = "FTN-SET CP437\n";  // line 5; the bad line is then line 6
  // The numbers sit just outside the limits: 127 below 128, 621 above 620, 0 below 1. In "MAP-IN
  // 200 ;" the semicolon starts a comment, so the second value counts as absent. A lower-case
  // map-in is still recognised and is reported in capitals.
  const std::vector<Case> cases = {
      {"SET-END\n", {"Need FTN-SET / MIME-SET keyword before SET-END in line 5", "  of FILE"}},
      {setHead + "set-end\n", {"Syntax error in line 6 in FILE"}},
      {setHead + "SET-END now\n", {"Unknown keyword \"SET-END\" in line 6", "  of FILE"}},
      {setHead + "MAP-IN 127 65\n", {"First value out of range (128..255) in MAP-IN statement in line 6", "  of FILE"}},
      {setHead + "MAP-OUT 621 65\n", {"First value out of range (128..620) in MAP-OUT statement in line 6", "  of FILE"}},
      {setHead + "MAP-OUT 200 0\n", {"Second value out of range (1..255) in line 6", "  of FILE"}},
      {setHead + "MAP-IN 200 621\n", {"Second value out of range (32..620) in line 6", "  of FILE"}},
      {setHead + "map-in x1 65\n", {"Error in first value of MAP-IN statement in line 6", "  of FILE"}},
      {setHead + "MAP-OUT 200\n", {"Second argument for MAP-OUT not present in line 6", "  of FILE"}},
      {setHead + "MAP-IN 200 ;\n", {"Second argument for MAP-IN not present in line 6", "  of FILE"}},
      {"MAP-IN 200 65\n", {"Need FTN-SET / MIME-SET keyword before MAP-IN in line 5", "  of FILE"}},
      {"FTN-SET " + std::string(31, 'X') + "\n",
       {"Character set name is too long (max 30)", "  in line 5 of FILE"}},
      // Only the first error is told.
      {setHead + "BOGUS 1\nSET-END now\n", {"Unknown keyword \"BOGUS\" in line 6", "  of FILE"}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Check(std::string(kDefaults) + c.body + kTwoSets)) << c.body;
    std::vector<std::string> expected;
    // Taken by value because the placeholder is replaced in the copy; the 4 is the length of
    // "FILE". The real path is in file_ once Check has written the file.
    for (std::string e : c.expected) {
      size_t p = e.find("FILE");
      if (p != std::string::npos) e.replace(p, 4, file_);
      expected.push_back(e);
    }
    EXPECT_EQ(Console(), expected) << c.body;
  }
}

TEST_F(CharSetFile, DefaultsMustBeGivenAndNameABlockOfTheirKind) {
  // Missing defaults are the exception to stopping at the first error: FTN-OUT and MIME-OUT are
  // both absent, and both are reported in one run.
  EXPECT_FALSE(Check("FTN-IN CP437\nMIME-IN ISO-8859-1\n" + std::string(kTwoSets)));
  EXPECT_EQ(Console(), (std::vector<std::string>{"FTN-OUT set not defined in " + file_,
                                                 "MIME-OUT set not defined in " + file_}));

  // MIME-OUT names an FTN set: the check looks only at MIME blocks. The line is the file's last.
  EXPECT_FALSE(Check("FTN-IN CP437\nFTN-OUT CP437\nMIME-IN ISO-8859-1\nMIME-OUT cp437\n" + std::string(kTwoSets)));
  EXPECT_EQ(Console(), (std::vector<std::string>{"Cannot find MIME set \"cp437\" referenced in line 11",
                                                 "  of " + file_, "  (the MIME-OUT set!!)"}));
}

TEST_F(CharSetFile, MissingFileAndTooManyBlocks) {
  console_.clear();
  // Called directly and not through Check, which would create the file whose absence is tested.
  EXPECT_FALSE(LoadCharsetsTdb());
  EXPECT_EQ(Console(), std::vector<std::string>{"Cannot find " + dir_.Path() + "charsets.tdb"});

  std::string many = kDefaults;
  many += kTwoSets;
  for (int i = 0; i < 254; ++i) many += "MIME-SET S" + std::to_string(i) + "\nSET-END\n";
  EXPECT_FALSE(Check(many));
  EXPECT_EQ(Console(), std::vector<std::string>{"Maximum is 255 sets in line " + std::to_string(4 + 7 + 253 * 2 + 1) +
                                                " of " + file_});
}

TEST_F(CharSetFile, CommentsTabsAndLineEndsAreRead) {
  const std::string text =
      "; a comment\r\n"
      "\r\n"
      "\tFTN-IN\tCP437   ; trailing comment\r\n"
      "  ; an indented comment\r\n"
      "FTN-OUT CP437\r\nMIME-IN ISO-8859-1\r\nMIME-OUT ISO-8859-1\r\n"
      "FTN-SET  CP437\r\n MAP-IN\t132   228 ; a umlaut\r\nSET-END\r\n"
      "MIME-SET ISO-8859-1\r\nMAP-OUT 228 228\r\nSET-END";
  // The text mixes CR LF ends, tabs, indented keywords, trailing comments and a last line with no
  // line end. A successful check prints nothing.
  ASSERT_TRUE(Check(text));
  EXPECT_TRUE(console_.empty());
  ResolveDefaultCharsets();
  CharTransTable t;
  CharSets_BuildTransTable(t, CharSets_DefaultSet(CharSetFtn, CharSetIn), CharSets_DefaultSet(CharSetMime, CharSetOut));
  EXPECT_EQ(t[132 - 128], 228);
}

// ---- Loaded sets and tables ----

class CharSetTables : public CharSetFile {
 protected:
  // Checks the file first and resolves the defaults after, the order in which the set code expects
  // it. The function returns void because ASSERT_TRUE leaves it with a plain return.
  void Load(const std::string& text) {
    ASSERT_TRUE(Check(text)) << ::testing::PrintToString(Console());
    ResolveDefaultCharsets();
  }
  // Returns the table by value, so it stays usable after later loads have pushed either set out of
  // memory.
  CharTransTable Table(uint8_t in, uint8_t out) {
    CharTransTable t;
    CharSets_BuildTransTable(t, in, out);
    return t;
  }
};

TEST_F(CharSetTables, TwoStepTranslation) {
  Load(std::string(kDefaults) +
       "FTN-SET CP437\n"
       "MAP-IN 132 228\n"      // via an intermediate code the target knows
       "MAP-IN 133 A\n"        // a letter stands for its code: ASCII, no second step
       "MAP-IN 134 400\n"      // an intermediate code the target lacks
       "SET-END\n"
       "MIME-SET ISO-8859-1\n"
       "MAP-OUT 228 228\n"
       "SET-END\n");
  const uint8_t in = CharSets_DefaultSet(CharSetFtn, CharSetIn);
  const uint8_t out = CharSets_DefaultSet(CharSetMime, CharSetOut);
  CharTransTable t = Table(in, out);
  // Index 4 holds code 132: MAP-IN gives 228 and MAP-OUT turns that into 228. Code 133 gives 65,
  // which is below 128 and therefore final. Code 134 gives 400, for which the target has no entry.
  EXPECT_EQ(t[132 - 128], 228);
  EXPECT_EQ(t[133 - 128], 'A');
  EXPECT_EQ(t[134 - 128], '?');
  EXPECT_EQ(t[135 - 128], '?');  // no MAP-IN at all

  // The NUL is added as a single char because a string literal would end at it. Byte 0x84 becomes
  // 0xE4 and 0x85 becomes "A", while the NUL and 0x86 both become "?".
  std::string text = std::string("x\x84y\x85") + '\0' + "\x86";
  CharSets_TranslateText(t, text);
  EXPECT_EQ(text, "x\xE4yA??");
}

TEST_F(CharSetTables, DefaultsShareSlotsAndNamesIgnoreCase) {
  Load(std::string(kDefaults) + kTwoSets);
  // FTN-IN and FTN-OUT name one set, so do MIME-IN and MIME-OUT: two numbers, 1 and 2.
  EXPECT_EQ(CharSets_DefaultSet(CharSetFtn, CharSetIn), 1);
  EXPECT_EQ(CharSets_DefaultSet(CharSetFtn, CharSetOut), 1);
  EXPECT_EQ(CharSets_DefaultSet(CharSetMime, CharSetIn), 2);
  EXPECT_EQ(CharSets_DefaultSet(CharSetMime, CharSetOut), 2);
  EXPECT_EQ(CharSets_LoadSet("iso-8859-1", CharSetMime), 2);
  EXPECT_EQ(CharSets_LoadSet("ISO-8859-1", CharSetFtn), 0);  // kinds have their own names
  EXPECT_EQ(CharSets_SetName(1), "CP437");
  // The literal is split after "\x01" because C is a hex digit: written as one literal, the escape
  // would swallow the first letter of CHRS.
  EXPECT_EQ(MakeChrsKludge(""), "\x01" "CHRS: CP437 2");
  // CP866 is not in this set file, yet the kludge is made: a given name is used as it is, without
  // a lookup.
  EXPECT_EQ(MakeChrsKludge("CP866"), "\x01" "CHRS: CP866 2");
}

TEST_F(CharSetTables, UnclosedBlockRunsOnAndOnlyTheFirstOfTwoNamesIsUsed) {
  // RUNON has no SET-END, so its block runs through the header of NEXT up to the first SET-END and
  // takes in both code 200 and code 201. The second TWICE block adds nothing to the first, so code
  // 203 stays "?".
  Load(std::string(kDefaults) + kTwoSets +
       "FTN-SET RUNON\nMAP-IN 200 228\n"
       "FTN-SET NEXT\nMAP-IN 201 228\nSET-END\n"
       "FTN-SET TWICE\nMAP-IN 202 228\nSET-END\n"
       "FTN-SET TWICE\nMAP-IN 203 228\nSET-END\n");
  const uint8_t mime = CharSets_DefaultSet(CharSetMime, CharSetOut);
  CharTransTable runOn = Table(CharSets_LoadSet("RUNON", CharSetFtn), mime);
  EXPECT_EQ(runOn[200 - 128], 228);
  EXPECT_EQ(runOn[201 - 128], 228);
  CharTransTable twice = Table(CharSets_LoadSet("twice", CharSetFtn), mime);
  EXPECT_EQ(twice[202 - 128], 228);
  EXPECT_EQ(twice[203 - 128], '?');
}

TEST_F(CharSetTables, UnknownSetFallsBackToTheDefaultAndUndefinedNumbersGiveQuestionMarks) {
  Load(std::string(kDefaults) + kTwoSets);
  dir_.ClearLog();
  EXPECT_EQ(CharSets_GetSet("KOI8-R", CharSetMime, CharSetIn), CharSets_DefaultSet(CharSetMime, CharSetIn));
  EXPECT_TRUE(dir_.Logged("Charset \"KOI8-R\" not found, using default"));
  // Starts at 99 so that the later check for 0 proves that a failed search writes the number too.
  uint8_t n = 99;
  EXPECT_FALSE(CharSets_FindSet("KOI8-R", CharSetMime, n));
  EXPECT_EQ(n, 0);

  CharTransTable t = Table(0, 1);
  for (uint8_t v : t) EXPECT_EQ(v, '?');
  EXPECT_TRUE(dir_.Logged("[CharSets_BuildTransTable] In-charset number is undefined! ** PLEASE REPORT **"));
  // In-set 1 is valid here, so the log line has to come from the unknown out number 77.
  t = Table(1, 77);
  for (uint8_t v : t) EXPECT_EQ(v, '?');
  EXPECT_TRUE(dir_.Logged("[CharSets_BuildTransTable] Out-charset number is undefined! ** PLEASE REPORT **"));
}

// At most six sets are held; a number handed out must keep naming its set even after its
// table gave way to others.
TEST_F(CharSetTables, HeldNumbersNeverNameAnotherSet) {
  // Sets E5..E8 map code 128 to an intermediate code that M1 writes as their own number.
  std::string text = "FTN-IN D1\nFTN-OUT D2\nMIME-IN M1\nMIME-OUT M2\n"
         "FTN-SET D1\nSET-END\nFTN-SET D2\nSET-END\n"
         "MIME-SET M1\nMAP-OUT 305 5\nMAP-OUT 306 6\nMAP-OUT 307 7\nMAP-OUT 308 8\nSET-END\n"
         "MIME-SET M2\nSET-END\n";
  // E5 maps code 128 to 305, which M1 writes as 5; E6 gives 6, and so on. Entry 0 of a table
  // therefore tells which set a number really stands for.
  for (int i = 5; i <= 8; ++i)
    text += "FTN-SET E" + std::to_string(i) + "\nMAP-IN 128 " + std::to_string(300 + i) + "\nSET-END\n";
  Load(text);
  const uint8_t m1 = CharSets_DefaultSet(CharSetMime, CharSetIn);
  // Four different defaults take numbers 1 to 4 and are protected, which leaves two of the six
  // places in memory for the E sets.
  ASSERT_EQ(CharSets_DefaultSet(CharSetMime, CharSetOut), 4);

  const uint8_t e5 = CharSets_LoadSet("E5", CharSetFtn);
  const uint8_t e6 = CharSets_LoadSet("E6", CharSetFtn);
  EXPECT_EQ(CharSets_LoadSet("E6", CharSetFtn), e6);  // E6 now used more often than E5
  // A seventh set takes the place of the least used unprotected one (E5) in memory, but under a
  // number of its own; E5's number still means E5.
  const uint8_t e7 = CharSets_LoadSet("E7", CharSetFtn);
  EXPECT_NE(e7, e5);
  EXPECT_NE(e7, e6);
  // E5's table gave way to E7, so building this table has to read E5 from the file again under its
  // old number.
  EXPECT_EQ(Table(e5, m1)[0], 5);
  EXPECT_EQ(Table(e6, m1)[0], 6);
  EXPECT_EQ(Table(e7, m1)[0], 7);
  // Asking for two fresh sets one after the other: the first is still right when used.
  const uint8_t e8 = CharSets_LoadSet("E8", CharSetFtn);
  const uint8_t again5 = CharSets_LoadSet("E5", CharSetFtn);
  EXPECT_EQ(again5, e5);
  // E5 was asked for after E8 and may have taken a place in memory, but the number e8 must still
  // lead to the mapping of E8.
  EXPECT_EQ(Table(e8, m1)[0], 8);
  EXPECT_EQ(Table(e5, m1)[0], 5);
  // The defaults are never given up.
  EXPECT_EQ(CharSets_LoadSet("D1", CharSetFtn), 1);
  EXPECT_EQ(CharSets_LoadSet("M2", CharSetMime), 4);
}

// ---- The current message ----

std::vector<std::string> PartLines(int part) {
  // Holds copies of the lines, so the result stays valid after the message is reset or changed.
  std::vector<std::string> lines;
  MFE(Msg.Body[part], [&lines](std::string& line) {
    lines.push_back(line);
    return false;
  });
  return lines;
}

TEST_F(CharSetTables, RfcBodyIsTranslatedPartByPart) {
  Load(std::string(kDefaults) + kTwoSets);
  Msgs_Init();
  MsgsReset(false);
  MsgsAddLine(LineBody, std::string("caf\xE4") + '\0' + "x");
  // The new part goes in front: the line added before becomes part 2, and "plain" lands in the new
  // part 1.
  ASSERT_TRUE(MsgsInsertBodyPartAtTop());
  MsgsAddLine(LineBody, "plain");
  // Text and kind are set on different parts to show that translating the lines in place leaves
  // the other fields of a part alone.
  Msg.Body[1]->PartText = "the note";
  Msg.Body[2]->PartKind = 2;
  // ISO-8859-1 back to CP437: 0xE4 has no way back in these small sets, so it becomes "?".
  const uint8_t mime = CharSets_DefaultSet(CharSetMime, CharSetIn);
  const uint8_t ftn = CharSets_DefaultSet(CharSetFtn, CharSetOut);
  TranslateRfcBodyToFtn(mime, ftn);
  EXPECT_EQ(PartLines(1), std::vector<std::string>{"plain\r"});
  EXPECT_EQ(PartLines(2), std::vector<std::string>{"caf??x\r"});
  EXPECT_EQ(Msg.Body[1]->PartText, "the note");
  EXPECT_EQ(Msg.Body[2]->PartKind, 2);
  // The base fixture frees the sets but not the message, so the test empties the global message
  // itself.
  MsgsReset(false);
}

class CharSetChoice : public CharSetTables {
 protected:
  void SetUp() override {
    CharSetTables::SetUp();
    // The three extra sets have no mappings because these tests compare names and numbers, not
    // translated text.
    Load(std::string(kDefaults) + kTwoSets +
         "MIME-SET KOI8-R\nSET-END\nFTN-SET CP866\nSET-END\nFTN-SET CP850\nSET-END\n");
    ASSERT_TRUE(OpenOrCreateDatabases());
    Msgs_Init();
    MsgsReset(false);
  }
  // Undoes SetUp in reverse: the message first, then the databases, and the character sets last
  // through the base class.
  void TearDown() override {
    MsgsReset(false);
    CloseDatabases();
    CharSetTables::TearDown();
  }
  // Stores a new area record and enters its record number in the given slot of the current
  // message, where the choice of sets finds it. An empty set name means that the area states no
  // preference.
  void AddArea(int slot, const std::string& rfcSet, const std::string& ftnSet) {
    AreaRecord a = EmptyAreaRecord();
    a.AreaName_F = "AREA" + std::to_string(slot);
    a.Charset_U = rfcSet;
    a.Charset_F = ftnSet;
    Msg.AreaRecNrs[slot] = AppendAreaRecord(a);
  }
};

TEST_F(CharSetChoice, QuotedLowerCaseCharsetOfTheHeaderWins) {
  Msg.IsMime = true;
  MsgsAddLine(LineRfcHeader, "MIME-Version: 1.0");
  MsgsAddLine(LineRfcHeader, "Content-Type: text/plain;");
  // The leading tab makes this a continuation of the Content-Type line, so the parameter is found
  // only if folded header lines are read together.
  MsgsAddLine(LineRfcHeader, "\tcharset=\"koi8-r\"");
  AddArea(1, "", "");
  AddArea(2, "", "");
  uint8_t in = 0, out = 0;
  EXPECT_EQ(ChooseRfcToFtnCharsets(true, in, out), "CP437");
  EXPECT_EQ(in, CharSets_LoadSet("KOI8-R", CharSetMime));
  EXPECT_EQ(out, CharSets_DefaultSet(CharSetFtn, CharSetOut));

  // A name the set file lacks: the MIME-IN default, with its log line.
  MsgsReset(false);
  // The reset also cleared the MIME flag, and without it the Content-Type line would be ignored.
  Msg.IsMime = true;
  MsgsAddLine(LineRfcHeader, "Content-Type: text/plain; charset=x-unknown ; format=flowed");
  dir_.ClearLog();
  ChooseRfcToFtnCharsets(false, in, out);
  EXPECT_EQ(in, CharSets_DefaultSet(CharSetMime, CharSetIn));
  // The name is logged in capitals and without the blank and "; format=flowed" that follow it,
  // which shows how the parameter value is cut out before the lookup.
  EXPECT_TRUE(dir_.Logged("Charset \"X-UNKNOWN\" not found, using default"));
}

TEST_F(CharSetChoice, CharsetsOfPartHeadersCountInMultipartMessages) {
  Msg.IsMime = true;
  MsgsAddLine(LineRfcHeader, "Content-Type: multipart/mixed; boundary=\"b\"");
  MsgsAddLine(LineRfcHeader, "Subject: charset=koi8-r is not a header of its own");
  MsgsAddLine(LineBody, "--b");
  MsgsAddLine(LineBody, "Content-Type: text/plain; charset=KOI8-R");
  MsgsAddLine(LineBody, "");
  MsgsAddLine(LineBody, "Content-Type: text/plain; charset=iso-8859-1");
  uint8_t in = 0, out = 0;
  // ISO-8859-1 is also the MIME-IN default, so getting KOI8-R tells a counted charset apart from a
  // mere fallback.
  ChooseRfcToFtnCharsets(false, in, out);
  // KOI8-R and ISO-8859-1 each counted once: the first counted wins.
  EXPECT_EQ(in, CharSets_LoadSet("KOI8-R", CharSetMime));

  // Without MIME-Version nothing of the text is looked at.
  MsgsReset(false);
  MsgsAddLine(LineRfcHeader, "Content-Type: text/plain; charset=KOI8-R");
  ChooseRfcToFtnCharsets(false, in, out);
  EXPECT_EQ(in, CharSets_DefaultSet(CharSetMime, CharSetIn));
}

TEST_F(CharSetChoice, OfTwoAreaSetsCountedOnceTheLastWins) {
  // The message carries no charset of its own, so the in set comes from area 1, the one area that
  // names an RFC set. CP866 and cp850 tie for the out set, and the later one is returned as
  // spelled in its block line.
  AddArea(1, "KOI8-R", "CP866");
  AddArea(2, "", "cp850");
  uint8_t in = 0, out = 0;
  const std::string name = ChooseRfcToFtnCharsets(true, in, out);
  EXPECT_EQ(name, "CP850");
  EXPECT_EQ(out, CharSets_LoadSet("CP850", CharSetFtn));
  EXPECT_EQ(in, CharSets_LoadSet("KOI8-R", CharSetMime));
  EXPECT_EQ(MakeChrsKludge(name), "\x01" "CHRS: CP850 2");
  // Areas are looked at only when asked.
  ChooseRfcToFtnCharsets(false, in, out);
  EXPECT_EQ(out, CharSets_DefaultSet(CharSetFtn, CharSetOut));
}

// ---- The shipped set file against Python's codecs ----

std::string RunPython(const std::vector<std::string>& args) {
  // Runs python3 with the arguments and returns its standard output. A failed pipe, a failed start
  // or a non-zero exit gives an empty string, which callers can test for.
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<char*> argv;
  std::vector<std::string> all = {"python3"};
  all.insert(all.end(), args.begin(), args.end());
  // Pointers are taken after the list is complete, since growing the vector could move the
  // strings. The list must live until the spawn call returns.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, "python3", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent has to give up its copy of the write end, or read would never report the end of the
  // data after the child exits.
  close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    int status = 0;
    // Waiting comes after reading to the end: a child blocked on a full pipe would never exit.
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out.clear();
  }
  close(fds[0]);
  return out;
}

class ShippedCharSets : public ::testing::Test {
 protected:
  // The sets are loaded while the fixture is constructed; a failure is reported here, where
  // ASSERT_TRUE can stop the test before its body runs.
  void SetUp() override { ASSERT_TRUE(sets_.ok()); }
  fixtures::ShippedCharSetsLoaded sets_;
};

TEST_F(ShippedCharSets, TranslateAsPythonCodecsDo) {
  struct Pair {
    const char* inName;
    uint8_t inKind;
    const char* inCodec;
    const char* outName;
    uint8_t outKind;
    const char* outCodec;
  };
  const Pair pairs[] = {
      {"CP437", CharSetFtn, "cp437", "ISO-8859-1", CharSetMime, "latin_1"},
      {"ISO-8859-1", CharSetMime, "latin_1", "CP437", CharSetFtn, "cp437"},
      {"KOI8-R", CharSetMime, "koi8_r", "CP866", CharSetFtn, "cp866"},
      {"WINDOWS-1251", CharSetMime, "cp1251", "CP866", CharSetFtn, "cp866"},
      {"CP866", CharSetFtn, "cp866", "KOI8-R", CharSetMime, "koi8_r"},
      {"WINDOWS-1250", CharSetMime, "cp1250", "CP852", CharSetFtn, "cp852"},
      {"ISO-8859-2", CharSetMime, "iso8859_2", "CP852", CharSetFtn, "cp852"},
      {"WINDOWS-1252", CharSetMime, "cp1252", "CP850", CharSetFtn, "cp850"},
      {"ISO-8859-15", CharSetMime, "iso8859_15", "CP437", CharSetFtn, "cp437"},
      {"ISO-8859-5", CharSetMime, "iso8859_5", "CP866", CharSetFtn, "cp866"},
      {"CP850", CharSetFtn, "cp850", "ISO-8859-15", CharSetMime, "iso8859_15"},
      {"US-ASCII", CharSetMime, "ascii", "CP437", CharSetFtn, "cp437"},
      {"CP437", CharSetFtn, "cp437", "US-ASCII", CharSetMime, "ascii"},
  };
  for (const Pair& p : pairs) {
    // The pairs name more sets than fit in memory at once, so numbers are kept here and not record
    // pointers, which a later load could invalidate.
    const uint8_t in = CharSets_LoadSet(p.inName, p.inKind);
    const uint8_t out = CharSets_LoadSet(p.outName, p.outKind);
    ASSERT_NE(in, 0) << p.inName;
    ASSERT_NE(out, 0) << p.outName;
    CharTransTable table;
    CharSets_BuildTransTable(table, in, out);
    std::string ref = RunPython({std::string(CRV_SOURCE_DIR) + "/tests/charset_reference.py", p.inCodec, p.outCodec});
    ASSERT_FALSE(ref.empty()) << "python3 failed";
    std::istringstream ss(ref);
    // An int counter, because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int c = 128; c <= 255; ++c) {
      // When the reference output runs out early, the extraction leaves -1, which no table byte
      // can equal, so short output fails the test.
      int expected = -1;
      ss >> expected;
      EXPECT_EQ(table[c - 128], expected) << p.inName << " -> " << p.outName << " code " << c;
    }
  }
}

// The shipped file is what the generator writes today: nobody edited one without the other.
TEST_F(ShippedCharSets, FileMatchesItsGenerator) {
  // The generator writes into a directory of its own, so the files in the source tree are compared
  // and not overwritten.
  RuleFixtureDir dir;
  const std::string out = dir.Path() + "charsets.tdb";
  const std::string table = dir.Path() + "intermediate_unicode.inc";
  RunPython({std::string(CRV_SOURCE_DIR) + "/scripts/gen_charsets.py", out, table});
  // Reads in binary so that line ends count as well. A file that cannot be opened gives an empty
  // string, which is how a failed generator run shows up below.
  auto slurp = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  };
  const std::string generated = slurp(out);
  ASSERT_FALSE(generated.empty()) << "the generator wrote nothing";
  // Compares inside EXPECT_TRUE, so a mismatch does not print both whole files.
  EXPECT_TRUE(generated == slurp(std::string(CRV_SOURCE_DIR) + "/data/charsets.tdb"));
  EXPECT_TRUE(slurp(table) == slurp(std::string(CRV_SOURCE_DIR) + "/internet/intermediate_unicode.inc"));
}

TEST_F(ShippedCharSets, Cp437UmlautBecomesLatin1) {
  CharTransTable t;
  CharSets_BuildTransTable(t, CharSets_DefaultSet(CharSetFtn, CharSetIn), CharSets_LoadSet("ISO-8859-1", CharSetMime));
  EXPECT_EQ(t[0x84 - 128], 0xE4);
  // The shipped MIME-OUT set is UTF-8.
  CharTranslator u;
  CharSets_BuildTranslator(u, CharSets_DefaultSet(CharSetFtn, CharSetIn), CharSets_DefaultSet(CharSetMime, CharSetOut));
  // CP437 byte 0x84 stands for U+00E4, which needs two bytes in UTF-8: C3 carries the upper bits
  // and A4 the lower six. The text grows from 4 to 5 bytes.
  EXPECT_EQ(CharSets_Translate(u, "K\x84se"), "K\xC3\xA4se");
  EXPECT_EQ(MakeChrsKludge(""), "\x01" "CHRS: CP437 2");
}

}  // namespace
}  // namespace crv

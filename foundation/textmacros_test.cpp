/*
 * Tests how macro values are filled, cut and put into lines, and how text files with macros reach
 * the message body. FillMacroValues works on globals, so a test first sets fields of Msg, then
 * fills, then looks at single values through GetMacroValue or at whole lines through
 * ReplaceMacros. Values given with SetMacroValue have to follow the fill, which empties them all.
 * The fixture pins the clock and gives each test its own system directory, so that dates, log and
 * text files are predictable.
 */
#include "foundation/textmacros.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/systemconfig.h"
#include "platform/clock.h"

namespace crv {
namespace {

namespace fs = std::filesystem;

// Seconds for a wall-clock time as the clock override takes them. timegm applies no time zone, so
// the expected dates and hours hold on a host in any zone. March 1999 goes in as tm_year 99 and
// tm_mon 2.
int64_t LocalAt(int year, int mon, int day, int hour, int min) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = min;
  return static_cast<int64_t>(timegm(&t));
}

// The body's lines, each up to its CR.
std::vector<std::string> BodyLines() {
  // The stored pieces are joined before they are split, so the result depends on the CRs alone and
  // not on how the body is divided. Two CRs in a row give an empty entry, as the blank line in
  // TextFiles needs.
  std::string text;
  MFE(Msg.Body[1], [&](std::string& line) {
    text += line;
    return false;
  });
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t cr = text.find('\r', start);
    if (cr == std::string::npos) cr = text.size() - 1;
    lines.push_back(text.substr(start, cr - start));
    start = cr + 1;
  }
  return lines;
}

// Configuration, message, clock and translator are process-wide, so SetUp gives them known values
// and TearDown puts them back; otherwise one test would change the results of the next.
class TextMacros : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char tmpl[] = "/tmp/crv-macros-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    SysCfg = SystemConfig{};
    // Ends in a slash because file names are appended to it directly, as on the next line.
    SysCfg.SystemPath = dir_.string() + "/";
    SysCfg.LogFilePath = SysCfg.SystemPath + "crvlink.log";
    SysCfg.SysopName = "Sam Q Sysop";
    fs::create_directory(dir_ / "txts");
    Log_Init();
    MsgsReset(false);
    platform::SetLocalSecondsOverride(LocalAt(1999, 3, 2, 9, 5));
  }
  void TearDown() override {
    platform::SetLocalSecondsOverride(-1);
    SetMacroFtnNameTranslator(nullptr);
    MsgsReset(false);
    CloseLogFile();
    SysCfg = SystemConfig{};
    fs::remove_all(dir_);
  }
  // Closes the log before reading it, so that everything written is in the file. A log that does
  // not exist reads as an empty string, which TextFiles relies on.
  std::string Log() {
    CloseLogFile();
    std::ifstream in(SysCfg.LogFilePath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
};

TEST_F(TextMacros, LinesWithMacros) {
  FillMacroValues(false);
  SetMacroValue(MacroFirstUserName, "Ann");
  SetMacroValue(MacroLastUserName, " Berg");
  SetMacroValue(MacroSubject, "Re: @SUBJECT@ of joe@example.org");
  // Ten characters over the limit: the case below expects 50 of the 60.
  SetMacroValue(MacroPassword, std::string(60, 'p'));
  struct Case {
    const char* line;
    std::string want;
  } cases[] = {
      {"Dear @FIRSTUSERNAME@,", "Dear Ann,"},
      {"Mr.@LASTUSERNAME@", "Mr. Berg"},
      {"Dear @firstUserName@", "Dear Ann"},
      {"write to joe@example.org today", "write to joe@example.org today"},
      {"@NOSUCH@ and @FIRSTUSERNAME@", "@NOSUCH@ and Ann"},
      {"joe@host @FIRSTUSERNAME@", "joe@host Ann"},
      {"@@FIRSTUSERNAME@", "@Ann"},
      {"lone @ sign", "lone @ sign"},
      {"@@", "@@"},
      {"@SUBJECT@!", "Re: @SUBJECT@ of joe@example.org!"},  // values are not scanned again
      {"@PASSWORD@", std::string(50, 'p')},
      {"@PID@ @VERSION@", "Carvelink/2 2.92.6"},
      {"@DAYSLEFT@|@LISTNAME@|", "||"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceMacros(c.line), c.want) << c.line;
  // Lines are at most 255 characters, before and after the replacement.
  std::string longLine(245, 'x');
  // 245 characters and the 11 of "Carvelink/2" make 256, so the last one, the "2", is cut.
  EXPECT_EQ(ReplaceMacros(longLine + "@PID@"), longLine + "Carvelink/");
  // Here the line is 256 characters before any replacement. The cut takes the closing "@", so no
  // macro is left to recognise.
  EXPECT_EQ(ReplaceMacros(longLine + "123456@PID@"), longLine + "123456@PID");
}

TEST_F(TextMacros, ValuesOfAnFtnMessage) {
  Msg.FromUser_F = "Ann Berg";
  Msg.FromAddr_F = FtnAddress{2, 280, 1, 5, ""};
  Msg.Subj_F = "Areafix request";
  Msg.Ready_F = ReadyF_Netmail;
  FillMacroValues(false);
  EXPECT_EQ(GetMacroValue(MacroUserName), "Ann Berg");
  EXPECT_EQ(GetMacroValue(MacroFirstUserName), "Ann");
  EXPECT_EQ(GetMacroValue(MacroLastUserName), " Berg");
  EXPECT_EQ(GetMacroValue(MacroSubject), "Areafix request");
  EXPECT_EQ(GetMacroValue(MacroFromAddress), "2:280/1.5");
  // No destination is set yet, so the two recipient macros show their placeholders.
  EXPECT_EQ(GetMacroValue(MacroToAddress), "** ERROR **");
  EXPECT_EQ(GetMacroValue(MacroToUserName), "??");
  EXPECT_EQ(GetMacroValue(MacroSysop), "Sam Q Sysop");
  EXPECT_EQ(GetMacroValue(MacroSysopFirst), "Sam");
  EXPECT_EQ(GetMacroValue(MacroAreaName), "Netmail");
  EXPECT_EQ(GetMacroValue(MacroDate), "2 Mar 1999");
  EXPECT_EQ(GetMacroValue(MacroTime), "9:05");
  EXPECT_EQ(GetMacroValue(MacroWeekday), "Tuesday");

  Msg.Ready_F = ReadyF_Echomail;
  Msg.Area_F = "FIDO.TEST";
  // A name without a blank has no last name; the value must be empty and not keep " Berg" from the
  // first fill.
  Msg.FromUser_F = "Sysop";
  DestRecord* dest = new DestRecord;
  dest->Name = "Carl Link";
  dest->RfcAddress = "carl@link.example";
  Msg.FirstDest = dest;
  // A two-digit day and an afternoon hour, against the unpadded "2 Mar" and "9:05" above.
  platform::SetLocalSecondsOverride(LocalAt(2026, 12, 25, 14, 30));
  FillMacroValues(false);
  EXPECT_EQ(GetMacroValue(MacroAreaName), "FIDO.TEST");
  EXPECT_EQ(GetMacroValue(MacroToUserName), "Carl Link");
  EXPECT_EQ(GetMacroValue(MacroLastUserName), "");
  EXPECT_EQ(GetMacroValue(MacroTime), "14:30");
  EXPECT_EQ(GetMacroValue(MacroDate), "25 Dec 2026");
  EXPECT_EQ(GetMacroValue(MacroWeekday), "Friday");

  FillMacroValues(true);  // the same destination in RFC form gives its e-mail address
  EXPECT_EQ(GetMacroValue(MacroToUserName), "carl@link.example");
}

TEST_F(TextMacros, ValuesOfAnRfcMessage) {
  Msg.FromUser_U = "From: ann@berg.example (Ann Berg)";
  Msg.Subj_U = "Subject: subscribe";
  Msg.Ready_U = ReadyU_Mail;
  FillMacroValues(true);
  EXPECT_EQ(GetMacroValue(MacroFromAddress), "From: ann@berg.example (Ann Berg)");
  EXPECT_EQ(GetMacroValue(MacroSubject), "Subject: subscribe");
  EXPECT_EQ(GetMacroValue(MacroToAddress), "?");
  EXPECT_EQ(GetMacroValue(MacroAreaName), "E-mail");
  // Without a translator the header's value is used, with "From: " removed; the address macro
  // above keeps the whole line.
  EXPECT_EQ(GetMacroValue(MacroUserName), "ann@berg.example (Ann Berg)");

  SetMacroFtnNameTranslator([](const std::string&) { return std::string("Ann Berg"); });
  Msg.Ready_U = ReadyU_News;
  // The trailing CR must not get into the area name.
  Msg.Newsgroups_U = "Newsgroups: alt.test\r";
  FillMacroValues(true);
  EXPECT_EQ(GetMacroValue(MacroUserName), "Ann Berg");
  EXPECT_EQ(GetMacroValue(MacroFirstUserName), "Ann");
  EXPECT_EQ(GetMacroValue(MacroAreaName), "Newsgroups: alt.test");
}

TEST_F(TextMacros, TextFiles) {
  Msg.FromUser_F = "Ann Berg";
  FillMacroValues(false);
  SetMacroValue(MacroPassword, "secret");

  // A missing file adds nothing and logs nothing.
  EXPECT_FALSE(AddTextFileWithMacros("unkafusr.txt"));
  EXPECT_TRUE(BodyLines().empty());
  EXPECT_EQ(Log(), "");

  // The operator's file may be written in another case.
  {
    std::ofstream out(dir_ / "txts" / "AREAFIX.TXT", std::ios::binary);
    out << "Hello @FIRSTUSERNAME@,\r\nyour password is @password@.\r\n\r\nMail me at sysop@@host\n"
        << std::string(300, 'y') << "\n";
  }
  EXPECT_TRUE(AddTextFileWithMacros("areafix.txt"));
  std::vector<std::string> want = {"Hello Ann,", "your password is secret.", "", "Mail me at sysop@@host",
                                   std::string(255, 'y')};
  EXPECT_EQ(BodyLines(), want);

  // A path is taken as it stands.
  fs::path other = dir_ / "other.txt";
  { std::ofstream(other) << "@SYSOPFIRST@\n"; }
  EXPECT_TRUE(AddTextFileWithMacros(other.string()));
  // The body still holds the lines of the first file; the new one is added after them.
  EXPECT_EQ(BodyLines().back(), "Sam");

  // A file that is there but cannot be read is logged.
  fs::create_directory(dir_ / "txts" / "broken.txt");
  // A directory of that name exists but has no text to read, which sets this case apart from the
  // silent missing file.
  EXPECT_FALSE(AddTextFileWithMacros("broken.txt"));
  EXPECT_NE(Log().find("Error opening " + SysCfg.SystemPath + "txts/broken.txt"), std::string::npos);
}

}  // namespace
}  // namespace crv

/*
 * Runs the language file code on real files in a temporary directory. Edited files start from the
 * text that Lang_WriteDefaultFile produces, so the writer, the parser and the built-in table are
 * tested against one another. Results are read from three places: Lang_Get and its variants, the
 * console output captured by Load, and the log file. The loaded texts and SysCfg are global, so
 * the fixture clears them around each test.
 */
#include "foundation/language.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/log.h"
#include "foundation/systemconfig.h"
#include "platform/memory.h"
#include "tests/msgbase_testutil.h"

namespace crv {
namespace {

namespace fs = std::filesystem;

using testutil::ReadFileBytes;

void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

class LanguageFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/crv-lang-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The slash is needed because Lang_Load joins path and file name without adding one.
    sys_ = dir_.string() + "/";
    SysCfg = SystemConfig{};
    SysCfg.LogFilePath = sys_ + "crvlink.log";
    Log_Init();
    Lang_Init();
  }
  void TearDown() override {
    Lang_Free();
    CloseLogFile();
    SysCfg = SystemConfig{};
    fs::remove_all(dir_);
  }
  // Loads and returns the console output.
  std::string Load(bool& ok) {
    // Both plain notes and failure lines are expected on standard output, so one capture sees them
    // together.
    testing::internal::CaptureStdout();
    ok = Lang_Load(sys_);
    return testing::internal::GetCapturedStdout();
  }
  std::string Log() {
    CloseLogFile();
    return ReadFileBytes(sys_ + "crvlink.log");
  }
  // The old copy is removed first because the writer does not replace an existing file and would
  // still return true. The name differs from crvlink.lng, so Load does not pick it up.
  std::string DefaultFile() {
    fs::path p = dir_ / "default.lng";
    fs::remove(p);
    EXPECT_TRUE(Lang_WriteDefaultFile(p.string()));
    return ReadFileBytes(p);
  }

  fs::path dir_;
  std::string sys_;
};

TEST_F(LanguageFile, MissingFileIsWrittenWithTheDefaultsAndLoaded) {
  bool ok = false;
  std::string console = Load(ok);
  EXPECT_TRUE(ok);
  EXPECT_NE(console.find(" Cannot find language file " + sys_ + "crvlink.lng"), std::string::npos);
  EXPECT_NE(console.find("* Creating default language..."), std::string::npos);
  ASSERT_TRUE(fs::exists(dir_ / "crvlink.lng"));

  EXPECT_EQ(Lang_Get(100), "Reason: @1@");
  EXPECT_EQ(Lang_Get(1001), "Cannot connect to unknown mailing list \"@1@\".");
  EXPECT_EQ(Lang_Get(2040), "Disabled notification messages");
  // The two replies that once shared a number keep their own texts.
  EXPECT_EQ(Lang_Get(2016), "Enabled batch header (\"@1@\").");
  EXPECT_EQ(Lang_Get(kLangUnknownCompressionType), "Unknown compression type. Use NONE, COMPRESS or GZIP.");

  // A second start finds the file and says nothing.
  console = Load(ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(console, "");
}

TEST_F(LanguageFile, DefaultFileLayout) {
  std::string text = DefaultFile();
  EXPECT_EQ(text.substr(0, 27), "\n; Carvelink Language File\n");
  EXPECT_NE(text.find(";\n; Tip: use double quotes only around user input.\n;\n"), std::string::npos);
  EXPECT_NE(text.find(";--------------------------------------\n; 100 - Diverse\n"
                      ";--------------------------------------\n; when bouncing\n100 Reason: @1@\n"),
            std::string::npos);
  EXPECT_NE(text.find("\n; tear line\n105 Usenet: @1@\n"), std::string::npos);
  EXPECT_NE(text.find("; 2000 - AreaMgr reponses\n"), std::string::npos);
  EXPECT_NE(text.find("\n;subjects\n2028 @1@ Query results\n"), std::string::npos);
  EXPECT_EQ(text.find("\n2016 Unknown compression"), std::string::npos);
  // 2041 is out of numeric order here because the file follows the order of the table.
  EXPECT_NE(text.find("\n2041 Unknown compression type. Use NONE, COMPRESS or GZIP.\n2016 Enabled batch"),
            std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 37), "\n; end of language file crvlink.lng\n\n");
}

TEST_F(LanguageFile, EditedFiles) {
  const std::string base = DefaultFile();
  // Searching with the line feed in front matches the number at a line start. The erase stops
  // before the next line feed, so exactly one line goes and its neighbours stay apart.
  auto without = [&](const std::string& line) {
    std::string t = base;
    size_t at = t.find("\n" + line);
    EXPECT_NE(at, std::string::npos) << line;
    size_t end = t.find('\n', at + 1);
    return t.erase(at, end - at);
  };
  // Appended lines follow the full default text, where a repeated number replaces the earlier
  // text. The item and its text are checked for failing files too, as one bad or missing line must
  // not cost the others.
  struct Case {
    const char* name;
    std::string file;
    bool ok;
    const char* console;  // expected in the console output, or ""
    const char* log;      // expected in the log, or ""
    uint16_t item;
    const char* text;
  } cases[] = {
      {"tab separated replacement", base + "105\tUsenet gate: @1@   \n", true, "", "", 105,
       "Usenet gate: @1@"},
      {"unneeded item", base + "9999 whatever\n", true, "", "# Language item 9999 is not needed", 100,
       "Reason: @1@"},
      {"missing required item", without("2040 "), false, " Missing required language item 2040",
       "# Missing required language item 2040", 100, "Reason: @1@"},
      {"number that does not convert", base + "12x text\n", false, " Error in line ", "", 100,
       "Reason: @1@"},
      {"comments and blanks", "  ; comment\n\n" + base + "   ;105 not this\n", true, "", "", 105,
       "Usenet: @1@"},
      // A file of the old layout, both replies under 2016: the later wins, the new item falls back.
      {"old file with two 2016 lines",
       without("2041 ") + "2016 Unknown compression type. Use NONE, COMPRESS or GZIP.\n"
                          "2016 Enabled batch header (\"@1@\").\n",
       true, "", "", 2016, "Enabled batch header (\"@1@\")."},
      {"old file lacks the new item", without("2041 "), true, "", "", kLangUnknownCompressionType,
       "Unknown compression type. Use NONE, COMPRESS or GZIP."},
      {"crlf line ends", [&] {
         // Blank lines become a lone carriage return this way, which must still be read as empty.
         std::string t;
         for (char c : base + "2003 ONLY READING\n") t += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return t;
       }(),
       true, "", "", 2003, "ONLY READING"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this a match could come from the log of an earlier case.
    fs::remove(sys_ + "crvlink.log");
    WriteFile(dir_ / "crvlink.lng", c.file);
    bool ok = !c.ok;
    std::string console = Load(ok);
    EXPECT_EQ(ok, c.ok);
    if (*c.console) {
      EXPECT_NE(console.find(c.console), std::string::npos) << console;
    }
    if (*c.log) {
      EXPECT_NE(Log().find(c.log), std::string::npos);
    }
    EXPECT_EQ(Lang_Get(c.item), c.text);
  }
}

TEST_F(LanguageFile, UnreadableFileIsNeverReplaced) {
  // A directory can be opened for reading on Linux but not read, so the failure comes from
  // ReadLines.
  fs::create_directory(dir_ / "crvlink.lng");
  bool ok = true;
  std::string console = Load(ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(console.find(" Cannot open language file " + sys_ + "crvlink.lng (error"), std::string::npos) << console;
  EXPECT_TRUE(fs::is_directory(dir_ / "crvlink.lng"));

  testing::internal::CaptureStdout();
  // The first call fails at link because the name is taken by something other than a regular file;
  // the second already fails at mkstemp, as the directory does not exist.
  EXPECT_FALSE(Lang_WriteDefaultFile(sys_ + "crvlink.lng"));
  EXPECT_FALSE(Lang_WriteDefaultFile(sys_ + "no/such/dir/crvlink.lng"));
  EXPECT_NE(testing::internal::GetCapturedStdout().find(" Cannot create language file " + sys_ + "no/such/dir/crvlink.lng"),
            std::string::npos);
}

TEST_F(LanguageFile, TooLittleMemoryFailsTheLoad) {
  // 40000 is below the 50000 bytes that Lang_Load asks for; the override is taken back before the
  // checks.
  platform::SetFreeMemoryOverride(40000);
  bool ok = true;
  std::string console = Load(ok);
  platform::SetFreeMemoryOverride(-1);
  EXPECT_FALSE(ok);
  EXPECT_NE(console.find(" Not enough memory to start loading the language file"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "crvlink.lng"));
}

TEST_F(LanguageFile, FullTextBlockFailsTheLoad) {
  std::string file = DefaultFile();
  // Each line is 255 characters, just short enough not to be cut, and takes 251 bytes of the
  // block. A hundred make 25100, more than the 25000 allowed, although they all replace the same
  // item.
  for (int i = 0; i < 100; ++i) file += "2003 " + std::string(250, 'x') + "\n";
  WriteFile(dir_ / "crvlink.lng", file);
  bool ok = true;
  std::string console = Load(ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(console.find(" Language blok full. Cannot store item 2003 !!"), std::string::npos);
}

TEST_F(LanguageFile, ArgumentsAreReplacedOnceAndNeverRescanned) {
  bool ok = false;
  Load(ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Lang_Get1(1005, "x"), "Connected x to mailing list @2@.");
  EXPECT_EQ(Lang_Get2(1005, "x", "L"), "Connected x to mailing list L.");
  // An argument that holds a placeholder stays as it is.
  EXPECT_EQ(Lang_Get2(1005, "@2@", "L"), "Connected @2@ to mailing list L.");
  EXPECT_EQ(Lang_Get2(124, "a", "@1@"), "a bounced a message back to @1@");
  EXPECT_EQ(Lang_Get1(2003, "x"), "READ-ONLY");
  EXPECT_EQ(Lang_Get(7), "*** Error: cannot find language entry 7");
  // The ten characters of "Connected " and 250 letters already pass 255, so the result ends inside
  // the argument.
  EXPECT_EQ(Lang_Get2(1005, std::string(250, 'a'), "L").size(), 255u);
}

}  // namespace
}  // namespace crv

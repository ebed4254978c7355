#include "confeditor/sysconfigmenu.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "confeditor/editor_testfixture.h"
#include "foundation/shortstring.h"
#include "ui/form.h"

namespace crv {
namespace {

using namespace fixtures;  // keys, Type
using fixtures::SomeScreenHolds;
using testutil::ReadFileBytes;

class SettingsScreens : public testutil::EditorScreenTest {
 protected:
  void SetUp() override {
    EditorScreenTest::SetUp();
    LoadAsTheEditor();
  }
};

// Typed values of the number and letter fields and what the record holds afterwards.
struct CheckCase {
  const char* name;
  void (*screen)();
  std::vector<std::string> keys;  // from the first field; the form is left with Esc afterwards
  std::function<int()> stored;
  int value;
  const char* message;  // an error box on the way (Esc closes it), or nullptr
};

class FieldChecks : public SettingsScreens, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(FieldChecks, TypedTextBecomesAValueTheRecordHolds) {
  const CheckCase& c = GetParam();
  Type(c.keys);
  if (c.message != nullptr) Type({kEsc});
  Type({kEsc});
  c.screen();
  ExpectKeysUsedUp();
  EXPECT_EQ(c.stored(), c.value);
  if (c.message != nullptr) {
    EXPECT_TRUE(SomeScreenHolds(c.message));
  }
}

int MaxFiles() { return SysCfg.MaxFilesOpen; }
int SwapSize() { return SysCfg.SwapFileSize; }
int DiskFree() { return SysCfg.MinimumDiskFree; }
const std::vector<std::string> kToDiskFree = {kDown, kDown, kDown, kDown, kDown};

INSTANTIATE_TEST_SUITE_P(
    Table, FieldChecks,
    ::testing::Values(
        CheckCase{"max_files_0", EditAdvancedSettings, {"0", kEnter}, MaxFiles, 1, nullptr},
        CheckCase{"max_files_no_number", EditAdvancedSettings, {".", kEnter}, MaxFiles, 8, nullptr},
        CheckCase{"max_files_250", EditAdvancedSettings, {"250", kEnter}, MaxFiles, 200, "Maximum allowed value is 200"},
        CheckCase{"max_files_200", EditAdvancedSettings, {"200", kEnter}, MaxFiles, 200, nullptr},
        CheckCase{"max_files_negative", EditAdvancedSettings, {"-5", kEnter}, MaxFiles, 1, nullptr},
        CheckCase{"swap_size_0", EditSwapSettings, {kDown, kDown, "0", kEnter}, SwapSize, 2, nullptr},
        CheckCase{"swap_size_negative", EditSwapSettings, {kDown, kDown, "-3", kEnter}, SwapSize, 1, nullptr},
        CheckCase{"swap_size_42", EditSwapSettings, {kDown, kDown, "42", kEnter}, SwapSize, 42, nullptr},
        CheckCase{"disk_free_letters", EditGlobalSettings, {kDown, kDown, kDown, kDown, kDown, "ab", kEnter}, DiskFree, 0,
                  nullptr},
        CheckCase{"disk_free_hex", EditGlobalSettings, {kDown, kDown, kDown, kDown, kDown, "$F", kEnter}, DiskFree, 15,
                  nullptr},
        CheckCase{"disk_free_negative", EditGlobalSettings, {kDown, kDown, kDown, kDown, kDown, "-1", kEnter}, DiskFree,
                  0, nullptr}),
    [](const ::testing::TestParamInfo<CheckCase>& i) { return std::string(i.param.name); });

TEST_F(SettingsScreens, ChecksCalledWithTextsThatCannotBeTyped) {
  FormWindow f;
  std::string text = "ab ";
  EXPECT_TRUE(CheckMaxFilesOpen(f, text));
  EXPECT_EQ(SysCfg.MaxFilesOpen, 8);
  EXPECT_EQ(text, "8  ");
  text = "$FF";  // hexadecimal 255: above the limit
  Type({kEsc});
  EXPECT_TRUE(CheckMaxFilesOpen(f, text));
  EXPECT_EQ(SysCfg.MaxFilesOpen, 200);
  text = "$7F";  // 127 fits the byte but not the field's two digits of megabytes
  EXPECT_TRUE(CheckMinimumDiskFree(f, text));
  EXPECT_EQ(SysCfg.MinimumDiskFree, 99);
  EXPECT_EQ(text, "99");
  text = "x";
  EXPECT_TRUE(CheckSwapFileSize(f, text));
  EXPECT_EQ(SysCfg.SwapFileSize, 2);
  ExpectKeysUsedUp();
}

TEST_F(SettingsScreens, DrivesToCheckKeepsEachLetterOnceInOrder) {
  Type({kDown, kDown, kDown, kDown, kDown, kDown, "c a c", kEnter, kEsc});
  EditGlobalSettings();
  ExpectKeysUsedUp();
  EXPECT_EQ(SysCfg.DrivesToCheck, "AC" + std::string(24, ' '));
}

TEST_F(SettingsScreens, AStoredSwapSizeAboveTheFieldShowsAs99) {
  SysCfg.SwapFileSize = 150;
  Type({kEsc});
  EditSwapSettings();
  EXPECT_EQ(SysCfg.SwapFileSize, 99);
  ASSERT_FALSE(fixtures::RecordedScreens().empty());
  EXPECT_EQ(fixtures::RecordedScreens()[0].substr(15 * 81 + 27, 2), "99");  // row 16, column 28
}

// Debug on switches every log switch on, so the 17 of them are greyed out while it is "yes".
TEST_F(SettingsScreens, DebugGreysOutTheSwitchesAndBackToNoEnablesThem) {
  static std::vector<std::string> attrs;  // the switch column (54) of rows 6..22 at each key read
  attrs.clear();
  platform::SetKeyReadObserver([] {
    std::string col;
    for (int row = 6; row <= 22; ++row) col += platform::ScreenRowAttrs(row)[53];
    attrs.push_back(col);
  });
  Type({kTab, kTab, kEsc});
  EditLogSettings();
  platform::SetKeyReadObserver(nullptr);
  ASSERT_EQ(attrs.size(), 3u);
  const std::string disabled(17, static_cast<char>(PaletteAttribute(kPalFieldDisabled)));
  const std::string enabled(17, static_cast<char>(PaletteAttribute(kPalField)));
  EXPECT_EQ(attrs[0], enabled);
  EXPECT_EQ(attrs[1], disabled);  // Debug "yes"
  EXPECT_EQ(attrs[2], enabled);   // and "no" again
  EXPECT_EQ(SysCfg.Debug, 0);
}

TEST_F(SettingsScreens, F3OnTheLogFileGivesTheChosenDirectoryWithTheLogName) {
  ASSERT_EQ(::mkdir((dir() + "logs").c_str(), 0755), 0);
  ASSERT_TRUE(testutil::WriteFileBytes(SysCfg.LogFilePath, ""));  // the file manager starts on it
  // F3 opens the file manager on the log file; logs/ is the entry after "..", Enter opens it, F3
  // takes it.
  Type({kDown, kDown, kF3, kHome, kDown, kEnter, kF3, kEsc});
  EditGlobalSettings();
  ExpectKeysUsedUp();
  EXPECT_EQ(SysCfg.LogFilePath, dir() + "logs/crvlink.log");
}

TEST_F(SettingsScreens, ViewingEveryScreenAsksNothingAndWritesNothing) {
  const std::string before = ReadFileBytes(dir() + "crvcfg.tdb");
  Type({kEnter,                                              // Global settings
        kDown, kDown, kDown, kDown, kDown, kDown, kDown, kEnter, kEsc,  // Log file settings
        kDown, kEnter, kEsc,                                 // Swap file settings
        kDown, kEnter, kEsc,                                 // Advanced settings
        kDown, kDown, kEnter, kEsc,                          // Colors
        kEsc,                                                // back in the menu
        kEnd, kEnter, kEsc,                                  // Archivers settings
        kEsc});
  SystemConfigMenu();
  ExpectKeysUsedUp();
  EXPECT_FALSE(SomeScreenHolds("Save changes?"));
  EXPECT_EQ(ReadFileBytes(dir() + "crvcfg.tdb"), before);
}

TEST_F(SettingsScreens, AChangeAsksEscReturnsNoKeepsTheFileYesWritesIt) {
  const std::string before = ReadFileBytes(dir() + "crvcfg.tdb");
  // Sysop name changed; Esc at "Save changes?" goes back to the menu, whose Esc asks again; No.
  Type({kEnter, "New Sysop", kEnter, kEsc, kEsc, kEsc, kEsc, kDown, kEnter});
  SystemConfigMenu();
  ExpectKeysUsedUp();
  EXPECT_TRUE(SomeScreenHolds("Save changes?"));
  EXPECT_EQ(ReadFileBytes(dir() + "crvcfg.tdb"), before);
  EXPECT_EQ(SysCfg.SysopName, "New Sysop");  // the change stays in memory

  Type({kEsc, kEnter});  // asked again at once: Yes
  SystemConfigMenu();
  ExpectKeysUsedUp();
  EXPECT_NE(ReadFileBytes(dir() + "crvcfg.tdb"), before);
  struct stat st {};
  ASSERT_EQ(::stat((dir() + "crvcfg.tdb").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(SystemConfigChanged());
}

TEST_F(SettingsScreens, AnEmptiedSystemPathCountsAsAChange) {
  SysCfg.SystemPath.clear();  // what IGNORE_SYSTEMDIR does
  Type({kEsc, kDown, kEnter});
  SystemConfigMenu();
  ExpectKeysUsedUp();
  EXPECT_TRUE(SomeScreenHolds("Save changes?"));
}

}  // namespace
}  // namespace crv

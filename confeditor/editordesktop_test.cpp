// The editor's desktop on the headless console: the main menu's ways out and the warning when the
// databases are used from another directory than the configuration names.
#include <gtest/gtest.h>

#include <string>

#include "confeditor/editor_testfixture.h"
#include "confeditor/editormain.h"
#include "foundation/systemconfig.h"

namespace crv {
namespace {

using namespace fixtures;  // keys, Type
using fixtures::SomeScreenHolds;

class EditorDesktop : public testutil::EditorScreenTest {
 protected:
  void SetUp() override {
    EditorScreenTest::SetUp();
    CloseDesktop();  // the desktop of the test fixture; the editor opens its own
    LoadAsTheEditor();
  }
  void TearDown() override {
    inst_.reset();
  }
};

TEST_F(EditorDesktop, ExitProgramLeavesAtOnceAndEscAsksQuit) {
  Type({kEnd, kEnter});
  EXPECT_TRUE(RunEditorDesktop());
  ExpectKeysUsedUp();
  EXPECT_TRUE(SomeScreenHolds("Main Menu"));
  EXPECT_TRUE(SomeScreenHolds(" F1 Help  Esc Return "));
  EXPECT_FALSE(SomeScreenHolds("Quit?"));
  EXPECT_FALSE(SomeScreenHolds("Database files in use"));

  fixtures::StartRecordingScreens();
  Type({kEsc, kDown, kEnter, kEsc, kEnter});  // "Quit?" No, then Yes
  EXPECT_TRUE(RunEditorDesktop());
  ExpectKeysUsedUp();
  EXPECT_TRUE(SomeScreenHolds("Quit?"));
  EXPECT_FALSE(DesktopShown());
}

TEST_F(EditorDesktop, DatabasesOfAnotherDirectoryAreListedAndWarnedAbout) {
  SysCfg.SystemPath = "/elsewhere/";
  Type({kEsc, kEnd, kEnter});
  EXPECT_TRUE(RunEditorDesktop());
  ExpectKeysUsedUp();
  // The files in use below the warning box, which covers the window's first rows.
  EXPECT_TRUE(SomeScreenHolds(dir() + "areabase.tdb"));
  EXPECT_TRUE(SomeScreenHolds(dir() + "listuser.tdb"));
  EXPECT_TRUE(SomeScreenHolds(dir() + "config.tdb"));
  EXPECT_TRUE(SomeScreenHolds("WARNING: System directory is /elsewhere/, while CRVCFG.TDB was loaded"));
  EXPECT_TRUE(SomeScreenHolds("from " + dir() + ". You might need IGNORE_SYSTEMDIR."));
}

}  // namespace
}  // namespace crv

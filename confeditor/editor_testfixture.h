// The editor's screens on the headless console over a fresh installation: the keys a test types
// go into the queue before the screen runs, and the screens a user would have seen are recorded.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <memory>
#include <string>

#include "foundation/systemconfig.h"
#include "platform/console.h"
#include "tests/installation.h"
#include "tests/msgbase_testutil.h"
#include "tests/screens.h"
#include "tests/termkeys.h"
#include "ui/desktop.h"
#include "ui/screen.h"

namespace crv::testutil {

// While one lives, every write of this process to a regular file at or beyond Limit bytes fails (as
// on a full or broken disk): the file size limit is set and its signal ignored. The default makes
// every write fail; a larger limit spares the records near the start of each file.
class FailingFileWrites {
 public:
  explicit FailingFileWrites(rlim_t limit = 1) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit low = saved_;
    low.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &low);
  }
  ~FailingFileWrites() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_);
  }
  FailingFileWrites(const FailingFileWrites&) = delete;
  FailingFileWrites& operator=(const FailingFileWrites&) = delete;

 private:
  rlimit saved_{};
  void (*old_)(int) = SIG_DFL;
};

class EditorScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::UseHeadlessConsole();
    ResetPalette();
    inst_ = std::make_unique<Installation>("conf");
    ASSERT_TRUE(inst_->ok());
    OpenDesktop("Carvelink/2 Conf", "2.92.6 (32bit)");
    fixtures::StartRecordingScreens();
  }
  void TearDown() override {
    CloseDesktop();
    inst_.reset();
  }
  const std::string& dir() const { return inst_->dir(); }
  // The record as the editor has it after its start in the installation's directory.
  void LoadAsTheEditor() {
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(dir().c_str()), 0);
    SetSystemConfigDefaults();
    ::testing::internal::CaptureStdout();
    bool ok = LoadSystemConfig(ConfigProgram::Editor);
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(::chdir(old), 0);
    ASSERT_TRUE(ok) << out;
    ASSERT_EQ(ConfigFileName, dir() + "crvcfg.tdb");
  }
  // The keys were all taken and none was missing.
  static void ExpectKeysUsedUp() {
    EXPECT_EQ(platform::PendingKeys(), 0u);
    EXPECT_EQ(platform::StarvedReads(), 0);
  }

  std::unique_ptr<Installation> inst_;
};

}  // namespace crv::testutil

// DATABASE stopped by kill -9 anywhere in its run: the next program that opens the databases finds
// either every old or every new file, and the next DATABASE succeeds.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/databases.h"
#include "foundation/dupebase.h"
#include "foundation/flexconfig.h"
#include "foundation/systemconfig.h"
#include "tests/installation.h"
#include "tests/run_python.h"
#include "tests/utilrun.h"


namespace crv {
namespace {

namespace fs = std::filesystem;
using testutil::Installation;

using fixtures::StartUtil;
using fixtures::WaitUtil;

// Everything the pack may change, as the independent readers see it.
std::string State(const std::string& dir) {
  std::string dbs, dupes;
  EXPECT_EQ(fixtures::RunPythonReader("read_databases.py", {dir}, dbs), 0);
  EXPECT_EQ(fixtures::RunPythonReader("read_dupebase.py", {dir + "dupebase.tdb"}, dupes), 0) << dupes;
  return dbs + dupes;
}

// A copy of the installation whose configuration names the copy as its system directory.
void CopyInstallation(const std::string& from, const std::string& to) {
  fs::remove_all(to);
  fs::create_directories(to);
  for (const auto& e : fs::directory_iterator(from))
    if (e.path().filename() != "crvlink.log") fs::copy_file(e.path(), fs::path(to) / e.path().filename());
  SysCfg.SystemPath = to;
  SysCfg.LogFilePath = to + "crvlink.log";
  ConfigFileName = to + "crvcfg.tdb";
  ASSERT_TRUE(SaveSystemConfig());
}

TEST(PackKill, KillNineLeavesAllOldOrAllNew) {
  Installation inst("dbpack-kill");
  ASSERT_TRUE(inst.ok());
  SysCfg.DupeChecking = 1;
  ASSERT_TRUE(SaveSystemConfig());
  DupeBase_Open(DupeBaseUser::Gateway);
  for (int i = 0; i < 3000; ++i) {
    const uint16_t nr = inst.AddArea("AREA" + std::to_string((i * 7919) % 3000));
    AreaRecord a;
    ReadAreaRecord(nr, a);
    a.DupeWeeks = 4;
    if (i % 10 == 0) a.Deleted = 1;
    WriteAreaRecord(nr, a);
    if (i % 50 == 0) {
      DupeBase_SelectArea(a, nr);
      DupeBase_CheckAndAdd(static_cast<uint32_t>(i + 1));
    }
  }
  DupeBase_Close();
  for (int u = 0; u < 100; ++u) {
    const uint16_t user = inst.AddFtnUser("2:200/" + std::to_string(u + 1));
    for (int k = 0; k < 30; ++k) inst.Subscribe(static_cast<uint16_t>(1 + (u * 31 + k * 97) % 3000), user);
  }
  int32_t pos = FlexNone;
  std::string data(62, 'x');
  WriteFlexRecord(FlexNewsFixForward, 62, pos, reinterpret_cast<const uint8_t*>(data.data()));
  DeleteFlexRecord(pos);
  inst.Close();
  const std::string base = inst.dir();
  const std::string work = base.substr(0, base.size() - 1) + "-work/";
  const std::string oldState = State(base);
  const std::string keepLog = SysCfg.LogFilePath;

  // The whole run once, for the new state and the time it takes.
  CopyInstallation(base, work);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(WaitUtil(StartUtil(work, {"DATABASE"})), 0);
  const auto full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  const std::string newState = State(work);
  ASSERT_TRUE(oldState != newState) << "the pack changed nothing";

  int sawOld = 0, sawNew = 0;
  for (int point = 1; point <= 20; ++point) {
    SCOPED_TRACE(point);
    CopyInstallation(base, work);
    const pid_t pid = StartUtil(work, {"DATABASE"});
    ASSERT_GT(pid, 0);
    // Ten points over the steps, ten over the last fifth of the run where the swap lies.
    std::this_thread::sleep_for(point <= 10 ? full * point * 8 / 100 : full * (80 + (point - 10) * 3) / 100);
    ::kill(pid, SIGKILL);
    WaitUtil(pid);
    // The next opening completes a swap that was under way.
    ASSERT_EQ(WaitUtil(StartUtil(work, {"-NOSORT"})), 0);
    const std::string state = State(work);
    if (state == oldState) {
      ++sawOld;
    } else {
      EXPECT_TRUE(state == newState) << "neither the old nor the new databases in " << work;
      ++sawNew;
    }
    EXPECT_EQ(WaitUtil(StartUtil(work, {"DATABASE"})), 0);
    EXPECT_TRUE(State(work) == newState) << "the next pack differs";
  }
  std::printf("a pack takes %lld us; kill points: %d found the old databases, %d the new\n",
              static_cast<long long>(full.count()), sawOld, sawNew);
  fs::remove_all(work);
  SysCfg.DupeChecking = 0;
}

}  // namespace
}  // namespace crv

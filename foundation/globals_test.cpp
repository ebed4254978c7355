/*
 * Runs the start-up initialisation under several environments and the buffer calculation under
 * several amounts of free memory, then restores the process-wide state it changed.
 */
#include "foundation/globals.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/memory.h"

namespace crv {
namespace {

TEST(Globals, TempDirFromTheEnvironment) {
  struct Case {
    const char *temp, *tmp, *tmpdir, *want;
  } cases[] = {
      {"/var/tmp/a", "/b", "/c", "/var/tmp/a/"},
      {nullptr, "/srv/tmp", "/c", "/srv/tmp/"},
      {nullptr, nullptr, "/c/d/", "/c/d/"},
      {"", " ", "/c", "/c/"},
      {nullptr, nullptr, nullptr, "/tmp/"},
      {" /x y/z ", nullptr, nullptr, "/xy/z/"},
      {"/a/./b/../c", nullptr, nullptr, "/a/c/"},
  };
  const char* names[] = {"TEMP", "TMP", "TMPDIR"};
  std::string saved[3];
  // Tells an unset variable from an empty one, so that each is restored as it was.
  bool had[3];
  for (int i = 0; i < 3; ++i) {
    const char* v = std::getenv(names[i]);
    had[i] = v != nullptr;
    if (v) saved[i] = v;
  }
  for (const auto& c : cases) {
    const char* vals[] = {c.temp, c.tmp, c.tmpdir};
    for (int i = 0; i < 3; ++i) {
      // A null entry removes the variable, while "" sets it to empty; both must be passed over.
      if (vals[i]) setenv(names[i], vals[i], 1);
      else unsetenv(names[i]);
    }
    SysUtil_Init();
    EXPECT_EQ(TempDir, c.want);
  }
  for (int i = 0; i < 3; ++i) {
    if (had[i]) setenv(names[i], saved[i].c_str(), 1);
    else unsetenv(names[i]);
  }
  // Runs again so that TempDir comes from the restored environment, not from the last case.
  SysUtil_Init();
  EXPECT_EQ(FileMode, 0x42);
  EXPECT_FALSE(SqHeader);
}

TEST(Globals, CalcMaxAllowedMem) {
  struct Case {
    int64_t free;
    uint16_t minimum, wanted;
    bool ok;
    uint16_t allowed;  // 7 = untouched
  } cases[] = {
      {50000, 4096, 65000, true, 40000},
      {12000, 4096, 65000, false, 2000},
      {1000000, 4096, 65000, true, 65000},
      {9999, 1, 100, false, 7},
      {10000, 0, 100, true, 0},
  };
  for (const auto& c : cases) {
    platform::SetFreeMemoryOverride(c.free);
    // 7 marks an untouched result: 9999 bytes fall below the reserve and leave it, while 10000
    // leave exactly 0, which satisfies a minimum of 0.
    uint16_t allowed = 7;
    EXPECT_EQ(CalcMaxAllowedMem(allowed, c.minimum, c.wanted), c.ok) << c.free;
    EXPECT_EQ(allowed, c.allowed) << c.free;
  }
  platform::SetFreeMemoryOverride(-1);
}

}  // namespace
}  // namespace crv

/*
 * Gives each test its own scratch directory and points the log, swap and oversize paths of the
 * global SysCfg into it before those modules start. Teardown runs the other way: message state and
 * lists go first, then the swap and log files, and the directory that holds them last. The text
 * helpers read the message lists through MFE, with a callback that returns false to go on to the
 * next line.
 */
#include "tests/msgstore_fixture.h"

#include <sys/stat.h>

#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/swapfile.h"
#include "foundation/systemconfig.h"
#include "platform/memory.h"

namespace crv::testutil {

void MsgStoreTest::SetUp() {
  dir_ = std::make_unique<ScratchDir>("msgstore");
  Quiet = true;
  NoFullScreen = false;
  SysCfg.LogFilePath = dir_->path() + "test.log";
  SysCfg.OversizedPath = dir_->path() + "oversize/";
  SysCfg.SystemPath = dir_->path();
  SysCfg.Debug = 0;
  ::mkdir(SysCfg.OversizedPath.c_str(), 0755);
  Log_Init();
  SwapFile_Init();
  Msgs_Init();
  MsgsNew();
}

void MsgStoreTest::TearDown() {
  platform::SetFreeMemoryOverride(-1);
  while (Msg.PrevMsg) MsgPopState();
  FreeDestinations(true);
  MsgsReset(false);
  FreeUserDeliveryFlags();
  RemoveSwapFile();
  CloseLogFile();
  dir_.reset();
  Quiet = false;
}

std::string MsgStoreTest::LogText() const {
  CloseLogFile();
  return ReadFileBytes(SysCfg.LogFilePath);
}

void MsgStoreTest::StartSwap(int64_t limit) {
  STARTSWAPFILE(dir_->path() + "crvlink.swp", limit);
  ASSERT_TRUE(SwapFileInUse());
}

std::string ListText(LineList* list) {
  std::string out;
  MFE(list, [&](std::string& line) {
    out += line;
    return false;
  });
  return out;
}

std::string BodyText() {
  std::string out;
  for (int p = 1; p <= MAX_BODY_PARTS; ++p) out += ListText(Msg.Body[p]);
  return out;
}

// A null list counts as 0, so an unused body part can be passed as it is.
int NodeCount(LineList* list, bool swappedOnly) {
  int n = 0;
  for (LineNode* node = list ? list->First : nullptr; node; node = node->Next)
    if (!swappedOnly || node->Swapped) ++n;
  return n;
}

}  // namespace crv::testutil

/*
 * Builds the global state an AreaFix test runs on and takes it down again. SetUp readies texts,
 * message store and robot; a test then adds its areas and calls IndexAreas before it looks any of
 * them up.
 */
#include "tests/robotfixture.h"

#include "foundation/areaindex.h"
#include "foundation/ftnaddress.h"
#include "foundation/globals.h"
#include "foundation/language.h"
#include "foundation/message.h"
#include "foundation/swapfile.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "ftn/areafix.h"
#include "tests/msgstore_fixture.h"

namespace crv::testutil {

void RobotTest::SetUp() {
  ASSERT_TRUE(inst_.ok());
  NoFullScreen = true;
  Lang_Init();
  ASSERT_TRUE(Lang_Load(inst_.dir()));
  Msgs_Init();
  MsgsNew();
  SysCfg.Aka[0] = FtnAddress{2, 100, 1, 0, ""};
  SysCfg.AreafixName[0] = "AreaFix";
  SysCfg.LogSwitches.fill(1);
  AreaFix_Init();
}

void RobotTest::TearDown() {
  SetAreaFixReplyEntries(DefaultAreaFixReplyEntries());
  JunkAreaBaseIndexTable();
  JunkUserBaseIndexTable();
  Lang_Free();
  while (Msg.PrevMsg) MsgPopState();
  // Runs after the loop above has popped the pushed message states, so just the bottom one is
  // left.
  MsgsReset(false);
}

void RobotTest::IndexAreas() {
  // Both tables are dropped before they are read, so a repeated call starts afresh.
  JunkAreaBaseIndexTable();
  ReadAreaBaseIndexTable();
  JunkUserBaseIndexTable();
  ReadUserBaseIndexTable();
}

std::string BodyLines() {
  std::string body = BodyText();
  for (char& c : body)
    if (c == '\r') c = '\n';
  return body;
}

}  // namespace crv::testutil

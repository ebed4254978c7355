/*
 * Writes file-attach messages into a scratch netmail directory, runs FidoMsg_ArcmailScan on it and
 * checks which message files are still there. The scan takes directory, mailer type and own
 * addresses from the global SysCfg, so these are set before the call and restored by the fixture.
 */
#include <gtest/gtest.h>

#include "foundation/globals.h"
#include "foundation/message.h"
#include "foundation/systemconfig.h"
#include "ftn/dotmsg.h"
#include "tests/msgbase_testutil.h"

namespace crv {
namespace {

using testutil::ScratchDir;
using testutil::WriteFileBytes;

class FidoMsgArcmail : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMsgNumberCache();
    saved_ = SysCfg;
  }
  void TearDown() override {
    SysCfg = saved_;
    MsgsNew();
  }
  SystemConfig saved_;
  ScratchDir dir_{"arcmail"};
};

}  // namespace
}  // namespace crv

namespace crv {
namespace {

TEST_F(FidoMsgArcmail, ScanDeletesAttachesWhoseBundleIsGone) {
  // The scan logs a line and returns at once unless both types are 1, and then nothing would be
  // deleted.
  SysCfg.MailerType = 1;  // FrontDoor
  SysCfg.NetmailType = 1;
  SysCfg.NetmailPath = dir_.path();
  // Matches the origin 2:200/1 of the messages below; an attach from a foreign address is skipped
  // before its file is looked for.
  SysCfg.Aka[0] = FtnAddress{2, 200, 1, 0, ""};
  std::string bundle = dir_.path() + "00c80002.mo1";
  ASSERT_TRUE(WriteFileBytes(bundle, "PK"));
  // Just the first case passes the sender and attribute checks and names a missing file. The
  // second has its bundle, the third another sender, and the fourth is already sent.
  struct Attach { const char* from; std::string subject; uint16_t attr; bool stays; } attaches[] = {
      {"ARCmail", dir_.path() + "gone.mo1", kFidoFileAttached | kFidoLocal, false},
      {"ARCmail", bundle, kFidoFileAttached | kFidoLocal, true},
      {"Somebody", dir_.path() + "gone.mo2", kFidoFileAttached | kFidoLocal, true},
      {"ARCmail", dir_.path() + "gone.mo3", kFidoFileAttached | kFidoSent, true},
  };
  std::vector<std::string> names;
  for (const Attach& a : attaches) {
    FidoMsgHeaderRecord h;
    h.FromName = a.from;
    h.ToName = "Sysop";
    h.Subject = a.subject;
    h.Date = "01 Jan 26  12:00:00";
    h.OrigNet = h.DestNet = 200;
    h.OrigNode = 1;
    h.DestNode = 2;
    h.Attr = a.attr;
    std::string name;
    // The short text keeps the file under the 390 bytes above which the scan passes a message
    // over.
    ASSERT_TRUE(WriteNewFidoMsg(dir_.path(), h, "\x01INTL 2:200/2 2:200/1\r", &name));
    names.push_back(name);
  }
  FidoMsg_ArcmailScan();
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(testutil::FileExistsAt(names[i]), attaches[i].stays) << i;

  KeepFA = true;  // -KEEPFA keeps attaches whatever became of their file
  FidoMsgHeaderRecord h;
  h.FromName = "ARCmail";
  h.Subject = dir_.path() + "gone.mo4";
  h.OrigNet = 200;
  h.OrigNode = 1;
  h.Attr = kFidoFileAttached;
  std::string kept;
  ASSERT_TRUE(WriteNewFidoMsg(dir_.path(), h, "\x01INTL 2:200/2 2:200/1\r", &kept));
  FidoMsg_ArcmailScan();
  // KeepFA is global, so it is put back for the tests that follow.
  KeepFA = false;
  EXPECT_TRUE(testutil::FileExistsAt(kept));
}

}  // namespace
}  // namespace crv

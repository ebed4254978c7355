// Real-world mail on the whole road: messages made by python's email package (nested multiparts,
// forwards, folded and encoded headers, broken boundaries, parts without final line end, header-only
// mail, raw 8-bit headers, duplicate fields, a body that splits, files of every transfer encoding)
// go as rmail jobs through our uuxqt adapter and `crvlink UUCP` into the *.MSG netmail base (files
// decoded) and into a node's packet that crashmail tosses; python compares each with its own parse
// (tests/mime_fidelity.py) and prints the table. The same texts come back as netmail to the gateway
// user, written by crashwrite, through `crvlink TOSS` into rmail jobs that python reads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "foundation/records.h"
#include "foundation/systemconfig.h"
#include "platform/files.h"
#include "tests/msgbase_testutil.h"
#include "tests/roadfixture.h"

namespace crv {
namespace {

namespace fs = std::filesystem;
using testutil::ReadFileBytes;
using testutil::StoredNetmail;
using testutil::WriteFileBytes;

const std::string kAdapters = CRV_SOURCE_DIR "/scripts/uuxqt/";
const std::string kFidelity = CRV_SOURCE_DIR "/tests/mime_fidelity.py";

class MimeFidelityRoad : public testutil::RoadFixture {
 protected:
  void SetUp() override {
    RoadFixture::SetUp();
    AddLink(linkA_);
    inst_->AddRfcUser(UserUucp, "farsys");
    spool_ = dir_ + "spool/";
    ASSERT_EQ(::mkdir(spool_.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir_ + "files").c_str(), 0755), 0);
    SysCfg.SpoolDirectory = spool_;
    SysCfg.SystemUucpName = "crvgate";
    SysCfg.SystemDomains[0] = "fidelity.example";
    SysCfg.Fsc35Kludges = 1;
    SysCfg.DecodeFiles = 1;
    SysCfg.FilesPath = dir_ + "files/";
    SysCfg.MessageSizeMsg = 60000;
    ASSERT_TRUE(SaveSystemConfig());
  }

  // Python's script on the work directory; its table goes to the test's output.
  int Python(const std::string& command) {
    std::string out;
    const int rc = testutil::RunProgramWithInput({"/usr/bin/python3", kFidelity, command, work_.path()}, "", &out);
    std::cout << out;
    return rc;
  }

  // The stored messages as the script reads them: from, to, subject and text, NUL-separated.
  void Dump(const std::vector<StoredNetmail>& messages, const std::string& sub) {
    const std::string d = work_.path() + sub + "/";
    ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
    int n = 0;
    for (const StoredNetmail& m : messages)
      ASSERT_TRUE(WriteFileBytes(d + std::to_string(++n) + ".bin",
                                 m.fromName + '\0' + m.toName + '\0' + m.subject + '\0' + m.text));
  }

  testutil::ScratchDir work_{"mime-fidelity"};
  std::string spool_;
};

TEST_F(MimeFidelityRoad, PythonMailIsStoredAndSentBackAsPythonReadsIt) {
  ASSERT_EQ(Python("make"), 0);
  std::vector<std::string> numbers;
  for (const std::string& line : testutil::SplitText(ReadFileBytes(work_.path() + "cases.txt"), '\n'))
    numbers.push_back(line.substr(0, 2));
  ASSERT_GE(numbers.size(), 30u);

  // Each message one rmail job for a reader of the *.MSG base and one of node 2:200/1.
  for (const std::string& nr : numbers) {
    std::string out;
    ASSERT_EQ(testutil::RunProgramWithInput({kAdapters + "rmail", "m" + nr + "_reader@fidelity.example",
                                             "m" + nr + "_reader@f1.n200.z2.fidelity.example"},
                                            work_.path() + nr + ".eml", &out,
                                            {"UU_MACHINE=farsys", "CRVLINK_SPOOL=" + spool_}),
              0)
        << out;
  }
  ASSERT_EQ(RunCrvlink({"UUCP"}), 0) << out_ << Log();
  ASSERT_NO_FATAL_FAILURE(Dump(testutil::ReadMsgDirectory(dir_ + "netmail/"), "msg"));
  fs::copy(dir_ + "files", work_.path() + "files");
  std::vector<std::string> packets;
  testutil::PacketsFor(dir_ + "outbound/", linkA_, &packets);
  ASSERT_FALSE(packets.empty()) << Log();
  // The header-only mail is an empty netmail, which crashmail keeps only when told to.
  testutil::CrashmailPeer node("fidelity-crashmail", "2:200/1.0", "IMPORTEMPTYNETMAIL\n");
  ASSERT_TRUE(node.Toss(packets)) << node.Log();
  EXPECT_TRUE(node.Bad().empty()) << node.Log();
  ASSERT_NO_FATAL_FAILURE(Dump(node.Netmail(), "pkt"));
  EXPECT_EQ(Python("check"), 0) << "the table above shows what differs";

  // Back: each FTN text as netmail to the gateway user, out through the smart host's UUCP jobs.
  SysCfg.SmartHost = "farsys";
  ASSERT_TRUE(SaveSystemConfig());
  ClearOutbound();
  for (const std::string& nr : numbers) {
    const std::string text = ReadFileBytes(work_.path() + "back/" + nr + ".txt");
    const std::string subject = ReadFileBytes(work_.path() + "back/" + nr + ".subj");
    ASSERT_FALSE(NetmailFrom("Alice Sender", "2:200/1", "UUCP", "2:100/1", subject,
                             "To: back_" + nr + "@remote.example\n\n" + text)
                     .empty());
  }
  ASSERT_EQ(RunToss(), 0) << out_ << Log();
  const std::string jobs = work_.path() + "jobs/";
  ASSERT_EQ(::mkdir(jobs.c_str(), 0755), 0);
  for (const auto& e : fs::directory_iterator(platform::FindFileNoCase(spool_, "farsys")))
    if (e.path().extension() == ".DAT") fs::copy_file(e.path(), jobs + e.path().filename().string());
  EXPECT_EQ(Python("back"), 0) << "the table above shows what differs";
}

}  // namespace
}  // namespace crv

// The whole toss against golden files: mktossgolden runs the real TOSS of its 2,000-message packet
// into a JAM, a Squish and a *.MSG area with a downlink, the clock fixed; every base file, the
// outgoing packet, the duplicate base and the log must equal, byte for byte, the copies kept in
// tests/golden/toss/ (made by the same generator from the code before the toss was made faster).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/msgbase_testutil.h"

namespace crv {
namespace {

namespace fs = std::filesystem;
using testutil::ReadFileBytes;

std::vector<std::string> RelativeFiles(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root, ec))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root, ec).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(TossGolden, BasesPacketDupeBaseAndLogEqualTheGoldenFiles) {
  testutil::ScratchDir scratch("golden");
  const std::string made = scratch.path() + "made";
  std::string output;
  ASSERT_EQ(testutil::RunProgram({CRV_BINARY_DIR "/bin/mktossgolden", made, CRV_SOURCE_DIR "/data/charsets.tdb"},
                                 &output),
            0)
      << output;
  const fs::path golden = CRV_SOURCE_DIR "/tests/golden/toss";
  const std::vector<std::string> want = RelativeFiles(golden);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(RelativeFiles(made), want);
  for (const std::string& name : want) {
    const std::string a = ReadFileBytes((golden / name).string());
    const std::string b = ReadFileBytes(made + "/" + name);
    if (a == b) continue;
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    ADD_FAILURE() << name << ": " << b.size() << " bytes against the golden " << a.size()
                  << ", first difference at offset " << at;
  }
}

}  // namespace
}  // namespace crv

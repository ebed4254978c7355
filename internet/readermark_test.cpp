// The owed list of a kept input: what one run records, the next reads back; a record cut short
// by a stop, a list of another input or of an input that changed since are not taken for it.
#include "internet/readermark.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/msgbase_testutil.h"

namespace crv {
namespace {

using testutil::ReadFileBytes;
using testutil::ScratchDir;
using testutil::WriteFileBytes;
using Keys = std::vector<std::string>;

TEST(ReaderOwedList, AKeptInputReadAgainGoesOnlyWhereItIsOwed) {
  ScratchDir d("owed");
  const std::string input = d.path() + "mails.bag";
  const std::string batch = "#! rmail a\nOne\n#! rmail b\nTwo\n#! rmail c\nThree\n";
  struct Case {
    const char* name;
    void (*after)(const std::string& input, const std::string& list);  // between the two runs
    bool kept;      // the second run sees the first run's records
    bool lastKept;  // and the last one
  };
  const Case cases[] = {
      {"read back", [](const std::string&, const std::string&) {}, true, true},
      {"the last record cut short by a stop",
       [](const std::string&, const std::string& list) {
         ASSERT_EQ(::truncate(list.c_str(), static_cast<off_t>(ReadFileBytes(list).size() - 3)), 0);
       },
       true, false},
      {"the input changed since", [](const std::string& in, const std::string&) { ASSERT_TRUE(WriteFileBytes(in, "#! rmail x\nOther\n")); }, false, false},
      {"a torn head", [](const std::string&, const std::string& list) { ASSERT_EQ(::truncate(list.c_str(), 10), 0); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFileBytes(input, batch));
    const std::string list = ReaderOwedList::NameOf(input);
    ::unlink(list.c_str());
    {
      ReaderOwedList owed;
      owed.Begin(input);
      EXPECT_EQ(ReaderOwedList::Current(), &owed);
      owed.Delivered(0, false, {"area 1"});             // before the first failure
      owed.Delivered(12, true, {"area 1"});             // stored, its packet not written
      owed.Delivered(38, true, {});                     // nowhere
      owed.Delivered(24, false, {"area 1", "echo 1"});  // everywhere
    }
    EXPECT_EQ(ReaderOwedList::Current(), nullptr);
    c.after(input, list);
    ReaderOwedList owed;
    owed.Begin(input);
    Keys reached;
    // Before the first failure every message got everywhere.
    EXPECT_EQ(owed.Owed(0, reached), !c.kept);
    EXPECT_TRUE(reached.empty());
    EXPECT_TRUE(owed.Owed(12, reached));
    EXPECT_EQ(reached, c.kept ? Keys{"area 1"} : Keys{});
    EXPECT_TRUE(owed.Owed(38, reached));
    EXPECT_TRUE(reached.empty());
    // A record that was lost delivers the message again: a duplicate, never a loss.
    EXPECT_EQ(owed.Owed(24, reached), !c.lastKept);
    owed.Remove();
    struct stat st {};
    EXPECT_NE(::stat(list.c_str(), &st), 0);
  }
}

}  // namespace
}  // namespace crv

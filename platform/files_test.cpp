/*
 * Checks the file functions against the real file system. Each test gets its own temporary
 * directory, which SetUp makes and TearDown removes with all it holds. Put and Get write and read
 * whole files in it, so that tests can compare contents as well as error codes.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace crv::platform {
namespace {

namespace fs = std::filesystem;

class PlatformFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X characters in place, so the template must be a writable array.
    char tmpl[] = "/tmp/crvpfXXXXXX";
    dir_ = std::string(mkdtemp(tmpl)) + "/";
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Put(const std::string& name, const std::string& data) { std::ofstream(dir_ + name) << data; }
  std::string Get(const std::string& name) {
    std::ifstream f(dir_ + name);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::string dir_;
};

TEST_F(PlatformFilesTest, FindFileNoCase) {
  Put("0000ABCD.PKT", "x");
  Put("other.pkt", "y");
  EXPECT_EQ(FindFileNoCase(dir_, "0000abcd.pkt"), dir_ + "0000ABCD.PKT");
  EXPECT_EQ(FindFileNoCase(dir_, "OTHER.PKT"), dir_ + "other.pkt");
  EXPECT_EQ(FindFileNoCase(dir_, "other.pkt"), dir_ + "other.pkt");
  EXPECT_EQ(FindFileNoCase(dir_, "missing.pkt"), "");
  // Refused for its slash, before any look at the disk.
  EXPECT_EQ(FindFileNoCase(dir_, "../x"), "");
  EXPECT_EQ(FindFileNoCase(dir_ + "nodir", "x"), "");
}

TEST_F(PlatformFilesTest, RenameAndCreateNeverReplace) {
  Put("a", "A");
  Put("b", "B");
  EXPECT_EQ(RenameNoReplace(dir_ + "a", dir_ + "b"), EEXIST);
  EXPECT_EQ(Get("a"), "A");
  EXPECT_EQ(Get("b"), "B");
  EXPECT_EQ(RenameNoReplace(dir_ + "a", dir_ + "c"), 0);
  EXPECT_EQ(Get("c"), "A");
  // The earlier rename took "a" away, so there is no source left.
  EXPECT_EQ(RenameNoReplace(dir_ + "a", dir_ + "d"), ENOENT);

  int fd = -1;
  EXPECT_EQ(CreateExclusive(dir_ + "b", fd), EEXIST);
  EXPECT_EQ(Get("b"), "B");
  ASSERT_EQ(CreateExclusive(dir_ + "e", fd, 0600), 0);
  EXPECT_EQ(WriteFully(fd, "new"), 0);
  ::close(fd);
  EXPECT_EQ(Get("e"), "new");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "e").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PlatformFilesTest, ReplaceFileAtomically) {
  Put("cfg", "old contents");
  EXPECT_EQ(ReplaceFileAtomically(dir_ + "cfg", "new", 0600), 0);
  EXPECT_EQ(Get("cfg"), "new");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "cfg").c_str(), &st), 0);
  // The mode comes from the call, not from the old file, which Put had created with the default
  // one.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<std::string> names;
  ASSERT_EQ(ListDirectory(dir_, names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"cfg"});  // no temporary file left
  // The temporary file would lie in the missing directory, so creating it already fails.
  EXPECT_EQ(ReplaceFileAtomically(dir_ + "nodir/cfg", "x"), ENOENT);
}

}  // namespace
}  // namespace crv::platform

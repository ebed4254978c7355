/*
 * Builds small ZIP archives in memory and checks the result CheckZipMemberNames gives for them and
 * the name it hands back. ZipOf lays the bytes out with Le at fixed offsets, so that the test can
 * change one chosen field. A table pairs whole archives with the result and name expected; three
 * archives with one altered byte must all come back as Unreadable.
 */
#include "ftn/zipnames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace crv {
namespace {

// The low n bytes of v, least significant first: Le(0x031E, 2) gives 1E 03. n must not exceed 4,
// as a shift by 32 is undefined here.
std::string Le(uint32_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * i) & 0xFF);
  return s;
}

// A stored ZIP archive of empty members as zip writes it: local headers, central directory,
// end record (with Comment).
std::string ZipOf(const std::vector<std::string>& names, const std::string& comment = "") {
  std::string local, dir;
  for (const std::string& n : names) {
    const uint32_t offset = static_cast<uint32_t>(local.size());
    local += Le(0x04034b50, 4) + Le(10, 2) + std::string(20, '\0') + Le(static_cast<uint32_t>(n.size()), 2) +
             Le(0, 2) + n;
    dir += Le(0x02014b50, 4) + Le(0x031E, 2) + Le(10, 2) + std::string(20, '\0') +
           Le(static_cast<uint32_t>(n.size()), 2) + std::string(12, '\0') + Le(offset, 4) + n;
  }
  return local + dir + Le(0x06054b50, 4) + Le(0, 4) + Le(static_cast<uint32_t>(names.size()), 2) +
         Le(static_cast<uint32_t>(names.size()), 2) + Le(static_cast<uint32_t>(dir.size()), 4) +
         Le(static_cast<uint32_t>(local.size()), 4) + Le(static_cast<uint32_t>(comment.size()), 2) + comment;
}

TEST(ZipNamesTest, MemberNamesAreCheckedBeforeUnpacking) {
  // Without a comment the end record is exactly the last 22 bytes.
  const std::string endInComment = ZipOf({"a.pkt"}).substr(ZipOf({"a.pkt"}).size() - 22);
  const std::string emptyEnd = ZipOf({}).substr(ZipOf({}).size() - 22);
  struct Case {
    const char* what;
    std::string bytes;
    ZipNames want;
    const char* bad;
  } cases[] = {
      {"plain names", ZipOf({"00000001.pkt", "00000002.pkt"}), ZipNames::Safe, ""},
      {"no members", ZipOf({}), ZipNames::Safe, ""},
      {"an end record in the comment", ZipOf({"a.pkt"}, endInComment), ZipNames::Safe, ""},
      {"an empty end record hiding the real one", ZipOf({"../x.pkt"}, emptyEnd), ZipNames::Unsafe, "../x.pkt"},
      {"a name that climbs out", ZipOf({"a.pkt", "../x.pkt"}), ZipNames::Unsafe, "../x.pkt"},
      {"an absolute name", ZipOf({"/tmp/x.pkt"}), ZipNames::Unsafe, "/tmp/x.pkt"},
      {"a backslash path", ZipOf({"..\\x.pkt"}), ZipNames::Unsafe, "..\\x.pkt"},
      {"a directory entry", ZipOf({"sub/"}), ZipNames::Unsafe, "sub/"},
      {"just ..", ZipOf({".."}), ZipNames::Unsafe, ".."},
      {"an empty name", ZipOf({""}), ZipNames::Unsafe, ""},
      {"a control byte", ZipOf({"x\x1b[2J.pkt"}), ZipNames::Unsafe, "x\x1b[2J.pkt"},
      {"no end record", "PK\x03\x04 broken zip data", ZipNames::Unreadable, ""},
      {"cut in the directory", ZipOf({"a.pkt"}).erase(40, 10), ZipNames::Unreadable, ""},
  };
  // A name length running past the directory, a directory past the end record, too many entries.
  std::string longName = ZipOf({"a.pkt"});
  // The name length stands 28 bytes into the directory entry, after 35 local bytes. It goes from 5
  // to 64, more than the whole 51-byte directory.
  longName[30 + 5 + 28] = '\x40';
  std::string farDir = ZipOf({"a.pkt"});
  // The directory offset goes from 35 to 127 in an archive of 108 bytes.
  farDir[farDir.size() - 22 + 16] = '\x7F';
  std::string manyEntries = ZipOf({"a.pkt"});
  manyEntries[manyEntries.size() - 22 + 10] = '\x02';
  for (const std::string& bytes : {longName, farDir, manyEntries}) {
    std::string bad;
    EXPECT_EQ(CheckZipMemberNames(bytes, bad), ZipNames::Unreadable);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The old text must be gone afterwards even when there is no name to report.
    std::string bad = "stale";
    EXPECT_EQ(CheckZipMemberNames(c.bytes, bad), c.want);
    EXPECT_EQ(bad, c.bad);
  }
}

}  // namespace
}  // namespace crv

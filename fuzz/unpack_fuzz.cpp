// What an archiver may leave in the private unpack directory of an inbound archive: members
// whose names hold "/", control bytes or 300 bytes, directories, symbolic links to anywhere,
// hard links to a file outside, FIFOs. Only plain files of their own may reach the inbound;
// nothing outside the unpack directory is opened, changed or moved; an archive with a member
// that was not taken is kept.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ftn/inbound.h"
#include "fuzz/fuzzsupport.h"
#include "tests/msgbase_testutil.h"

using namespace crv;
namespace fs = std::filesystem;

namespace {

const char kOutsideText[] = "a file outside the unpack directory\n";

// The member name from the input: bytes up to a NUL, at most 300.
std::string MemberName(fuzz::Input& in) {
  std::string name;
  while (!in.empty() && name.size() < 300) {
    const char c = static_cast<char>(in.Byte());
    if (c == '\0') break;
    name += c;
  }
  return name;
}

// Makes the directories of Name below Dir as an archiver would; the path the member gets, empty
// when the name has no usable last part. "." and ".." parts are dropped: an archiver that
// honoured them would have written outside the directory itself, which no check of ours undoes.
std::string MakeParents(const std::string& dir, const std::string& name) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    std::string part = name.substr(start, slash - start);
    if (!part.empty() && part != "." && part != "..") parts.push_back(part);
    start = slash + 1;
  }
  if (parts.empty()) return "";
  std::string path = dir;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    path += parts[i];
    ::mkdir(path.c_str(), 0755);
    path += '/';
  }
  return path + parts.back();
}

// A new plain file, as an archiver creates a member; never through a link made before.
void CreateMember(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = "member " + path;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  fuzz::Require(::close(fd) == 0 && written, "member written");
}

}  // namespace

// Entries one after the other: a kind byte, then the member name up to a NUL.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Gateway& g = fuzz::Gateway::Get();
  const std::string inbound = g.dir() + "inbound/";
  const std::string outside = g.dir() + "outbound/outside.dat";
  g.Open();
  fuzz::Require(fuzz::PutFile(outside, kOutsideText), "outside file written");
  std::string templ = inbound + ".crvunpack.XXXXXX";
  fuzz::Require(::mkdtemp(templ.data()) != nullptr, "unpack directory made");
  const std::string unpackDir = templ + "/";

  fuzz::Input in(data, size);
  for (int n = 0; n < 64 && !in.empty(); ++n) {
    const uint8_t kind = in.Byte() % 5;
    const std::string path = MakeParents(unpackDir, MemberName(in));
    if (path.empty()) continue;
    switch (kind) {
      case 0: CreateMember(path); break;
      case 1: ::mkdir(path.c_str(), 0755); break;
      case 2: ::symlink(n % 2 ? "/etc/passwd" : outside.c_str(), path.c_str()); break;
      case 3: ::mkfifo(path.c_str(), 0644); break;
      default: ::link(outside.c_str(), path.c_str()); break;
    }
  }
  bool allPlain = true;
  for (const auto& e : fs::directory_iterator(unpackDir)) {
    struct stat st {};
    allPlain = allPlain && ::lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
  }

  const bool taken = TakeUnpackedFiles(unpackDir, inbound);

  fuzz::Require(allPlain || !taken, "an archive with a member that was not taken is kept");
  fuzz::Require(!fs::exists(unpackDir), "the unpack directory is removed");
  fuzz::Require(testutil::ReadFileBytes(outside) == kOutsideText, "the file outside is unchanged");
  for (const auto& e : fs::directory_iterator(inbound)) {
    struct stat st {};
    fuzz::Require(::lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1,
                  "only plain files of their own reach the inbound");
    fuzz::Require(testutil::ReadFileBytes(e.path().string()).rfind("member ", 0) == 0,
                  "a member in the inbound holds what the archiver wrote");
  }
  g.Close(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

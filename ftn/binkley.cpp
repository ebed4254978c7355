#include "ftn/binkley.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "foundation/databases.h"
#include "foundation/filetools.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "foundation/version.h"
#include "ftn/msgbaseio.h"
#include "platform/files.h"

namespace crv {
namespace {

constexpr const char* kFlowExtensions[] = {"flo", "hlo", "clo", "dlo"};

bool DebugLogging() { return SysCfg.Debug != 0 || DebugOption; }

std::string WithSlash(std::string s) {
  if (!s.empty() && s.back() != '/') s += '/';
  return s;
}

std::string WithoutSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string ZoneDigits(uint16_t zone) { return LoCaseStr(Word2Hex(zone).substr(1)); }

bool HasDomain(const FtnAddress& a) { return !a.domain.empty() && a.domain != kNoDomainMarker; }

// The lines of a text file without their CR LF or LF ends.
std::vector<std::string> SplitLines(const std::string& data) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < data.size()) {
    size_t j = data.find('\n', i);
    if (j == std::string::npos) j = data.size();
    std::string line = data.substr(i, j - i);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    i = j + 1;
  }
  return lines;
}

bool ReadAll(int fd, std::string& data) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    data.append(buf, static_cast<size_t>(n));
  }
}

// Appends Line to an open control file unless it holds an equal line. A last line that lacks its
// end (another program wrote it) is ended first, so the new line never joins it.
enum class AppendResult { Added, Present, Failed };
AppendResult AppendUniqueLine(int fd, const std::string& line, int& err) {
  std::string data;
  if (::lseek(fd, 0, SEEK_SET) < 0 || !ReadAll(fd, data)) {
    err = errno;
    return AppendResult::Failed;
  }
  for (const std::string& l : SplitLines(data))
    if (l == line) return AppendResult::Present;
  std::string out;
  if (!data.empty() && data.back() != '\n') out += "\r\n";
  out += line + "\r\n";
  if (::lseek(fd, 0, SEEK_END) < 0) {
    err = errno;
    return AppendResult::Failed;
  }
  err = platform::WriteFully(fd, out);
  return err == 0 ? AppendResult::Added : AppendResult::Failed;
}

// The real directory of a path (symbolic links and ".." resolved), with a trailing '/'; empty when
// it does not exist.
std::string RealDir(const std::string& dir) {
  if (dir.empty()) return std::string();
  char buf[PATH_MAX];
  if (::realpath(dir.c_str(), buf) == nullptr) return std::string();
  return WithSlash(buf);
}

// A file itself, not a symbolic link that could name one outside the directory.
bool IsPlainFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool HasControlChar(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

const char* FlowExtension(uint8_t flavour) { return kFlowExtensions[flavour <= 3 ? flavour : 0]; }

std::string StripLastDirectory(std::string_view path) {
  std::string p(path);
  const bool refused = p == "/" || p == ".." || p == "../" || p.empty();
  if (refused) {
    WriteLog(4, "Cannot strip last directory from " + p);
    return p;
  }
  if (p.back() == '/') p.pop_back();
  size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) {
    WriteLog(4, "Cannot strip last directory from " + std::string(path));
    return std::string(path) + (std::string(path).back() == '/' ? "" : "/");
  }
  return p.substr(0, slash + 1);
}

std::string NetNodeHexName(uint16_t net, uint16_t node) { return LoCaseStr(Word2Hex(net) + Word2Hex(node)); }

std::string BinkleyNodeName(const FtnAddress& a) {
  return a.point > 0 ? LoCaseStr(Long2Hex(a.point)) : NetNodeHexName(a.net, a.node);
}

std::string BinkleyFlowName(const FtnAddress& a, uint8_t flavour) {
  return BinkleyNodeName(a) + "." + FlowExtension(flavour);
}

std::string BinkleyBusyName(const FtnAddress& a) { return BinkleyNodeName(a) + ".bsy"; }

std::string ZoneOutboundDir(const FtnAddress& a) {
  const std::string outbound = WithoutSlash(SysCfg.OutboundDir);
  if (a.zone == SysCfg.Aka[0].zone) return outbound;
  if (HasDomain(a)) {
    for (size_t i = 1; i < SysCfg.Aka.size(); ++i) {
      const FtnAddress& aka = SysCfg.Aka[i];
      if (aka.zone != a.zone || !EqualNoCase(aka.domain, a.domain)) continue;
      std::string domain = a.domain.substr(0, a.domain.find('.'));
      return StripLastDirectory(outbound) + LoCaseStr(domain) + "." + ZoneDigits(a.zone);
    }
  }
  // The configured name is kept as typed: the mailer derives the zone directories from it as it is.
  size_t slash = outbound.find_last_of('/');
  std::string dirPart = slash == std::string::npos ? std::string() : outbound.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? outbound : outbound.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return dirPart + name + "." + ZoneDigits(a.zone);
}

std::string BinkleyOutboundDir(const FtnAddress& a) {
  uint16_t recNr = GetUserRecNrByFtnAddress(a.zone, a.net, a.node, a.point);
  UserRecord user;
  if (recNr != NILRecordNr && ReadUserRecord(recNr, user) && user.UserType == UserFtn &&
      !Trim(user.Ftn.OutboundPath).empty())
    return WithSlash(Trim(user.Ftn.OutboundPath));

  std::string dir = WithSlash(ZoneOutboundDir(a));
  if (a.point > 0) dir += NetNodeHexName(a.net, a.node) + ".pnt/";
  if (int err = MakeDirTree(dir); err != 0)
    WriteLogIoError(static_cast<uint8_t>(err), "Cannot create binkley outbound directory " + dir);
  return dir;
}

void AddLineToFlowFile(const std::string& flowFile, const std::string& line) {
  const bool existed = FileExists(flowFile);
  int fd = ::open(flowFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    WriteLogIoError(IoErrorCode(errno), (existed ? "Cannot append to " : "Cannot create ") + flowFile);
    return;
  }
  int err = 0;
  AppendResult r = AppendUniqueLine(fd, line, err);
  if (::close(fd) != 0 && r == AppendResult::Added) {
    err = errno;
    r = AppendResult::Failed;
  }
  if (r == AppendResult::Failed) {
    WriteLogIoError(IoErrorCode(err), "Cannot append to " + flowFile);
    return;
  }
  if (r == AppendResult::Added && DebugLogging()) {
    WriteLog(6, "Added \"" + line + "\"");
    WriteLogCont("to " + flowFile);
  }
}

bool AddBinkleyFlowEntry(std::string_view prefix, const std::string& dir, const std::string& fileName,
                         const FtnAddress& address, uint8_t flavour, bool write) {
  if (write)
    AddLineToFlowFile(WithSlash(dir) + BinkleyFlowName(address, flavour),
                      std::string(prefix) + WithSlash(dir) + LoCaseStr(fileName));
  return true;
}

void BinkOut(bool killFlag, std::string_view files, const FtnAddress& address, uint8_t flavour) {
  const std::string dir = BinkleyOutboundDir(address);
  const std::string flowFile = dir + BinkleyFlowName(address, flavour);

  // Only what arrived in an inbound or what the system put into an outbound may be sent (and
  // deleted after sending); a path in a netmail subject names nothing else.
  const std::vector<std::string> searchDirs = {SysCfg.Inbound1, SysCfg.Inbound2, SysCfg.OutboundDir, dir};
  std::vector<std::string> allowed;
  for (const std::string& d : searchDirs)
    if (std::string r = RealDir(d); !r.empty()) allowed.push_back(r);
  auto inAllowedDir = [&](const std::string& path) {
    std::string real = RealDir(path.substr(0, path.find_last_of('/') + 1));
    if (real.empty()) return false;
    for (const std::string& a : allowed)
      if (a == real) return true;
    return false;
  };

  std::string rest = Trim(files);
  while (!rest.empty()) {
    size_t blank = rest.find(' ');
    std::string item = rest.substr(0, blank);
    rest = blank == std::string::npos ? std::string() : TrimLeft(rest.substr(blank));

    std::string prefix;
    if (item[0] == '#' || item[0] == '^') {
      prefix = item.substr(0, 1);
      item.erase(0, 1);
    }
    if (killFlag) prefix = "^";

    std::string line;
    if (item.empty() || HasControlChar(item)) {
      // A name no flow line can hold.
    } else if (item.find('/') != std::string::npos) {
      std::string full = ExpandPath(item);
      if (full.back() != '/' && IsPlainFile(full) && inAllowedDir(full)) line = prefix + full;
    } else {
      for (const std::string& d : searchDirs) {
        if (Trim(d).empty()) continue;
        std::string found = platform::FindFileNoCase(WithSlash(d), item);
        if (!found.empty() && IsPlainFile(found)) {
          line = prefix + found;
          break;
        }
      }
    }
    if (line.empty())
      WriteLog(4, "[BinkOut] Skipping missing attached file: " + item);
    else
      AddLineToFlowFile(flowFile, line);
  }
}

void BinkFileRequest(const FtnAddress& address, const std::string& line) {
  if (address.point > 0) return;
  const std::string name = NetNodeHexName(address.net, address.node) + ".req";
  const std::string path = BinkleyOutboundDir(address) + name;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    if (int err = platform::CreateExclusive(path, fd); err != 0) {
      WriteLogIoError(IoErrorCode(err), "Unable to create " + name);
      return;
    }
    WriteLog(6, "Created " + name + " for " + FtnAddressToText(address));
  } else if (fd < 0) {
    WriteLogIoError(IoErrorCode(errno), "Unable to open " + name);
    return;
  }
  int err = 0;
  AppendResult r = AppendUniqueLine(fd, line, err);
  if (::close(fd) != 0 && r == AppendResult::Added) {
    err = errno;
    r = AppendResult::Failed;
  }
  if (r == AppendResult::Failed) WriteLogIoError(IoErrorCode(err), "Unable to open " + name);
}

namespace {

// The flags this run holds, by path. Each is kept open and locked until it is cleared, so that a
// flag whose run was stopped can be told from one a live run holds.
std::vector<std::pair<std::string, int>> g_heldFlags;

bool IsOurFlagLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text == kProductName;
}

// Removes the busy flag at Path when a run of ours left it behind: it holds our line and no one
// holds its lock. Flags of mailers and of live runs are left alone.
bool RemoveStaleBusyFlag(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool removed = false;
  char text[64];
  struct stat held {}, named {};
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    const int64_t n = platform::ReadUpToAt(fd, text, sizeof text, 0);
    // Still the file of that name: another run may have taken it back and made its own since.
    if (n > 0 && IsOurFlagLine(std::string(text, static_cast<size_t>(n))) && ::fstat(fd, &held) == 0 &&
        ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      removed = ::unlink(path.c_str()) == 0;
  }
  ::close(fd);
  if (removed) WriteLog(2, "Removed " + path + " left by a stopped run");
  return removed;
}

}  // namespace

bool SetBinkleyBusyFlag(const std::string& dir, const FtnAddress& address) {
  const std::string path = WithSlash(dir) + BinkleyBusyName(address);
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The flag gets its name only once it is locked and holds our line, so a run stopped at any
    // point leaves either no flag or one that the next run sees is stale.
    MsgBaseUnnamedFile file;
    if (!MsgBaseOpenUnnamed(WithSlash(dir), file)) break;
    const bool made = ::flock(file.fd, LOCK_EX) == 0 &&
                      platform::WriteFully(file.fd, std::string(kProductName) + "\r\n") == 0 &&
                      MsgBaseLinkUnnamed(file, path);
    if (made) {
      if (!file.temp.empty()) ::unlink(file.temp.c_str());
      g_heldFlags.emplace_back(path, file.fd);
      return false;
    }
    const int err = errno;
    MsgBaseCloseUnnamed(file);
    if (err != EEXIST || attempt > 0 || !RemoveStaleBusyFlag(path)) break;
  }
  WriteLog(6, "Found " + path);
  return true;
}

void ClearBinkleyBusyFlag(const std::string& dir, const FtnAddress& address) {
  const std::string path = WithSlash(dir) + BinkleyBusyName(address);
  // Gone from its name before its lock is given up, so no one takes it for stale meanwhile.
  ::unlink(path.c_str());
  for (auto it = g_heldFlags.begin(); it != g_heldFlags.end(); ++it) {
    if (it->first != path) continue;
    ::close(it->second);
    g_heldFlags.erase(it);
    break;
  }
}

bool MoveFile(const std::string& source, const std::string& dest) {
  if (ExpandPath(source) == ExpandPath(dest)) return true;
  int err = platform::RenameNoReplace(source, dest);
  if (err == 0) return true;
  if (err != EXDEV) {
    WriteLogIoError(IoErrorCode(err), "Unable to open file for move");
    return false;
  }
  // Another file system: copy into a file that gets its name only once it is whole (a stop in
  // between leaves no half copy under it), then remove the source.
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    WriteLogIoError(IoErrorCode(errno), "Unable to open file for move");
    return false;
  }
  MsgBaseUnnamedFile out;
  if (!MsgBaseOpenUnnamedFor(dest, out)) {
    err = errno;
    ::close(in);
    WriteLogIoError(IoErrorCode(err), "Unable to open file for move");
    return false;
  }
  std::vector<char> buf(65000);
  err = 0;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    if ((err = platform::WriteFully(out.fd, std::string_view(buf.data(), static_cast<size_t>(n)))) != 0) break;
  }
  if (err == 0 && ::fsync(out.fd) != 0) err = errno;
  if (err == 0 && !MsgBaseLinkUnnamed(out, dest)) err = errno;
  if (!MsgBaseCloseUnnamed(out) && err == 0) {
    err = errno;
    ::unlink(dest.c_str());  // the copy named a moment ago is ours
  }
  ::close(in);
  if (err != 0) {
    WriteLogIoError(IoErrorCode(err), err == EEXIST ? "Unable to open file for move" : "Unable to complete move of file");
    return false;
  }
  return ::unlink(source.c_str()) == 0;
}

}  // namespace crv

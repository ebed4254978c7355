#include "ftn/inbound.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "foundation/databases.h"
#include "foundation/filetools.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/progress.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "ftn/gatewayentries.h"
#include "ftn/tosser.h"
#include "ftn/zipnames.h"
#include "platform/files.h"

namespace crv {

namespace {

constexpr int kSwExtractingArchives = 2;
constexpr const char* kDayCodes[] = {"su", "mo", "tu", "we", "th", "fr", "sa"};


// The two characters behind the first '.', lower case.
std::string ArchiveExt(std::string_view name) {
  size_t dot = name.find('.');
  if (dot == std::string_view::npos) return "";
  return LoCaseStr(name.substr(dot + 1, 2));
}

bool IsPlainFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A member is taken only as a plain file of its own: a hard link may share its bytes with a file
// anywhere on this file system.
bool IsOwnPlainFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// Reads the first bytes and the last byte; false when the file cannot be opened or read.
bool ReadArchiveSignature(const std::string& path, std::string& head, uint8_t& lastByte) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    WriteLogIoError(IoErrorCode(errno), "Cannot re-open archive " + path);
    return false;
  }
  char buf[6];
  ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  struct stat st {};
  bool ok = n >= 0 && ::fstat(fd, &st) == 0;
  if (ok) {
    head.assign(buf, static_cast<size_t>(n));
    lastByte = 0;
    if (st.st_size > 0) {
      char last = 0;
      ok = ::pread(fd, &last, 1, st.st_size - 1) == 1;
      lastByte = static_cast<uint8_t>(last);
    }
  }
  ::close(fd);
  return ok && !head.empty();
}

// The whole archive at Path, as large as fstat says it is when opened. False on any failed read.
bool ReadArchiveBytes(const std::string& path, std::string& bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    WriteLogIoError(IoErrorCode(errno), "Cannot re-open archive " + path);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (ok) bytes.resize(static_cast<size_t>(st.st_size));
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  if (!ok) WriteLogIoError(IoErrorCode(errno), "Cannot read archive " + path);
  ::close(fd);
  return ok;
}

// The name Name takes in Dir when it is free; otherwise the same extension with a counter at the
// end of the stem. Empty when no name is free.
int MoveNoReplace(const std::string& from, const std::string& dir, const std::string& name, std::string& used) {
  used = dir + name;
  int rc = platform::RenameNoReplace(from, used);
  if (rc != EEXIST) return rc;
  size_t dot = name.find('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  for (int n = 0; n <= 99 && rc == EEXIST; ++n) {
    std::string digits = std::to_string(n);
    std::string s = stem.size() >= digits.size() ? stem.substr(0, stem.size() - digits.size()) + digits : digits;
    used = dir + s + ext;
    rc = platform::RenameNoReplace(from, used);
  }
  return rc;
}

// A member name as the log shows it: control bytes as '?', so that no name starts a line of its own.
std::string PrintableName(std::string name) {
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return name;
}

// Removes the unpack directory and whatever the archiver left in it; links in it are removed,
// never followed.
void RemoveUnpackDirectory(const std::string& unpackDir) {
  std::error_code ec;
  std::filesystem::remove_all(unpackDir, ec);
  if (ec) WriteLog(1, "Cannot remove unpack directory " + unpackDir + " (" + ec.message() + ")");
}

// Renames an archive that must not be met again to Ext. False when no name worked.
bool RenameArchive(const std::string& path, const char* ext) {
  std::string newName = ChangeFileExt(path, ext);
  if (RenameWithCounter(path, newName)) return true;
  WriteLogCont("Rename failed!");
  return false;
}

enum class ArchiveOutcome { Done, StopScan };

// Unpacks one archive into a private directory, tosses what came out, then deletes the archive.
ArchiveOutcome UnpackArchive(const std::string& inbound, const std::string& name, uint8_t security,
                             const ArchiverRecord& archivers) {
  const std::string path = inbound + name;
  uint8_t method = archivers.Gus.empty() ? ctNone : ctGus;
  std::string head;
  uint8_t lastByte = 0;
  if (ReadArchiveSignature(path, head, lastByte)) method = DetectArchiveMethod(head, lastByte, method);

  if (method == ctNone) {
    WriteLog(1, "Cannot detect archive method for " + path + ", renaming to .UNK");
    return RenameArchive(path, ".unk") ? ArchiveOutcome::Done : ArchiveOutcome::StopScan;
  }

  if (method == ctZip) {
    // unzip -j would drop a path in a member name without a word; such an archive is kept whole.
    std::string bytes, badName;
    if (!ReadArchiveBytes(path, bytes)) return ArchiveOutcome::StopScan;
    const ZipNames names = CheckZipMemberNames(bytes, badName);
    if (names != ZipNames::Safe) {
      WriteLog(1, (names == ZipNames::Unsafe ? "Unsafe member name " + PrintableName(badName) + " in archive "
                                             : "Cannot read the member names of archive ") +
                      path + ", renaming to .ERR");
      return RenameArchive(path, ".err") ? ArchiveOutcome::Done : ArchiveOutcome::StopScan;
    }
  }

  std::string templ = inbound + ".crvunpack.XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) {
    WriteLogIoError(IoErrorCode(errno), "Cannot create a directory to unpack " + path);
    return ArchiveOutcome::StopScan;
  }
  const std::string unpackDir = std::string(buf.data()) + "/";

  if (LogSwitch(kSwExtractingArchives)) WriteLog(6, "Extracting archive " + path);
  bool ran = false;
  char* cwd = ::getcwd(nullptr, 0);
  if (::chdir(unpackDir.c_str()) == 0) {
    ExecProgram(UnpackCommand(archivers, method), {path}, "Extracting FTN archive file");
    ran = true;
    if (cwd && ::chdir(cwd) != 0) WriteLogIoError(IoErrorCode(errno), "Cannot change back to directory " + std::string(cwd));
  } else {
    WriteLogIoError(IoErrorCode(errno), "Cannot change to directory " + unpackDir);
  }
  std::free(cwd);

  if (!ran || ExecResult != 0) {
    RemoveUnpackDirectory(unpackDir);
    WriteLog(1, "Cannot unpack inbound archive " + path + ", renaming to .ERR");
    return RenameArchive(path, ".err") ? ArchiveOutcome::Done : ArchiveOutcome::StopScan;
  }

  bool taken = TakeUnpackedFiles(unpackDir, inbound);
  TossPacketDir(inbound, "pkt", security, NILRecordNr);

  if (!taken) {
    // Part of its content is still only in the archive: keep it for the operator.
    WriteLog(1, "Cannot take every file out of archive " + path + ", renaming to .ERR");
    return RenameArchive(path, ".err") ? ArchiveOutcome::Done : ArchiveOutcome::StopScan;
  }
  if (::unlink(path.c_str()) != 0) {
    WriteLogIoError(IoErrorCode(errno), "Error deleting archive " + name);
    // An archive left under its name would be unpacked again by the next search.
    return RenameArchive(path, ".dne") ? ArchiveOutcome::Done : ArchiveOutcome::StopScan;
  }
  return ArchiveOutcome::Done;
}

// One inbound: its packets, then its mail archives one by one. False ends the whole scan.
bool ScanOneInbound(const std::string& inboundIn, uint8_t security, const ArchiverRecord& archivers) {
  const std::string inbound = NormalizeDirName(inboundIn);
  TossLeftoverPackets(inbound, "pkt", security, NILRecordNr);
  TossPacketDir(inbound, "pkt", security, NILRecordNr);
  for (;;) {
    if (AbortFlag) return false;
    if (!CurrentRunEntries().CheckLowDiskSpace()) return false;
    WriteLog(3, " Inbound (" + inbound + ") scan: *.*");
    std::vector<std::string> names;
    if (platform::ListDirectory(inbound, names) != 0) return true;
    std::sort(names.begin(), names.end());
    bool found = false;
    for (const std::string& name : names) {
      if (!IsPlainFile(inbound + name)) continue;
      std::string ext = ArchiveExt(name);
      WriteLog(3, "   found : " + name + "; Ext: " + ext);
      if (!IsMailArchiveName(name)) continue;
      found = true;
      if (UnpackArchive(inbound, name, security, archivers) == ArchiveOutcome::StopScan) return false;
      break;
    }
    if (!found) return true;
  }
}

}  // namespace

bool TakeUnpackedFiles(const std::string& unpackDir, const std::string& inbound) {
  std::vector<std::string> names;
  bool ok = platform::ListDirectory(unpackDir, names) == 0;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = unpackDir + name;
    if (!IsOwnPlainFile(path)) {
      // A link, a device, a FIFO or a directory (a member name with a path) is never opened; the
      // archive is kept, as something in it was not taken.
      WriteLog(1, "Ignoring archive member that is not a plain file: " + PrintableName(name));
      ok = false;
      continue;
    }
    std::string used;
    int rc = MoveNoReplace(path, inbound, name, used);
    if (rc != 0) {
      WriteLogIoError(IoErrorCode(rc), "Cannot move unpacked file " + PrintableName(name) + " into the inbound");
      ok = false;
    }
  }
  RemoveUnpackDirectory(unpackDir);
  return ok;
}

bool IsMailArchiveName(std::string_view name) {
  std::string ext = ArchiveExt(name);
  if (ext.size() < 2) return false;
  for (const char* code : kDayCodes)
    if (ext == code) return true;
  return false;
}

uint8_t DetectArchiveMethod(std::string_view head, uint8_t lastByte, uint8_t start) {
  auto at = [&](size_t i) -> int { return i < head.size() ? static_cast<uint8_t>(head[i]) : -1; };
  uint8_t method = start;
  if (at(0) == 0x1A) method = ctArc;
  if (lastByte == 0xFE) method = ctPak;
  if (at(0) == 'P' && at(1) == 'K' && at(2) == 0x03 && at(3) == 0x04) method = ctZip;
  if (at(2) == '-' && at(3) == 'l' && at(4) == 'h') method = ctLzh;
  if (at(0) == 'Z' && at(1) == 'O' && at(2) == 'O') method = ctZoo;
  if (at(0) == 0x60 && at(1) == 0xEA) method = ctArj;
  if (at(0) == 'R' && at(1) == 'a' && at(2) == 'r' && at(3) == '!' && at(4) == 0x1A && at(5) == 0x07) method = ctRar;
  return method;
}

std::string UnpackCommand(const ArchiverRecord& archivers, uint8_t method) {
  if (method < archivers.Unpack.size()) return Trim(archivers.Unpack[method]);
  if (method == ctGus) return Trim(archivers.Gus);
  return "";
}

void ScanFtnInbound() {
  // Echomail tossed now could not reach the links: the inbound waits until the outbound is there.
  const std::string outbound = ExpandPath(Trim(SysCfg.OutboundDir));
  struct stat st {};
  int err = 0;
  if (!outbound.empty()) {
    if (::stat(outbound.c_str(), &st) != 0) err = errno;
    else if (!S_ISDIR(st.st_mode)) err = ENOTDIR;
    else if (::access(outbound.c_str(), W_OK | X_OK) != 0) err = errno;
  }
  if (err != 0) {
    WriteLogIoError(IoErrorCode(err), "Invalid FTN outbound: " + SysCfg.OutboundDir);
    WriteLog(1, "Inbound not tossed: the FTN outbound cannot be written");
    ErrorLevel = std::max<uint8_t>(ErrorLevel, 1);
    return;
  }
  ArchiverRecord archivers;
  ReadArchiverCommands(archivers);
  bool any = false;
  const std::string* paths[] = {&SysCfg.Inbound1, &SysCfg.Inbound2};
  const uint8_t security[] = {SysCfg.Inbound1Security, SysCfg.Inbound2Security};
  for (int i = 0; i < 2; ++i) {
    if (Trim(*paths[i]).empty()) continue;
    any = true;
    if (!ScanOneInbound(*paths[i], security[i], archivers)) return;
  }
  if (!any) WriteLog(2, "No inbound configured!");
}

void TossBbsInbounds() {
  Progress_SetTask("Scanning BBS Interface inbound(s)");
  uint16_t users = GetUserCount();
  for (uint16_t nr = 1; nr <= users && nr != NILRecordNr; ++nr) {
    if (AbortFlag) return;
    UserRecord user;
    if (!ReadUserRecord(nr, user) || user.Deleted != 0) continue;
    if (user.UserType != UserBbs || Trim(user.Bbs.InPath).empty()) continue;
    TossLeftoverPackets(user.Bbs.InPath, user.Bbs.PacketExt, 1, nr);
    TossPacketDir(user.Bbs.InPath, user.Bbs.PacketExt, 1, nr);
  }
}

// Every inbound's interrupted toss is undone before anything of this run writes a base (a scan
// marking what it exported, an import, a toss): an undo after that would find the bases written
// by another and leave them as they are.
void UndoAllInterruptedTosses() {
  for (const std::string* path : {&SysCfg.Inbound1, &SysCfg.Inbound2})
    if (!Trim(*path).empty()) UndoInterruptedTosses(*path, "pkt");
  uint16_t users = GetUserCount();
  for (uint16_t nr = 1; nr <= users && nr != NILRecordNr; ++nr) {
    UserRecord user;
    if (!ReadUserRecord(nr, user) || user.Deleted != 0) continue;
    if (user.UserType != UserBbs || Trim(user.Bbs.InPath).empty()) continue;
    UndoInterruptedTosses(user.Bbs.InPath, user.Bbs.PacketExt);
  }
}

void TossFtnInbound() {
  WriteLog(6, "TOSS FTN inbound(s) started");
  Progress_SetTask("Scanning FTN inbound");
  UndoAllInterruptedTosses();
  ScanFtnInbound();
  TossBbsInbounds();
  WriteLog(6, "TOSS finished");
}

}  // namespace crv

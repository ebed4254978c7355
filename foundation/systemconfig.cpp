#include "foundation/systemconfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/filetools.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/shortstring.h"
#include "foundation/tdb.h"
#include "ui/desktop.h"
#include "ui/screen.h"

namespace crv {

SystemConfig SysCfg;
std::string ConfigFileName;

namespace {

// One routine walks the record for both directions, so the offsets are written once.
// Put stores a field, Get reads it back; both take the field's offset and its size.
struct Encoder {
  uint8_t* p;
  void Str(size_t off, size_t maxLen, const std::string& s) { PutPStr(p + off, maxLen, s); }
  void U8(size_t off, uint8_t v) { PutU8(p + off, v); }
  void Ch(size_t off, char v) { PutU8(p + off, static_cast<uint8_t>(v)); }
  void U16(size_t off, uint16_t v) { PutU16(p + off, v); }
  void I16(size_t off, int16_t v) { PutU16(p + off, static_cast<uint16_t>(v)); }
  void I32(size_t off, int32_t v) { PutU32(p + off, static_cast<uint32_t>(v)); }
  void Addr(size_t off, const FtnAddress& a) { PutFtnAddress(p + off, a); }
  template <size_t N>
  void Raw(size_t off, const std::array<uint8_t, N>& a) {
    for (size_t i = 0; i < N; ++i) p[off + i] = a[i];
  }
};

struct Decoder {
  const uint8_t* p;
  void Str(size_t off, size_t maxLen, std::string& s) { s = GetPStr(p + off, maxLen); }
  void U8(size_t off, uint8_t& v) { v = GetU8(p + off); }
  void Ch(size_t off, char& v) { v = static_cast<char>(GetU8(p + off)); }
  void U16(size_t off, uint16_t& v) { v = GetU16(p + off); }
  void I16(size_t off, int16_t& v) { v = GetI16(p + off); }
  void I32(size_t off, int32_t& v) { v = GetI32(p + off); }
  void Addr(size_t off, FtnAddress& a) { a = GetFtnAddress(p + off); }
  template <size_t N>
  void Raw(size_t off, std::array<uint8_t, N>& a) {
    for (size_t i = 0; i < N; ++i) a[i] = p[off + i];
  }
};

// The record layout: offsets and string lengths as the file holds them.
template <typename Io, typename Cfg>
void WalkRecord(Io& io, Cfg& c) {
  io.Str(0, 79, c.SystemPath);
  io.Str(80, 50, c.SysopName);
  io.Raw(131, c.Reserved131);
  io.U8(133, c.DupeChecking);
  io.U8(134, c.MaxFilesOpen);
  io.U8(135, c.CacheTdbFiles);
  io.Str(136, 79, c.OversizedPath);
  io.Str(216, 79, c.LogFilePath);
  for (size_t n = 0; n < kAkaCount; ++n) io.Addr(296 + kFtnAddressSize * n, c.Aka[n]);
  for (size_t n = 0; n < kAkaCount; ++n) io.U16(3696 + 2 * n, c.PointNet[n]);
  io.U8(3896, c.Inbound1Security);
  io.U8(3897, c.Inbound2Security);
  io.Str(3898, 79, c.Inbound1);
  io.Str(3978, 79, c.Inbound2);
  io.Str(4058, 79, c.OutboundDir);
  io.I32(4138, c.MessageSizeMsg);
  io.I32(4142, c.MaxArchiveLength);
  io.Raw(4146, c.FtnUserGroups.bits);
  io.U8(4162, c.MailerType);
  io.U8(4163, c.AcceptTo);
  io.U8(4164, c.NetmailType);
  io.Str(4165, 79, c.NetmailPath);
  io.U8(4245, c.BadmailType);
  io.Str(4246, 79, c.BadmailPath);
  io.U8(4326, c.DupemailType);
  io.Str(4327, 79, c.DupemailPath);
  io.U8(4407, c.MsgBaseType);
  io.Str(4408, 79, c.DefaultNewPath);
  io.U8(4488, c.StripSeenBy);
  io.U8(4489, c.AutoLink);
  io.U8(4490, c.ReplaceTear);
  io.I16(4491, c.DefaultNumber);
  io.I16(4493, c.DefaultDays);
  io.U8(4495, c.ArcmailExtensions);
  io.U8(4496, c.GatewayAka);
  io.Ch(4497, c.NameSeparator);
  io.Str(4498, 61, c.Origin1);
  io.Str(4560, 61, c.Origin2);
  io.U8(4622, c.WorldRegistered);
  io.Raw(4623, c.UucpBagUserGroups.bits);
  io.Str(4639, 79, c.SpoolDirectory);
  io.I32(4719, c.MaximumDatLength);
  io.Str(4723, 10, c.SmartHost);
  io.Str(4734, 10, c.SystemUucpName);
  io.Str(4745, 50, c.Backbone);
  io.Str(4796, 60, c.Organization);
  for (size_t n = 0; n < kSystemDomainCount; ++n) io.Str(4857 + 51 * n, 50, c.SystemDomains[n]);
  io.Str(5163, 79, c.Compress);
  io.Str(5243, 79, c.DeCompress);
  io.Str(5323, 79, c.GZip);
  io.Str(5403, 79, c.UnGZip);
  io.I32(5483, c.MessageSizeSquish);
  io.I32(5487, c.MessageSizeJam);
  io.U8(5491, c.DefaultArchiver);
  io.U8(5492, c.SmallAddresses);
  io.Str(5493, 79, c.MailerRescanFile);
  io.Str(5573, 79, c.DBridgeQueue);
  io.Raw(5653, c.Reserved5653);
  io.U8(5664, c.KillGatedNetmail);
  io.Str(5665, 10, c.NewsfixName);
  io.U8(5676, c.UseSwapFile);
  io.Str(5677, 79, c.SwapFilePath);
  io.U8(5757, c.SwapFileSize);
  io.U8(5758, c.Fsc35Kludges);
  io.U8(5759, c.FtnFrom);
  io.U8(5760, c.Debug);
  io.Raw(5761, c.LogSwitches);
  for (size_t n = 0; n < kCopyHeaderCount; ++n) io.Str(5782 + 16 * n, 15, c.HeaderName[n]);
  io.Raw(6262, c.CopyWhereto);
  io.Str(6292, 36, c.GatewayUser);
  io.U8(6329, c.UndeliverableMail);
  io.U8(6330, c.BounceSmall);
  io.U8(6331, c.AdminAddressType);
  io.Str(6332, 36, c.AdminFtnUsername);
  io.Addr(6369, c.AdminFtnAddress);
  io.Str(6403, 255, c.AdminEmailAddress);
  io.U8(6659, c.SendCopyOfPartAddedToLog);
  io.U8(6660, c.CcOfAreaFixForwardRequests);
  io.Raw(6661, c.Reserved6661);
  io.Str(6675, 25, c.TimeZone);
  io.U8(6701, c.AllowHeaders);
  io.U8(6702, c.TimeSlicing);
  io.U8(6703, c.DecodeFiles);
  io.Str(6704, 79, c.FilesPath);
  io.U16(6784, c.MaximumRmailLength);
  io.U8(6786, c.MinimumDiskFree);
  io.Str(6787, 26, c.DrivesToCheck);
  io.U8(6814, c.LineWrap);
  io.U8(6815, c.AddressCompletion);
  io.U8(6816, c.MessageIdToMsgid);
  io.U8(6817, c.UucpFilenames);
  io.Str(6818, 79, c.EditorRescanFile);
  io.U8(6898, c.OrganizationToOrigin);
  io.U8(6899, c.QuotedPrintable);
  io.Str(6900, 50, c.SmtpForward);
  io.U8(6951, c.CrossPostLimit);
  io.Raw(6952, c.Reserved6952);
  io.U8(7032, c.OpusDateFormat);
  io.Raw(7033, c.Reserved7033);
  io.U8(7037, c.KillAfterAreaFix);
  io.Raw(7038, c.Colors);
  io.Str(7064, 79, c.ReservedText7064);
  io.Str(7144, 3, c.PacketBuildExtension);
  io.U8(7148, c.EmptyTearLine);
  io.U8(7149, c.Reserved7149);
  io.Ch(7150, c.NameSeparator2);
  io.U8(7151, c.TransportLimitation);
  io.U8(7152, c.ArcmailFlag);
  io.U8(7153, c.Compression);
  io.I32(7154, c.MaxPktLength);
  io.I32(7158, c.MaxArcLength);
  io.U8(7162, c.SendFormat);
  io.U8(7163, c.Notify);
  io.U8(7164, c.UucpCompression);
  io.U8(7165, c.AddBatchHeader);
  io.Ch(7166, c.MailGrade);
  io.Ch(7167, c.NewsGrade);
  io.U8(7168, c.RescanDaysLimit);
  io.U16(7169, c.RescanMessageLimit);
  io.Str(7171, 79, c.RfcBadPath);
  io.Str(7251, 79, c.ReservedText7251);
  io.U8(7331, c.SpoolMode);
  for (size_t n = 0; n < kAreafixNameCount; ++n) io.Str(7332 + 37 * n, 36, c.AreafixName[n]);
}

// The last field, fifth Areafix name, ends the record.
static_assert(7332 + 37 * kAreafixNameCount == kSystemConfigSize);
static_assert(kSystemConfigFileSize == 7543);

}  // namespace

void EncodeSystemConfig(const SystemConfig& cfg, uint8_t* record) {
  for (size_t i = 0; i < kSystemConfigSize; ++i) record[i] = 0;
  Encoder io{record};
  WalkRecord(io, cfg);
}

SystemConfig DecodeSystemConfig(const uint8_t* record) {
  SystemConfig cfg;
  Decoder io{record};
  WalkRecord(io, cfg);
  return cfg;
}

// ---------------------------------------------------------------------------------------------
// Defaults of a new installation

namespace {

constexpr ColorSet kStandardColorSet = {0x12, 0x31, 0x1F, 0x1E, 0x1E, 0x08, 0x1F, 0x4E, 0x2F,
                                        0x74, 0x70, 0xF4, 0x3F, 0x3E, 0x31, 0x1A, 0x4F, 0x17,
                                        0x70, 0xF0, 0x1E, 0x30, 0x3F, 0x1F, 0x3E, 0x1E};

constexpr const char* kDefaultHeaderNames[] = {"From:",         "To:",  "Subject:",
                                               "Date:",         "Message-Id:",
                                               "Organization:", "From", "Path:",
                                               "Newsgroups:"};

}  // namespace

void SetStandardColorSet() { SysCfg.Colors = kStandardColorSet; }

void SetSystemConfigDefaults() {
  SystemConfig& c = SysCfg;
  c.SystemPath.clear();  // the loader puts the current directory in
  c.SysopName = "John Doe";
  c.DupeChecking = 1;
  c.MaxFilesOpen = 8;
  c.CacheTdbFiles = 0;
  c.OversizedPath.clear();
  c.LogFilePath = "crvlink.log";
  for (auto& a : c.Aka) a = FtnAddress{};
  c.PointNet.fill(0);
  // A new installation checks both inbounds: a stranger's packet is refused, not tossed and sent
  // on to the links and to Usenet. 0 is "on".
  c.Inbound1Security = 0;
  c.Inbound2Security = 0;
  c.Inbound1.clear();
  c.Inbound2.clear();
  c.OutboundDir.clear();
  c.MessageSizeMsg = 12000;
  c.MaxArchiveLength = 0;
  c.FtnUserGroups = GroupSet{};
  c.MailerType = 0;
  c.AcceptTo = 1;
  c.NetmailType = 1;
  c.NetmailPath.clear();
  c.BadmailType = 0;
  c.BadmailPath.clear();
  c.DupemailType = 0;
  c.DupemailPath.clear();
  c.MsgBaseType = 0;
  c.DefaultNewPath.clear();
  c.StripSeenBy = 0;
  c.AutoLink = 0;
  c.ReplaceTear = 1;
  c.DefaultNumber = 250;
  c.DefaultDays = 10;
  c.ArcmailExtensions = 0;
  c.GatewayAka = 1;
  c.NameSeparator = '_';
  c.Origin1.clear();
  c.Origin2.clear();
  c.WorldRegistered = 0;
  c.UucpBagUserGroups = GroupSet{};
  c.SpoolDirectory.clear();
  c.MaximumDatLength = 200000;
  c.SmartHost.clear();
  c.SystemUucpName.clear();
  c.Backbone = "backbone.example.net";
  c.Organization = "Another Carvelink site !";
  for (auto& d : c.SystemDomains) d.clear();
  // The compressors replace NAME.DAT by NAME.DAT.Z or NAME.DAT.gz (forced, even when the data does
  // not shrink); the decompressors turn NAME.DZ into NAME.D, gzip reading both formats.
  c.Compress = "compress -f";
  c.DeCompress = "gzip -dv -S Z";
  c.GZip = "gzip -f -n";
  c.UnGZip = "gzip -dv -S Z";
  c.MessageSizeSquish = 12000;
  c.MessageSizeJam = 12000;
  // "Default archiver" is left as it is.
  c.SmallAddresses = 1;
  c.MailerRescanFile = "fdrescan.now";
  c.DBridgeQueue.clear();
  c.KillGatedNetmail = 0;
  c.NewsfixName = "newsfix";
  c.UseSwapFile = 1;
  c.SwapFilePath = "crvlink.swp";
  c.SwapFileSize = 5;
  c.Fsc35Kludges = 1;
  c.FtnFrom = 1;
  c.Debug = 0;
  c.LogSwitches.fill(1);
  for (size_t n = 0; n < kCopyHeaderCount; ++n) {
    c.HeaderName[n] = n < std::size(kDefaultHeaderNames) ? kDefaultHeaderNames[n] : "";
    c.CopyWhereto[n] = n < 4 ? 1 : 0;
  }
  c.GatewayUser = "UUCP";
  c.UndeliverableMail = 0;
  c.BounceSmall = 1;
  c.AdminAddressType = 0;
  c.AdminFtnUsername = "Carvelink Administrator";
  c.AdminFtnAddress = FtnAddress{};
  c.AdminEmailAddress.clear();
  c.SendCopyOfPartAddedToLog = 1;
  c.CcOfAreaFixForwardRequests = 1;
  c.Reserved6661.fill(1);
  c.TimeZone = "GMT";
  c.AllowHeaders = 1;
  c.TimeSlicing = 1;
  c.DecodeFiles = 0;
  c.FilesPath.clear();
  c.MaximumRmailLength = 0;
  c.MinimumDiskFree = 5;
  c.DrivesToCheck.clear();
  c.LineWrap = 72;
  c.AddressCompletion = 2;
  c.MessageIdToMsgid = 0;
  c.UucpFilenames = 1;
  c.EditorRescanFile = "fmrescan.now";
  c.OrganizationToOrigin = 0;
  c.QuotedPrintable = 1;
  c.SmtpForward.clear();
  c.CrossPostLimit = 255;
  c.OpusDateFormat = 0;
  c.KillAfterAreaFix = 0;
  c.ReservedText7064.clear();
  c.PacketBuildExtension = "qqq";
  c.EmptyTearLine = 0;
  c.NameSeparator2 = ' ';
  c.TransportLimitation = 0;
  c.ArcmailFlag = 1;
  c.Compression = 4;
  c.MaxPktLength = 0;
  c.MaxArcLength = 0;
  c.SendFormat = 0;
  c.Notify = 0;
  c.UucpCompression = 0;
  c.AddBatchHeader = 0;
  c.MailGrade = 'A';
  c.NewsGrade = 'Z';
  c.RescanDaysLimit = 0;
  c.RescanMessageLimit = 0;
  c.RfcBadPath.clear();
  c.ReservedText7251.clear();
  c.SpoolMode = 0;
  c.AreafixName[0] = "Areafix";
  for (size_t n = 1; n < kAreafixNameCount; ++n) c.AreafixName[n].clear();
  SetStandardColorSet();
}

// ---------------------------------------------------------------------------------------------
// Padding for the input forms

namespace {

// Calls F(field, width) for every text field that the forms edit at its full width.
template <typename F>
void ForEachPaddedString(SystemConfig& c, F f) {
  for (std::string* s :
       {&c.SystemPath, &c.OversizedPath, &c.LogFilePath, &c.NetmailPath, &c.BadmailPath,
        &c.DupemailPath, &c.DefaultNewPath, &c.Inbound1, &c.Inbound2, &c.OutboundDir,
        &c.ReservedText7064, &c.SpoolDirectory, &c.Compress, &c.DeCompress, &c.GZip, &c.UnGZip,
        &c.DBridgeQueue, &c.MailerRescanFile, &c.EditorRescanFile, &c.SwapFilePath, &c.FilesPath,
        &c.RfcBadPath})
    f(*s, 79);
  for (std::string* s : {&c.SysopName, &c.Backbone, &c.SmtpForward}) f(*s, 50);
  for (auto& d : c.SystemDomains) f(d, 50);
  f(c.TimeZone, 25);
  f(c.PacketBuildExtension, 3);
  f(c.Origin1, 61);
  f(c.Origin2, 61);
  f(c.Organization, 60);
  for (std::string* s : {&c.SmartHost, &c.SystemUucpName, &c.NewsfixName}) f(*s, 10);
  for (auto& n : c.AreafixName) f(n, 36);
  for (auto& h : c.HeaderName) f(h, 15);
  f(c.AdminEmailAddress, 255);
  // One short of their width: the forms keep the last character free.
  f(c.GatewayUser, 35);
  f(c.AdminFtnUsername, 35);
}

}  // namespace

void PadSystemConfigStrings() {
  ForEachPaddedString(SysCfg, [](std::string& s, uint8_t width) { s = PadRight(width, s); });
  SysCfg.DrivesToCheck = PadRight(26, SysCfg.DrivesToCheck);
  SysCfg.GatewayUser = UpCaseStr(SysCfg.GatewayUser);
}

void TrimSystemConfigStrings() {
  // "Drives to check" keeps its padding.
  ForEachPaddedString(SysCfg, [](std::string& s, uint8_t) { s = Trim(s); });
}

// ---------------------------------------------------------------------------------------------
// Reading and writing the file

namespace {

void Console(const std::string& line) { ConsoleFailure(line); }

std::string CurrentDir() {
  std::vector<char> buf(4096);
  if (getcwd(buf.data(), buf.size()) == nullptr) return "./";
  std::string d(buf.data());
  if (d.empty() || d.back() != '/') d += '/';
  return d;
}

// The file image: the record-file head (length, text, ^Z to offset 24, byte 25 zero) and the record.
std::vector<uint8_t> EncodeSystemConfigFile(const SystemConfig& cfg) {
  std::vector<uint8_t> file(kSystemConfigFileSize, 0);
  std::string head = kSystemConfigHead;
  file[0] = static_cast<uint8_t>(head.size());
  for (size_t i = 1; i <= 24; ++i)
    file[i] = i <= head.size() ? static_cast<uint8_t>(head[i - 1]) : 26;
  EncodeSystemConfig(cfg, file.data() + kTdbHeadSize);
  return file;
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// Writes the file image to a temporary file beside Path (mode 0600: the record holds the sysop's
// settings and robot names), syncs it and moves it into place. With NoReplace an existing file is
// left alone and the result is EEXIST. 0 on success, else the errno.
int WriteConfigFile(const std::string& path, const SystemConfig& cfg, bool noReplace) {
  std::vector<uint8_t> image = EncodeSystemConfigFile(cfg);
  std::string tmpl = path + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int err = 0;
  if (!WriteAll(fd, image.data(), image.size())) err = errno ? errno : EIO;
  if (err == 0 && fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0) {
    int r = noReplace ? renameat2(AT_FDCWD, name.data(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE)
                      : std::rename(name.data(), path.c_str());
    if (r != 0) err = errno;
  }
  if (err != 0) {
    ::unlink(name.data());
    return err;
  }
  int dir = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    ::close(dir);
  }
  return 0;
}

void ReportCreateError(const std::string& path, int err) {
  if (DesktopShown()) ShowError("Cannot create Config File! (" + path + ")");
  else Console("# Cannot create Config File! (" + path + ")");
  WriteLogIoError(IoErrorCode(err), "Cannot create Config File");
}

enum class ReadResult { Ok, NotFound, Locked, OtherVersion, WrongHead, Damaged };

// Opens Path as a record file and reads the configuration record into Out.
ReadResult ReadConfigFile(const std::string& path, SystemConfig& out) {
  int8_t slot = 0;
  if (OpenTdbFile(path, slot) != kTdbOpened) return ReadResult::NotFound;
  ReadResult result = ReadResult::Ok;
  if (IsTdbFileLocked(slot)) {
    result = ReadResult::Locked;
  } else {
    std::string head = ReadTdbHeader(slot);
    if (head != kSystemConfigHead) {
      result = head.compare(0, 15, kSystemConfigHeadFamily) == 0 ? ReadResult::OtherVersion
                                                                 : ReadResult::WrongHead;
    } else {
      SetTdbRecordSize(slot, static_cast<uint16_t>(kSystemConfigSize));
      std::vector<uint8_t> record(kSystemConfigSize);
      if (ReadTdbRecord(slot, 1, record.data()))
        out = DecodeSystemConfig(record.data());
      else
        result = ReadResult::Damaged;
    }
  }
  CloseTdbFile(slot);
  return result;
}

// The values every program derives from the record after loading it.
void DeriveValues(SystemConfig& c, ConfigProgram program, bool forceDebug) {
  if (Trim(c.SystemPath).empty()) c.SystemPath = CurrentDir();
  c.SystemPath = NormalizeDirName(c.SystemPath);
  c.SpoolDirectory = NormalizeDirName(c.SpoolDirectory);
  c.OutboundDir = NormalizeDirName(c.OutboundDir);
  c.PacketBuildExtension = LoCaseStr(c.PacketBuildExtension.substr(0, 3));
  if (c.LogFilePath.find('/') == std::string::npos) c.LogFilePath = c.SystemPath + c.LogFilePath;
  if (program == ConfigProgram::Gateway) {
    if (forceDebug) c.Debug = 1;
    if (c.Debug != 0) c.LogSwitches.fill(1);
  } else if (program == ConfigProgram::RouteTest) {
    c.LogFilePath = c.SystemPath + "crvtest.log";
    c.Debug = 1;
  }
}

// Whether two directory names lead to the same directory (links and spelling aside).
bool SameDirectory(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A copied installation still names the directory it was copied from: its databases, log and
// files are used, not those beside the configuration that was loaded.
void WarnOfOtherSystemPath() {
  const std::string here = DirectoryOf(ConfigFileName);
  if (SameDirectory(here, SysCfg.SystemPath)) return;
  WriteLog(1, "The configuration " + ConfigFileName + " names another System path, " + SysCfg.SystemPath +
                  ": the files there are used, not those in " + here);
}

}  // namespace

bool LoadSystemConfig(ConfigProgram program) {
  bool ok = false;
  std::string cwdName = CurrentDir() + kSystemConfigFileName;
  ConfigFileName = cwdName;
  ReadResult r = ReadConfigFile(ConfigFileName, SysCfg);
  if (r == ReadResult::NotFound) {
    const char* env = std::getenv("CRVLINK");
    std::string dir = env != nullptr ? NormalizeDirName(env) : std::string();
    if (!dir.empty()) {
      ConfigFileName = dir + kSystemConfigFileName;
      r = ReadConfigFile(ConfigFileName, SysCfg);
    }
  }
  switch (r) {
    case ReadResult::Ok:
      ok = true;
      break;
    case ReadResult::Locked:
      Console("\r# Another process has locked the databases");
      break;
    case ReadResult::OtherVersion:
      Console("# Please upgrade your configuration databases with the upgrade program.");
      Console("  File used was " + ConfigFileName + "\a");
      break;
    case ReadResult::WrongHead:
      Console("# Incompatible database type for CRVCFG.TDB\a");
      break;
    case ReadResult::Damaged:
      Console("# Cannot read the configuration record of " + ConfigFileName + "\a");
      break;
    case ReadResult::NotFound:
      if (program == ConfigProgram::Editor) {
        // A new installation: the record in memory (its defaults) becomes the file. Only a file
        // that is absent is created; one that exists but cannot be opened is never replaced.
        ConfigFileName = cwdName;
        int err = WriteConfigFile(ConfigFileName, SysCfg, /*noReplace=*/true);
        if (err == 0)
          ok = true;
        else
          ReportCreateError(ConfigFileName, err);
      } else {
        Console("# Could not find CRVCFG.TDB. Please run CrvConf.\a");
      }
      break;
  }
  const bool pathStored = !Trim(SysCfg.SystemPath).empty();
  DeriveValues(SysCfg, program, DebugOption);
  SetConfigPalette();
  if (ok && pathStored) WarnOfOtherSystemPath();
  return ok;
}

bool SaveSystemConfig() {
  TrimSystemConfigStrings();
  int err = WriteConfigFile(ConfigFileName, SysCfg, /*noReplace=*/false);
  if (err != 0) {
    ReportCreateError(ConfigFileName, err);
    return false;
  }
  return true;
}

bool SystemConfigChanged() {
  TrimSystemConfigStrings();
  SystemConfig inMemory = SysCfg;
  // The file as the loader would present it: defaults, the record over them, derived values.
  SetSystemConfigDefaults();
  SystemConfig fromFile = SysCfg;
  // A file that went missing compares as the defaults: the edited record is written only when the
  // user says so.
  ReadConfigFile(ConfigFileName, fromFile);
  DeriveValues(fromFile, ConfigProgram::Editor, false);
  SysCfg = inMemory;
  // "Drives to check" gets its blank padding from the first settings screen; the blanks carry
  // no value, so they alone are no change.
  inMemory.DrivesToCheck = TrimRight(inMemory.DrivesToCheck);
  fromFile.DrivesToCheck = TrimRight(fromFile.DrivesToCheck);
  std::vector<uint8_t> a(kSystemConfigSize), b(kSystemConfigSize);
  EncodeSystemConfig(inMemory, a.data());
  EncodeSystemConfig(fromFile, b.data());
  PadSystemConfigStrings();
  SetConfigPalette();
  return a != b;
}

void SetConfigPalette() {
  // Palette entry of each colour slot 1..26; slots 7 and 19 also colour form fields (15) and the
  // field being edited (17). Entries 20, 21, 22, 26 and 27 keep their built-in values.
  static constexpr uint8_t kEntryOfSlot[kColorSetSize] = {0,  1,  3,  2,  4,  5,  6,  13, 14,
                                                          10, 11, 12, 23, 24, 25, 7,  19, 16,
                                                          8,  18, 9,  28, 29, 32, 30, 31};
  if (ScreenRows == 0) PaletteColumn = kPaletteColour;
  for (size_t slot = 0; slot < kColorSetSize; ++slot)
    SetPaletteEntry(kEntryOfSlot[slot], SysCfg.Colors[slot]);
  SetPaletteEntry(15, SysCfg.Colors[6]);
  SetPaletteEntry(17, SysCfg.Colors[18]);
}

}  // namespace crv

#include "foundation/systemconfig.h"

#include "foundation/bytes.h"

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

}  // namespace crv

// Field-by-field encoding of the database records. Each function lists the fields in file order
// with their offsets, so the code reads like the layout table.
#include "foundation/records.h"

#include <cstring>

#include "foundation/bytes.h"

namespace crv {

// The last field of each layout ends exactly at the record size.
static_assert(617 + 31 == kAreaRecordSize);
// OutboundPath, the last field of the FTN part, starts at 431 and takes a length byte plus 79
// characters. It is the variant field that reaches the end of the record.
static_assert(431 + 80 == kUserRecordSize);
static_assert(10 + 2 == kSubscrRecordSize);
static_assert(62 + 1 == kGroupDescrRecordSize);
static_assert(157 + 1 == kListUserRecordSize);
// The next three tie the sizes of embedded types to the field that follows them: 16 bytes of
// groups end where FirstSubscr starts, 13 bytes of AKAs where Passive starts, and a 34-byte
// address where SysOp starts. Changing one of these types would otherwise shift the file layout
// silently.
static_assert(185 + sizeof(GroupSet::bits) == 201);
static_assert(204 + sizeof(AkaSet::bits) == 217);
static_assert(270 + kFtnAddressSize == 304);

// The bytes are copied as they lie in memory, so the in-memory bit order of the set is also the
// file format. The caller provides room for the whole set.
void PutGroupSet(uint8_t* p, const GroupSet& s) { std::memcpy(p, s.bits.data(), s.bits.size()); }
GroupSet GetGroupSet(const uint8_t* p) {
  GroupSet s;
  std::memcpy(s.bits.data(), p, s.bits.size());
  return s;
}
void PutAkaSet(uint8_t* p, const AkaSet& s) { std::memcpy(p, s.bits.data(), s.bits.size()); }
AkaSet GetAkaSet(const uint8_t* p) {
  AkaSet s;
  std::memcpy(s.bits.data(), p, s.bits.size());
  return s;
}

// A string with maximum n occupies n + 1 bytes because of its length byte: AreaName_U at 2 with 60
// ends where AreaName_F starts, at 63. Use that sum to check any offset changed here, and change
// DecodeAreaRecord with it.
void EncodeAreaRecord(const AreaRecord& r, uint8_t* p) {
  std::memset(p, 0, kAreaRecordSize);
  PutU8(p + 0, r.Deleted);
  PutU8(p + 1, r.AreaType);
  PutPStr(p + 2, 60, r.AreaName_U);
  PutPStr(p + 63, 60, r.AreaName_F);
  PutPStr(p + 124, 60, r.Comment);
  PutGroupSet(p + 185, r.Groups);
  PutU16(p + 201, r.FirstSubscr);
  PutU8(p + 203, r.OriginAka);
  PutAkaSet(p + 204, r.SeenByAkas);
  PutU8(p + 217, r.Passive);
  PutU8(p + 218, r.AllowPassive);
  PutU8(p + 219, r.OriginKind);
  PutPStr(p + 220, 61, r.Origin);
  PutU8(p + 282, r.MsgBaseType);
  PutPStr(p + 283, 79, r.MsgBasePath);
  // The cast keeps the bit pattern of a negative value: -1 is stored as 65535 and read back as -1
  // by the signed getter in DecodeAreaRecord.
  PutU16(p + 363, static_cast<uint16_t>(r.Keep_Days));
  PutU16(p + 365, static_cast<uint16_t>(r.Max_Msg));
  PutU8(p + 367, r.Moderated);
  PutPStr(p + 368, 50, r.Moderator);
  PutU8(p + 419, r.DecodeFiles);
  PutPStr(p + 420, 79, r.FilesPath);
  PutU8(p + 500, r.Mandatory);
  PutPStr(p + 501, 79, r.RulesFile);
  // Four bytes at an odd offset, one reason why the record is written field by field and not
  // copied from a struct with ordinary alignment.
  PutU32(p + 581, r.FirstDupeSection);
  PutU8(p + 585, r.DupeWeeks);
  PutPStr(p + 586, 30, r.Charset_U);
  PutPStr(p + 617, 30, r.Charset_F);
}

// Mirrors EncodeAreaRecord offset by offset. Values are taken as found: an AreaType or MsgBaseType
// outside its enum reaches the caller unchanged.
AreaRecord DecodeAreaRecord(const uint8_t* p) {
  AreaRecord r;
  r.Deleted = GetU8(p + 0);
  r.AreaType = GetU8(p + 1);
  r.AreaName_U = GetPStr(p + 2, 60);
  r.AreaName_F = GetPStr(p + 63, 60);
  r.Comment = GetPStr(p + 124, 60);
  r.Groups = GetGroupSet(p + 185);
  r.FirstSubscr = GetU16(p + 201);
  r.OriginAka = GetU8(p + 203);
  r.SeenByAkas = GetAkaSet(p + 204);
  r.Passive = GetU8(p + 217);
  r.AllowPassive = GetU8(p + 218);
  r.OriginKind = GetU8(p + 219);
  r.Origin = GetPStr(p + 220, 61);
  r.MsgBaseType = GetU8(p + 282);
  r.MsgBasePath = GetPStr(p + 283, 79);
  r.Keep_Days = GetI16(p + 363);
  r.Max_Msg = GetI16(p + 365);
  r.Moderated = GetU8(p + 367);
  r.Moderator = GetPStr(p + 368, 50);
  r.DecodeFiles = GetU8(p + 419);
  r.FilesPath = GetPStr(p + 420, 79);
  r.Mandatory = GetU8(p + 500);
  r.RulesFile = GetPStr(p + 501, 79);
  r.FirstDupeSection = GetU32(p + 581);
  r.DupeWeeks = GetU8(p + 585);
  r.Charset_U = GetPStr(p + 586, 30);
  r.Charset_F = GetPStr(p + 617, 30);
  return r;
}

namespace {

// Here p is the start of the record, not of the variant region, so the offsets match those in
// records.h. Bytes that the chosen kind does not use are not touched; the caller must have zeroed
// them. The same offset means different things per kind: 350 is a path for SMTP but a recipient
// for POP3.
void EncodeUserVariant(const UserRecord& r, uint8_t* p) {
  switch (r.UserType) {
    case UserFtn: {
      const FtnUserPart& f = r.Ftn;
      PutFtnAddress(p + 270, f.Address);
      PutPStr(p + 304, 50, f.SysOp);
      PutPStr(p + 355, 8, f.PktPassword);
      PutU8(p + 364, f.Compression);
      PutU32(p + 365, f.PacketLimit);
      PutU8(p + 369, f.SendFormat);
      PutU8(p + 370, f.ArcmailDay);
      PutU8(p + 371, f.ArcmailIndex);
      PutU8(p + 372, f.ExportAka);
      PutU8(p + 373, f.DecodeFiles);
      PutU32(p + 374, f.ArchiveLimit);
      PutPStr(p + 378, 50, f.TunnelEmail);
      PutU8(p + 429, f.Notify);
      PutU8(p + 430, f.PktFormat);
      PutPStr(p + 431, 79, f.OutboundPath);
      break;
    }
    case UserUucp:
      PutU8(p + 270, r.Uucp.Compress);
      PutU8(p + 271, r.Uucp.BatchHeader);
      // The grades are single characters and are stored as one byte each, without a length byte.
      PutU8(p + 272, static_cast<uint8_t>(r.Uucp.MailGrade));
      PutU8(p + 273, static_cast<uint8_t>(r.Uucp.NewsGrade));
      PutU8(p + 274, r.Uucp.GigoTSpecials);
      PutU8(p + 275, r.Uucp.Notify);
      break;
    case UserBag:
      PutPStr(p + 270, 10, r.Bag.ReturnSystem);
      PutPStr(p + 281, 79, r.Bag.SearchPath);
      break;
    case UserSmtp:
      PutPStr(p + 270, 79, r.Smtp.InPath);
      PutPStr(p + 350, 79, r.Smtp.OutPath);
      break;
    case UserPop3:
      PutPStr(p + 270, 79, r.Pop3.MailboxPath);
      PutPStr(p + 350, 50, r.Pop3.SingleRecipient);
      PutPStr(p + 401, 15, r.Pop3.Separator);
      PutPStr(p + 417, 25, r.Pop3.EnvelopeHeader);
      break;
    case UserBbs:
      PutPStr(p + 270, 79, r.Bbs.InPath);
      PutPStr(p + 350, 79, r.Bbs.OutPath);
      PutU8(p + 430, r.Bbs.SystemAka);
      // Three 16-bit numbers in a row, ending at 437 where PacketExt begins.
      PutU16(p + 431, r.Bbs.FakeAka[0]);
      PutU16(p + 433, r.Bbs.FakeAka[1]);
      PutU16(p + 435, r.Bbs.FakeAka[2]);
      PutPStr(p + 437, 3, r.Bbs.PacketExt);
      PutU8(p + 441, r.Bbs.KeepSeenByPath);
      // Carried through from DecodeUserVariant, so that rewriting a record does not change this
      // byte.
      PutU8(p + 442, r.Bbs.Reserved442);
      break;
    case UserSoup:
      PutPStr(p + 270, 79, r.Soup.InPath);
      PutPStr(p + 350, 79, r.Soup.OutPath);
      PutPStr(p + 430, 25, r.Soup.EnvelopeHeader);
      PutPStr(p + 456, 50, r.Soup.SingleRecipient);
      PutU8(p + 507, r.Soup.UseSoupMode);
      break;
    case UserInet:
      PutPStr(p + 270, 79, r.Inet.QueuePath);
      PutPStr(p + 350, 50, r.Inet.SourceDomain);
      break;
    // An unknown UserType writes nothing and the region stays zero. Decoding and re-encoding such
    // a record therefore loses whatever its variant region held.
    default:
      break;
  }
}

// Selects by r.UserType, which must already be decoded. Only the matching part is filled; the
// others keep the defaults of a new UserRecord. Each case has to stay in step with its twin in
// EncodeUserVariant.
void DecodeUserVariant(const uint8_t* p, UserRecord& r) {
  switch (r.UserType) {
    case UserFtn: {
      FtnUserPart& f = r.Ftn;
      f.Address = GetFtnAddress(p + 270);
      f.SysOp = GetPStr(p + 304, 50);
      f.PktPassword = GetPStr(p + 355, 8);
      f.Compression = GetU8(p + 364);
      f.PacketLimit = GetU32(p + 365);
      f.SendFormat = GetU8(p + 369);
      f.ArcmailDay = GetU8(p + 370);
      f.ArcmailIndex = GetU8(p + 371);
      f.ExportAka = GetU8(p + 372);
      f.DecodeFiles = GetU8(p + 373);
      f.ArchiveLimit = GetU32(p + 374);
      f.TunnelEmail = GetPStr(p + 378, 50);
      f.Notify = GetU8(p + 429);
      f.PktFormat = GetU8(p + 430);
      f.OutboundPath = GetPStr(p + 431, 79);
      break;
    }
    case UserUucp:
      r.Uucp.Compress = GetU8(p + 270);
      r.Uucp.BatchHeader = GetU8(p + 271);
      r.Uucp.MailGrade = static_cast<char>(GetU8(p + 272));
      r.Uucp.NewsGrade = static_cast<char>(GetU8(p + 273));
      r.Uucp.GigoTSpecials = GetU8(p + 274);
      r.Uucp.Notify = GetU8(p + 275);
      break;
    case UserBag:
      r.Bag.ReturnSystem = GetPStr(p + 270, 10);
      r.Bag.SearchPath = GetPStr(p + 281, 79);
      break;
    case UserSmtp:
      r.Smtp.InPath = GetPStr(p + 270, 79);
      r.Smtp.OutPath = GetPStr(p + 350, 79);
      break;
    case UserPop3:
      r.Pop3.MailboxPath = GetPStr(p + 270, 79);
      r.Pop3.SingleRecipient = GetPStr(p + 350, 50);
      r.Pop3.Separator = GetPStr(p + 401, 15);
      r.Pop3.EnvelopeHeader = GetPStr(p + 417, 25);
      break;
    case UserBbs:
      r.Bbs.InPath = GetPStr(p + 270, 79);
      r.Bbs.OutPath = GetPStr(p + 350, 79);
      r.Bbs.SystemAka = GetU8(p + 430);
      // Read in the order in which the encoder stores them: zone, net, node.
      r.Bbs.FakeAka = {GetU16(p + 431), GetU16(p + 433), GetU16(p + 435)};
      r.Bbs.PacketExt = GetPStr(p + 437, 3);
      r.Bbs.KeepSeenByPath = GetU8(p + 441);
      r.Bbs.Reserved442 = GetU8(p + 442);
      break;
    case UserSoup:
      r.Soup.InPath = GetPStr(p + 270, 79);
      r.Soup.OutPath = GetPStr(p + 350, 79);
      r.Soup.EnvelopeHeader = GetPStr(p + 430, 25);
      r.Soup.SingleRecipient = GetPStr(p + 456, 50);
      r.Soup.UseSoupMode = GetU8(p + 507);
      break;
    case UserInet:
      r.Inet.QueuePath = GetPStr(p + 270, 79);
      r.Inet.SourceDomain = GetPStr(p + 350, 50);
      break;
    // The type number itself is kept in the record, so a caller can still see that the kind is
    // unknown.
    default:
      break;
  }
}

}  // namespace

// The zero fill matters most for the short variants: a UUCP user writes only 270 to 275, and
// without it bytes 276 to 510 would carry leftovers of the caller's buffer into the file.
void EncodeUserRecord(const UserRecord& r, uint8_t* p) {
  std::memset(p, 0, kUserRecordSize);
  PutU8(p + 0, r.Deleted);
  PutU8(p + 1, r.UserType);
  PutPStr(p + 2, 60, r.Organization);
  PutGroupSet(p + 63, r.Groups);
  PutU8(p + 79, r.Passive);
  PutPStr(p + 80, 20, r.Password);
  PutU8(p + 101, r.Special);
  PutU8(p + 102, r.CreateAreas);
  PutU8(p + 103, r.SubDomains);
  PutU16(p + 104, r.FirstSubscr);
  PutPStr(p + 106, 10, r.SystemName);
  PutPStr(p + 117, 50, r.Domains[0]);
  PutPStr(p + 168, 50, r.Domains[1]);
  PutPStr(p + 219, 50, r.Domains[2]);
  // The common fields end at 219 + 51 = 270, exactly where the variant region starts.
  EncodeUserVariant(r, p);
}

// Needs all 511 bytes at p even for kinds with a short variant, since the FTN part reads up to the
// last one.
UserRecord DecodeUserRecord(const uint8_t* p) {
  UserRecord r;
  r.Deleted = GetU8(p + 0);
  r.UserType = GetU8(p + 1);
  r.Organization = GetPStr(p + 2, 60);
  r.Groups = GetGroupSet(p + 63);
  r.Passive = GetU8(p + 79);
  r.Password = GetPStr(p + 80, 20);
  r.Special = GetU8(p + 101);
  r.CreateAreas = GetU8(p + 102);
  r.SubDomains = GetU8(p + 103);
  r.FirstSubscr = GetU16(p + 104);
  r.SystemName = GetPStr(p + 106, 10);
  r.Domains[0] = GetPStr(p + 117, 50);
  r.Domains[1] = GetPStr(p + 168, 50);
  r.Domains[2] = GetPStr(p + 219, 50);
  // Must come after UserType is set above; before that the default, UserFtn, would be used for
  // every record.
  DecodeUserVariant(p, r);
  return r;
}

// No zero fill is needed, as the link and the five entries cover all 12 bytes.
void EncodeSubscrRecord(const SubscrRecord& r, uint8_t* p) {
  PutU16(p + 0, r.Next);
  // Entry i lies at 2 + 2 * i, so the last one, i = 4, is at 10 and ends the record at 12. Unused
  // entries go out as NILRecordNr, not as 0, because 0 is a valid record number.
  for (size_t i = 0; i < r.Entry.size(); ++i) PutU16(p + 2 + 2 * i, r.Entry[i]);
}

// Empty entries come back as NILRecordNr, and it is up to the caller to skip them and to stop when
// Next holds that value.
SubscrRecord DecodeSubscrRecord(const uint8_t* p) {
  SubscrRecord r;
  r.Next = GetU16(p + 0);
  for (size_t i = 0; i < r.Entry.size(); ++i) r.Entry[i] = GetU16(p + 2 + 2 * i);
  return r;
}

// The description fills 0 to 60 with its length byte, and the two single bytes complete the 63.
// The group number is not stored, since it is the position of the record.
void EncodeGroupDescrRecord(const GroupDescrRecord& r, uint8_t* p) {
  PutPStr(p + 0, 60, r.Description);
  PutU8(p + 61, r.DefaultOriginAka);
  PutU8(p + 62, r.ReadOnly);
}

GroupDescrRecord DecodeGroupDescrRecord(const uint8_t* p) {
  GroupDescrRecord r;
  r.Description = GetPStr(p + 0, 60);
  r.DefaultOriginAka = GetU8(p + 61);
  r.ReadOnly = GetU8(p + 62);
  return r;
}

// The fields adjoin without gaps: the address takes 3 to 36, the two strings 37 to 87 and 88 to
// 138. A field made longer would overwrite its neighbour, so later offsets and kListUserRecordSize
// must move with it.
void EncodeListUserRecord(const ListUserRecord& r, uint8_t* p) {
  PutU8(p + 0, r.Kind);
  PutU16(p + 1, r.ListID);
  PutFtnAddress(p + 3, r.Address);
  PutPStr(p + 37, 50, r.Name);
  PutPStr(p + 88, 50, r.Email);
  PutU8(p + 139, r.Access);
  PutU32(p + 140, r.Subscribed);
  PutU32(p + 144, r.LastConfirmed);
  PutU32(p + 148, r.ConfirmAsked);
  PutU8(p + 152, r.ConfirmState);
  PutU32(p + 153, r.LastCode);
  PutU8(p + 157, r.ReceiveOwn);
}

// Kind is not examined: a deleted entry, Kind 0, is decoded like the others, and the caller has to
// filter it out.
ListUserRecord DecodeListUserRecord(const uint8_t* p) {
  ListUserRecord r;
  r.Kind = GetU8(p + 0);
  r.ListID = GetU16(p + 1);
  r.Address = GetFtnAddress(p + 3);
  r.Name = GetPStr(p + 37, 50);
  r.Email = GetPStr(p + 88, 50);
  r.Access = GetU8(p + 139);
  r.Subscribed = GetU32(p + 140);
  r.LastConfirmed = GetU32(p + 144);
  r.ConfirmAsked = GetU32(p + 148);
  r.ConfirmState = GetU8(p + 152);
  r.LastCode = GetU32(p + 153);
  r.ReceiveOwn = GetU8(p + 157);
  return r;
}

}  // namespace crv

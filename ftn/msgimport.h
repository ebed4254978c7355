// Storing the current message in the local message bases: echomail into its area, netmail into a
// netmail area or the primary netmail base, refused mail into BAD, duplicates into DUPE, mail for
// BBS users into the BBS areas of the rules, and rejected RFC messages into a text dump.
//
// There is no common base object: every routine here picks the writer by the area's base type
// (1 *.MSG, 2 Squish, 3 JAM); type 0 stores nothing.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ftnaddress.h"
#include "foundation/records.h"

namespace crv {

struct DestRecord;

// The origin and kludge context of the area a copy is written to (MSGID and REPLY of the area, the
// origin placeholder completed). The header conversions that build it are installed here when
// they exist; while an entry is empty the message is stored as it stands.
struct ImportOriginHooks {
  void (*SetOriginForArea)(const std::string& tag, const AreaRecord& area) = nullptr;
  void (*ResetOriginContext)() = nullptr;
};
void SetImportOriginHooks(const ImportOriginHooks& hooks);
const ImportOriginHooks& GetImportOriginHooks();

// The conversions that adapt a copy to the area it goes to (MSGID and REPLY of the area, the origin
// placeholder completed), for the imports and echomail export alike. Installed by the header
// conversions when they exist; while an entry is empty, lines pass unchanged.
struct EchoTextHooks {
  std::string (*TransFixHeaderLine)(const std::string& line) = nullptr;
  std::string (*FixOriginLine)(const std::string& line) = nullptr;
};
void SetEchoTextHooks(const EchoTextHooks& hooks);
std::string TransFix_HeaderLine(const std::string& line);
std::string FixOriginLine(const std::string& line);

// Decoding of the encoded attachments of mail from the RFC side into files of DecodePath, for
// areas that decode: the base writers call DecodeImportAttachments with their routine that notes
// each file written. The decoder is installed here when it exists; until then DecodeImportAttachments
// returns false and the attachments stay in the text as their encoded lines.
using ImportAttachFile = void (*)(const std::string& path, const std::string& originalName);
using ImportAttachmentDecoder = bool (*)(const std::string& decodePath, ImportAttachFile attach);
void SetImportAttachmentDecoder(ImportAttachmentDecoder decoder);
bool DecodeImportAttachments(const std::string& decodePath, ImportAttachFile attach);

// The writer of the area's base type. *.MSG and JAM get Tag (the area's FTN name as the base's
// tag), the base path and the decode path when the area decodes attachments; Squish the record.
void StoreByBaseType(const AreaRecord& area, const std::string& tag);

// The built-in areas that have no record in the area database.
AreaRecord BadAreaRecord();
AreaRecord DupeAreaRecord();
// Decoding of attachments only for mail to one of our AKAs.
AreaRecord PrimaryNetmailAreaRecord(bool decode);

// Echomail into its area (one call per area destination). Tag is the MSGID serial tag of the
// area's origin context.
void ImportEchomail(const AreaRecord& area, const std::string& tag);
// Netmail into a netmail area of the database.
void ImportAreaNetmail(uint16_t areaRecNr);
// Netmail into the primary netmail base for that addressee.
void ImportPrimaryNetmail(const std::string& name, const FtnAddress& address);
// Refused mail into the BAD area, duplicates into the DUPE area.
void ImportToBad();
void ImportToDupe();
// Mail for a BBS user into the BBS area of the rules (the destination is not looked at).
void ImportToBbsArea(const DestRecord* dest);
// The rejected RFC message as a numbered .TXT file in the "RFC bad path"; Trigger (may be null)
// is the destination that caused it. False when the file could not be written.
bool WriteRfcBadDump(const std::string& reason, const DestRecord* trigger);

}  // namespace crv

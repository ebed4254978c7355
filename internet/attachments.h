// Attachment decoding: MIME parts (base64, quoted-printable, 7bit/8bit with a file name,
// x-uuencode), uuencoded and XXencoded blocks and BinHex 4.0 in the body parts of the current
// message become files in a directory; each part that gave a file is marked as an attachment part
// whose note ("*** Extracted file: ...") stands in its place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace crv {

// Called after each file is completed with its path and the name the message gave (empty when the
// file kept that name).
using AttachFileCallback = std::function<void(const std::string& path, const std::string& givenName)>;

// Decodes every attachment of the current message into Dir. True when at least one file was made.
bool DecodeBodyAttachments(const std::string& dir, const AttachFileCallback& callback);

// One base64 text (no line end); returned unchanged when it is not valid base64.
std::string DecodeMimeBase64(const std::string& text);
// One quoted-printable line: soft breaks ("=" CR) removed, "=XX" decoded.
std::string DecodeQuotedPrintableLine(const std::string& line);

// The file name a message's name is stored under: its last path component without control
// characters and "..", as a lower-case 8.3 name ("noname.att" when nothing is left).
std::string SafeAttachmentName(const std::string& given);

}  // namespace crv

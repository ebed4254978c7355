// MIME bodies and encoded words: a MIME body becomes FTN text part by part (text parts decoded and
// translated, attachments kept whole for the attachment decoder), encoded words in header texts are
// decoded, and the FTN body becomes a text/plain body (8bit or quoted-printable, wrapped) with its
// MIME headers; header texts with 8-bit characters are written as encoded words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace crv {

// The MIME body of the current message to FTN text from set In (the message's) to set Out.
void DELMIME(uint8_t in, uint8_t out);

// Every encoded word of a header text decoded into the FTN-OUT set.
std::string DecodeHeaderWords(const std::string& text);
// A header text as received: its encoded words decoded and its raw 8-bit bytes read in the MIME
// default input set, all into the FTN-OUT set.
std::string DecodeRfcHeaderText(const std::string& text);

// The FTN body of the current message as a text/plain MIME body in part 1; returns its line count.
int32_t TranslateFtnBodyToMime();
// The MIME headers the last TranslateFtnBodyToMime calls for.
void AddMimeBodyHeaders();

// A header text in the FTN set named (empty: FTN-IN) as it stands when it is plain ASCII, else as
// encoded words of at most 75 characters in the MIME-OUT set.
std::string EncodeHeaderWord(const std::string& ftnCharsetName, const std::string& text);

// Text cut to at most Max bytes without splitting a UTF-8 character at the cut.
std::string Utf8SafeCut(std::string_view text, size_t max);

// Whether the MIME type (main type) is an attachment type; installed by the rule file's reader.
using MimeAttachTypeTest = bool (*)(const std::string& type);
void SetMimeAttachTypeTest(MimeAttachTypeTest test);

}  // namespace crv

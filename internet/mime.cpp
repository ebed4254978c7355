/*
 * Converts message bodies and header texts between MIME and FTN form. On the way in, DELMIME reads
 * the message header, then passes each body line through BodyLine, which decodes and translates it
 * and adds the result to a fresh line list. On the way out, TranslateFtnBodyToMime sends
 * translated lines through either the 8bit or the quoted-printable encoder into body part 1. The
 * two directions keep their state in the file-wide P and F, each reset when its entry point
 * starts, so only one conversion of a kind can run at a time. AddMimeBodyHeaders reads the flags
 * left in F and so has to follow the body translation of the same message.
 */
#include "internet/mime.h"

#include <algorithm>
#include <array>

#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "internet/attachments.h"
#include "internet/charsets.h"
#include "internet/mimeparts.h"

namespace crv {

namespace {

// While this is null, IsAttachType falls back to its built-in list; once a test is installed, that
// test alone decides.
MimeAttachTypeTest attachTypeTest = nullptr;

bool DebugOn() { return SysCfg.Debug != 0; }

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that IsHex accepted. Setting bit 0x20 lowers a letter, so 'F' and 'f' both
// give 15.
int HexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
const char kHexDigits[] = "0123456789ABCDEF";

void AppendHex(std::string& out, uint8_t c) {
  out += '=';
  out += kHexDigits[c >> 4];
  out += kHexDigits[c & 15];
}

// Takes the main type alone, without the slash and subtype, in either case for the built-in list.
bool IsAttachType(const std::string& type) {
  if (attachTypeTest != nullptr) return attachTypeTest(type);
  return EqualNoCase(type, "IMAGE") || EqualNoCase(type, "SOUND") || EqualNoCase(type, "APPLICATION");
}

// The length of the incomplete UTF-8 sequence at the end of Text (0 when it ends whole).
size_t IncompleteUtf8Tail(std::string_view text) {
  size_t n = 0;
  // Steps back over continuation bytes to the lead byte and compares the length it announces with
  // the bytes present. A text ending in E2 82 reaches E2 with n at 1: three bytes are needed, two
  // are there, and 2 is returned.
  while (n < text.size() && n < 4) {
    const auto b = static_cast<uint8_t>(text[text.size() - 1 - n]);
    if ((b & 0xC0) != 0x80) {
      size_t need = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
      return need > n + 1 ? n + 1 : 0;
    }
    ++n;
  }
  // No lead byte within the last four bytes: there is no sequence that later bytes could complete,
  // so nothing is held back.
  return 0;
}

// ---- DELMIME ------------------------------------------------------------------------------------

struct PartState {
  // Describes the whole message, so ResetPart leaves it alone, as it does InSet and OutSet.
  bool Multipart = false;
  bool Attachment = false;
  uint8_t Encoding = 0;  // 0 none, 1 quoted-printable, 2 base64
  std::string PartCharset;
  bool InPartHeader = true;
  // The field the last header line belonged to: 1 Content-Type, 2 Content-Transfer-Encoding, 3
  // Content-Disposition, 0 any other. Folded lines are read under the kind of the line they
  // continue.
  uint8_t HeaderKind = 0;
  // The source set for a part that names no charset of its own.
  uint8_t InSet = 0;
  uint8_t OutSet = 0;
  CharTranslator Translator;
  std::string Carry;  // an incomplete UTF-8 character held for the next piece
  // Handed to AddRfcBodyText with each text; DELMIME reads it after a part to learn whether the
  // last line was left open.
  bool AtLineStart = true;
  bool HoldBlanks = false;  // empty lines are held until a line follows them
  int HeldBlanks = 0;
};

PartState P;

// Clears what one part's header can set. The translator is not touched here; BuildPartTranslator
// replaces it when the next text part's header ends.
void ResetPart() {
  P.Attachment = false;
  P.Encoding = 0;
  P.PartCharset.clear();
  P.InPartHeader = true;
  P.HeaderKind = 0;
  P.Carry.clear();
}

// The charset parameter of an upper-cased Content-Type text.
std::string CharsetParameter(const std::string& up) {
  size_t pos = 0;
  while ((pos = up.find("CHARSET", pos)) != std::string::npos) {
    // Only a CHARSET that follows a separator counts, so a longer name such as X-CHARSET is passed
    // over. This is also why the caller puts a blank in front: a folded line may begin with the
    // parameter itself.
    if (pos > 0 && (up[pos - 1] == '\t' || up[pos - 1] == ' ' || up[pos - 1] == ',' || up[pos - 1] == ';')) {
      std::string v = up.substr(pos + 7);
      const size_t semi = v.find(';');
      if (semi != std::string::npos) v.erase(semi);
      v = Trim(v);
      // The blanks on both sides of the equals sign go with the two Trim calls, so CHARSET =
      // "UTF-8" gives UTF-8.
      if (!v.empty() && v[0] == '=') v.erase(0, 1);
      v = Trim(v);
      if (!v.empty() && v.back() == '\r') v.pop_back();
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return CutShort(Trim(v), 30);
    }
    pos += 7;
  }
  return "";
}

// Takes one header line at a time, in order, because a folded line gets its meaning from
// HeaderKind as the line before left it.
void PartHeaderLine(const std::string& lineIn) {
  std::string line = lineIn;
  if (line.empty() || (line[0] != '\t' && line[0] != ' ')) P.HeaderKind = 0;
  if (StartsWithNoCase(line, "Content-Type: ")) {
    P.HeaderKind = 1;
    line.erase(0, 14);
  } else if (StartsWithNoCase(line, "Content-Transfer-Encoding: ")) {
    P.HeaderKind = 2;
    line.erase(0, 27);
  } else if (StartsWithNoCase(line, "Content-Disposition: ")) {
    P.HeaderKind = 3;
    line.erase(0, 21);
  }
  if (P.HeaderKind == 0) return;
  const std::string up = UpCaseStr(line);
  if (P.HeaderKind == 1) {
    if (up.find("MULTIPART") != std::string::npos) P.Multipart = true;
    const size_t slash = up.find('/');
    // A blank before the slash means that it isn't the one between type and subtype, as in a
    // folded line with a name parameter that holds a path. TEXT/PLAIN passes and gives TEXT.
    if (slash != std::string::npos && up.substr(0, slash).find(' ') == std::string::npos) {
      const std::string type = CutShort(Trim(up.substr(0, slash)), 80);
      if (DebugOn()) WriteLog(3, "[DELMIME] MIME type: " + type);
      if (IsAttachType(type)) {
        P.Attachment = true;
        if (DebugOn()) WriteLog(3, "[DELMIME] This is an attachment!");
      } else if (DebugOn()) {
        WriteLog(3, "[DELMIME] Not an attachment");
      }
    }
    const std::string cs = CharsetParameter(" " + up);
    // A line without the parameter keeps the charset found on an earlier line of the same field.
    if (!cs.empty()) P.PartCharset = cs;
  } else if (P.HeaderKind == 2) {
    if (up.find("QUOTED-PRINTABLE") != std::string::npos) P.Encoding = 1;
    else if (up.find("BASE64") != std::string::npos) P.Encoding = 2;
  } else if (up.find("ATTACHMENT") != std::string::npos || up.find("NAME") != std::string::npos) {
    P.Attachment = true;
  }
}

// Has to run after the header that may name the charset was read, since PartCharset takes
// precedence over the set of the message.
void BuildPartTranslator() {
  const uint8_t in = P.PartCharset.empty() ? P.InSet : CharSets_GetSet(P.PartCharset, CharSetMime, CharSetIn);
  CharSets_BuildTranslator(P.Translator, in, P.OutSet);
}

void AddText(const std::string& text) { AddRfcBodyText(text, P.AtLineStart); }

// Adds decoded text, split at its line ends (CR LF, LF CR, a lone LF or a lone CR), to the
// current part.
void AddDecoded(const std::string& text) {
  std::string piece;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      // A CR LF or LF CR pair is one line end, so its second half is skipped; two equal characters
      // in a row remain two line ends.
      if (i + 1 < text.size() && text[i + 1] == (c == '\r' ? '\n' : '\r')) ++i;
      AddText(piece + '\r');
      piece.clear();
    } else {
      piece += c;
    }
  }
  // The rest goes out without a CR, so text decoded from the next encoded line continues the same
  // output line.
  if (!piece.empty()) AddText(piece);
}

// Handles one line of a part. P.Attachment must already be settled when the first header line
// arrives, because it decides whether the transfer encoding line is copied; DELMIME therefore
// scans the part's header beforehand.
void BodyLine(const std::string& line) {
  if (P.InPartHeader) {
    // The empty line closes the header and is itself copied, as it still has to separate header
    // from text in the output.
    if (line == "\r") {
      P.InPartHeader = false;
      BuildPartTranslator();
    } else if (!P.Attachment && StartsWithNoCase(line, "Content-Transfer-Encoding: ")) {
      return;  // the text below is decoded here
    }
    AddText(line);
    return;
  }
  // The body of an attachment stays in its transfer encoding and its own character set;
  // translating it would damage the encoded data.
  if (P.Attachment) {
    AddText(line);
    return;
  }
  std::string text;
  if (P.Encoding == 1) {
    text = DecodeQuotedPrintableLine(line);
  } else if (P.Encoding == 2) {
    std::string b = line;
    if (!b.empty() && b.back() == '\r') b.pop_back();
    text = DecodeMimeBase64(b);
  } else {
    text = line;
  }
  if (P.Translator.FromUtf8) {
    // A base64 line can end in the middle of a character. With C3 at the end of one line and A9 at
    // the start of the next, C3 waits in Carry and both are translated together.
    text = P.Carry + text;
    P.Carry.clear();
    const size_t tail = IncompleteUtf8Tail(text);
    if (tail > 0 && (text.empty() || text.back() != '\r')) {
      P.Carry = text.substr(text.size() - tail);
      text.erase(text.size() - tail);
    }
  }
  text = CharSets_Translate(P.Translator, text);
  // Unencoded text is one line with its own CR, whereas decoded data may hold several line ends,
  // or none, and has to be split first.
  if (P.Encoding == 0) AddText(text);
  else AddDecoded(text);
}

// ---- FTN to MIME ----------------------------------------------------------------------------------

struct FtnToMimeState {
  CharTranslator Translator;
  bool OutUtf8 = false;
  int32_t LineCount = 0;
  // Set by the 8bit encoder for bytes from 128 up, and by the quoted-printable encoder for every
  // character it writes as =XX, an equals sign included.
  bool EightBitSeen = false;
  bool UseQuotedPrintable = false;
  std::string Pending;  // the start of a line handed over in pieces (8bit encoder with wrapping)
  std::string QpOut;    // the quoted-printable output line being built
  std::string Line;     // the translated line being encoded (kept to reuse its memory)
};

FtnToMimeState F;

// Characters in the output text, counting a UTF-8 sequence once.
size_t CharLength(std::string_view s) {
  if (!F.OutUtf8) return s.size();
  size_t n = 0;
  for (char c : s)
    if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// The byte position after the first Chars characters of S.
size_t BytePos(std::string_view s, size_t chars) {
  if (!F.OutUtf8) return chars < s.size() ? chars : s.size();
  size_t i = 0;
  for (size_t n = 0; i < s.size(); ++i) {
    // Stops on a lead byte only, so the position never falls inside a sequence. For 'a', a
    // two-byte character and a blank, two characters end at byte 3.
    if ((static_cast<uint8_t>(s[i]) & 0xC0) != 0x80) {
      if (n == chars) break;
      ++n;
    }
  }
  return i;
}

void AddBodyLine(const std::string& text) {
  MsgsAddText(LineBody, text);
  ++F.LineCount;
}

// One whole line (without CR) wrapped at the configured width.
void WrapLine(std::string line) {
  // The width must not be 0, or the loop below would cut off nothing and never end; Encode8Bit
  // fills Pending only when wrapping is on.
  const size_t width = SysCfg.LineWrap;
  while (CharLength(line) > width) {
    const size_t limit = BytePos(line, width);
    // The search includes the position just past the width: with a width of 72, a blank at index
    // 72 still leaves a full line of 72 characters before it.
    const size_t blank = line.rfind(' ', limit);
    // A blank at index 0 is no use as a break, since it would give an empty line. Without a usable
    // blank the line is cut hard at the width, so 100 letters become 72 and 28.
    if (blank != std::string::npos && blank > 0) {
      AddBodyLine(line.substr(0, blank) + '\r');
      line.erase(0, blank + 1);
    } else {
      AddBodyLine(line.substr(0, limit) + '\r');
      line.erase(0, limit);
    }
  }
  AddBodyLine(line + '\r');
}

void Encode8Bit(const std::string& text) {
  for (char c : text)
    if (static_cast<uint8_t>(c) >= 128) F.EightBitSeen = true;
  if (SysCfg.LineWrap == 0) {
    MsgsAddText(LineBody, text);
    if (text.find('\r') != std::string::npos) ++F.LineCount;
    return;
  }
  // Wrapping needs the whole line, but text may arrive in pieces, so it gathers here until its CR
  // comes.
  F.Pending += text;
  size_t cr;
  while ((cr = F.Pending.find('\r')) != std::string::npos) {
    WrapLine(F.Pending.substr(0, cr));
    F.Pending.erase(0, cr + 1);
  }
}

void QpSoftBreak() {
  size_t n = F.QpOut.size();
  const size_t blank = F.QpOut.rfind(' ');
  // Breaks after the last blank unless that would leave a very short line; otherwise the whole
  // buffer goes out. The blank stays before the "=", and since the cut is after a blank or at the
  // end, it never divides an =XX form.
  if (blank != std::string::npos && blank >= 30) n = blank + 1;
  AddBodyLine(F.QpOut.substr(0, n) + "=\r");
  F.QpOut.erase(0, n);
}

// Appends one token (a character or its =XX forms) keeping lines within 76 characters with the
// soft-break "=".
void QpAppend(std::string_view token) {
  // The limit of 75 leaves the last of the 76 columns for the "=" of a soft break.
  while (F.QpOut.size() + token.size() > 75) {
    const size_t before = F.QpOut.size();
    QpSoftBreak();
    // A break that shortens nothing means the buffer is empty; a token longer than a line would
    // otherwise loop for ever.
    if (F.QpOut.size() == before) break;
  }
  F.QpOut += token;
}

void QpEndLine() {
  // A blank or TAB before the line end would be lost in transport.
  if (!F.QpOut.empty() && (F.QpOut.back() == ' ' || F.QpOut.back() == '\t')) {
    const auto c = static_cast<uint8_t>(F.QpOut.back());
    F.QpOut.pop_back();
    std::string hex;
    AppendHex(hex, c);
    // The blank grows from one character to three, so a full line may need a soft break here: 74
    // characters plus =20 would be 77.
    QpAppend(hex);
  }
  F.QpOut += '\r';
  AddBodyLine(F.QpOut);
  F.QpOut.clear();
}

// Blanks stand for themselves here and are encoded only before a line end, by QpEndLine. TAB, DEL
// and the equals sign are outside the range.
bool IsQpLiteral(uint8_t c) { return c >= 32 && c < 127 && c != '='; }

// Can be called with part of a line: what is not yet written stays in F.QpOut, and the next call
// or the end of the translation goes on from there.
void EncodeQuotedPrintable(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c == '\r') {
      QpEndLine();
      ++i;
      continue;
    }
    if (IsQpLiteral(c)) {
      // A run of characters that stand for themselves, added as far as the line has room (as
      // one QpAppend per character would).
      size_t end = i + 1;
      while (end < text.size() && IsQpLiteral(static_cast<uint8_t>(text[end]))) ++end;
      while (i < end) {
        if (F.QpOut.size() >= 75) QpSoftBreak();
        const size_t room = F.QpOut.size() < 75 ? 75 - F.QpOut.size() : 1;
        const size_t take = std::min(room, end - i);
        F.QpOut.append(text.data() + i, take);
        i += take;
      }
      continue;
    }
    // A UTF-8 character stays on one line with all its bytes.
    size_t len = 1;
    if (F.OutUtf8 && c >= 0xC0) {
      uint32_t cp;
      DecodeUtf8Char(text, i, cp, len);
    }
    std::string token;
    // All bytes of the character form one token, so QpAppend can't put a soft break between them:
    // C3 A9 is added as =C3=A9 in one go.
    for (size_t k = 0; k < len; ++k) AppendHex(token, static_cast<uint8_t>(text[i + k]));
    QpAppend(token);
    F.EightBitSeen = true;
    i += len;
  }
}

// Decides for the message as a whole whether quoted-printable is needed. A TAB calls for it, being
// below 32; an equals sign alone does not.
bool NeedsEncoding(const std::string& text) {
  for (char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    if (c != '\r' && (c < 32 || c > 127)) return true;
  }
  return false;
}

}  // namespace

void SetMimeAttachTypeTest(MimeAttachTypeTest test) { attachTypeTest = test; }

// Reading text[cut] is within bounds because max is below the size here. With 'a' C3 A9 and a max
// of 2, index 2 holds a continuation byte, so the cut moves back to 1 and only 'a' remains.
std::string Utf8SafeCut(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  size_t cut = max;
  while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

// Rebuilds each body part in place: the header is read for type, encoding and charset, then the
// lines are written to a new list under the same part number. Attachments are copied unchanged and
// marked PartEncoded.
void DELMIME(uint8_t in, uint8_t out) {
  if (DebugOn()) WriteLog(6, "Translating MIME body to FTN");
  MimeParts_Relayout();
  P = PartState{};
  P.InSet = in;
  P.OutSet = out;
  // The first Content- field of each kind counts, as mail readers take it.
  bool seen[3] = {false, false, false};
  bool skipping = false;
  MFE(Msg.HeaderTop_U, [&seen, &skipping](std::string& line) {
    if (line.empty() || (line[0] != ' ' && line[0] != '\t')) {
      skipping = false;
      for (int k = 0; k < 3; ++k) {
        static const char* const kNames[3] = {"Content-Type:", "Content-Transfer-Encoding:", "Content-Disposition:"};
        if (!StartsWithNoCase(line, kNames[k])) continue;
        // Takes the old value before the field is marked as seen, so the first field is read and a
        // repeated one is skipped along with its folded lines.
        skipping = seen[k];
        seen[k] = true;
      }
    }
    if (!skipping) PartHeaderLine(line);
    return false;
  });
  // A multipart whose boundary never came is one text (reception cleared the boundary).
  const bool multipart = P.Multipart && !Msg.Boundary_U.empty();
  const bool messageAttachment = P.Attachment;
  // A message that is itself one attachment has its Content- fields in the message header. They
  // are copied in front of the body with an empty line after them, so that it has the form of a
  // multipart's part.
  if (!multipart && messageAttachment && Msg.Body[1] != nullptr && Msg.Body[1]->First != nullptr &&
      MsgsInsertBodyPartAtTop()) {
    bool inContent = false;
    MFE(Msg.HeaderTop_U, [&](std::string& line) {
      if (StartsWithNoCase(line, "Content-")) inContent = true;
      else if (line.empty() || (line[0] != ' ' && line[0] != '\t')) inContent = false;
      if (inContent) MsgsAddText(LineBody, line);
      return false;
    });
    MsgsAddText(LineBody, "\r");
    MergeBodyParts12();
  }
  // Without parts there is no part header to wait for: the charset of the message header applies
  // and the first body line is already text.
  if (!multipart) {
    BuildPartTranslator();
    P.InPartHeader = false;
  }
  for (int part = 1; part <= MAX_BODY_PARTS; ++part) {
    if (Msg.Body[part] == nullptr) continue;
    Msg.CurrentBodyPart = static_cast<uint8_t>(part);
    LineList* old = Msg.Body[part];
    // Detaches the old list, so that the text added below collects in a new one while the old one
    // is being read.
    Msg.Body[part] = nullptr;
    const uint8_t kind = old->PartKind;
    const std::string description = old->PartText;
    P.AtLineStart = true;
    if (multipart) {
      ResetPart();
      // A first pass over the part's header only. BodyLine copies those same lines in the second
      // pass and needs their outcome from the first line on.
      MFE(old, [](std::string& line) {
        if (line == "\r") return true;
        PartHeaderLine(line);
        return false;
      });
      P.Multipart = true;
    }
    // The last line end of a part belongs to the boundary line after it: of a text part the
    // empty line there is no text.
    P.HeldBlanks = 0;
    P.HoldBlanks = multipart && !P.Attachment;
    MFEK(old, [](std::string& line) {
      // The empty line that ends the part header is not held, since BodyLine must see it to leave
      // the header.
      if (P.HoldBlanks && !P.InPartHeader && line == "\r") {
        ++P.HeldBlanks;
        return;
      }
      // A line follows after all, so the empty lines before it were part of the text and are
      // written first.
      for (; P.HeldBlanks > 0; --P.HeldBlanks) BodyLine("\r");
      BodyLine(line);
    });
    // Leaves out exactly one of the held lines: of three empty lines at the end, two are written.
    for (; P.HeldBlanks > 1; --P.HeldBlanks) BodyLine("\r");
    // No further piece can complete a held character, so its bytes are translated as they are,
    // before they could run into the next part.
    if (!P.Carry.empty()) AddText(CharSets_Translate(P.Translator, P.Carry));
    P.Carry.clear();
    // A decoded text without a final line end ends its line here: the next part begins on a
    // line of its own.
    if (multipart && !P.AtLineStart && !P.Attachment) AddText("\r");
    FreeLineList(old);
    // A part that produced no text still gets an empty list, so its kind and description have a
    // place to go.
    if (Msg.Body[part] == nullptr) Msg.Body[part] = NewLineList();
    if (P.Attachment) {
      Msg.Body[part]->PartKind = PartEncoded;
      if (DebugOn()) WriteLog(3, "[DELMIME] Acknowledge part " + std::to_string(part) + " is attachment");
    } else {
      Msg.Body[part]->PartKind = kind;
    }
    Msg.Body[part]->PartText = description;
  }
  Msg.CurrentBodyPart = 1;
}

namespace {

// Raw 8-bit bytes of a header text (outside encoded words) are read in the MIME default input set,
// as an undeclared body is.
struct RawHeaderBytes {
  bool On = false;
  CharTranslator Translator;
  // The translator is built at the first text with 8-bit bytes and reused for the other stretches
  // of the same header.
  bool Built = false;
  std::string operator()(const std::string& s) {
    if (!On || std::all_of(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) < 128; })) return s;
    if (!Built) {
      CharSets_BuildTranslator(Translator, CharSets_DefaultSet(CharSetMime, CharSetIn),
                               CharSets_DefaultSet(CharSetFtn, CharSetOut));
      Built = true;
    }
    return CharSets_Translate(Translator, s);
  }
};

// Walks through the text from one "=?" to the next. A word that can't be decoded, because of its
// form, charset or content, stays in the result as it was written.
std::string DecodeHeaderText(const std::string& text, bool translateRaw) {
  RawHeaderBytes raw;
  raw.On = translateRaw;
  if (text.find("=?") == std::string::npos) return raw(text);
  const uint8_t outSet = CharSets_DefaultSet(CharSetFtn, CharSetOut);
  std::string out;
  std::string between;       // blanks after the last decoded word, dropped when another follows
  bool lastWasWord = false;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = text.find("=?", pos);
    if (start == std::string::npos) {
      out += between + raw(text.substr(pos));
      between.clear();
      break;
    }
    std::string plain = text.substr(pos, start - pos);
    const size_t q1 = text.find('?', start + 2);
    // The search for the end starts behind the second inner question mark. In =?X?Q?=E4?= that
    // mark and the first payload character already look like "?=" and would end the word too
    // early.
    const size_t q3 = (q1 == std::string::npos || q1 + 3 > text.size()) ? std::string::npos : text.find("?=", q1 + 3);
    if (q3 == std::string::npos || q1 + 2 >= text.size() || text[q1 + 2] != '?') {
      out += between + raw(plain + text.substr(start));
      between.clear();
      break;
    }
    const std::string word = text.substr(start, q3 + 2 - start);
    std::string charset = text.substr(start + 2, q1 - start - 2);
    const size_t star = charset.find('*');  // a language suffix
    // A charset written as UTF-8*en is looked up as UTF-8.
    if (star != std::string::npos) charset.erase(star);
    const char kind = static_cast<char>(text[q1 + 1] | 0x20);
    const std::string payload = text.substr(q1 + 3, q3 - q1 - 3);
    std::string decoded;
    bool ok = (kind == 'b' || kind == 'q') && payload.find('?') == std::string::npos;
    uint8_t set = 0;
    if (ok) ok = CharSets_FindSet(charset, CharSetMime, set);
    if (ok && kind == 'q') {
      for (size_t i = 0; i < payload.size(); ++i) {
        if (payload[i] == '_') decoded += ' ';
        else if (payload[i] == '=' && i + 2 < payload.size() &&
                 IsHex(payload[i + 1]) && IsHex(payload[i + 2])) {
          decoded += static_cast<char>(HexValue(payload[i + 1]) * 16 + HexValue(payload[i + 2]));
          i += 2;
        } else {
          decoded += payload[i];
        }
      }
    } else if (ok) {
      decoded = DecodeMimeBase64(payload);
      // A payload that comes back unchanged is taken as not decoded, and the word is kept in its
      // written form.
      if (decoded == payload && !payload.empty()) ok = false;
    }
    if (ok) {
      // Decoded headers never carry line ends or other controls.
      for (char c : decoded)
        if (static_cast<uint8_t>(c) < 32) ok = false;
    }
    const bool onlyBlanks = plain.find_first_not_of(" \t") == std::string::npos;
    if (ok) {
      CharTranslator t;
      CharSets_BuildTranslator(t, set, outSet);
      // Blanks between two decoded words only separate them and are dropped, which joins a text
      // that EncodeHeaderWord had split. After a word that was not decoded they stay.
      if (!(lastWasWord && onlyBlanks)) out += between + raw(plain);
      out += CharSets_Translate(t, decoded);
      lastWasWord = true;
    } else {
      out += between + raw(plain + word);
      lastWasWord = false;
    }
    between.clear();
    pos = q3 + 2;
  }
  return out + between;
}

}  // namespace

std::string DecodeHeaderWords(const std::string& text) { return DecodeHeaderText(text, false); }

std::string DecodeRfcHeaderText(const std::string& text) { return DecodeHeaderText(text, true); }


int32_t TranslateFtnBodyToMime() {
  if (DebugOn()) WriteLog(6, "Translating FTN body to MIME");
  const uint8_t in = Msg.Charset_F.empty() ? CharSets_DefaultSet(CharSetFtn, CharSetIn)
                                           : CharSets_GetSet(Msg.Charset_F, CharSetFtn, CharSetIn);
  const uint8_t out = CharSets_DefaultSet(CharSetMime, CharSetOut);
  // The buffers keep their memory from message to message.
  std::string line = std::move(F.Line);
  std::string qp = std::move(F.QpOut);
  F = FtnToMimeState{};
  F.Line = std::move(line);
  F.QpOut = std::move(qp);
  F.QpOut.clear();
  CharSets_BuildTranslator(F.Translator, in, out);
  F.OutUtf8 = F.Translator.ToUtf8;
  // A TransportLimitation of 1 rules out quoted-printable whatever the other setting says. If
  // neither setting decides, the body is translated once as a trial, up to the first line that
  // needs encoding.
  if (SysCfg.TransportLimitation == 1) {
    F.UseQuotedPrintable = false;
  } else if (SysCfg.QuotedPrintable != 0) {
    F.UseQuotedPrintable = true;
  } else {
    for (int part = 1; part <= MAX_BODY_PARTS && !F.UseQuotedPrintable; ++part) {
      if (Msg.Body[part] == nullptr) continue;
      MFE(Msg.Body[part], [](std::string& line) {
        CharSets_TranslateInto(F.Translator, line, F.Line);
        if (NeedsEncoding(F.Line)) F.UseQuotedPrintable = true;
        return F.UseQuotedPrintable;
      });
    }
  }
  // The old lists are set aside and every part's text is written to part 1, in part order; each
  // old list is freed once it has been read.
  std::array<LineList*, MAX_BODY_PARTS + 1> old = Msg.Body;
  Msg.Body.fill(nullptr);
  Msg.CurrentBodyPart = 1;
  Msg.Body[1] = NewLineList();
  for (int part = 1; part <= MAX_BODY_PARTS; ++part) {
    if (old[part] == nullptr) continue;
    MFEK(old[part], [](std::string& line) {
      CharSets_TranslateInto(F.Translator, line, F.Line);
      if (F.UseQuotedPrintable) EncodeQuotedPrintable(F.Line);
      else Encode8Bit(F.Line);
    });
    FreeLineList(old[part]);
  }
  // The text ended without a CR. The closing "=" makes this a soft break, so the decoded text does
  // not gain a line end.
  if (!F.QpOut.empty()) {
    AddBodyLine(F.QpOut + "=\r");
    F.QpOut.clear();
  }
  if (!F.Pending.empty()) {
    const std::string rest = F.Pending;
    F.Pending.clear();
    WrapLine(rest);
  }
  return F.LineCount;
}

void AddMimeBodyHeaders() {
  // Plain text sent as it stands needs no MIME headers. With quoted-printable on but nothing
  // encoded, the encoding is declared without a charset.
  if (!F.EightBitSeen && !F.UseQuotedPrintable) return;
  MsgsAddLine(LineRfcHeader, "MIME-version: 1.0");
  Msg.IsMime = true;
  if (F.EightBitSeen)
    MsgsAddLine(LineRfcHeader,
                "Content-type: text/plain; charset=" + CharSets_SetName(CharSets_DefaultSet(CharSetMime, CharSetOut)));
  if (SysCfg.TransportLimitation == 1) MsgsAddLine(LineRfcHeader, "Content-transfer-encoding: 8bit");
  else if (F.UseQuotedPrintable) MsgsAddLine(LineRfcHeader, "Content-transfer-encoding: Quoted-printable");
}

std::string EncodeHeaderWord(const std::string& ftnCharsetName, const std::string& text) {
  const uint8_t in = ftnCharsetName.empty() ? CharSets_DefaultSet(CharSetFtn, CharSetIn)
                                            : CharSets_GetSet(ftnCharsetName, CharSetFtn, CharSetIn);
  const uint8_t out = CharSets_DefaultSet(CharSetMime, CharSetOut);
  CharTranslator t;
  CharSets_BuildTranslator(t, in, out);
  std::string translated = CharSets_Translate(t, text);
  // An FTN name or subject may hold line ends: none may come back out of the decoded word.
  for (char& ch : translated)
    if (ch == '\r' || ch == '\n') ch = ' ';
  bool encode = false;
  for (char ch : translated) {
    const auto c = static_cast<uint8_t>(ch);
    // An equals sign forces encoding as well, so a text that happens to contain "=?" can't be read
    // as an encoded word later.
    if (c < 32 || c >= 127 || c == '=') encode = true;
  }
  if (!encode) return translated;
  const std::string head = "=?" + CharSets_SetName(out) + "?Q?";
  // What is left for the payload after the head and the closing "?=". With UTF-8 the head has 10
  // characters, so 63 remain and a full word has 75.
  const size_t room = 75 - head.size() - 2;
  std::string result;
  std::string word;
  size_t i = 0;
  while (i < translated.size()) {
    const auto c = static_cast<uint8_t>(translated[i]);
    size_t len = 1;
    if (t.ToUtf8 && c >= 0xC0) {
      uint32_t cp;
      DecodeUtf8Char(translated, i, cp, len);
    }
    std::string token;
    if (c == ' ') {
      token = "_";
    } else if (len == 1 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '!' || c == '*' || c == '+' || c == '-' || c == '/')) {
      token = std::string(1, static_cast<char>(c));
    } else {
      for (size_t k = 0; k < len; ++k) AppendHex(token, static_cast<uint8_t>(translated[i + k]));
    }
    // Closes the word before a token that no longer fits, so each character is whole within one
    // word. The blank put between words disappears on decoding.
    if (word.size() + token.size() > room) {
      result += (result.empty() ? "" : " ") + head + word + "?=";
      word.clear();
    }
    word += token;
    i += len;
  }
  if (!word.empty()) result += (result.empty() ? "" : " ") + head + word + "?=";
  return result;
}

}  // namespace crv

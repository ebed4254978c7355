/*
 * Finds encoded files in the body of the current message, writes them to a directory and puts a
 * note in place of the part's text. DecodeBodyAttachments passes each part through
 * DecodeLinePiece, which joins pieces into whole lines, to the state machine in Decode, where a
 * result of true ends the part. Decoded bytes gather in a buffer until FlushOut writes them;
 * CloseDecodeFile reports a finished file and AbortDecoding deletes a failed one. Progress lives
 * in the single unit D and the message in the global Msg, so one body is decoded at a time.
 */
#include "internet/attachments.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>

#include "foundation/filetools.h"
#include "foundation/ftndate.h"
#include "foundation/language.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/shortstring.h"
#include "platform/files.h"

namespace crv {

namespace {

// dsStart and dsSearchBegin look for the same opening lines, but dsStart gives up at the first
// line that is none, while dsSearchBegin reads on. The MIME states follow from the part's headers,
// the UU/XX and BinHex ones from an opening line.
enum DecoderStates : uint8_t {
  dsStart = 0,
  dsSearchBegin = 1,
  dsUuXxDetect = 2,
  dsUuXxData = 3,
  dsAfterUuXx = 4,
  dsPartHeaders = 5,
  dsBase64Expected = 6,
  dsBase64Data = 7,
  dsPlain = 8,
  dsQuotedPrintable = 9,
  dsBinHexFirst = 10,
  dsBinHexData = 12,
  dsNothing = 13,
};

enum MimeEncodings : uint8_t { meNone = 0, meBase64 = 1, me7or8Bit = 2, meQuotedPrintable = 4, meUuencode = 5 };

constexpr char kUuFirst = '`';
constexpr char kXxAlphabet[] = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBinHexAlphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
constexpr char kBinHexLine[] = "(This file must be converted with BinHex 4.0)\r";
constexpr uint8_t kBad = 0xFF;
constexpr uint8_t kPad = 0xFE;
constexpr size_t kOutBufferSize = 64 * 1024;
constexpr size_t kMaxHeldText = 64 * 1024;
constexpr int kSerialTries = 100;

using DecodeTable = std::array<uint8_t, 256>;

DecodeTable MakeTable(const char* alphabet) {
  DecodeTable t;
  t.fill(kBad);
  for (int i = 0; alphabet[i] != 0; ++i) t[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
  return t;
}

// Characters 33 to 95 stand for 1 to 63; zero has two spellings, the blank and "`".
DecodeTable UuTable() {
  DecodeTable t;
  t.fill(kBad);
  t[static_cast<uint8_t>(kUuFirst)] = 0;
  t[' '] = 0;
  for (int c = 33; c <= 95; ++c) t[static_cast<size_t>(c)] = static_cast<uint8_t>(c - 32);
  return t;
}

const DecodeTable& Base64Table() {
  static const DecodeTable t = [] {
    DecodeTable b = MakeTable(kBase64Alphabet);
    b['='] = kPad;
    return b;
  }();
  return t;
}

// Carries a BinHex stream from line to line, since neither groups of four characters nor runs have
// to end at a line end. Decoding stops once the data part announced in the header has been
// written.
struct BinHexState {
  std::string LeftOver;
  std::string Header;  // bytes collected so far
  bool HeaderComplete = false;
  bool Marker = false;     // the last byte was the run-length marker 0x90
  bool HaveLast = false;
  uint8_t Last = 0;
  uint32_t DataLength = 0;
  uint32_t Remaining = 0;
  bool Done = false;
};

struct DecoderUnit {
  std::string Dir;
  AttachFileCallback Callback;
  uint8_t State = dsStart;
  std::string Held;
  bool HasHeld = false;
  // Part MIME information.
  uint8_t Encoding = meNone;
  std::string FileName;
  bool FileNameFound = false;
  bool AttachmentFlag = false;
  bool EncodingSeen = false;
  DecodeTable Table{};
  // Output file.
  int Fd = -1;
  std::string Path;
  // The name from the mail when the file had to be named differently; empty when both are the
  // same.
  std::string GivenName;
  int64_t Size = 0;
  // Set when a file was closed whole; it decides whether the part is marked as extracted.
  bool Produced = false;
  std::string Out;
  BinHexState Bin;
  bool Base64Block = false;  // a "begin-base64" block, ended by "===="
  // The line end of the last text line written: it is the file's only when another line follows
  // (in a multipart the last one belongs to the boundary line) or the message is the part.
  bool PendingEol = false;
};

DecoderUnit D;

bool IsOctal(char c) { return c >= '0' && c <= '7'; }
bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int HexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

std::string NoCr(const std::string& line) {
  return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
}

void ClearMimeInfo() {
  D.Encoding = meNone;
  D.FileName.clear();
  D.FileNameFound = false;
  D.AttachmentFlag = false;
  D.EncodingSeen = false;
}

bool FlushOut() {
  if (D.Fd < 0 || D.Out.empty()) {
    D.Out.clear();
    return true;
  }
  const int rc = platform::WriteFully(D.Fd, D.Out);
  D.Size += static_cast<int64_t>(D.Out.size());
  D.Out.clear();
  if (rc != 0) {
    WriteLogIoError(IoErrorCode(rc), "Error writing to attached file");
    return false;
  }
  return true;
}

// Data goes to disk once 64 KB have gathered, so a write error may surface at a later line or only
// in CloseDecodeFile.
bool WriteBytes(std::string_view bytes) {
  D.Out.append(bytes);
  return D.Out.size() < kOutBufferSize || FlushOut();
}

// Sets Fd to -1, so a later CloseDecodeFile or a second abort touches no file; callers may abort
// and still run the normal end of the part.
void AbortDecoding() {
  WriteLog(0, "AbortDecoding not complete yet!");
  WriteLog(1, "Aborting decoding");
  D.Out.clear();
  if (D.Fd >= 0) {
    if (::close(D.Fd) != 0) WriteLogIoError(IoErrorCode(errno), "Error closing " + D.Path);
    D.Fd = -1;
    if (::unlink(D.Path.c_str()) != 0) WriteLogIoError(IoErrorCode(errno), "Error deleting " + D.Path);
  }
  D.Produced = false;
}

// A decoded text line into the file with the mail's own line ends (LF); false when it failed.
bool WriteTextLine(std::string out) {
  // The line end is held back and written in front of the next line: "a" goes out alone, then LF
  // and "b". A line whose CR was removed by a soft break leaves nothing pending, so the next text
  // joins it.
  const bool ended = !out.empty() && out.back() == '\r';
  if (ended) out.pop_back();
  if (D.PendingEol) out.insert(0, 1, '\n');
  D.PendingEol = ended;
  if (WriteBytes(out)) return true;
  AbortDecoding();
  return false;
}

void CloseDecodeFile() {
  if (D.Fd < 0) return;
  if (D.PendingEol && Msg.Boundary_U.empty()) WriteBytes("\n");
  D.PendingEol = false;
  const bool written = FlushOut();
  const int rc = ::close(D.Fd);
  D.Fd = -1;
  if (rc != 0 || !written) {
    if (rc != 0) WriteLogIoError(IoErrorCode(errno), "Error closing " + D.Path);
    // A file that could not be written whole is no attachment: the part stays text.
    if (::unlink(D.Path.c_str()) != 0) WriteLogIoError(IoErrorCode(errno), "Error deleting " + D.Path);
    D.Produced = false;
    return;
  }
  // Runs after the close, so the callback finds the complete file. Its second argument is empty
  // when the file carries the mail's own name.
  if (D.Callback) D.Callback(D.Path, D.GivenName);
  D.Produced = true;
}

std::string ExtensionOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

bool CreateDecodeFile(std::string name) {
  if (D.Fd >= 0) CloseDecodeFile();
  if (name.empty()) {
    WriteLog(0, "[CreateDecodeFile] No filename! SEND EXAMPLE!");
    name = "NONAME.ATT";
  }
  D.GivenName = name;
  const std::string file = SafeAttachmentName(name);
  std::string path = D.Dir + file;
  int fd = -1;
  // Exclusive creation reports EEXIST for a taken name instead of opening that file, and this
  // result starts the loop below.
  int rc = platform::CreateExclusive(path, fd);
  // A taken name is never replaced: the file gets a serial name with the same extension.
  for (int i = 0; rc == EEXIST && i < kSerialTries; ++i) {
    path = D.Dir + NextMsgIdSerial() + ExtensionOf(file);
    rc = platform::CreateExclusive(path, fd);
  }
  if (rc != 0) {
    WriteLogIoError(IoErrorCode(rc), "[Decode] Error creating " + path);
    return false;
  }
  D.Fd = fd;
  D.Path = path;
  D.Size = 0;
  D.Out.clear();
  if (path == D.Dir + name) D.GivenName.clear();
  WriteLog(6, "Extracting " + path);
  return true;
}

std::string SizeText(int64_t size) {
  if (size < 25000) return Lang_Get1(205, std::to_string(size));
  // From 25000 bytes up the size is given in units of 1024, rounded: 25600 becomes 25.
  return Lang_Get1(206, std::to_string(static_cast<int64_t>(std::llround(static_cast<double>(size) / 1024.0))));
}

// Call it after CloseDecodeFile, because Size grows only as the buffer is flushed. A name that was
// merely put in lower case is shown as the mail gave it; a real change, such as a serial name,
// shows both names.
std::string ExtractedFileNote() {
  const std::string file = D.Path.substr(D.Path.rfind('/') + 1);
  std::string text;
  if (D.GivenName.empty()) text = Lang_Get1(203, file);
  else if (D.Path == D.Dir + LoCaseStr(D.GivenName)) text = Lang_Get1(203, D.GivenName);
  else text = Lang_Get1(203, D.GivenName) + " " + Lang_Get1(204, file);
  text += " (" + SizeText(D.Size) + ")";
  WriteLog(6, text);
  return "*** " + text;
}

// Parameters of a Content- line: the first NAME or FILENAME value counts.
void TakeNameParameters(const std::string& text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string p = text.substr(start, end - start);
    for (char& c : p)
      if (c == '\t') c = ' ';
    p = TrimLeft(p);
    // Parameters such as "filename*=" also match here, but the test for "=" right after the name
    // passes them over.
    size_t nameLen = StartsWithNoCase(p, "FILENAME") ? 8 : StartsWithNoCase(p, "NAME") ? 4 : 0;
    if (nameLen > 0 && !D.FileNameFound) {
      std::string rest = TrimLeft(std::string_view(p).substr(nameLen));
      if (!rest.empty() && rest[0] == '=') {
        rest.erase(0, 1);
        const size_t q1 = rest.find('"');
        const size_t q2 = q1 == std::string::npos ? std::string::npos : rest.find('"', q1 + 1);
        D.FileName = q2 != std::string::npos ? rest.substr(q1 + 1, q2 - q1 - 1) : Trim(rest);
        D.FileNameFound = true;
      }
    }
    start = end + 1;
  }
}

// Header lines and their folded continuations come in one at a time. AttachmentFlag is set by
// Content-Disposition alone, while the file name may come from either header, and the first one
// found stays.
void DecodeMIME(const std::string& lineIn) {
  const std::string line = NoCr(lineIn);
  if (StartsWithNoCase(line, "CONTENT-TYPE: ")) {
    const size_t semi = line.find(';');
    if (semi != std::string::npos) TakeNameParameters(line.substr(semi + 1));
  } else if (StartsWithNoCase(line, "CONTENT-TRANSFER-ENCODING: ")) {
    if (D.EncodingSeen) WriteLog(4, "Double MIME content transfer encoding information!");
    D.EncodingSeen = true;
    const std::string v = UpCaseStr(Trim(std::string_view(line).substr(27)));
    if (v == "BASE64") D.Encoding = meBase64;
    else if (v == "X-UUENCODE") D.Encoding = meUuencode;
    else if (v == "7BIT" || v == "8BIT") D.Encoding = me7or8Bit;
    else if (v == "QUOTED-PRINTABLE") D.Encoding = meQuotedPrintable;
    else {
      D.Encoding = meNone;
      WriteLog(1, "[DecodeMIME] Unsupported encoding method: " + v);
    }
  } else if (StartsWithNoCase(line, "CONTENT-DISPOSITION: ")) {
    std::string v = TrimLeft(std::string_view(line).substr(21));
    if (StartsWithNoCase(v, "ATTACHMENT")) {
      D.AttachmentFlag = true;
      v.erase(0, 10);
    }
    const std::string up = UpCaseStr(v);
    // A disposition that names a file counts as an attachment even if it says inline.
    if (up.find("FILENAME") != std::string::npos || up.find("NAME") != std::string::npos) D.AttachmentFlag = true;
    TakeNameParameters(v);
  } else if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
    TakeNameParameters(line);
  }
}

// True: nothing to decode in this part.
bool DecideMimeState() {
  // No file is created yet: its name comes with the "begin" line, which Decode has to find first.
  if (D.Encoding == meUuencode) {
    D.State = dsSearchBegin;
    return false;
  }
  // Base64 is extracted with or without the attachment flag; the encodings below need the flag,
  // since 7bit or quoted-printable may just be the message text.
  if (D.Encoding == meBase64 || D.AttachmentFlag) {
    if (!CreateDecodeFile(D.FileName)) {
      AbortDecoding();
      return true;
    }
    switch (D.Encoding) {
      case meBase64:
        D.Table = Base64Table();
        D.State = dsBase64Expected;
        break;
      case me7or8Bit:
        D.State = dsPlain;
        break;
      case meQuotedPrintable:
        D.State = dsQuotedPrintable;
        break;
      default:
        WriteLog(4, "[DecideMimeState] Unsupported MIME encoding method, attempting to use 'Plain'");
        D.State = dsPlain;
        break;
    }
    return false;
  }
  return true;
}

// Base64 groups of one line into bytes; false at a bad character (logged with Context).
bool Base64Groups(std::string_view text, std::string& out, const char* context, uint8_t level, bool stopAtPad) {
  const DecodeTable& t = Base64Table();
  for (size_t i = 0; i + 4 <= text.size(); i += 4) {
    uint8_t v[4];
    int pads = 0;
    for (int k = 0; k < 4; ++k) {
      v[k] = t[static_cast<uint8_t>(text[i + static_cast<size_t>(k)])];
      if (v[k] == kPad) {
        // One byte needs two characters, so padding is valid in the last two places alone.
        if (k < 2) v[k] = kBad;
        else {
          ++pads;
          v[k] = 0;
        }
      } else if (pads > 0) {
        v[k] = kBad;  // data after padding inside a group
      }
      if (v[k] == kBad) {
        WriteLog(level, std::string(context) + std::string(text.substr(i, 4)));
        return false;
      }
    }
    // Four values of six bits make 24 bits. "QUI=" is 16, 20, 8 and padding, which gives the two
    // bytes "AB".
    const uint32_t n = (static_cast<uint32_t>(v[0]) << 18) | (static_cast<uint32_t>(v[1]) << 12) |
                       (static_cast<uint32_t>(v[2]) << 6) | v[3];
    out += static_cast<char>((n >> 16) & 0xFF);
    if (pads < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pads < 1) out += static_cast<char>(n & 0xFF);
    if (pads > 0 && stopAtPad) break;
  }
  return true;
}

bool DecodeBase64Line(const std::string& line) {
  const std::string text = NoCr(line);
  if (text.size() % 4 != 0) {
    WriteLog(3, "[DecodeBase64] Line does not comply to the pair4 test");
    AbortDecoding();
    return true;
  }
  std::string bytes;
  if (!Base64Groups(text, bytes, "[DecodeBase64] Error in line sequence: ", 3, false)) {
    AbortDecoding();
    return true;
  }
  if (!WriteBytes(bytes)) {
    AbortDecoding();
    return true;
  }
  return false;
}

uint8_t UuChar(int v) { return v == 0 ? static_cast<uint8_t>(kUuFirst) : static_cast<uint8_t>(v + 32); }

// Tells UU from XX by comparing the first line's length character with its real length. A line of
// 61 characters has 60 of data, which hold 45 bytes: "M" says that in UU and "h" in XX. A count up
// to two lower is accepted because the last group may be partly filled. The table chosen here
// serves the rest of the block.
bool DetectUuXx(const std::string& line) {
  const std::string text = NoCr(line);
  int n = text.empty() ? 0 : static_cast<int>(text.size()) - 1;
  if (n > 0 && text.back() == ' ') --n;
  // An empty file: the block's first line is already its closing zero-length line.
  if (n == 0 && (text == "`" || text == " " || text == "+")) {
    D.State = dsAfterUuXx;
    return true;
  }
  if (n > 0) {
    const int b = (n / 4) * 3;
    const auto first = static_cast<uint8_t>(text[0]);
    auto uuFor = [&](int v) { return v >= 0 && v <= 63 && (first == UuChar(v) || (v == 0 && first == ' ')); };
    auto xxFor = [&](int v) { return v >= 0 && v <= 63 && first == static_cast<uint8_t>(kXxAlphabet[v]); };
    if (uuFor(b) || uuFor(b - 1) || uuFor(b - 2)) {
      D.Table = UuTable();
    } else if (xxFor(b) || xxFor(b - 1) || xxFor(b - 2)) {
      // The last line of an XX block is as short as its bytes, like a UU line.
      D.Table = MakeTable(kXxAlphabet);
    } else {
      n = 0;
    }
  }
  if (n == 0) {
    WriteLog(0, "Could not detect UU or XX encoding from: ");
    WriteLogCont("\"" + text + "\"");
    AbortDecoding();
    return true;
  }
  D.State = dsUuXxData;
  return false;
}

bool DecodeUuXxLine(const std::string& line) {
  const std::string text = NoCr(line);
  if (text.empty()) {
    WriteLog(1, "Unexpected empty line in UU/XX encoded block; aborting");
    AbortDecoding();
    return true;
  }
  const uint8_t c = D.Table[static_cast<uint8_t>(text[0])];
  if (c == kBad) {
    WriteLog(0, "[DecodeUUXX] Invalid line length specifier in line:");
    WriteLogCont("\"" + text + "\"");
    AbortDecoding();
    return true;
  }
  // A count of zero is the block's end mark; the "end" line is left to the next state.
  if (c == 0) {
    D.State = dsAfterUuXx;
    return false;
  }
  // Rounded up to whole groups: a count of 1 decodes one group to three bytes, and the resize
  // below cuts the result back to one.
  const size_t groups = (c + 2u) / 3u;
  std::string bytes;
  bytes.reserve(groups * 3);
  for (size_t g = 0; g < groups; ++g) {
    uint8_t v[4];
    for (size_t k = 0; k < 4; ++k) {
      const size_t pos = 1 + g * 4 + k;
      // A last group cut short by stripped trailing blanks reads as blanks.
      v[k] = pos < text.size() ? D.Table[static_cast<uint8_t>(text[pos])] : (g + 1 == groups ? 0 : kBad);
      if (v[k] == kBad) {
        // Bad characters are tolerated in the last group alone, where they may be just filler
        // behind the counted bytes.
        if (g + 1 == groups) {
          v[k] = 0;
          continue;
        }
        WriteLog(1, "[DecodeUUXX] Error in line sequence: " + text.substr(1 + g * 4, 4));
        AbortDecoding();
        return true;
      }
    }
    bytes += static_cast<char>((v[0] << 2) | (v[1] >> 4));
    bytes += static_cast<char>(((v[1] & 0x0F) << 4) | (v[2] >> 2));
    bytes += static_cast<char>(((v[2] & 0x03) << 6) | v[3]);
  }
  bytes.resize(c);
  if (!WriteBytes(bytes)) {
    AbortDecoding();
    return true;
  }
  return false;
}

// One data byte of the BinHex stream after run-length expansion.
bool BinHexByte(uint8_t b) {
  BinHexState& s = D.Bin;
  if (!s.HeaderComplete) {
    s.Header += static_cast<char>(b);
    const auto nameLength = static_cast<uint8_t>(s.Header[0]);
    // Checked from the first byte on, since the length of the whole header depends on it.
    if (nameLength < 1 || nameLength > 63) {
      WriteLog(1, "BinHex: invalid filename length: " + std::to_string(nameLength));
      return false;
    }
    // Length byte, name and 21 further bytes: with a name of 8 characters the header is complete
    // at 30.
    if (s.Header.size() < 1u + nameLength + 21u) return true;
    const auto* h = reinterpret_cast<const uint8_t*>(s.Header.data()) + 1 + nameLength;
    auto be32 = [](const uint8_t* p) {
      return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
             (static_cast<uint32_t>(p[2]) << 8) | p[3];
    };
    s.DataLength = be32(h + 11);
    const uint32_t rsrc = be32(h + 15);
    s.HeaderComplete = true;
    s.Remaining = s.DataLength;
    WriteLog(3, "BinHex: DataLen = " + std::to_string(s.DataLength) + ", RsrcLen = " + std::to_string(rsrc));
    if (!CreateDecodeFile(s.Header.substr(1, nameLength))) return false;
    // An empty data part has to finish here, or the countdown below would start from zero and wrap
    // around.
    if (s.Remaining == 0) s.Done = true;
    return true;
  }
  if (s.Done) return true;
  const char ch = static_cast<char>(b);
  if (!WriteBytes(std::string_view(&ch, 1))) return false;
  if (--s.Remaining == 0) s.Done = true;
  return true;
}

// Run-length expansion over the whole stream: the header, too, may hold runs (of zero bytes).
bool BinHexRaw(uint8_t b) {
  BinHexState& s = D.Bin;
  if (s.Marker) {
    s.Marker = false;
    // The marker followed by zero is a real 0x90 in the data, and a later run may repeat it.
    if (b == 0) {
      s.Last = 0x90;
      s.HaveLast = true;
      return BinHexByte(0x90);
    }
    if (!s.HaveLast) return true;
    // The count includes the byte already passed on: "A", 0x90, 4 makes four A in all, so three
    // are added.
    for (int i = 1; i < b; ++i)
      if (!BinHexByte(s.Last)) return false;
    return true;
  }
  if (b == 0x90) {
    s.Marker = true;
    return true;
  }
  s.Last = b;
  s.HaveLast = true;
  return BinHexByte(b);
}

bool DecodeBinHex(std::string text) {
  BinHexState& s = D.Bin;
  if (!text.empty() && text.back() == ':') text.pop_back();
  // Groups may cross line ends, so the rest of the previous line goes in front. A text of 63
  // characters gives 15 groups and leaves 3 for the next line.
  text = s.LeftOver + text;
  const size_t whole = text.size() - text.size() % 4;
  s.LeftOver = text.substr(whole);
  const DecodeTable t = MakeTable(kBinHexAlphabet);
  for (size_t i = 0; i < whole && !s.Done; i += 4) {
    uint8_t v[4];
    for (size_t k = 0; k < 4; ++k) {
      v[k] = t[static_cast<uint8_t>(text[i + k])];
      if (v[k] == kBad) {
        WriteLog(1, "[DecodeBinHex] Error in line sequence: " + text.substr(i, 4));
        return false;
      }
    }
    const uint8_t bytes[3] = {static_cast<uint8_t>((v[0] << 2) | (v[1] >> 4)),
                              static_cast<uint8_t>(((v[1] & 0x0F) << 4) | (v[2] >> 2)),
                              static_cast<uint8_t>(((v[2] & 0x03) << 6) | v[3])};
    for (uint8_t b : bytes)
      if (!s.Done && !BinHexRaw(b)) return false;
  }
  return true;
}

// Takes one line with its CR, which the comparisons here include. A result of true stops the part,
// whether it is finished, has failed or holds nothing to decode; where decoding itself fails,
// AbortDecoding has already deleted the file.
bool Decode(const std::string& line) {
  switch (D.State) {
    case dsStart:
    case dsSearchBegin: {
      if (Msg.IsMime && !Msg.Boundary_U.empty()) {
        if (line == "--" + Msg.Boundary_U + "\r") {
          D.State = dsPartHeaders;
          ClearMimeInfo();
          return false;
        }
        if (line == "--" + Msg.Boundary_U + "--\r") return true;
      }
      // Three octal digits after "begin " keep ordinary sentences that start with that word from
      // opening a file.
      if (line.size() > 10 && line.compare(0, 6, "begin ") == 0 && IsOctal(line[6]) && IsOctal(line[7]) &&
          IsOctal(line[8])) {
        size_t p = 6;
        while (p < line.size() && IsOctal(line[p])) ++p;
        if (p >= line.size() || line[p] != ' ') {
          WriteLog(4, "Invalid format in \"" + NoCr(line) + "\"");
          return true;
        }
        if (!CreateDecodeFile(NoCr(line.substr(p + 1)))) return true;
        D.State = dsUuXxDetect;
        return false;
      }
      if (line.size() > 16 && line.compare(0, 13, "begin-base64 ") == 0 && IsOctal(line[13])) {
        // The base64 form of uuencode: "begin-base64 mode name", base64 lines, "====".
        size_t p = 13;
        while (p < line.size() && IsOctal(line[p])) ++p;
        if (p >= line.size() || line[p] != ' ') {
          WriteLog(4, "Invalid format in \"" + NoCr(line) + "\"");
          return true;
        }
        if (!CreateDecodeFile(NoCr(line.substr(p + 1)))) return true;
        D.Base64Block = true;
        D.State = dsBase64Data;
        return false;
      }
      if (line == kBinHexLine) {
        D.Bin = BinHexState{};
        D.State = dsBinHexFirst;
        return false;
      }
      return D.State == dsStart;
    }
    case dsPartHeaders:
      if (line == "\r") return DecideMimeState();
      if (StartsWithNoCase(line, "CONTENT-") || (!line.empty() && (line[0] == '\t' || line[0] == ' '))) DecodeMIME(line);
      return false;
    case dsBase64Expected:
      if (line == "\r") return false;
      D.State = dsBase64Data;
      return DecodeBase64Line(line);
    case dsBase64Data:
      // Tested before decoding, because "====" would be refused as a group that starts with
      // padding.
      if (D.Base64Block && line == "====\r") {
        D.State = dsAfterUuXx;
        return false;
      }
      // A blank line ends a MIME base64 part, but inside a "begin-base64" block it is skipped.
      if (line == "\r") return !D.Base64Block;
      return DecodeBase64Line(line);
    case dsUuXxDetect:
      // True comes back for a failure and for an empty block; the state tells them apart, and the
      // empty block goes on to its "end" line.
      if (DetectUuXx(line)) return D.State != dsAfterUuXx;
      return DecodeUuXxLine(line);
    case dsUuXxData:
      return DecodeUuXxLine(line);
    case dsAfterUuXx:
      if (line != "end\r") WriteLog(3, "PostUUXX: \"" + NoCr(line) + "\"");
      return false;
    case dsPlain:
      return !WriteTextLine(line);
    case dsQuotedPrintable:
      return !WriteTextLine(DecodeQuotedPrintableLine(line));
    case dsBinHexFirst: {
      if (line == "\r") return false;
      if (line.empty() || line[0] != ':') {
        WriteLog(1, "Error in first BinHex line: \"" + NoCr(line) + "\"");
        return false;
      }
      const std::string text = NoCr(line).substr(1);
      if (!DecodeBinHex(text)) {
        AbortDecoding();
        return true;
      }
      D.State = dsBinHexData;
      if (!text.empty() && text.back() == ':') return true;
      return D.Bin.Done;
    }
    case dsBinHexData: {
      const std::string text = NoCr(line);
      if (!DecodeBinHex(text)) {
        AbortDecoding();
        return true;
      }
      if (!text.empty() && text.back() == ':') {
        if (!D.Bin.LeftOver.empty() && !D.Bin.Done) {
          // "!" has the value 0 in the alphabet, so a last group cut to "ab" is filled to "ab!!"
          // and its real bytes still come out.
          std::string rest = D.Bin.LeftOver + "!!!";
          D.Bin.LeftOver.clear();
          if (!DecodeBinHex(rest.substr(0, 4))) {
            AbortDecoding();
            return true;
          }
        }
        return true;
      }
      return D.Bin.Done;
    }
    case dsNothing:
      return true;
    default:
      WriteLog(0, "[Decode] Unexpected state " + std::to_string(D.State));
      return true;
  }
}

bool DecodeLinePiece(const std::string& piece) {
  const bool complete = !piece.empty() && piece.back() == '\r';
  if (!complete) {
    D.Held += piece;
    D.HasHeld = true;
    // Bounds the memory for a body without line ends. The text goes on without a CR, so the plain
    // text state adds no line break at the split.
    if (D.Held.size() > kMaxHeldText) {
      const std::string text = D.Held;
      D.Held.clear();
      D.HasHeld = false;
      return Decode(text);
    }
    return false;
  }
  if (!D.HasHeld) return Decode(piece);
  std::string line = D.Held + piece;
  D.Held.clear();
  D.HasHeld = false;
  return Decode(line);
}

bool IsBoundaryStart(LineList* list) {
  if (list == nullptr || list->First == nullptr) return false;
  bool starts = false;
  MFE(list, [&](std::string& line) {
    starts = line == "--" + Msg.Boundary_U + "\r";
    return true;
  });
  return starts;
}

// Resets what belongs to one part, then picks the start state. Only a MIME message without a
// boundary takes its encoding and name from the message headers; in a multipart they follow the
// boundary line, and other mail is searched for an opening line.
void StartPartDecoding(uint8_t partNr) {
  D.Produced = false;
  D.Fd = -1;
  D.Path.clear();
  D.GivenName.clear();
  D.Size = 0;
  D.Held.clear();
  D.HasHeld = false;
  D.Out.clear();
  D.Base64Block = false;
  D.PendingEol = false;
  D.State = dsStart;
  LineList* part = Msg.Body[partNr];
  if (!(Msg.IsMime && Msg.Boundary_U.empty() && part->PartKind != PartEncoded)) return;
  ClearMimeInfo();
  bool inContent = false;
  MFE(Msg.HeaderTop_U, [&](std::string& line) {
    // Folded lines belong to the header above them, so they count only while that one is a
    // Content- header.
    if (StartsWithNoCase(line, "Content-")) inContent = true;
    else if (line.empty() || (line[0] != ' ' && line[0] != '\t')) inContent = false;
    if (inContent) DecodeMIME(line);
    return false;
  });
  // The MIME conversion puts an attachment's own Content- headers in front of its body.
  bool headersInBody = false;
  MFE(part, [&](std::string& line) {
    headersInBody = StartsWithNoCase(line, "Content-");
    return true;
  });
  // These headers replace the message's own, and DecideMimeState has to wait until they have been
  // read; called now, it could create a file under the wrong name.
  if (headersInBody) {
    ClearMimeInfo();
    D.State = dsPartHeaders;
  } else if (DecideMimeState()) {
    D.State = dsNothing;
  }
}

}  // namespace

// Cuts a path such as "C:\docs\a.txt" to its last part first. Control characters go before the
// search for "..", since removing one that stands between two dots would otherwise form a new
// pair; leading dots and blanks go after it. A name with nothing left becomes NONAME.ATT.
std::string SafeAttachmentName(const std::string& given) {
  std::string n = given;
  const size_t sep = n.find_last_of("/\\:");
  if (sep != std::string::npos) n.erase(0, sep + 1);
  std::string clean;
  for (char c : n) {
    const auto u = static_cast<uint8_t>(c);
    if (u >= 32 && u != 127) clean += c;
  }
  size_t dd;
  while ((dd = clean.find("..")) != std::string::npos) clean.erase(dd, 2);
  while (!clean.empty() && (clean[0] == '.' || clean[0] == ' ')) clean.erase(0, 1);
  clean = Trim(clean);
  if (clean.empty()) clean = "NONAME.ATT";
  return MakeValid83Name(clean);
}

bool DecodeBodyAttachments(const std::string& dir, const AttachFileCallback& callback) {
  D = DecoderUnit{};
  D.Callback = callback;
  D.Dir = NormalizeDirName(dir);
  int first = 1;
  // In a multipart, text in front of the first boundary is no attachment, so decoding starts at
  // the second part unless the first opens with the boundary.
  if (Msg.IsMime && !Msg.Boundary_U.empty() && !IsBoundaryStart(Msg.Body[1])) first = 2;
  bool any = false;
  for (int p = first; p <= MAX_BODY_PARTS; ++p) {
    LineList* part = Msg.Body[static_cast<size_t>(p)];
    if (part == nullptr) continue;
    StartPartDecoding(static_cast<uint8_t>(p));
    bool stopped = D.State == dsNothing;
    if (!stopped) {
      stopped = MFE(part, [](std::string& line) { return DecodeLinePiece(line); });
      // The last line may lack its CR; it is added because Decode compares whole lines with it.
      if (!stopped && D.HasHeld) {
        const std::string rest = D.Held + "\r";
        D.Held.clear();
        D.HasHeld = false;
        Decode(rest);
      }
    }
    // These blocks have an end mark or a stated length, so running out of lines means a piece is
    // missing and the file is dropped. MIME base64 has neither and is accepted as it stands.
    if (D.State == dsUuXxData || (D.State == dsBinHexData && !D.Bin.Done) ||
        (D.State == dsBase64Data && D.Base64Block) ||
        (D.State == dsBinHexFirst && D.Fd >= 0)) {
      WriteLog(1, "Unexpected end of encoded block.");
      AbortDecoding();
    }
    CloseDecodeFile();
    if (D.Produced) {
      part->PartKind = PartEncoded;
      part->PartText = ExtractedFileNote();
      any = true;
    } else {
      part->PartKind = PartPlain;
    }
  }
  D.Callback = nullptr;
  return any;
}

// All or nothing: on a wrong length or a bad character the caller gets the input back unchanged.
// Text after the first padded group is ignored.
std::string DecodeMimeBase64(const std::string& text) {
  if (text.size() % 4 != 0) {
    WriteLog(1, "[DecodeMimeBase64] Base64 coded line does not comply to the pair4 test");
    return text;
  }
  std::string out;
  if (!Base64Groups(text, out, "[DecodeMimeBase64] Error in line sequence: ", 1, true)) return text;
  return out;
}

// Expects the line with its CR. "=41=" before the CR becomes "A" without a CR, and WriteTextLine
// takes the missing CR as a sign that the next line continues this one.
std::string DecodeQuotedPrintableLine(const std::string& line) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '=') {
      out += line[i];
    } else if (i + 1 < line.size() && line[i + 1] == '\r') {
      ++i;  // soft line break: the text joins the next line
    } else if (i + 2 < line.size() && IsHex(line[i + 1]) && IsHex(line[i + 2])) {
      out += static_cast<char>(HexValue(line[i + 1]) * 16 + HexValue(line[i + 2]));
      i += 2;
    } else {
      out += line[i];
    }
  }
  return out;
}

}  // namespace crv

/*
 * Resolves an attached file name, picks plain text or uuencoding for it, and appends the result
 * line by line to the body of the message being built. AddFileToBody drives the steps in order:
 * FindAttachedFile turns the name into a directory and a bare name, DecideFileEncoding samples the
 * content unless the caller forces a form, and IncludeFileToBody or EncodeFileIntoBody writes the
 * lines. The file is opened anew by the later steps, so a file that was found can still fail to
 * open and those steps handle that themselves. Output goes to the shared current message through
 * MsgsAddLine, so the message must be started before the call.
 */
#include "internet/fileinbody.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "foundation/language.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/systemconfig.h"
#include "foundation/version.h"

namespace crv {

namespace {

constexpr size_t kScanBlock = 5000;
constexpr size_t kEncodeBlock = 9999;  // a multiple of 3, so groups never straddle two reads
// A full line turns 45 bytes into 60 characters plus the length character, 61 in all; the length
// character is then 32 + 45 = 77, an "M".
constexpr size_t kLineBytes = 45;

// "Carvelink/2 v2.92.6": the version without its build note.
std::string GatewayTag() {
  std::string v = kVersion;
  size_t blank = v.find(' ');
  if (blank != std::string::npos) v.erase(blank);
  return std::string(kProductName) + " v" + v;
}

// Takes a six-bit value, 0 to 63. Zero becomes a backquote instead of a blank, because blanks at a
// line end are easily lost in mail; decoders read both as zero.
char UuChar(unsigned value) { return value == 0 ? '`' : static_cast<char>(32 + value); }

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// An empty directory stays empty; adding a slash to it would turn it into the root directory.
std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// The test covers the whole name, so two dots in the middle, as in "a..b", are refused as well.
bool IsForeignUnsafe(const std::string& name) {
  return name.find_first_of("/\\:") != std::string::npos || name.find("..") != std::string::npos;
}

void AddFailureNote(const std::string& fileName) { MsgsAddLine(LineBody, AttachFailureNote(fileName)); }

// Err is written only when the answer is false. A directory or device counts as ENOENT, which lets
// the caller go on to the next directory as if nothing were there.
bool IsRegularFile(const std::string& path, int& err) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    err = errno;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    err = ENOENT;
    return false;
  }
  return true;
}

// Reads the whole of Fd through Block-sized reads; false on a read error.
template <typename F>
bool ReadBlocks(int fd, size_t blockSize, F&& consume) {
  // Short reads are joined until the block is full, so a block smaller than blockSize means the
  // end of the file. Consume is not called for an empty file.
  std::vector<unsigned char> buf(blockSize);
  for (;;) {
    size_t got = 0;
    while (got < blockSize) {
      ssize_t n = read(fd, buf.data() + got, blockSize - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    // A consumer that returns false has seen enough; stopping early is success, not a read error.
    if (got > 0 && !consume(buf.data(), got)) return true;
    if (got < blockSize) return true;
  }
}

}  // namespace

std::string AttachFailureNote(const std::string& fileName) { return "*** " + Lang_Get1(202, fileName); }

// Directory and fileName are changed only on success; after a failure the caller still holds the
// name as it was given.
bool FindAttachedFile(std::string& directory, std::string& fileName, AttachSource source) {
  std::string given = fileName;
  size_t slash = given.find_last_of('/');
  std::string dir = slash == std::string::npos ? std::string() : given.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? given : given.substr(slash + 1);
  if (source == AttachSource::Foreign && IsForeignUnsafe(given)) {
    WriteLog(1, "Attached file name \"" + given + "\" holds a path; only bare names are looked up");
    AddFailureNote(given);
    return false;
  }
  std::vector<std::string> dirs;
  if (!dir.empty()) {
    // A name with a path is looked for in that one directory; the inbounds are tried only for a
    // bare name.
    dirs.push_back(dir);
  } else {
    if (!SysCfg.Inbound1.empty()) dirs.push_back(WithSlash(SysCfg.Inbound1));
    if (!SysCfg.Inbound2.empty()) dirs.push_back(WithSlash(SysCfg.Inbound2));
  }
  std::string searched;
  std::string lastPath;
  int err = ENOENT;
  for (const std::string& d : dirs) {
    searched += (searched.empty() ? "" : " and ") + d;
    lastPath = d + name;
    if (IsRegularFile(lastPath, err)) {
      directory = d;
      fileName = name;
      return true;
    }
    // A missing file moves the search on to the next directory. Another error, such as a denied
    // permission, ends it, so that the log shows the real cause and not "not found".
    if (err != ENOENT && err != ENOTDIR) {
      WriteLogIoError(IoErrorCode(err), "Error opening attached file " + given);
      WriteLogCont("Searched in " + searched);
      AddFailureNote(given);
      return false;
    }
  }
  AddFailureNote(given);
  WriteLog(1, "Could not find attached file to include in mail message:");
  // Only ENOENT and ENOTDIR let the loop run to its end, so the log gives the plain not-found code
  // with the last path tried.
  WriteLogIoError(IoErrorCode(ENOENT), lastPath.empty() ? given : lastPath);
  WriteLogCont("Searched in " + (searched.empty() ? std::string("no inbound (none configured)") : searched));
  return false;
}

uint8_t DecideFileEncoding(const std::string& directory, const std::string& fileName, bool forceText,
                           bool forceBinary) {
  // Binary wins when both flags are set. A forced answer does not touch the file, so a file that
  // cannot be opened is noticed by the function that writes it.
  if (forceBinary) return kEncodeBinary;
  if (forceText) return kEncodeText;
  std::string path = directory + fileName;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    WriteLogIoError(IoErrorCode(errno), "Error opening " + path);
    return kEncodeNotFound;
  }
  uint64_t all = 0, other = 0;
  uint8_t answer = kEncodeText;
  bool ok = ReadBlocks(fd, kScanBlock, [&](const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      unsigned char c = p[i];
      if (!(c == 9 || c == 10 || c == 13 || (c >= 32 && c <= 126))) ++other;
    }
    all += n;
    // The share is taken over the bytes read so far and checked after every block, so a file can
    // be judged binary before its end. In a first block of 5000 bytes, 750 odd bytes still pass as
    // text and 751 do not. An empty file stays text.
    if (static_cast<double>(other) > 0.15 * static_cast<double>(all)) {
      answer = kEncodeBinary;
      return false;
    }
    return true;
  });
  close(fd);
  if (!ok) {
    WriteLogIoError(IoErrorCode(errno), "Error reading " + path);
    return kEncodeNotFound;
  }
  return answer;
}

void IncludeFileToBody(const std::string& directory, const std::string& fileName, bool plainText) {
  std::string path = directory + fileName;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // The error code is kept at once, since the message calls below may change errno.
    int e = errno;
    MsgsAddLine(LineBody, "");
    AddFailureNote(fileName);
    WriteLogIoError(IoErrorCode(e), "[IncludeFileToBody] Error opening file " + path);
    return;
  }
  WriteLog(6, "Including " + path + " into message body");
  if (!plainText) {
    MsgsAddLine(LineBody, "");
    MsgsAddLine(LineBody, Lang_Get1(201, GatewayTag()));
    MsgsAddLine(LineBody, "");
  }
  // Lines end at CR, LF or CR LF, as a text file is read.
  std::string line;
  std::string last;
  // Kept outside the block callback, so a CR at the end of one block still swallows the LF that
  // opens the next.
  bool pendingCr = false;
  bool any = false;
  bool ok = ReadBlocks(fd, kScanBlock, [&](const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      char c = static_cast<char>(p[i]);
      if (pendingCr) {
        pendingCr = false;
        if (c == '\n') continue;
      }
      if (c == '\r' || c == '\n') {
        MsgsAddLine(LineBody, line);
        any = true;
        // Remembers the line just written for the check after the loop; swapping avoids a copy,
        // and the clear then empties what line got in exchange.
        last.swap(line);
        line.clear();
        pendingCr = c == '\r';
      } else {
        line += c;
      }
    }
    return true;
  });
  close(fd);
  // Text after the last line end is a line too: "one\ntwo" gives "one" and "two".
  if (!line.empty()) {
    MsgsAddLine(LineBody, line);
    any = true;
    last = line;
  }
  if (!ok) {
    WriteLogIoError(IoErrorCode(errno), "[IncludeFileToBody] Error reading file " + path);
    AddFailureNote(fileName);
    return;
  }
  // The last line read is not empty: an empty line ends the block.
  if (any && !last.empty()) MsgsAddLine(LineBody, "");
}

void EncodeFileIntoBody(const std::string& directory, const std::string& fileName) {
  std::string path = directory + fileName;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    WriteLogIoError(IoErrorCode(errno), "[EncodeFileIntoBody] Error opening file " + path);
    AddFailureNote(fileName);
    return;
  }
  struct stat st;
  uint64_t size = fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  // The size serves the log line only: 9999 is shown in full, 10240 as "10K".
  std::string sizeText = size < 10000 ? std::to_string(size) : std::to_string(size / 1024) + "K";
  WriteLog(6, "Encoding " + path + " (" + sizeText + "b) into message body");
  MsgsAddLine(LineBody, "");
  MsgsAddLine(LineBody, Lang_Get1(200, GatewayTag()));
  MsgsAddLine(LineBody, "");
  MsgsAddLine(LineBody, "begin 600 " + Lower(fileName));

  // Bytes wait here across blocks. A block of 9999 bytes fills 222 lines of 45 and leaves 9 bytes,
  // which start the next line.
  unsigned char pending[kLineBytes];
  size_t have = 0;
  auto flush = [&]() {
    std::string out;
    out.reserve(62);
    out += UuChar(static_cast<unsigned>(have));
    // Three bytes become four characters of six bits each: "Cat" (0x43 0x61 0x74) splits into 16,
    // 54, 5 and 52, written as "0V%T". Bytes missing from the last group count as zero, and the
    // length character tells the decoder how many are real.
    for (size_t i = 0; i < have; i += 3) {
      unsigned b0 = pending[i];
      unsigned b1 = i + 1 < have ? pending[i + 1] : 0;
      unsigned b2 = i + 2 < have ? pending[i + 2] : 0;
      out += UuChar(b0 >> 2);
      out += UuChar(((b0 & 3) << 4) | (b1 >> 4));
      out += UuChar(((b1 & 15) << 2) | (b2 >> 6));
      out += UuChar(b2 & 63);
    }
    MsgsAddLine(LineBody, out);
    have = 0;
  };
  bool ok = ReadBlocks(fd, kEncodeBlock, [&](const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      pending[have++] = p[i];
      if (have == kLineBytes) flush();
    }
    return true;
  });
  // Saved before close and the message calls can overwrite it.
  int readErr = errno;
  close(fd);
  // The short last line and the closing lines are written after a read error too, so the block is
  // still closed with "end" and the failure note lands outside it.
  if (have > 0) flush();
  MsgsAddLine(LineBody, "`");
  MsgsAddLine(LineBody, "end");
  MsgsAddLine(LineBody, "");
  if (!ok) {
    WriteLogIoError(IoErrorCode(readErr), "[EncodeFileIntoBody] Error reading file " + path);
    AddFailureNote(fileName);
  }
}

void AddFileToBody(const std::string& fileName, bool plainText, bool forceText, bool forceBinary,
                   AttachSource source) {
  std::string dir;
  std::string name = fileName;
  // FindAttachedFile has already put its failure note into the body, so a second one here would
  // double it.
  if (!FindAttachedFile(dir, name, source)) return;
  switch (DecideFileEncoding(dir, name, forceText, forceBinary)) {
    case kEncodeText: IncludeFileToBody(dir, name, plainText); break;
    case kEncodeBinary: EncodeFileIntoBody(dir, name); break;
    // DecideFileEncoding only logs its failure, so the note is added here, with the name as the
    // caller gave it.
    default: AddFailureNote(fileName); break;
  }
}

}  // namespace crv

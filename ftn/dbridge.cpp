/*
 * Tells the d'Bridge mailer what to send by adding text lines to a queue file per destination.
 * AddToDBridgeQueue builds the line, derives the file name from the address, reads the whole file
 * to look for an equal line, and only then appends at the end. A failure is logged and not
 * returned, so the caller cannot tell whether the line was stored.
 */
#include "ftn/dbridge.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/log.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "platform/files.h"

namespace crv {
namespace {

constexpr char kBase36Digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr char kFlavourLetters[] = "NHCN__";

bool ReadAll(int fd, std::string& data) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // errno is left as read set it, for the caller's log line.
    if (n < 0) return false;
    if (n == 0) return true;
    data.append(buf, static_cast<size_t>(n));
  }
}

// Compares whole lines without their CR, so files with LF or CRLF endings both match. A last line
// without a line end counts too.
bool HoldsLine(const std::string& data, const std::string& line) {
  size_t i = 0;
  while (i < data.size()) {
    size_t j = data.find('\n', i);
    if (j == std::string::npos) j = data.size();
    std::string l = data.substr(i, j - i);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l == line) return true;
    i = j + 1;
  }
  return false;
}

}  // namespace

std::string Base36Field(uint32_t n) {
  // Keeps the index of the first digit below 36. For example, 32767 is 25 * 1296 + 10 * 36 + 7,
  // which gives "PA7".
  n %= 36u * 36u * 36u;
  std::string s;
  s += kBase36Digits[n / 1296];
  s += kBase36Digits[(n % 1296) / 36];
  s += kBase36Digits[n % 36];
  return s;
}

std::string DBridgeQueueName(char letter, uint16_t zone, uint16_t net, uint16_t node, uint16_t point) {
  std::string name(1, letter);
  if (point > 0) return name + "-POINT." + Base36Field(point);
  return name + "-" + Base36Field(zone) + Base36Field(net) + "." + Base36Field(node);
}

char DBridgeFlavourLetter(uint8_t sendFormat) { return sendFormat < 6 ? kFlavourLetters[sendFormat] : 'N'; }

void AddToDBridgeQueue(const std::string& fileName, const FtnAddress& address, uint8_t flavour,
                       const std::string& fileDir) {
  std::string dir = SysCfg.DBridgeQueue;
  // A blank path does not end the call: the queue file name is then relative to the current
  // directory.
  if (Trim(dir).empty()) {
    WriteLog(2, "ERROR: DBridge Queue Path is not defined!");
    dir.clear();
  } else if (dir.back() != '/') {
    dir += '/';
  }
  const std::string line = std::string(1, DBridgeFlavourLetter(flavour)) + " T " + (fileDir.empty() ? SysCfg.OutboundDir : fileDir) + fileName +
                           " " + fileName + " K";
  const std::string name = DBridgeQueueName('Q', address.zone, address.net, address.node, address.point);
  // The mailer may have written the queue file itself under another case.
  std::string queue = platform::FindFileNoCase(dir.empty() ? "./" : dir, name);
  if (queue.empty()) queue = dir + name;
  else if (dir.empty() && queue.rfind("./", 0) == 0) queue.erase(0, 2);

  // Opened for reading as well, and without O_TRUNC, because the lines already queued must be
  // searched and kept.
  int fd = ::open(queue.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    WriteLogIoError(IoErrorCode(errno), "Cannot create d'Bridge queue file " + queue);
    return;
  }
  std::string data;
  if (!ReadAll(fd, data)) {
    WriteLogIoError(IoErrorCode(errno), "Error writing to d'Bridge queue file " + queue);
    ::close(fd);
    return;
  }
  if (HoldsLine(data, line)) {
    ::close(fd);
    return;
  }
  WriteLog(6, "Adding \"" + line + "\" to " + queue);
  std::string out;
  // Ends an unfinished last line first; otherwise the new entry would run into it.
  if (!data.empty() && data.back() != '\n') out += "\r\n";
  out += line + "\r\n";
  int err = ::lseek(fd, 0, SEEK_END) < 0 ? errno : platform::WriteFully(fd, out);
  // A close error is reported only when nothing failed before it, so the log names the first
  // cause.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) WriteLogIoError(IoErrorCode(err), "Error writing to d'Bridge queue file " + queue);
}

}  // namespace crv

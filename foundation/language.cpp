/*
 * Keeps the numbered message texts in memory and hands them out by number, with arguments put in
 * for placeholders. The table kDefaults drives everything: it fixes which numbers exist, supplies
 * the default file, and says which items a file must hold. Lang_Load clears the state, opens the
 * file or first writes the default one, parses it line by line into gText and gHave, then looks
 * for missing items. The Lang_Get functions read that state, which is plain global data without a
 * lock, so loading belongs before use.
 */
#include "foundation/language.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "foundation/log.h"
#include "foundation/shortstring.h"
#include "platform/codepage.h"
#include "platform/memory.h"

namespace crv {

namespace {

// The values index kSectionTitles, so both must keep the same order.
enum Section : uint8_t { kDiverse, kFiles, kListServer, kAreaMgr };

// One line of the default file. Items of one section must stand together in kDefaults, as the
// writer opens a new heading whenever the section changes. With required false, a file without the
// item still loads and the built-in text is used.
struct DefaultItem {
  uint16_t nr;
  const char* text;
  Section section;
  const char* group;  // comment line that opens a group, or nullptr
  bool required;
};

// The built-in texts in the order of the default file.
constexpr DefaultItem kDefaults[] = {
    {100, "Reason: @1@", kDiverse, "; when bouncing", true},
    {102, "Domain not found", kDiverse, nullptr, true},
    {103, "Domain not found; not bounced: @1@", kDiverse, nullptr, true},
    {105, "Usenet: @1@", kDiverse, "; tear line", true},
    {107, "Your message to the gateway at @1@ was refused because.", kDiverse, "; @1@=Gateway AKA", true},
    {108, "Missing TO: <e-mail address> on the first message line.", kDiverse, nullptr, true},
    {109, "TO: line is missing a domain style address (user@domain).", kDiverse, nullptr, true},
    {120, "Start of original message follows below:", kDiverse, "; more bouncing", true},
    {121, "*** truncated rest of message ***", kDiverse, nullptr, true},
    {122, "Original message follows below:", kDiverse, nullptr, true},
    {123, "Bounced message addressed to @1@", kDiverse, "; bounce subjects", true},
    {124, "@1@ bounced a message back to @2@", kDiverse, nullptr, true},
    {125, "@1@ is not allowed to use the gateway.", kDiverse, nullptr, true},
    {130, "Automatic reponse file: @1@", kDiverse, "; rfc sendfile", true},
    {200, "Following file was automatically uuencoded by @1@", kFiles, nullptr, true},
    {201, "Following file was automatically included by @1@", kFiles, nullptr, true},
    {202, "Failed to include attached file: @1@", kFiles, nullptr, true},
    {203, "Extracted file: @1@", kFiles, nullptr, true},
    {204, "as @1@", kFiles, nullptr, true},
    {205, "@1@ bytes", kFiles, nullptr, true},
    {206, "@1@kBytes", kFiles, nullptr, true},
    {1000, "Missing name after @1@. Help and a list will follow.", kListServer, "; Connect/Subscribe", true},
    {1001, "Cannot connect to unknown mailing list \"@1@\".", kListServer, nullptr, true},
    {1002, "You are already connected to @1@.", kListServer, nullptr, true},
    {1003, "You cannot connect to private mailing list @1@.", kListServer, nullptr, true},
    {1004, "You are not allowed to connect to list @1@.", kListServer, nullptr, true},
    {1005, "Connected @1@ to mailing list @2@.", kListServer, nullptr, true},
    {1010, "Cannot disconnect you from unknown list \"@1@\".", kListServer, "; Disconnect/Unsubscribe", true},
    {1011, "You are not connected to @1@, no need to disconnect.", kListServer, nullptr, true},
    {1012, "Disconnected from mailing list @1@.", kListServer, nullptr, true},
    {1020, "This message was distributed by the mailing list @1@", kListServer, "; Distribution", true},
    {1021, "You are not connected to the mailing list @1@.", kListServer, nullptr, true},
    {1022, "You are not allowed to post to the mailing list @1@.", kListServer, nullptr, true},
    {1023, "Multiple recipients of mailing list \"@1@\"", kListServer, nullptr, true},
    {1024, "This message was distributed by the mailing list @1@ (#@2@)", kListServer, nullptr, true},
    {1030, "Unknown command found! (@1@).", kListServer, "; Error", true},
    {1031, "Carvelink Mailing List Server", kListServer, "; full name in e-mail", true},
    {1032, "List Server reply message", kListServer, "; subjects", true},
    {1033, "List Server help information", kListServer, nullptr, true},
    {1034, "List Server listing", kListServer, nullptr, true},
    {1035, "List Server Confirmation Request", kListServer, nullptr, true},
    {1040, "Help will follow in another message.", kListServer, "; more other", true},
    {1041, "Listing of available mailing lists will follow in another message.", kListServer, nullptr, true},
    {1042, "Subscription confirmation for mailing list @1@ was successful.", kListServer, nullptr, true},
    {2000, "Connected @1@", kAreaMgr, "; @1@ = Area name (usenet or fidonet one)", true},
    {2001, "Disconnected @1@", kAreaMgr, nullptr, true},
    {2002, "Group @1@: @2@", kAreaMgr, "; @1@ = Group letter, @2@ = Group description", true},
    {2003, "READ-ONLY", kAreaMgr, nullptr, true},
    {2004, "No areas in this group.", kAreaMgr, nullptr, true},
    {2005, "Help will follow in another message.", kAreaMgr, nullptr, true},
    {2006, "The QUERY listing will follow in another message.", kAreaMgr, nullptr, true},
    {2007, "The LIST listing will follow in another message.", kAreaMgr, nullptr, true},
    {2008, "Your system is now @1@.", kAreaMgr, "; @1@ = ACTIVE/PASSIVE", true},
    {2009, "Your system was @1@ already.", kAreaMgr, nullptr, true},
    {2010, "Unknown.", kAreaMgr, nullptr, true},
    {2011, "Your @1@ password is now set to \"@2@\".", kAreaMgr, nullptr, true},
    {2012, "Your .PKT password is now set to \"@1@\".", kAreaMgr, nullptr, true},
    {2013, "Your compression program is now set to @1@.", kAreaMgr, nullptr, true},
    {2014, "Unknown compression program \"@1@\".", kAreaMgr, nullptr, true},
    {2015, "Compression set to @1@.", kAreaMgr, "; @1@ = None, Compress/Comp430d, GZip.", true},
    {kLangUnknownCompressionType, "Unknown compression type. Use NONE, COMPRESS or GZIP.", kAreaMgr, nullptr, false},
    {2016, "Enabled batch header (\"@1@\").", kAreaMgr, nullptr, true},
    {2017, "Disabled batch header.", kAreaMgr, nullptr, true},
    {2018, "Unknown batch header option. Use ON or OFF.", kAreaMgr, nullptr, true},
    {2019, "Ignoring.", kAreaMgr, nullptr, true},
    {2020, "Cannot find an area with that name.", kAreaMgr, nullptr, true},
    {2021, "You are not connect to that area; no need to disconnect.", kAreaMgr, nullptr, true},
    {2022, "Disconnected.", kAreaMgr, nullptr, true},
    {2023, "Connected + requested from @1@ uplink.", kAreaMgr, nullptr, true},
    {2024, "You are already connected to that area.", kAreaMgr, nullptr, true},
    {2025, "You are not allowed to connect to that area.", kAreaMgr, nullptr, true},
    {2026, "Connected.", kAreaMgr, nullptr, true},
    {2027, "Incorrect password \"@1@\"; refusing @2@ request.", kAreaMgr, nullptr, true},
    {2028, "@1@ Query results", kAreaMgr, ";subjects", true},
    {2029, "@1@ List results", kAreaMgr, nullptr, true},
    {2030, "@1@ help", kAreaMgr, nullptr, true},
    {2031, "End of @1@ response.", kAreaMgr, nullptr, true},
    {2032, "Unknown system; refusing @1@ request.", kAreaMgr, nullptr, true},
    {2033, "---- unprocessed message ----", kAreaMgr, nullptr, true},
    {2034, "---- end of unprocessed message ----", kAreaMgr, nullptr, true},
    {2035, "@1@ response", kAreaMgr, nullptr, true},
    {2036, "Group is read-only", kAreaMgr, nullptr, true},
    {2037, "Cannot disconnect, area is mandatory!", kAreaMgr, nullptr, true},
    {2038, "Rules for area @1@", kAreaMgr, nullptr, true},
    {2039, "Enabled notification messages", kAreaMgr, nullptr, true},
    {2040, "Disabled notification messages", kAreaMgr, nullptr, true},
};
constexpr size_t kItemCount = sizeof(kDefaults) / sizeof(kDefaults[0]);

constexpr size_t CountRequired() {
  size_t n = 0;
  for (const auto& d : kDefaults) n += d.required ? 1 : 0;
  return n;
}
// Ties the header's number to the table: adding a required item without raising
// kRequiredLanguageItems stops the build.
static_assert(CountRequired() == kRequiredLanguageItems);

constexpr const char* kSectionTitles[] = {"; 100 - Diverse", "; 200 - File encoding / including",
                                          "; 1000 - List Server reponses", "; 2000 - AreaMgr reponses"};
constexpr const char* kFrameLine = ";--------------------------------------";
// These lines go into the file as they are, so each needs its leading semicolon; without it
// Lang_Load would try to read a number from the line.
constexpr const char* kHeaderComment[] = {
    "; Carvelink Language File",
    ";",
    "; Language: International",
    ";",
    "; Each line starts with a number, followed by a text. Comment lines",
    "; start with a semi-colon. Empty lines are allowed.",
    ";",
    "; The text can be up to 255 characters long. Arguments are indicated",
    "; with @1@ for argument one, @2@ for number two, etc. and will be",
    "; replaced.",
    ";",
    "; Tip: use double quotes only around user input.",
    ";",
    "; Note: be careful in here with 8bit data. The conversion to MIME",
    ";       might be missed, causing plain 8bit data in an RFC message!",
};

// Loaded state: one text per item of kDefaults, and whether the file gave it.
bool gLoaded = false;
std::array<bool, kItemCount> gHave{};
std::array<std::string, kItemCount> gText{};

// A linear search, because the table is not in numeric order: 2041 stands between 2015 and 2016.
// Gives -1 for a number that is not in the table.
int IndexOf(uint16_t nr) {
  for (size_t i = 0; i < kItemCount; ++i) {
    if (kDefaults[i].nr == nr) return static_cast<int>(i);
  }
  return -1;
}

// Start-up reports go to the console, led by the block character.
void ConsoleLine(const std::string& text, bool bell = false) {
  // The bell is left out when output is redirected, so no control character lands in a file.
  ConsoleFailure(bell && ConsoleOnTerminal() ? text + '\a' : text);
}
std::string Block() { return platform::Cp437Glyph(254, platform::LocaleIsUtf8()); }

// Replaces the first occurrence of each placeholder found in the template itself.
std::string Substitute(const std::string& text, std::string_view p1, std::string_view p2, bool withP2) {
  // Both positions are looked up before anything is inserted, so a placeholder inside an argument
  // is copied as plain text. In "Connected @1@ to mailing list @2@." they are 10 and 30.
  size_t pos1 = text.find("@1@");
  size_t pos2 = withP2 ? text.find("@2@") : std::string::npos;
  if (pos1 != std::string::npos && pos2 != std::string::npos) {
    // Overlapping placeholders ("@1@2@"): the earlier one wins.
    if (pos1 < pos2 && pos2 < pos1 + 3) pos2 = std::string::npos;
    // For "@2@1@" pos2 is 0 and pos1 is 2, less than 3 apart, so @2@ is replaced and "1@" stays as
    // text.
    if (pos2 < pos1 && pos1 < pos2 + 3) pos1 = std::string::npos;
  }
  std::string out;
  size_t at = 0;
  // Copies the text up to the placeholder, then the value, and steps over the three placeholder
  // characters. Calls must come in rising order of position: otherwise pos - at would wrap around
  // to a huge length.
  auto take = [&](size_t pos, std::string_view value) {
    out.append(text, at, pos - at);
    out.append(value);
    at = pos + 3;
  };
  if (pos1 != std::string::npos && (pos2 == std::string::npos || pos1 < pos2)) {
    take(pos1, p1);
    if (pos2 != std::string::npos) take(pos2, p2);
  } else if (pos2 != std::string::npos) {
    take(pos2, p2);
    if (pos1 != std::string::npos) take(pos1, p1);
  }
  out.append(text, at, std::string::npos);
  return CutShort(out);
}

// Splits after reading everything, so a line may cross a buffer end. On false, errno still tells
// the cause to the caller.
bool ReadLines(int fd, std::vector<std::string>& lines) {
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Blank lines are kept in the list, so that Lang_Load can count line numbers.
    lines.push_back(CutShort(line));  // the rest of an overlong line is not read
    start = end + 1;
  }
  return true;
}

}  // namespace

void Lang_Init() { Lang_Free(); }

// After this, known numbers give an empty text until the next load. Lang_Load calls it first, so
// nothing of an earlier file survives a reload.
void Lang_Free() {
  gLoaded = false;
  gHave.fill(false);
  for (auto& t : gText) t.clear();
}

// Counts one length byte for every item, even one without text. A text that was replaced by a
// later line is not counted here, unlike in Lang_Load's running total.
size_t Lang_TextBytes() {
  size_t bytes = 0;
  if (gLoaded)
    for (const auto& t : gText) bytes += t.size() + 1;
  return bytes;
}

bool Lang_WriteDefaultFile(const std::string& fileName) {
  std::string out = "\n";
  for (const char* line : kHeaderComment) out += std::string(line) + "\n";
  int section = -1;
  for (const auto& d : kDefaults) {
    if (d.section != section) {
      section = d.section;
      out += std::string("\n") + kFrameLine + "\n" + kSectionTitles[section] + "\n" + kFrameLine + "\n";
    } else if (d.group) {
      out += "\n";
    }
    if (d.group) out += std::string(d.group) + "\n";
    out += Word2Str(d.nr) + " " + d.text + "\n";
  }
  out += "\n; end of language file crvlink.lng\n\n";

  // Written beside the file and linked into place whole: a second program starting at the same
  // time never reads half of it, and a file that is there (but could not be opened) is never
  // replaced.
  std::string temp = fileName + ".XXXXXX";
  // mkstemp puts the real name into temp, which link and unlink use later, and creates the file
  // readable for its owner alone; fchmod below opens it to other readers.
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    ConsoleLine(Block() + " Cannot create language file " + fileName);
    return false;
  }
  bool ok = fchmod(fd, 0644) == 0;
  size_t done = 0;
  while (ok && done < out.size()) {
    ssize_t n = write(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes written also counts as failure, as the loop might otherwise never end.
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // The data must be on disk before link gives it the final name, or a crash could leave that name
  // on an incomplete file.
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  // link refuses an existing name with EEXIST, where rename would replace the file.
  if (ok && link(temp.c_str(), fileName.c_str()) != 0) {
    // Another program starting at the same time may have put its own in place first.
    struct stat st {};
    // A regular file already there counts as success and its content is left for Lang_Load to
    // judge; a directory of that name is a failure.
    ok = errno == EEXIST && stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  unlink(temp.c_str());
  if (!ok) ConsoleLine(Block() + " Cannot create language file " + fileName);
  return ok;
}

// Failing early (memory, opening, reading) leaves gLoaded false, and known items come back empty.
// Errors in the content make the result false too, but the good items are kept and can be read.
bool Lang_Load(std::string_view systemPath) {
  Lang_Free();
  const std::string path = std::string(systemPath) + kLanguageFileName;
  // Tested before the file is touched, so a start with too little memory does not create one.
  if (platform::LargestFreeBlock() < 50000) {
    ConsoleLine(Block() + " Not enough memory to start loading the language file");
    return false;
  }

  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Whatever the code, the default file is tried next. If a regular file exists but cannot be
    // opened, the writer leaves it in place, and the second open below fails and reports the
    // error.
    uint8_t code = IoErrorCode(errno);
    // Not yet a failure: the built-in texts are written in its place.
    if (code == 2) {
      ConsoleNote(Block() + " Cannot find language file " + path);
    } else {
      ConsoleNote(Block() + " Cannot open language file " + path + " (error " + Word2Str(code) + ")");
    }
    ConsoleNote("* Creating default language...");
    if (!Lang_WriteDefaultFile(path)) return false;
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      ConsoleLine(Block() + " Cannot open language file " + path + " (error " +
                  Word2Str(IoErrorCode(errno)) + ")");
      return false;
    }
  }

  std::vector<std::string> lines;
  bool readOk = ReadLines(fd, lines);
  // close may change errno, so the cause of a read error is saved first.
  int readErr = errno;
  close(fd);
  if (!readOk) {
    ConsoleLine(Block() + " Cannot open language file " + path + " (error " +
                Word2Str(IoErrorCode(readErr)) + ")");
    return false;
  }

  bool ok = true;
  size_t used = 1;  // the texts fill the block as length byte and characters from position 1
  int lineNr = 0;
  // lineNr goes up for blank and comment lines too, so the number in a message matches the line in
  // an editor.
  for (std::string line : lines) {
    ++lineNr;
    line = Trim(line);
    if (line.empty() || line[0] == ';') continue;
    std::string place = CutShort(std::to_string(lineNr) + " in " + path, 40);
    for (char& c : line) {
      if (c == '\t') c = ' ';
    }
    // A line with a number alone has no blank: substr then takes the entire line as the number and
    // the text is empty, which still counts as given.
    size_t blank = line.find(' ');
    std::string numberText = line.substr(0, blank);
    std::string text = blank == std::string::npos ? std::string() : Trim(line.substr(blank + 1));
    int32_t number = 0;
    if (!Str2Long(numberText, number)) {
      ConsoleLine(Block() + " Error in line " + place, true);
      ok = false;
      continue;
    }
    // used never exceeds kLanguageBlockSize, so the subtraction cannot wrap. At the start 24999
    // bytes are free. The test stands before the lookup, so a line with an unneeded number can
    // fail here as well.
    if (kLanguageBlockSize - used < text.size() + 1) {
      ConsoleLine(Block() + " Language blok full. Cannot store item " + std::to_string(number) + " !!", true);
      ok = false;
      continue;
    }
    // The range is checked before the cast: 65636 would otherwise turn into 100 and overwrite that
    // item.
    int index = number >= 0 && number <= 0xFFFF ? IndexOf(static_cast<uint16_t>(number)) : -1;
    if (index < 0) {
      WriteLog(2, "Language item " + std::to_string(number) + " is not needed");
      continue;
    }
    gText[index] = text;  // a number given twice keeps the later text
    gHave[index] = true;
    // Bytes of a replaced text are not given back, so repeated numbers use up the block too.
    used += text.size() + 1;
  }

  for (size_t i = 0; i < kItemCount; ++i) {
    if (gHave[i]) continue;
    if (!kDefaults[i].required) {
      gText[i] = kDefaults[i].text;
      continue;
    }
    std::string msg = "Missing required language item " + Word2Str(kDefaults[i].nr);
    ConsoleLine(Block() + " " + msg);
    WriteLog(2, msg);
    ok = false;
  }
  gLoaded = true;
  return ok;
}

// An unknown number is reported even when nothing is loaded, as the table alone decides it.
std::string Lang_Get(uint16_t itemNr) {
  int index = IndexOf(itemNr);
  if (index < 0) return "*** Error: cannot find language entry " + Word2Str(itemNr);
  if (!gLoaded) return std::string();
  return gText[index];
}

// Passing false leaves @2@ standing in the result as plain text.
std::string Lang_Get1(uint16_t itemNr, std::string_view p1) {
  return Substitute(Lang_Get(itemNr), p1, {}, false);
}

std::string Lang_Get2(uint16_t itemNr, std::string_view p1, std::string_view p2) {
  return Substitute(Lang_Get(itemNr), p1, p2, true);
}

}  // namespace crv

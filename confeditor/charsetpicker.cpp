/*
 * Reads the character-set definition file, collects the names that follow one keyword and lets the
 * operator pick one from a sorted list. CharsetNamesIn does the parsing on plain text, without
 * files or screen; PickCharsetName loads the file, shows errors and runs the list.
 */
#include "confeditor/charsetpicker.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include "foundation/log.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "ui/desktop.h"
#include "ui/picklist.h"
#include "ui/screen.h"

namespace crv {

std::vector<std::string> CharsetNamesIn(std::string_view text, std::string_view keyword) {
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Catches comments in the first column; a semicolon further on is cut off below, together with
    // the blanks before it.
    if (line.empty() || line[0] == ';') continue;
    for (char& c : line)
      if (c == '\t') c = ' ';
    line = Trim(line);
    line = TrimRight(line.substr(0, line.find(';')));
    size_t blank = line.find(' ');
    // A keyword without a name after it gives nothing.
    if (line.empty() || blank == std::string::npos) continue;
    // Keywords match in either letter case, since the word is put in upper case; the caller must
    // pass keyword in upper case.
    std::string word = UpCaseStr(line.substr(0, std::min<size_t>(blank, 20)));
    if (word != keyword) continue;
    std::string name = Trim(line.substr(blank + 1));
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

void PickCharsetName(std::string& name, bool rfc) {
  name = Trim(name);
  const std::string path = SysCfg.SystemPath + "charsets.tdb";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ShowError("Cannot open " + path + " (error " + std::to_string(IoErrorCode(errno)) + ")");
    return;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::vector<std::string> names = CharsetNamesIn(text.str(), rfc ? "MIME-SET" : "FTN-SET");
  if (names.empty()) {
    ShowError("No character set names were found in CHARSETS.TDB");
    return;
  }
  ListWindow list(25, 20, 35, 14, 3, rfc ? "RFC Character Sets" : "FTN Character Sets", 0x00310000);
  uint16_t start = 0;
  // Keys run from 1 to at most 64999, which leaves 0 free to mean "no match" in start.
  for (size_t i = 0; i < names.size() && i < 64999; ++i) {
    const uint16_t key = static_cast<uint16_t>(i + 1);
    list.AddLine(names[i], key, kListAddByText);
    // The first name equal to the current one, ignoring case, gets the bar when the list opens.
    if (start == 0 && UpCaseStr(names[i]) == UpCaseStr(name)) start = key;
  }
  if (start != 0) list.GotoKey(start);
  uint16_t key = list.Run(ExitKeySet(), true);
  if (KeyCode == kKeyEnter && key < kListFirstFixedKey) name = list.GetText(key).substr(0, 30);
}

}  // namespace crv

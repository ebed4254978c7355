/*
 * Gives rule tests a private system directory and log, and a small installation to look things up
 * in. RuleFixtureDir redirects the global paths while it lives, so it must exist before
 * OpenRuleTestInstallation creates databases there. The log readers go through LogTexts, which
 * reads the file anew at each call.
 */
#include "tests/rulefixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/log.h"
#include "foundation/users.h"
#include "foundation/systemconfig.h"

namespace crv::testing {

RuleFixtureDir::RuleFixtureDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "crvrules.XXXXXX").string();
  // mkdtemp replaces the X's in place, hence the writable buffer; without a directory no test
  // could go on.
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  path_ = tmpl + "/";
  oldSystemPath_ = SysCfg.SystemPath;
  oldLogFile_ = SysCfg.LogFilePath;
  // Closed before the path changes, so that no open log stays on the old file.
  CloseLogFile();
  SysCfg.SystemPath = path_;
  SysCfg.LogFilePath = path_ + "test.log";
}

RuleFixtureDir::~RuleFixtureDir() {
  CloseLogFile();
  SysCfg.SystemPath = oldSystemPath_;
  SysCfg.LogFilePath = oldLogFile_;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string RuleFixtureDir::Write(const std::string& name, const std::string& text) const {
  std::string full = !name.empty() && name[0] == '/' ? name : path_ + name;
  std::ofstream f(full, std::ios::binary | std::ios::trunc);
  f << text;
  return full;
}

std::vector<std::string> RuleFixtureDir::LogTexts() const {
  // Closing first gets the lines written so far onto disk before they are read.
  CloseLogFile();
  std::ifstream f(path_ + "test.log", std::ios::binary);
  std::vector<std::string> texts;
  std::string line;
  while (std::getline(f, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // "HH:MM:SS L text", or nine blanks in place of the time on a continuation line: the text
    // begins after the stamp, a blank, the level character and a blank.
    const size_t start = line.compare(0, 9, "         ") == 0 ? 12 : 11;
    // "12:00:00 I Done" is cut at 11 and gives "Done"; a line no longer than its prefix gives an
    // empty text, which also keeps substr in range.
    texts.push_back(line.size() > start ? line.substr(start) : std::string());
  }
  return texts;
}

bool RuleFixtureDir::Logged(const std::string& text) const {
  for (const std::string& t : LogTexts())
    if (t == text) return true;
  return false;
}

int RuleFixtureDir::CountLogged(const std::string& part) const {
  int n = 0;
  for (const std::string& t : LogTexts())
    if (t.find(part) != std::string::npos) ++n;
  return n;
}

void RuleFixtureDir::ClearLog() const {
  CloseLogFile();
  std::ofstream f(path_ + "test.log", std::ios::binary | std::ios::trunc);
}

bool OpenRuleTestInstallation() {
  if (!OpenOrCreateDatabases()) return false;
  UserRecord ftn;
  ftn.UserType = UserFtn;
  ftn.Ftn.Address = {2, 280, 1, 0, ""};
  UserRecord uucp;
  uucp.UserType = UserUucp;
  uucp.SystemName = "uunet";
  UserRecord bbs;
  bbs.UserType = UserBbs;
  bbs.Bbs.FakeAka = {2, 280, 99};
  UserRecord gone;
  gone.Deleted = 1;
  gone.UserType = UserFtn;
  gone.Ftn.Address = {2, 280, 5, 0, ""};
  // Each record goes one past the current count, so the order of this list fixes the user numbers
  // 1 to 4, the deleted one included.
  for (const UserRecord* u : {&ftn, &uucp, &bbs, &gone})
    if (!WriteUserRecord(GetUserCount() + 1, *u)) return false;
  for (const char* name : {"BBSAREA", "BBSMAIL"}) {
    AreaRecord a = EmptyAreaRecord();
    a.Deleted = 0;
    a.AreaName_F = name;
    AddToGroupSet(a.Groups, 1);
    AppendAreaRecord(a);
  }
  // The indexes are read last, once the records they cover are stored.
  ReadUserBaseIndexTable();
  ReadAreaBaseIndexTable();
  return true;
}

void CloseRuleTestInstallation() {
  JunkUserBaseIndexTable();
  JunkAreaBaseIndexTable();
  CloseDatabases();
}

}  // namespace crv::testing

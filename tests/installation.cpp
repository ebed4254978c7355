/*
 * Sets up the gateway's global state for a test and fills its databases with areas and users. That
 * state is shared by the whole process, so the constructor first closes what an earlier test left
 * open, and only one Installation can be in use at a time. The Add methods build a record and
 * return its number, which Subscribe then takes. ConsoleCapture is independent of this and diverts
 * standard output.
 */
#include "tests/installation.h"

#include <unistd.h>

#include "foundation/areaindex.h"
#include "foundation/flexconfig.h"
#include "foundation/ftnaddress.h"
#include "foundation/log.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"

namespace crv::testutil {

Installation::Installation(const std::string& tag) : dir_(tag) {
  CloseDatabases();
  CloseFlexFile();
  CloseLogFile();
  JunkAreaBaseIndexTable();
  JunkUserBaseIndexTable();
  SysCfg = SystemConfig{};
  SetSystemConfigDefaults();
  SysCfg.SystemPath = dir();
  SysCfg.LogFilePath = LogPath();
  ConfigFileName = dir() + "crvcfg.tdb";
  bool saved = SaveSystemConfig();
  // Set again so that both paths hold for the test whatever the save did to SysCfg.
  SysCfg.SystemPath = dir();
  SysCfg.LogFilePath = LogPath();
  // The databases are created under the editor's role; the tests then run under the gateway's.
  SetDatabaseProgram(DbProgram::Editor);
  bool opened = OpenOrCreateDatabases();
  SetDatabaseProgram(DbProgram::Gateway);
  ok_ = saved && opened && OpenFlexFile();
}

Installation::~Installation() { Close(); }

std::string Installation::LogText() const { return ReadFileBytes(LogPath()); }

void Installation::Close() {
  JunkAreaBaseIndexTable();
  JunkUserBaseIndexTable();
  CloseDatabases();
  CloseFlexFile();
  CloseLogFile();
}

bool Installation::Reopen(DbProgram program) {
  Close();
  SetDatabaseProgram(program);
  return OpenDatabases();
}

uint16_t Installation::AddArea(const AreaRecord& area) { return AppendAreaRecord(area); }

AreaRecord EchoArea(const std::string& ftnName, const std::string& basePath, const std::string& rfcName) {
  AreaRecord a;
  a.AreaType = AreaEcho;
  a.AreaName_F = ftnName;
  a.AreaName_U = rfcName.empty() ? LoCaseStr(ftnName) : rfcName;
  a.OriginAka = 1;
  SetSingleAkaSet(a.SeenByAkas, 1);
  AddToGroupSet(a.Groups, 1);
  a.MsgBaseType = BaseJam;
  a.MsgBasePath = basePath;
  return a;
}

uint16_t Installation::AddArea(const std::string& ftnName, const std::string& rfcName,
                               uint8_t group) {
  AreaRecord a = EchoArea(ftnName, dir() + LoCaseStr(ftnName), rfcName);
  // EchoArea has already put the area into group 1; without clearing, group 3 would give an area
  // in both 1 and 3.
  a.Groups = {};
  AddToGroupSet(a.Groups, group);
  a.Keep_Days = 10;
  a.Max_Msg = 250;
  return AddArea(a);
}

uint16_t Installation::AddUser(const UserRecord& user) {
  // Record numbers start at 1, so with three users the new one becomes number 4.
  uint16_t n = static_cast<uint16_t>(GetUserCount() + 1);
  return WriteUserRecord(n, user) ? n : NILRecordNr;
}

uint16_t Installation::AddFtnUser(const std::string& address, const std::string& sysop) {
  UserRecord u;
  u.UserType = UserFtn;
  AddToGroupSet(u.Groups, 1);
  TextToFtnAddress(address, u.Ftn.Address);
  u.Ftn.SysOp = sysop;
  u.Ftn.Compression = 4;
  return AddUser(u);
}

uint16_t Installation::AddRfcUser(uint8_t userType, const std::string& systemName) {
  UserRecord u;
  u.UserType = userType;
  u.SystemName = systemName;
  AddToGroupSet(u.Groups, 1);
  return AddUser(u);
}

void Installation::Subscribe(uint16_t areaNr, uint16_t userNr) { ConnectAreaToUser(areaNr, userNr); }

ConsoleCapture::ConsoleCapture() {
  // Text printed earlier must leave the buffer first, or it would end up in the capture.
  std::fflush(stdout);
  saved_ = dup(STDOUT_FILENO);
  file_ = std::tmpfile();
  if (file_ != nullptr) dup2(fileno(file_), STDOUT_FILENO);
}

ConsoleCapture::~ConsoleCapture() { Text(); }

std::string ConsoleCapture::Text() {
  std::string text;
  if (file_ == nullptr) return text;
  // Flushed while the descriptor still points to the file, so the last output is captured.
  // Afterwards file_ is null, so a second call, such as the destructor's, returns an empty text
  // and restores nothing twice.
  std::fflush(stdout);
  dup2(saved_, STDOUT_FILENO);
  close(saved_);
  std::rewind(file_);
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text.append(buf, n);
  std::fclose(file_);
  file_ = nullptr;
  return text;
}

}  // namespace crv::testutil

// The installation the toss benchmarks share, in a fresh directory: our AKA 2:100/1, duplicate
// checking on, the link 2:200/300 and the pass-through echo area BENCH.ECHO (news bench.echo) it
// subscribes, the indexes read and the duplicate base open. Debug logging and the log switches
// are off. Callers set their own configuration fields between the two calls.
#pragma once

#include <cstdlib>
#include <string>

#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/dupebase.h"
#include "foundation/flexconfig.h"
#include "foundation/message.h"
#include "foundation/records.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"

namespace crv::bench {

inline void SetBenchConfig(const std::string& dir) {
  SetSystemConfigDefaults();
  SysCfg.SystemPath = dir;
  SysCfg.LogFilePath = dir + "crvlink.log";
  ConfigFileName = dir + "crvcfg.tdb";
  SysCfg.Aka[0] = FtnAddress{2, 100, 1, 0, ""};
  SysCfg.DupeChecking = 1;
  SysCfg.MinimumDiskFree = 0;
  SysCfg.Debug = 0;
  SysCfg.LogSwitches.fill(0);
}

// A fresh directory /tmp/crv-TAG-XXXXXX/ with the bench configuration (duplicate checking off),
// config.tdb and new, open databases; its path, or empty on failure.
inline std::string NewBenchDatabases(const std::string& tag) {
  std::string tmpl = "/tmp/crv-" + tag + "-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return "";
  const std::string dir = tmpl + "/";
  SetBenchConfig(dir);
  SysCfg.DupeChecking = 0;
  if (!SaveSystemConfig()) return "";
  SetDatabaseProgram(DbProgram::Editor);
  if (!OpenOrCreateDatabases() || !OpenFlexFile()) return "";
  CloseFlexFile();
  return dir;
}

// False when the configuration or the databases could not be written.
inline bool MakeBenchInstallation() {
  if (!SaveSystemConfig()) return false;
  SetDatabaseProgram(DbProgram::Editor);
  if (!OpenOrCreateDatabases()) return false;
  SetDatabaseProgram(DbProgram::Gateway);
  UserRecord link;
  link.UserType = UserFtn;
  AddToGroupSet(link.Groups, 1);
  link.Ftn.Address = FtnAddress{2, 200, 300, 0, ""};
  WriteUserRecord(1, link);
  AreaRecord area;
  area.AreaType = AreaEcho;
  area.AreaName_F = "BENCH.ECHO";
  area.AreaName_U = "bench.echo";
  area.OriginAka = 1;
  AddToGroupSet(area.Groups, 1);
  area.MsgBaseType = BasePassThrough;
  area.DupeWeeks = 2;
  uint16_t areaNr = AppendAreaRecord(area);
  ConnectAreaToUser(areaNr, 1);
  ReadAreaBaseIndexTable();
  ReadUserBaseIndexTable();
  AllocUserDeliveryFlags();
  DupeBase_Open();
  Msgs_Init();
  return true;
}

}  // namespace crv::bench

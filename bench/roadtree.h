// A fresh installation for the whole FTN road, made through the system's own routines: our AKA
// 2:100/1, an inbound, echo areas of the base types asked for, link A (2:200/1, the sender) and
// the downlink B (2:200/2) subscribed to every area, packets to B going out as they are. Shared by
// the road benchmark and the generator of the toss's golden files.
#pragma once

#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/databases.h"
#include "foundation/flexconfig.h"
#include "foundation/globals.h"
#include "foundation/records.h"
#include "foundation/systemconfig.h"
#include "foundation/tdb.h"
#include "foundation/users.h"

namespace crv::bench {

struct RoadArea {
  std::string name;  // FTN name; the base is bases/<name in lower case without dots>
  uint8_t baseType = BaseJam;
};

inline bool WriteWholeFile(const std::string& name, const std::string& data) {
  std::ofstream out(name, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  return static_cast<bool>(out);
}

inline std::string ReadWholeFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string RoadBaseName(const std::string& area) {
  std::string s;
  for (char c : area)
    if (c != '.') s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

inline uint16_t AddRoadLink(uint16_t node) {
  UserRecord u;
  u.UserType = UserFtn;
  AddToGroupSet(u.Groups, 1);
  u.Ftn.Address = FtnAddress{2, 200, node, 0, ""};
  u.Ftn.SysOp = "Link Sysop";
  u.Ftn.Compression = 9;  // packets as they are
  u.Ftn.ArcmailIndex = 255;
  const uint16_t n = static_cast<uint16_t>(GetUserCount() + 1);
  return WriteUserRecord(n, u) ? n : NILRecordNr;
}

// Dir ends in '/' and exists. Every log switch is set to LogAll. The process's databases are
// closed again at the end; Tdb_Init, Log_Init and Databases_Init must have run.
// SubscribeB false: link B exists but takes no area (a single FTN link gets the echomail).
inline bool MakeRoadInstallation(const std::string& dir, const std::string& charsets,
                                 const std::vector<RoadArea>& areas, uint8_t logAll, bool subscribeB = true) {
  for (const char* sub : {"inbound", "outbound", "netmail", "bases", "bad", "dupes"})
    if (::mkdir((dir + sub).c_str(), 0755) != 0) return false;
  SetSystemConfigDefaults();
  SysCfg.SystemPath = dir;
  SysCfg.LogFilePath = dir + "crvlink.log";
  ConfigFileName = dir + kSystemConfigFileName;
  SysCfg.Aka[0] = FtnAddress{2, 100, 1, 0, ""};
  SysCfg.Inbound1 = dir + "inbound/";
  SysCfg.Inbound1Security = 0;
  SysCfg.OutboundDir = dir + "outbound/";
  SysCfg.NetmailType = BaseMsg;
  SysCfg.NetmailPath = dir + "netmail/";
  SysCfg.BadmailType = BaseJam;
  SysCfg.BadmailPath = dir + "bad/bad";
  SysCfg.DupemailType = BaseJam;
  SysCfg.DupemailPath = dir + "dupes/dupes";
  SysCfg.SwapFilePath = dir + "crvlink.swp";
  SysCfg.DupeChecking = 1;
  SysCfg.MinimumDiskFree = 0;
  SysCfg.LogSwitches.fill(logAll);
  if (!SaveSystemConfig()) return false;
  SetDatabaseProgram(DbProgram::Editor);
  if (!OpenOrCreateDatabases() || !OpenFlexFile()) return false;
  const uint16_t linkA = AddRoadLink(1), linkB = AddRoadLink(2);
  bool ok = linkA != NILRecordNr && linkB != NILRecordNr;
  for (const RoadArea& ra : areas) {
    if (!ok) break;
    AreaRecord a;
    a.AreaType = AreaEcho;
    a.AreaName_F = ra.name;
    std::string lower;
    for (char c : ra.name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    a.AreaName_U = lower;
    a.OriginAka = 1;
    SetSingleAkaSet(a.SeenByAkas, 1);
    AddToGroupSet(a.Groups, 1);
    a.MsgBaseType = ra.baseType;
    a.MsgBasePath = dir + "bases/" + RoadBaseName(ra.name) + (ra.baseType == BaseMsg ? "/" : "");
    if (ra.baseType == BaseMsg && ::mkdir(a.MsgBasePath.c_str(), 0755) != 0) ok = false;
    a.DupeWeeks = 2;
    const uint16_t area = AppendAreaRecord(a);
    if (area == NILRecordNr) ok = false;
    else {
      ConnectAreaToUser(area, linkA);
      if (subscribeB) ConnectAreaToUser(area, linkB);
    }
  }
  CloseFlexFile();
  CloseDatabases();
  const std::string data = ReadWholeFile(charsets);
  return ok && !data.empty() && WriteWholeFile(dir + "charsets.tdb", data);
}

}  // namespace crv::bench

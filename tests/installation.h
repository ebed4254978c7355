// A new installation in a scratch directory, made through the system's own creation routines:
// crvcfg.tdb, the five databases (128 group descriptions) and config.tdb. Tests add areas,
// users, links and subscriptions through the database routines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/databases.h"
#include "foundation/records.h"
#include "tests/msgbase_testutil.h"

namespace crv::testutil {

// An echo area of our AKA 1 and group 1 with its base at BasePath; the RFC name is the FTN name in
// lower case unless given.
AreaRecord EchoArea(const std::string& ftnName, const std::string& basePath, const std::string& rfcName = "");

class Installation {
 public:
  // Resets SysCfg to the defaults with the scratch directory as "System path" and its log file,
  // writes crvcfg.tdb, creates and opens the databases and opens config.tdb.
  explicit Installation(const std::string& tag);
  ~Installation();
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  // True when crvcfg.tdb was written and the databases and config.tdb are open.
  bool ok() const { return ok_; }
  const std::string& dir() const { return dir_.path(); }  // ends in '/'
  std::string LogText() const;
  std::string LogPath() const { return dir() + "crvlink.log"; }

  // Closes everything (databases, indexes, config.tdb, log); Reopen opens the databases again
  // as Program would.
  void Close();
  bool Reopen(DbProgram program = DbProgram::Gateway);

  // An echo area in Group with a JAM base; RFC name defaults to the FTN name in lower case.
  uint16_t AddArea(const std::string& ftnName, const std::string& rfcName = "", uint8_t group = 1);
  uint16_t AddArea(const AreaRecord& area);
  // An FTN link; Address is text such as "2:200/300.0".
  uint16_t AddFtnUser(const std::string& address, const std::string& sysop = "Sysop");
  // A link of another kind with its system name.
  uint16_t AddRfcUser(uint8_t userType, const std::string& systemName);
  uint16_t AddUser(const UserRecord& user);
  // Both sides of the subscription.
  void Subscribe(uint16_t areaNr, uint16_t userNr);

 private:
  ScratchDir dir_;
  bool ok_ = false;
};

// Captures what the code under test prints on standard output, from construction to Text().
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  std::string Text();

 private:
  int saved_ = -1;
  FILE* file_ = nullptr;
};

}  // namespace crv::testutil

// Test fixture for the rule and set files: a scratch system directory with its own log file.
#pragma once

#include <string>
#include <vector>

namespace crv::testing {

// A fresh directory that becomes the configured system path, with the log written into it.
// Restores the system path and log file of the configuration when it goes.
class RuleFixtureDir {
 public:
  RuleFixtureDir();
  ~RuleFixtureDir();
  RuleFixtureDir(const RuleFixtureDir&) = delete;
  RuleFixtureDir& operator=(const RuleFixtureDir&) = delete;

  // The directory with a trailing '/'.
  const std::string& Path() const { return path_; }
  // Writes a file in the directory (or at an absolute path) and returns its full name.
  std::string Write(const std::string& name, const std::string& text) const;
  // The texts of the log lines written so far (time stamp and level character cut off).
  std::vector<std::string> LogTexts() const;
  // True when some log line's text equals Text.
  bool Logged(const std::string& text) const;
  // How many log lines contain Part.
  int CountLogged(const std::string& part) const;
  // Forgets the log lines written so far.
  void ClearLog() const;

 private:
  std::string path_;
  std::string oldSystemPath_;
  std::string oldLogFile_;
};

// Creates the databases in the current system directory with a small installation: user 1 the
// FTN link 2:280/1, user 2 the UUCP link "uunet", user 3 a BBS interface link with the fake AKA
// 2:280/99, user 4 a deleted FTN link 2:280/5; areas 1 BBSAREA and 2 BBSMAIL. Loads the user and
// area indexes. False when the databases cannot be made.
bool OpenRuleTestInstallation();
// Frees the indexes and closes the databases.
void CloseRuleTestInstallation();

}  // namespace crv::testing

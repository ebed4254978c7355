// The UUCP spool reader: the execute files ("*.X", or every file of X/ in UUPC mode) that UUCP
// software left in each UUCP link's spool directory, with their data files: rmail mail handed to
// the RFC receiver as one message, rnews batches (batch header removed, decompressed by the
// configured program) as a batch. Done jobs are deleted; failed ones renamed .BAX / .BAD.
#pragma once

#include <string>
#include <vector>

namespace crv {

// What an execute file says.
struct UucpXFile {
  std::string Command;                  // first word of the C line, upper-cased
  std::vector<std::string> Recipients;  // rmail recipients of the C line
  std::string IName;                    // I line: the data file
  std::string UUser, USystem;           // U line; the system trimmed and upper-cased
};
// Parses the text of an execute file (the line rules of the spool format, recipients of a
// C line longer than 255 characters joined across its pieces).
UucpXFile ParseUucpXFile(const std::string& text);

std::string UucpDFileVariant(const std::string& iName, const std::string& system);
std::string MapUucpFileName(const std::string& iName, const std::string& system);
// The fourth name variant of the plain layout.
std::string UucpDFileVariant4(const std::string& iName);

// True when Name may be used as a file name inside a spool directory: no "/", "\", ":", "..",
// control character, and not empty.
bool IsSafeSpoolName(const std::string& name);

void TossUucp();
void TossUucpSpoolDir(const std::string& dir, const std::string& systemName);

// The variant that worked last; starts at 1.
extern int LastDFileVariant;

}  // namespace crv

/*
 * Defines the program-wide flags and settings, works out the temporary directory at start-up and
 * limits buffer sizes to the free memory.
 */
#include "foundation/globals.h"

#include <cstdlib>

#include "foundation/filetools.h"
#include "foundation/log.h"
#include "platform/memory.h"

namespace crv {

bool NoNetScan = false;
bool NoEchoScan = false;
bool NoNetmail = false;
bool NoLocal = false;
bool NoExport = false;
bool NoNewsToss = false;
bool KeepFA = false;
bool CleanScan = false;
bool NoTunnel = false;
bool MemUsage = false;
bool Quiet = false;
bool NoFullScreen = false;
bool SqHeader = false;
bool DebugOption = false;
bool NetmailRescanNeeded = false;
bool EchomailRescanNeeded = false;

uint8_t ErrorLevel = 0;
bool AbortFlag = false;
std::string TempDir;
uint8_t FileMode = kSharedFileMode;

// Resets SqHeader as well, so a value set before this call is lost.
void SysUtil_Init() {
  FileMode = kSharedFileMode;
  SqHeader = false;
  TempDir.clear();
  // The first variable with a usable value wins; one that is empty, or becomes empty when
  // normalised, passes the choice to the next.
  for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') {
      TempDir = NormalizeDirName(v);
      if (!TempDir.empty()) break;
    }
  }
  if (TempDir.empty()) TempDir = "/tmp/";
}

bool CalcMaxAllowedMem(uint16_t& allowed, uint16_t minimum, uint16_t wanted) {
  int64_t free = platform::FreeMemory() - 10000;
  if (free < 0) {
    WriteLog(4, "WARNING: Free memory below critical limit in CalcMaxAllowedMem !!");
    return false;
  }
  int64_t largest = platform::LargestFreeBlock();
  // A buffer needs one contiguous block, so the smaller figure counts.
  if (largest < free) free = largest;
  allowed = wanted;
  if (wanted > free) allowed = static_cast<uint16_t>(free);
  // Allowed is set even when the result is false: 12000 bytes free with a minimum of 4096 gives
  // 2000 and false.
  return allowed >= minimum;
}

}  // namespace crv

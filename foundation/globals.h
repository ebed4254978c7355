// Option flags, exit code, abort flag and temporary directory shared by the whole program.
// The main blocks set the option flags from the command line before any work; the other units read them.
#pragma once

#include <cstdint>
#include <string>

namespace crv {

// Option flags (all false at start).
extern bool NoNetScan;    // -NONETSCAN: SCAN leaves netmail areas out
extern bool NoEchoScan;   // -NOECHOSCAN, -NOES: SCAN leaves echo areas out
extern bool NoNetmail;    // -NONETMAIL: received netmail is stored, not routed
extern bool NoLocal;      // -NOLOCAL: no import into the local bases
extern bool NoExport;     // -NOEXPORT: accepted; nothing acts on it
extern bool NoNewsToss;   // -NONEWSTOSS: UUCP news jobs are not tossed
extern bool KeepFA;       // -KEEPFA: the *.MSG scan keeps file attaches whose file is missing
extern bool CleanScan;    // -CLEANSCAN: SCAN ignores high-water marks and *.MSG index files
extern bool NoTunnel;     // -NOTUNNEL: outbound packing writes no tunnel e-mails
extern bool MemUsage;     // -MEMUSAGE: table loaders log the memory they use
extern bool Quiet;        // -QUIET: no banner, desktop or windows
extern bool NoFullScreen; // line mode on the console instead of the desktop
extern bool SqHeader;     // -SQHEADER: Squish bases get the area limits in their header
extern bool DebugOption;  // -DEBUG: the configuration loader turns "Debug" on

// Set by the message-base import when a rescan of the *.MSG netmail or of the echomail bases is due;
// cleared by the run driver at the start of each run.
extern bool NetmailRescanNeeded;
extern bool EchomailRescanNeeded;

// The names some units use for the same flags.
inline bool& KeepFa = KeepFA;
inline bool& ForceDebug = DebugOption;

// Exit code: 0 done, 1 configuration or start-up checks failed, 2 swap file or disk space, 99 crash.
extern uint8_t ErrorLevel;
// The run is being stopped (Esc, low disk space); job loops test it between items.
extern bool AbortFlag;
inline bool& AbortRun = AbortFlag;

// Temporary directory with a trailing '/': TEMP, else TMP, else TMPDIR, else /tmp.
extern std::string TempDir;

// Every file is opened shared (read/write, deny none); kept for callers that pass it on.
inline constexpr uint8_t kSharedFileMode = 0x42;
extern uint8_t FileMode;

// Unit initialisation: FileMode, SqHeader and TempDir.
void SysUtil_Init();

// How much a unit may allocate for a buffer: Wanted, cut to the free memory less a 10000-byte
// reserve; true when that is at least Minimum. Below the reserve Allowed is left alone.
bool CalcMaxAllowedMem(uint16_t& allowed, uint16_t minimum, uint16_t wanted);

}  // namespace crv

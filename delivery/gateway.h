// The gateway's main block: the command line into option flags and a request word, the banner,
// loading the configuration, the language file, the character sets, the databases and the tables
// delivery needs, the start-up checks, the desktop or simple console mode, the run driver once
// (commands) or once per main-menu item, and the shut-down in a fixed order. Also the About
// window that all four programs show.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace crv {

// The parameter after NOTIFY (an AKA or a UUCP name), upper-cased, at most 30 characters.
extern std::string NotifyTarget;
// The user record of the configured smart host; NILRecordNr when none.
extern uint16_t SmartHostUserRecNr;

// What the command line asked for. The option flags themselves are set in foundation/globals.
struct GatewayCommandLine {
  uint16_t Requests = 0;    // RequestBits of the commands
  bool HasCommand = false;  // at least one command (the command choice 0x8B)
  bool NoDupe = false;      // -NODUPE
  bool Usage = false;       // "?", "HELP", "-H", "-?" or "/?"
  std::string Unknown;      // the first parameter that matched nothing, upper-cased
  std::string NotifyTarget;
};

// Clears the option flags the main block owns, then reads the parameters in order; parsing ends
// at the first parameter that is neither an option nor a command (Usage or Unknown is set).
// Any parameter switches to simple console mode (NoFullScreen) before the options are read.
GatewayCommandLine ParseGatewayCommandLine(const std::vector<std::string>& params);

// The unit initialisations of the gateway, in their fixed order; once, before RunGateway.
// Without CrashReport the fatal signals are left to whoever watches the process (a fuzzer).
void StartGatewayUnits(bool crashReport = true);

// The main block. Params are the parameters without the program name; ProgramPath is how the
// program was started (its name is used in the usage texts). The result is the exit code:
// 0 done, 1 configuration or start-up failure (also an unknown option, a configuration that
// cannot be loaded and too little memory), 2 swap file or disk space.
int RunGateway(const std::vector<std::string>& params, std::string_view programPath);

// Every start-up check; one console line per failed check; false when any failed.
bool CheckStartupConfiguration();
// A directory that exists ("/" and a trailing '/' accepted).
bool DirectoryExists(std::string_view path);
// False when a smart host is configured and no UUCP, SMTP, SOUP or INET user has its name.
bool CheckSmartHostUser();

void ShowBanner();
void ShowUsage(std::string_view programName);
void ShowUsageLine(std::string_view command, std::string_view description);

// The owner tag at the right end of the desktop's title line.
void DrawOwnerTag();

// The About window until a key is pressed. Title: " Carvelink/2", " Carvelink/2 Test",
// " Carvelink/2 Conf" or " Carvelink/2 Util".
void ShowAboutBox(std::string_view title = " Carvelink/2");

// The main menu's result codes.
inline constexpr uint8_t kMainMenuAbout = 0x89;
// The help topic of the gateway's main menu (its text links to the progress monitor's).
inline constexpr uint32_t kGatewayMenuHelpTopic = 64000u << 16;
inline constexpr uint8_t kMainMenuExit = 0x8A;
// The request of a main-menu result, 0 for About, Exit and Esc.
uint16_t MainMenuRequest(uint8_t result);

}  // namespace crv

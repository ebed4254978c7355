// Developer demo: the progress monitor on the desktop while a pretend run tosses packets, imports
// into message bases and writes news jobs; rows appear as their counters first move and the window
// grows. A key ends the demo once the run is over.
#include <cstdio>
#include <string>

#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/progress.h"
#include "foundation/version.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "ui/desktop.h"
#include "ui/screen.h"

using namespace crv;

namespace {

// The flush comes before the sleep, so that what was written since the last step is on the screen
// during the pause rather than after it.
void Step(uint32_t ms) {
  platform::ConsoleFlush();
  platform::SleepMs(ms);
}

}  // namespace

int main(int argc, char** argv) {
  // The first argument is the pause per message in milliseconds. With 24 packet messages and 5
  // UUCP messages, the default of 150 makes the run last about 4.35 seconds.
  const uint32_t pause = argc > 1 ? static_cast<uint32_t>(std::stoul(argv[1])) : 150;
  Screen_Init();
  // OpenDesktop starts full-screen mode as well but ignores the result, so a failure has to be
  // caught here, before anything is drawn.
  if (!platform::BeginFullScreen()) {
    std::fprintf(stderr, "progressdemo needs a terminal\n");
    return 1;
  }
  HideCursor();
  OpenDesktop(kProductName, kVersion);
  ShowKeyLine(" ^Esc Quit  `Progress monitor demo");
  Progress_Init();
  Progress_Open();

  Progress_SetTask("Tossing FTN inbound");
  for (int pkt = 1; pkt <= 3; ++pkt) {
    char name[64];
    std::snprintf(name, sizeof name, "/var/spool/ftn/inbound/%08x.pkt", 0x5f3a0000 + pkt);
    Progress_SetReading(name, 15000 * pkt);
    Progress_Add(PrgInPktJobs, 1);
    for (int m = 0; m < 8; ++m) {
      Progress_Add(PrgInPktMsgs, 1);
      Progress_Add(PrgInPktBytes, 1800 + 97 * m);
      // Messages 0 and 4 of the eight count as net and the other six as echo; the same test
      // further down sends just those six on to the UUCP counters.
      Progress_Add(m % 4 ? PrgInPktEcho : PrgInPktNet, 1);
      Progress_SetWriting("/var/spool/ftn/bases/fido.local", 0);
      Progress_Add(PrgOutJamMsgs, 1);
      Progress_Add(PrgOutJamBytes, 1800 + 97 * m);
      Progress_Add(m % 4 ? PrgOutJamEcho : PrgOutJamNet, 1);
      if (m % 4) {
        Progress_Add(PrgOutUucpMsgs, 1);
        Progress_Add(PrgOutUucpBytes, 2100 + 97 * m);
        Progress_Add(PrgOutUucpNews, 1);
      }
      Step(pause);
    }
  }
  Progress_SetTask("Reading UUCP spool");
  Progress_SetReading("/var/spool/uucp/D.gateX0001", 48211);
  Progress_Add(PrgInUucpJobs, 1);
  for (int m = 0; m < 5; ++m) {
    Progress_Add(PrgInUucpMsgs, 1);
    Progress_Add(PrgInUucpBytes, 9000);
    Progress_Add(PrgInUucpMail, 1);
    Progress_Add(PrgOutPktMsgs, 1);
    Progress_Add(PrgOutPktBytes, 9100);
    Progress_Add(PrgOutPktNet, 1);
    Step(pause);
  }
  Progress_Add(PrgOutPktJobs, 1);
  Progress_Add(PrgOutUucpJobs, 1);
  Progress_SetTask("Run completed; press a key");
  Progress_SetReading("", 0);
  Progress_SetWriting("", 0);
  ReadKey();
  Progress_Close();
  CloseDesktop();
  platform::EndFullScreen();
  // Printed after full-screen mode has ended, so that the line lands on the normal terminal. The
  // loops add 3 * 8 = 24 messages and 3 * (8 * 1800 + 97 * 28) = 51348 bytes.
  std::printf("progressdemo: %lld packet messages, %lld bytes\n", static_cast<long long>(Progress_Get(PrgInPktMsgs)),
              static_cast<long long>(Progress_Get(PrgInPktBytes)));
  return 0;
}

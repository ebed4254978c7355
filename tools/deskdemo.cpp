// Developer demo: the desktop with its title line and key line, a message box that waits for Esc,
// and a menu whose result is shown in a second box. Esc on the menu ends the demo.
#include <cstdio>
#include <string>

#include "foundation/shortstring.h"
#include "foundation/version.h"
#include "ui/desktop.h"
#include "ui/menu.h"
#include "ui/screen.h"

using namespace crv;

int main() {
  Screen_Init();
  if (!platform::BeginFullScreen()) {
    std::fprintf(stderr, "deskdemo needs a terminal\n");
    return 1;
  }
  OpenDesktop(kProductName, kVersion);
  ShowKeyLine(" ^Esc Continue  `Demo");
  {
    MessageBox hello("This is a message box. It waits for the Escape key.", kPalMessage, true);
  }
  MenuWindow menu(0, 0, "Demo menu");
  menu.AddItem("Import");
  menu.AddItem("Export");
  menu.AddItem("Exit");
  menu.Show();
  uint8_t result;
  while ((result = menu.Run()) != kKeyEsc) {
    std::string text = "Menu result: " + Byte2Str(result);
    if (result == kMenuResult + 3) text += " (Exit)";
    MessageBox box(text, kPalMessage, true);
    if (result == kMenuResult + 3) break;
  }
  menu.Close();
  CloseDesktop();
  std::printf("deskdemo ended with menu result %d\n", result);
  return 0;
}

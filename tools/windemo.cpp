// Developer demo: a framed window with a shadow over a background, in the palette's colours.
// Run it in a terminal; a key closes the window, a second key ends the demo.
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "ui/screen.h"
#include "ui/textwindow.h"

using namespace crv;

int main() {
  Screen_Init();
  if (!platform::BeginFullScreen()) {
    std::fprintf(stderr, "windemo needs a terminal\n");
    return 1;
  }
  HideCursor();
  TextWindow background;
  SetColor(kPalDesktop);
  background.FillArea(0, 0, ScreenCols, ScreenRows, 0xB0);
  background.WriteColorAt(1, 1, kPalTitle, " Window demo" + std::string(ScreenCols - 12, ' '));

  TextWindow w;
  w.Open(15, 6, 50, 10, DefaultShadow);
  w.Frame(kFrameDouble, w.X, w.Y, w.Width, w.Height);
  w.SetTitle("Window demo", kPalTitle, 0, kTitleBrackets);
  w.WriteAt(w.X + 3, w.Y + 2, "A framed window with a shadow.");
  w.WriteColorAt(w.X + 3, w.Y + 4, kPalText, "Window text in palette colour 6.");
  w.WriteColorAt(w.X + 3, w.Y + 5, kPalCursorBar, " Cursor bar ");
  w.WriteColorAt(w.X + 3, w.Y + 7, kPalWindow, "Press a key to close the window.");
  WaitKey();
  w.Close();
  background.WriteColorAt(3, 12, kPalTitle, " Window closed; press a key to end. ");
  WaitKey();
  platform::EndFullScreen();
  ShowCursor();
  std::printf("windemo ended\n");
  return 0;
}

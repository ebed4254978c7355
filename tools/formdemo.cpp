// Developer demo: a form with a choice field, a masked password field and a path field. F1 shows
// the help of the field (from CRVLINK.HLP), F3 on the path field opens the file manager, accepting
// the path checks it; F10 or Esc ends the demo.
// Usage: formdemo [HELPFILE]   (default: CRVLINK.HLP beside the bin directory of the build)
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/files.h"
#include "ui/desktop.h"
#include "ui/fieldeditor.h"
#include "ui/filemanager.h"
#include "ui/form.h"
#include "ui/helpviewer.h"
#include "ui/screen.h"

using namespace crv;

namespace {

std::string DefaultHelpFile() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "CRVLINK.HLP";
  std::string exe(buf, static_cast<size_t>(n));
  std::string dir = exe.substr(0, exe.find_last_of('/'));
  return dir.substr(0, dir.find_last_of('/') + 1) + "CRVLINK.HLP";
}

std::string Trimmed(const std::string& s) {
  size_t e = s.find_last_not_of(' ');
  return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

}  // namespace

int main(int argc, char** argv) {
  Screen_Init();
  if (!platform::HasTerminal()) {
    std::fprintf(stderr, "formdemo needs a terminal\n");
    return 1;
  }
  SetHelpFile(argc > 1 ? argv[1] : DefaultHelpFile(), kHelpProgramId);
  OpenDesktop("Form demo", "1.0");
  ShowKeyLine(" ^F10 End demo");

  uint8_t mailer = 0;
  std::string password = "secret";
  password.resize(16, ' ');
  std::string inbound = platform::AbsolutePath(".") + "/";
  inbound.resize(60, ' ');

  FormWindow form;
  form.Open(8, 6, 64, 9, DefaultShadow);
  form.Frame(kFrameDouble, form.X, form.Y, form.Width, form.Height);
  form.SetTitle("Demo form", kPalTitle, 0, kTitleBrackets);
  form.WriteAt(11, 8, "Mailer");
  form.WriteAt(11, 10, "Password");
  form.WriteAt(11, 12, "Inbound");
  FieldAddToggles(form, 22, 8, mailer, "binkley|frontdoor|d'bridge", 0);
  FieldSetHelp(form, 0, 0xFDE80001);
  FieldAddOne(form, 22, 10, password, std::string(16, '$'));
  FieldHighlight(form, 0);
  FieldSetHelp(form, 0, 0xFDE80002);
  FieldAddFileMgr(form, 22, 12, 46, inbound, [](std::string& data, uint8_t mode) {
    std::string path = Trimmed(data);
    if (mode == kFileMgrPick) data = FileManager(path, "", "");
    else CheckPath(path, false);
  }, true);
  FieldSetHelp(form, 0, 0xFDE80003);
  FormRun(form);
  uint8_t end = KeyCode;
  form.Close();
  CloseDesktop();
  std::printf("formdemo ended with %s; mailer %d, inbound %s\n", end == kKeyF10 ? "F10" : "Esc", mailer,
              Trimmed(inbound).c_str());
  return 0;
}

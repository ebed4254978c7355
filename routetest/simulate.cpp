/*
 * Lets the operator type a netmail or an e-mail on a form and runs it through the gateway's
 * delivery, so that the decisions can be read in the log. The form fields edit the strings of
 * SimValues directly; the two functions ending in Now trim them, build the message in the shared
 * message state, call DeliverNow and clear that state again. Two further screens change the flags
 * and the mailer type that the next simulation meets, and list the loaded routing tables.
 */
#include "routetest/simulate.h"

#include <vector>

#include "delivery/deliver.h"
#include "delivery/destchain.h"
#include "foundation/ftnaddress.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "ftn/ftnreplies.h"
#include "routetest/listings.h"
#include "ui/desktop.h"
#include "ui/fieldeditor.h"
#include "ui/filemanager.h"
#include "ui/form.h"
#include "ui/picklist.h"
#include "ui/screen.h"

namespace crv {

SimulationForm SimValues;

namespace {

constexpr char kSampleSender[] = "tester@routetest.invalid (Route Tester)";
constexpr char kSimulationMessageId[] = "Message-ID: <simulation@crvtest.invalid>";

// Cuts or fills to exactly the given width, which the fields rely on because Picture takes its
// length from the data. "Route Sysop" at width 35 gets 24 blanks.
std::string Padded(const std::string& text, size_t width) {
  std::string s = text.substr(0, width);
  s.resize(width, ' ');
  return s;
}

std::string Q(const std::string& s) { return "\"" + s + "\""; }

FtnAddress AddressOf(const std::string& field) {
  FtnAddress a{};
  TextToFtnAddress(TrimRight(field), a);
  return a;
}

// A free text field of its full width (one "$" per position).
std::string Picture(const std::string& data) { return std::string(data.size(), '$'); }

}  // namespace

void ResetSimulationForm() {
  SimValues.FromUser = Padded(Trim(SysCfg.SysopName), 35);
  SimValues.FromAka = Padded("0", 48);
  SimValues.ToUser = Padded("", 35);
  SimValues.ToAka = Padded("0", 48);
  SimValues.ToLine = Padded("", 50);
  SimValues.Envelope = Padded("", 255);
  SimValues.ToHeader = Padded("", 255);
  SimValues.FromHeader = Padded(kSampleSender, 255);
}

void SimulateNetmailNow() {
  const FtnAddress from = AddressOf(SimValues.FromAka);
  const FtnAddress to = AddressOf(SimValues.ToAka);
  const std::string toLine = Trim(SimValues.ToLine);
  WriteLogCont("");
  WriteLogCont("-- Processing Simulated Netmail --");
  WriteLogCont("|From " + Q(Trim(SimValues.FromUser)) + " " + FtnAddressToText(from));
  WriteLogCont("|To " + Q(Trim(SimValues.ToUser)) + " " + FtnAddressToText(to));
  WriteLogCont("|To: " + toLine);
  NewFtnNetmail(from, Trim(SimValues.FromUser), "CrvTest Subject");
  AddFtnDest(Trim(SimValues.ToUser), to, false, gwtNothing);
  // The line goes into the body, where a netmail to the gateway's UUCP user names its Internet
  // recipient. An empty field adds no line at all.
  if (!toLine.empty()) MsgsAddLine(LineBody, "To: " + toLine);
  DeliverNow();
  MsgsNew();
  CloseLogFile();
}

bool SimulateEmailNow() {
  // Tested before anything else, so that an empty envelope leaves the message state and the log as
  // they were.
  const std::string envelope = Trim(SimValues.Envelope);
  if (envelope.empty()) return false;
  MsgsNew();
  // The envelope address becomes the destination; the To: header typed on the form is stored as
  // message text apart from it, so the two may differ.
  Address_AddRFCRaw(envelope, 1, false, gwtNothing);
  // The header fields hold the complete line with its name, which is why the log lines below can
  // print them unchanged.
  Msg.ToUser_U = "To: " + Trim(SimValues.ToHeader);
  Msg.FromUser_U = "From: " + Trim(SimValues.FromHeader);
  Msg.MessageId_U = kSimulationMessageId;
  Msg.Ready_U = ReadyU_Mail;
  WriteLogCont("");
  WriteLogCont("-- Processing Simulated E-mail --");
  WriteLogCont("|Envelope: " + envelope);
  WriteLogCont("|" + Msg.ToUser_U);
  WriteLogCont("|" + Msg.FromUser_U);
  AddFirstSystemDomain();
  DeliverNow();
  MsgsNew();
  CloseLogFile();
  return true;
}

void SimulateNetmail() {
  FormWindow form;
  form.Open(5, 2, 73, 7, DefaultShadow);
  form.Frame(kFrameDouble, form.X, form.Y, form.Width, form.Height);
  struct Row {
    const char* label;
    std::string* data;
    bool address;
    uint32_t help;
  };
  const Row rows[] = {
      {"From User", &SimValues.FromUser, false, 0xF0001}, {"From AKA", &SimValues.FromAka, true, 0xF0002},
      {"To User", &SimValues.ToUser, false, 0xF0003},     {"To AKA", &SimValues.ToAka, true, 0xF0004},
      {"To: line", &SimValues.ToLine, false, 0xF0005},
  };
  int y = 3;
  for (const Row& r : rows) {
    form.WriteAt(7, y, r.label);
    if (r.address)
      FieldAddCheckOne(form, 17, y, *r.data, Picture(*r.data), NormalizeAddressField);
    else
      FieldAddOne(form, 17, y, *r.data, Picture(*r.data));
    // The 0 is the same for each row, so the call has to follow directly on the field that the
    // help belongs to.
    FieldSetHelp(form, 0, r.help);
    ++y;
  }
  // F10 simulates and returns to the same form with its values, so that one field can be changed
  // and the message tried again. Another key that ends FormRun closes the form.
  for (;;) {
    FormRun(form);
    if (KeyCode != kKeyF10) break;
    SimulateNetmailNow();
  }
  form.Close();
}

void SimulateEmail() {
  FormWindow form;
  form.Open(3, 3, 75, 5, DefaultShadow);
  form.Frame(kFrameDouble, form.X, form.Y, form.Width, form.Height);
  struct Row {
    const char* label;
    std::string* data;
    uint32_t help;
  };
  const Row rows[] = {{"Envelope address", &SimValues.Envelope, 0x100001},
                      {"To: header", &SimValues.ToHeader, 0x100002},
                      {"From: header", &SimValues.FromHeader, 0x100003}};
  int y = 4;
  for (const Row& r : rows) {
    form.WriteAt(5, y, r.label);
    // The window shows 54 positions of a value that is 255 long.
    FieldAddLongOne(form, 22, y, 54, *r.data, Picture(*r.data));
    FieldSetHelp(form, 0, r.help);
    ++y;
  }
  for (;;) {
    FormRun(form);
    if (KeyCode != kKeyF10) break;
    if (!SimulateEmailNow()) ShowError("The Envelope Address is required!");
  }
  form.Close();
}

void EditControlFlags() {
  // The toggles edit a number while the flags are bool, so they work on copies. The copies are
  // written back after FormRun whatever key ended it, so Esc keeps the changes too. The mailer
  // type has no copy and is edited in SysCfg itself.
  uint8_t noNetmail = NoNetmail ? 1 : 0, noExport = NoExport ? 1 : 0, noLocal = NoLocal ? 1 : 0;
  FormWindow form;
  form.Open(25, 10, 42, 9, DefaultShadow);
  form.Frame(kFrameDouble, form.X, form.Y, form.Width, form.Height);
  form.WriteAt(27, 11, "Processing Controls");
  form.WriteAt(27, 13, "-NONETMAIL");
  FieldAddToggles(form, 39, 13, noNetmail, "no|yes", 0);
  FieldSetHelp(form, 0, 0x110001);
  form.WriteAt(27, 14, "-NOEXPORT");
  FieldAddToggles(form, 39, 14, noExport, "no|yes", 0);
  FieldSetHelp(form, 0, 0x110002);
  form.WriteAt(27, 15, "-NOLOCAL");
  FieldAddToggles(form, 39, 15, noLocal, "no|yes", 0);
  FieldSetHelp(form, 0, 0x110003);
  form.WriteAt(27, 17, "System mode");
  // The configuration in memory only: crvcfg.tdb is never written by crvtest.
  FieldAddToggles(form, 39, 17, SysCfg.MailerType, "binkley|frontdoor|d'bridge", 0);
  FieldSetHelp(form, 0, 0x110004);
  FormRun(form);
  NoNetmail = noNetmail != 0;
  NoExport = noExport != 0;
  NoLocal = noLocal != 0;
  form.Close();
}

void ShowRoutingTables() {
  ListWindow list(1, 2, ScreenCols - 2, ScreenRows - 2, 0, "Routing Tables", 0x120000);
  std::vector<std::string> lines;
  ListRoutingTables(lines);
  ListRfcDomainRouting(lines);
  // A listed line is cut to its first 255 characters.
  for (const std::string& line : lines) list.AddLine(line.substr(0, 255), 0, kListAddEnd);
  list.Run(ExitKeySet(), true);
  list.Clear();
}

}  // namespace crv

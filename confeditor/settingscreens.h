// The settings screens of the System configuration Menu besides Global settings and the archiver
// tables: the FTN side (system AKAs, their usage, Areafix and the AreaFix forward systems), the
// Internet side (smart host, UUCP, compression programs, system domains, NewsFix forwards), and the
// gateway, message base, administrator and defaults screens.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace crv {

class FormWindow;
class ListWindow;

// The choices of the archiver fields; value 8 has an empty caption.
inline constexpr char kArchiverChoices[] = "arc|arj|lzh|pak|zip|zoo|rar|op1||none";

// FTN side.
void EditFtnSettings();
void EditAkaList();
void EditAka(uint8_t n);
// The usage lines of AKA N (0: every AKA) appended to List.
void AkaUsage(ListWindow& list, uint8_t n);
void ShowAkaUsage();
void EditAreafixSettings();
void EditAreaFixForwards();
void PickForwardGroup();
void PickExportAka();

// Internet side.
void EditRfcSettings();
void PickSmartHost();
void EditUucpSettings();
void EditCompressionPrograms();
void EditSystemDomains();
void EditNewsFixForwards();

// Gateway, message bases, administrator, defaults.
void EditGatewaySettings();
void PickGatewayAka();
void EditCopyHeaders();
void EditCopyHeader(uint8_t n);
std::string FormatCopyHeaderLine(uint8_t n);
void EditMessageBaseSettings();
void EditSystemMessageBases();
void BasePathField(std::string& path, bool check, uint8_t field);
void EditAdministratorSettings();
void EditNewUserDefaults();
void EditNewAreaDefaults();

// The checks of these screens' number fields: each stores what the field turns into and rewrites
// the text; none refuses the field.
bool CheckLineWrap(FormWindow& form, std::string& text);
bool CheckCrossPostLimit(FormWindow& form, std::string& text);
bool CheckRescanDaysLimit(FormWindow& form, std::string& text);
bool CheckRescanMessageLimit(FormWindow& form, std::string& text);
// A name separator as the gateway may use it: one of the characters that have a meaning in
// addresses becomes "_" after a two-line error box; a blank is kept for the first separator.
char CheckNameSeparator(char c, bool second);

// Fields First to Last (as far as the form has them) enabled or greyed out, and drawn so.
void SetFieldsEnabled(FormWindow& form, int first, int last, bool enabled);
// The AKAs with a text other than "0" in address order, keyed by number; false after the error
// box Error when there is none.
bool FillAkaPicker(ListWindow& list, const char* error);
// "A1: " + the group's description, cut or padded to 34.
std::string ForwardGroupLabel(uint8_t group);

// The list of one kind of forward records: Del asks and deletes, Ins appends a record with its
// defaults and opens its form, Enter opens the form of the record; the placeholder stands in for
// an empty list. Insert and Edit give the item text of the record as written.
struct ForwardListOps {
  const char* title = "";
  uint32_t help = 0;
  const char* emptyText = "";
  std::function<void(ListWindow&)> fill;
  std::function<bool(int32_t& position, std::string& line)> insert;
  std::function<bool(int32_t position, std::string& line)> edit;
  std::function<bool(int32_t position)> remove;
};
void RunForwardList(const ForwardListOps& ops);

// The group the forward forms' group pickers start on and leave, and its text.
extern uint8_t ForwardGroup;
extern std::string ForwardGroupText;

}  // namespace crv

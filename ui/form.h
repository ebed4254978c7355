// FormWindow: a window with up to 30 fields that edit the caller's own variables in place. The
// caller opens and frames the window, writes the labels, defines or adds the fields and runs the form
// (ui/fieldeditor). A text field edits a string of exactly its data length under a picture mask; a
// choice field steps a byte variable through a "|"-separated list of options.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ui/textwindow.h"

namespace crv {

class FormWindow;

inline constexpr int kMaxFields = 30;

// Field flags.
inline constexpr uint8_t kFieldDefined = 0x01;
inline constexpr uint8_t kFieldDisabled = 0x02;
inline constexpr uint8_t kFieldHidden = 0x04;  // drawn as asterisks except while it is edited

enum FieldProcKinds : uint8_t {
  kProcFileMgr = 0,       // F3 picks a value (mode 0), Enter hands the accepted text (mode 1)
  kProcFileMgrField = 1,  // the same, with the field number
  kProcEdit = 2,          // Enter: the procedure edits the value itself
  kProcList = 3,          // Enter on a list field; after every change of a choice field
  kProcCheck = 4,         // the text is accepted only when it returns true
  kProcNone = 5,
};

// Modes of a file-manager procedure.
inline constexpr uint8_t kFileMgrPick = 0;
inline constexpr uint8_t kFileMgrAccepted = 1;

using FileMgrProc = std::function<void(std::string& data, uint8_t mode)>;
using FileMgrFieldProc = std::function<void(std::string& data, uint8_t mode, uint8_t field)>;
using EditProc = std::function<void(std::string& data)>;
using FormProc = std::function<void(FormWindow& form)>;
using CheckProc = std::function<bool(FormWindow& form, std::string& data)>;

struct FieldRecord {
  uint8_t Flags = 0;
  uint8_t X = 0, Y = 0;
  // Long field: the first character shown (from 1). Choice field: column of the current option from X.
  uint8_t FirstShown = 0;
  uint8_t DisplayWidth = 0;  // 0: the procedure edits; 1 for choice fields
  uint8_t DataLength = 0;    // choice field: the number of "|" in its list
  uint8_t PrevField = 0, NextField = 0;
  std::string* Data = nullptr;
  std::string Picture;  // picture mask, or the choice list
  uint32_t HelpTopic = 0;
  uint8_t* ChoiceVar = nullptr;
  uint8_t FirstValue = 0;
  uint8_t ProcKind = kProcNone;
  FileMgrProc FileMgr;
  FileMgrFieldProc FileMgrField;
  EditProc Edit;
  FormProc Form;
  CheckProc Check;

  bool Defined() const { return (Flags & kFieldDefined) != 0; }
  bool Disabled() const { return (Flags & kFieldDisabled) != 0; }
  bool Hidden() const { return (Flags & kFieldHidden) != 0; }
  bool IsChoice() const { return ChoiceVar != nullptr; }
};

class FormWindow : public TextWindow {
 public:
  FormWindow();
  ~FormWindow() override;

  // Fields 1 to 30; out-of-range numbers give a scratch record that is never part of the form.
  FieldRecord& Field(int n);
  std::array<FieldRecord, kMaxFields + 1> Fields{};  // [0] unused
  uint8_t LastField = 0;
  uint8_t CurrentField = 1;
};

// The picture characters; every other character of a picture is a literal position.
bool IsPictureChar(char pc);
// Whether picture character Pc (or a literal) accepts Ch, and what is stored for it.
bool PictureAccepts(char pc, uint8_t ch);
uint8_t PictureConvert(char pc, uint8_t ch);

// Defining fields with an explicit number and neighbours. Errors are shown in boxes; a data string of
// the wrong length is then padded or cut to the data length.
void FieldDefineOne(FormWindow& f, int n, int x, int y, int width, int prev, int next, std::string& data,
                    std::string_view picture);
void FieldDefineLongOne(FormWindow& f, int n, int x, int y, int dataLength, int displayWidth, int prev, int next,
                        std::string& data, std::string_view picture);
void FieldDefineCheckOne(FormWindow& f, int n, int x, int y, int width, int prev, int next, std::string& data,
                         std::string_view picture, CheckProc proc);
void FieldDefineList(FormWindow& f, int n, int x, int y, int width, int prev, int next, std::string& data,
                     FormProc proc);
void FieldDefineEdit(FormWindow& f, int n, int x, int y, int width, int prev, int next, std::string& data,
                     EditProc proc);
void FieldDefineToggles(FormWindow& f, int n, int x, int y, int prev, int next, uint8_t& var,
                        std::string_view choices, uint8_t firstValue);
void FieldDefineTogglesCall(FormWindow& f, int n, int x, int y, int prev, int next, uint8_t& var,
                            std::string_view choices, uint8_t firstValue, FormProc proc);
void FieldDefineFileMgr(FormWindow& f, int n, int x, int y, int dataLength, int displayWidth, int prev, int next,
                        std::string& data, FileMgrProc proc, bool path);
void FieldDefineFileMgr2(FormWindow& f, int n, int x, int y, int dataLength, int displayWidth, int prev, int next,
                         std::string& data, FileMgrFieldProc proc, bool path);

// Adding fields in order: each takes the next number and joins the ring of fields. 0 when the form
// is full (an error box says so).
int FieldAddSlot(FormWindow& f);
int FieldAddOne(FormWindow& f, int x, int y, std::string& data, std::string_view picture);
int FieldAddLongOne(FormWindow& f, int x, int y, int displayWidth, std::string& data, std::string_view picture);
int FieldAddCheckOne(FormWindow& f, int x, int y, std::string& data, std::string_view picture, CheckProc proc);
int FieldAddEdit(FormWindow& f, int x, int y, std::string& data, EditProc proc);
int FieldAddList(FormWindow& f, int x, int y, std::string& data, FormProc proc);
int FieldAddToggles(FormWindow& f, int x, int y, uint8_t& var, std::string_view choices, uint8_t firstValue);
int FieldAddTogglesCall(FormWindow& f, int x, int y, uint8_t& var, std::string_view choices, uint8_t firstValue,
                        FormProc proc);
int FieldAddFileMgr(FormWindow& f, int x, int y, int displayWidth, std::string& data, FileMgrProc proc, bool path);
int FieldAddFileMgr2(FormWindow& f, int x, int y, int displayWidth, std::string& data, FileMgrFieldProc proc,
                     bool path);

// Marks; number 0 means the last field added. Disable and enable leave a field that is not defined
// alone; for the others a field that is not defined means the last one added.
void FieldDisable(FormWindow& f, int n);
void FieldEnable(FormWindow& f, int n);
void FieldHighlight(FormWindow& f, int n);  // hidden behind asterisks
void FieldSetCurrent(FormWindow& f, int n);
void FieldSetHelp(FormWindow& f, int n, uint32_t topic);
int FieldCount(const FormWindow& f);

// Draws a defined field outside a run, in the disabled or the normal field colour.
void FieldRedraw(FormWindow& f, int n);
void FieldDrawAll(FormWindow& f);

}  // namespace crv

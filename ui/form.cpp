/*
 * Fills and changes the field table of a form window, whose records point at the caller's own
 * strings and bytes. The explicit definitions go through one shared start that checks the number,
 * then set the lengths and mask or the choice list, fit the caller's value and last attach a
 * procedure. The adding calls take the next number, run the matching definition and then link the
 * field into a ring, in that order. Marks and drawing work on the finished records. Strings and
 * variables handed in must outlive the use of the form, since their addresses are kept.
 */
#include "ui/form.h"

#include <algorithm>

#include "ui/desktop.h"
#include "ui/fieldeditor.h"
#include "ui/screen.h"

namespace crv {

namespace {

// Shared by callers that ask Field for a number outside the table. It is blanked on each such
// call, so nothing written there lasts, and two such references are the same record.
FieldRecord g_scratch;

// Slot 0 of the table is unused, so a valid number doubles as the array index and 0 stays free for
// a special meaning.
bool ValidNumber(int n) { return n >= 1 && n <= kMaxFields; }

// Limits a value to what the byte-sized record members hold: 300 becomes 255 and -1 becomes 0,
// where a plain cast would wrap them to 44 and 255.
uint8_t B(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// The field a mark applies to: 0 or an undefined field is the last one added.
int MarkTarget(const FormWindow& f, int n) {
  // With nothing added LastField is 0, so the result is 0 too, and Field then hands back the
  // scratch record instead of one in the table.
  if (!ValidNumber(n) || !f.Fields[static_cast<size_t>(n)].Defined()) return f.LastField;
  return n;
}

// Common start of every definition: a number outside the table is refused with a box and nothing is
// written; otherwise what all kinds share is set (flags and a procedure already set stay).
FieldRecord* Begin(FormWindow& f, const char* routine, int n, int x, int y, int prev, int next) {
  if (!ValidNumber(n)) {
    ShowError(std::string("Error (") + routine + "): Field number " + std::to_string(n) +
              " is outside 1.." + std::to_string(kMaxFields));
    return nullptr;
  }
  FieldRecord& r = f.Fields[static_cast<size_t>(n)];
  r.Flags |= kFieldDefined;
  // A number may be defined again as another kind. IsChoice tests ChoiceVar, so a text field must
  // not inherit it; DefineChoice sets it after this point.
  r.ChoiceVar = nullptr;
  r.Data = nullptr;
  r.X = B(x);
  r.Y = B(y);
  r.PrevField = B(prev);
  r.NextField = B(next);
  r.FirstShown = 1;
  return &r;
}

// The data string must hold exactly DataLength characters: after the box it is made to.
void CheckLength(const char* routine, int n, FieldRecord& r, std::string& data) {
  // The address of the string object is kept, not that of its buffer, so the resize below leaves
  // it valid.
  r.Data = &data;
  if (data.size() != r.DataLength) {
    ShowError(std::string("Error (") + routine + "): String has incorrect length in field " + std::to_string(n));
    data.resize(r.DataLength, ' ');
  }
}

// Records the kind of procedure a field has. A kind left from an earlier definition brings up a
// box, and the new kind then takes its place all the same.
void SetProc(const char* routine, FieldRecord& r, uint8_t kind) {
  if (r.ProcKind != kProcNone)
    ShowError(std::string("Error (") + routine + "): This field allready has a procedure");
  r.ProcKind = kind;
}

FieldRecord* DefineText(FormWindow& f, const char* routine, int n, int x, int y, int dataLength, int displayWidth,
                        int prev, int next, std::string& data, std::string_view picture) {
  FieldRecord* r = Begin(f, routine, n, x, y, prev, next);
  if (r == nullptr) return nullptr;
  // The data length comes first because the mask is filled up to it and CheckLength compares the
  // string with it.
  r->DataLength = B(dataLength);
  r->DisplayWidth = B(displayWidth);
  r->Picture = std::string(picture.substr(0, 255));
  // Positions without a picture character are taken as "$", so the editor never reads past it.
  if (r->Picture.size() < r->DataLength) r->Picture.resize(r->DataLength, '$');
  CheckLength(routine, n, *r, data);
  return r;
}

FieldRecord* DefineChoice(FormWindow& f, const char* routine, int n, int x, int y, int prev, int next, uint8_t& var,
                          std::string_view choices, uint8_t firstValue) {
  FieldRecord* r = Begin(f, routine, n, x, y, prev, next);
  if (r == nullptr) return nullptr;
  r->Picture = std::string(choices.substr(0, 255));
  // Bars are counted, not options: "no|yes" gives 1, so the values run from firstValue to
  // firstValue + 1. The count uses the list after the cut to 255 characters, so it matches what is
  // stored.
  r->DataLength = B(static_cast<int>(std::count(r->Picture.begin(), r->Picture.end(), '|')));
  r->DisplayWidth = 1;
  r->ChoiceVar = &var;
  r->FirstValue = firstValue;
  // The sum is an int and cannot wrap at 255. With "no|yes" from 0, a value of 5 lies above 0 + 1
  // and the caller's variable is set back to 0.
  if (var < firstValue || var > firstValue + r->DataLength) {
    ShowError2("FieldDefineToggles current value (" + std::to_string(var) + ") is invalid for field " +
                   std::to_string(n) + ".",
               "Selection has been reset to the first option (" + std::to_string(firstValue) + ").");
    var = firstValue;
  }
  return r;
}

// Added fields form a ring: the new one is defined pointing back to the one before and on to field
// 1, then linked in, so that a ring of one points to itself both ways.
void Link(FormWindow& f, int n) {
  // Field 1 has no field before it to redirect. Adding field 3 turns the forward link of 2 from 1
  // to 3, and the next line turns the back link of 1 from 2 to 3.
  if (n > 1) f.Fields[static_cast<size_t>(n - 1)].NextField = B(n);
  f.Fields[1].PrevField = B(n);
}

// Fields without a caller's picture take their length from the string as it stands, so it must
// have its full size before the field is added. A string over 255 characters gets length 255 and
// is then cut by CheckLength.
int Padded(const std::string& data) { return static_cast<int>(std::min<size_t>(data.size(), 255)); }

}  // namespace

FormWindow::FormWindow() = default;
FormWindow::~FormWindow() = default;

FieldRecord& FormWindow::Field(int n) {
  if (!ValidNumber(n)) {
    // Clearing first keeps values written through an earlier bad number from showing up as a
    // field's state.
    g_scratch = FieldRecord{};
    return g_scratch;
  }
  return Fields[static_cast<size_t>(n)];
}

bool IsPictureChar(char pc) { return std::string_view("$@><#%!*").find(pc) != std::string_view::npos; }

bool PictureAccepts(char pc, uint8_t ch) {
  bool ascii = ch >= 0x20 && ch <= 0x7E;
  // Leaves out the blank, which is why the two file name masks below refuse it while "$" and ">"
  // take it.
  bool graphic = ch >= '!' && ch <= '~';
  switch (pc) {
    case '$':
    // Only these two masks take the upper half of the character set, and 0xFF stays refused even
    // here.
    case '@': return ascii || (ch >= 0x80 && ch <= 0xFE);
    case '>':
    case '<': return ascii;
    case '#': return (ch >= '0' && ch <= '9') || ch == ' ' || ch == '-';
    case '%': return (ch >= '0' && ch <= '9') || ch == ' ' || ch == '-' || ch == '.';
    // For a single file name; the "*" mask below differs by letting "*" and "?" through as well.
    case '!': return graphic && std::string_view("\"*<>?|").find(static_cast<char>(ch)) == std::string_view::npos;
    case '*': return graphic && std::string_view("\"<>|").find(static_cast<char>(ch)) == std::string_view::npos;
    // A literal position takes nothing but its own character.
    default: return ch == static_cast<uint8_t>(pc);
  }
}

uint8_t PictureConvert(char pc, uint8_t ch) {
  // Only the ASCII letters change case, by their fixed distance of 32. An accented character that
  // "@" accepts is stored as typed.
  if ((pc == '@' || pc == '>') && ch >= 'a' && ch <= 'z') return static_cast<uint8_t>(ch - 32);
  if (pc == '<' && ch >= 'A' && ch <= 'Z') return static_cast<uint8_t>(ch + 32);
  return ch;
}

void FieldDefineOne(FormWindow& f, int n, int x, int y, int width, int prev, int next, std::string& data,
                    std::string_view picture) {
  DefineText(f, "FieldDefineOne", n, x, y, width, width, prev, next, data, picture);
}

void FieldDefineLongOne(FormWindow& f, int n, int x, int y, int dataLength, int displayWidth, int prev, int next,
                        std::string& data, std::string_view picture) {
  // The visible part is never wider than the text: 10 characters shown 20 wide become a field 10
  // wide.
  DefineText(f, "FieldDefineLongOne", n, x, y, dataLength, std::min(displayWidth, dataLength), prev, next, data,
             picture);
}

void FieldDefineCheckOne(FormWindow& f, int n, int x, int y, int width, int prev, int next, std::string& data,
                         std::string_view picture, CheckProc proc) {
  FieldRecord* r = DefineText(f, "FieldDefineCheckOne", n, x, y, width, width, prev, next, data, picture);
  // A refused number has been reported by Begin and has no record, so the procedure is dropped.
  if (r == nullptr) return;
  SetProc("FieldDefineCheckOne", *r, kProcCheck);
  r->Check = std::move(proc);
}

void FieldDefineList(FormWindow& f, int n, int x, int y, int width, int prev, int next, std::string& data,
                     FormProc proc) {
  // Width 0 marks a value that the procedure edits. The empty picture is filled with "$" to the
  // data length by DefineText.
  FieldRecord* r = DefineText(f, "FieldDefineList", n, x, y, width, 0, prev, next, data, "");
  if (r == nullptr) return;
  SetProc("FieldDefineList", *r, kProcList);
  r->Form = std::move(proc);
}

void FieldDefineEdit(FormWindow& f, int n, int x, int y, int width, int prev, int next, std::string& data,
                     EditProc proc) {
  FieldRecord* r = DefineText(f, "FieldDefineEdit", n, x, y, width, 0, prev, next, data, "");
  if (r == nullptr) return;
  SetProc("FieldDefineEdit", *r, kProcEdit);
  r->Edit = std::move(proc);
}

void FieldDefineToggles(FormWindow& f, int n, int x, int y, int prev, int next, uint8_t& var,
                        std::string_view choices, uint8_t firstValue) {
  DefineChoice(f, "FieldDefineToggles", n, x, y, prev, next, var, choices, firstValue);
}

void FieldDefineTogglesCall(FormWindow& f, int n, int x, int y, int prev, int next, uint8_t& var,
                            std::string_view choices, uint8_t firstValue, FormProc proc) {
  FieldRecord* r = DefineChoice(f, "FieldDefineTogglesCall", n, x, y, prev, next, var, choices, firstValue);
  if (r == nullptr) return;
  // Choice fields share the list kind, since both procedures take the form rather than the string.
  SetProc("FieldDefineTogglesCall", *r, kProcList);
  r->Form = std::move(proc);
}

void FieldDefineFileMgr(FormWindow& f, int n, int x, int y, int dataLength, int displayWidth, int prev, int next,
                        std::string& data, FileMgrProc proc, bool path) {
  // One mask character for each position. The clamp matches the one B applies to the data length,
  // and it keeps a negative length from turning into a huge size_t.
  std::string picture(static_cast<size_t>(std::clamp(dataLength, 0, 255)), path ? '*' : '!');
  FieldRecord* r = DefineText(f, "FieldDefineFileMgr", n, x, y, dataLength, std::min(displayWidth, dataLength), prev,
                              next, data, picture);
  if (r == nullptr) return;
  SetProc("FieldDefineFileMgr", *r, kProcFileMgr);
  r->FileMgr = std::move(proc);
}

void FieldDefineFileMgr2(FormWindow& f, int n, int x, int y, int dataLength, int displayWidth, int prev, int next,
                         std::string& data, FileMgrFieldProc proc, bool path) {
  // Built as in FieldDefineFileMgr; the two differ in the procedure, which here also receives the
  // field number.
  std::string picture(static_cast<size_t>(std::clamp(dataLength, 0, 255)), path ? '*' : '!');
  FieldRecord* r = DefineText(f, "FieldDefineFileMgr2", n, x, y, dataLength, std::min(displayWidth, dataLength),
                              prev, next, data, picture);
  if (r == nullptr) return;
  SetProc("FieldDefineFileMgr2", *r, kProcFileMgrField);
  r->FileMgrField = std::move(proc);
}

int FieldAddSlot(FormWindow& f) {
  // LastField moves only here. Fields defined with an explicit number do not raise it, so
  // FieldCount and "the last one added" leave them out.
  if (f.LastField >= kMaxFields) {
    ShowError("Error (FieldAddSlot): A form holds at most " + std::to_string(kMaxFields) + " fields");
    return 0;
  }
  return ++f.LastField;
}

int FieldAddOne(FormWindow& f, int x, int y, std::string& data, std::string_view picture) {
  int n = FieldAddSlot(f);
  if (n == 0) return 0;
  // The picture's size is the data length, so the string should already be that long. The back
  // link of a first field is 0 for a moment, until Link makes it 1.
  FieldDefineOne(f, n, x, y, static_cast<int>(picture.size()), n - 1, 1, data, picture);
  Link(f, n);
  return n;
}

int FieldAddLongOne(FormWindow& f, int x, int y, int displayWidth, std::string& data, std::string_view picture) {
  int n = FieldAddSlot(f);
  if (n == 0) return 0;
  FieldDefineLongOne(f, n, x, y, static_cast<int>(picture.size()), displayWidth, n - 1, 1, data, picture);
  Link(f, n);
  return n;
}

int FieldAddCheckOne(FormWindow& f, int x, int y, std::string& data, std::string_view picture, CheckProc proc) {
  int n = FieldAddSlot(f);
  if (n == 0) return 0;
  FieldDefineCheckOne(f, n, x, y, static_cast<int>(picture.size()), n - 1, 1, data, picture, std::move(proc));
  Link(f, n);
  return n;
}

int FieldAddEdit(FormWindow& f, int x, int y, std::string& data, EditProc proc) {
  int n = FieldAddSlot(f);
  if (n == 0) return 0;
  // The definition must come before Link, because it rewrites both neighbours of the new record.
  FieldDefineEdit(f, n, x, y, Padded(data), n - 1, 1, data, std::move(proc));
  Link(f, n);
  return n;
}

int FieldAddList(FormWindow& f, int x, int y, std::string& data, FormProc proc) {
  int n = FieldAddSlot(f);
  if (n == 0) return 0;
  FieldDefineList(f, n, x, y, Padded(data), n - 1, 1, data, std::move(proc));
  Link(f, n);
  return n;
}

int FieldAddToggles(FormWindow& f, int x, int y, uint8_t& var, std::string_view choices, uint8_t firstValue) {
  int n = FieldAddSlot(f);
  if (n == 0) return 0;
  FieldDefineToggles(f, n, x, y, n - 1, 1, var, choices, firstValue);
  Link(f, n);
  return n;
}

int FieldAddTogglesCall(FormWindow& f, int x, int y, uint8_t& var, std::string_view choices, uint8_t firstValue,
                        FormProc proc) {
  int n = FieldAddSlot(f);
  if (n == 0) return 0;
  FieldDefineTogglesCall(f, n, x, y, n - 1, 1, var, choices, firstValue, std::move(proc));
  Link(f, n);
  return n;
}

int FieldAddFileMgr(FormWindow& f, int x, int y, int displayWidth, std::string& data, FileMgrProc proc, bool path) {
  int n = FieldAddSlot(f);
  if (n == 0) return 0;
  FieldDefineFileMgr(f, n, x, y, Padded(data), displayWidth, n - 1, 1, data, std::move(proc), path);
  Link(f, n);
  return n;
}

int FieldAddFileMgr2(FormWindow& f, int x, int y, int displayWidth, std::string& data, FileMgrFieldProc proc,
                     bool path) {
  int n = FieldAddSlot(f);
  if (n == 0) return 0;
  FieldDefineFileMgr2(f, n, x, y, Padded(data), displayWidth, n - 1, 1, data, std::move(proc), path);
  Link(f, n);
  return n;
}

// Screens switch ranges of fields ("fields 2 to 30") that the form may not all have: a field that
// is not defined stays as it is.
void FieldDisable(FormWindow& f, int n) {
  // MarkTarget is not used here: it would turn each undefined number of a range into the last
  // field, and disabling 3 to 30 on a form of two would disable field 2.
  int t = n == 0 ? f.LastField : n;
  if (ValidNumber(t) && f.Fields[static_cast<size_t>(t)].Defined()) f.Fields[static_cast<size_t>(t)].Flags |= kFieldDisabled;
}
void FieldEnable(FormWindow& f, int n) {
  int t = n == 0 ? f.LastField : n;
  if (ValidNumber(t) && f.Fields[static_cast<size_t>(t)].Defined())
    f.Fields[static_cast<size_t>(t)].Flags &= static_cast<uint8_t>(~kFieldDisabled);
}
void FieldHighlight(FormWindow& f, int n) { f.Field(MarkTarget(f, n)).Flags |= kFieldHidden; }

void FieldSetCurrent(FormWindow& f, int n) {
  int t = n == 0 ? f.LastField : n;
  // The number need not be defined yet, so the starting field can be chosen before the fields
  // exist. With nothing added, 0 changes nothing.
  if (ValidNumber(t)) f.CurrentField = B(t);
}

void FieldSetHelp(FormWindow& f, int n, uint32_t topic) { f.Field(MarkTarget(f, n)).HelpTopic = topic; }

int FieldCount(const FormWindow& f) { return f.LastField; }

void FieldRedraw(FormWindow& f, int n) {
  if (!ValidNumber(n) || !f.Fields[static_cast<size_t>(n)].Defined()) return;
  // The caller's colour is put back, so a redraw can happen between other output.
  uint8_t saved = CurrentColor;
  SetColor(f.Fields[static_cast<size_t>(n)].Disabled() ? kPalFieldDisabled : kPalField);
  FieldDraw(f, n, false);
  SetColor(saved);
}

void FieldDrawAll(FormWindow& f) {
  // Goes over the whole table rather than up to LastField, because fields with explicit numbers
  // may lie beyond it. Unlike FieldRedraw, it does not put the earlier colour back.
  for (int n = 1; n <= kMaxFields; ++n) {
    const FieldRecord& r = f.Fields[static_cast<size_t>(n)];
    if (!r.Defined()) continue;
    SetColor(r.Disabled() ? kPalFieldDisabled : kPalField);
    FieldDraw(f, n, false);
  }
}

}  // namespace crv

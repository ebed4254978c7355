/*
 * Runs a form: the user moves between fields, edits text in place and steps through choices.
 * FormRun reads the keys, follows the field links with Step, and hands a text field to FieldEdit
 * together with the key that started the edit. FieldEdit works directly on the field's data
 * through LineEdit and puts the old text back on Esc. Data is kept padded to DataLength, because
 * one position indexes both the text and its picture. KeyCode is shared and tells the caller which
 * key ended an edit or a form, so it is saved around calls that may change it.
 */
#include "ui/fieldeditor.h"

#include <algorithm>
#include <vector>

#include "platform/console.h"
#include "ui/desktop.h"
#include "ui/screen.h"
#include "ui/uitext.h"

namespace crv {

namespace {

// The result has at least one entry, even for an empty list, and empty choices keep their place:
// "A||C" gives three entries, so the value of C does not shift.
std::vector<std::string> SplitChoices(const std::string& list) {
  std::vector<std::string> out(1);
  for (char c : list) {
    if (c == '|') out.emplace_back();
    else out.back() += c;
  }
  return out;
}

// The line editor's view of one text field: positions from 1 to L over the data and its picture.
class LineEdit {
 public:
  // Holds references, so the field must outlive it, and the data must already be padded to
  // DataLength because At and Set do not check the position.
  explicit LineEdit(FieldRecord& r) : d_(*r.Data), pic_(r.Picture), len_(r.DataLength) {}

  int Len() const { return len_; }
  // A position outside the field counts as not editable; so does a literal of the picture.
  bool Editable(int p) const { return p >= 1 && p <= len_ && IsPictureChar(pic_[static_cast<size_t>(p - 1)]); }
  char At(int p) const { return d_[static_cast<size_t>(p - 1)]; }
  void Set(int p, char c) { d_[static_cast<size_t>(p - 1)] = c; }
  // The last position of the run of equal picture characters that begins at P.
  int RunEnd(int p) const {
    int q = p;
    while (q < len_ && pic_[static_cast<size_t>(q)] == pic_[static_cast<size_t>(p - 1)]) ++q;
    return q;
  }
  // Returns P itself when nothing editable follows; Left does the same in the other direction.
  int Right(int p) const {
    for (int q = p + 1; q <= len_; ++q)
      if (Editable(q)) return q;
    return p;
  }
  int Left(int p) const {
    for (int q = p - 1; q >= 1; --q)
      if (Editable(q)) return q;
    return p;
  }
  // After the last non-blank character: on the last position when the field is full, on the first
  // editable one when it is empty; literal positions are stepped over.
  int EndPos() const {
    int last = 0;
    for (int p = 1; p <= len_; ++p)
      if (Editable(p) && At(p) != ' ') last = p;
    if (last == 0) return Editable(1) ? 1 : Right(1);
    for (int q = last + 1; q <= len_; ++q)
      if (Editable(q)) return q;
    return len_;
  }
  // Shifts only within the run of equal picture characters, so literals and later parts stay in
  // place. The run's last character is lost: x inserted at 2 in "abcd" gives "axbc".
  void Insert(int p, char c) {
    int e = RunEnd(p);
    for (int q = e; q > p; --q) Set(q, At(q - 1));
    Set(p, c);
  }
  // The counterpart of Insert: deleting at 2 in "abcd" gives "acd" and a blank at the end of the
  // run.
  void Delete(int p) {
    int e = RunEnd(p);
    for (int q = p; q < e; ++q) Set(q, At(q + 1));
    Set(e, ' ');
  }
  void BlankEditable() {
    for (int p = 1; p <= len_; ++p)
      if (Editable(p)) Set(p, ' ');
  }
  // First steps back over blanks and literals, then to the start of the word found. In "ab cd"
  // position 5 goes to 4, and 4 goes to 1.
  int WordLeft(int p) const {
    int q = p - 1;
    while (q >= 1 && (At(q) == ' ' || !Editable(q))) --q;
    while (q > 1 && At(q - 1) != ' ' && Editable(q - 1)) --q;
    return std::max(q, 1);
  }
  // Skips the rest of the word and then the gap: in "ab cd" 1 goes to 4, and 4 runs past the end
  // and is held at 5.
  int WordRight(int p) const {
    int q = p;
    while (q <= len_ && At(q) != ' ' && Editable(q)) ++q;
    while (q <= len_ && (At(q) == ' ' || !Editable(q))) ++q;
    return std::min(q, len_);
  }

 private:
  std::string& d_;
  const std::string& pic_;
  int len_;
};

void DrawIn(FormWindow& f, int n, uint8_t color, bool active) {
  // FieldDraw writes in the current colour and sets none itself, so the colour has to be set
  // first.
  SetColor(color);
  FieldDraw(f, n, active);
}

// Enter or an exit key on a text field: false keeps the user in the field.
bool Accept(FormWindow& f, FieldRecord& r, int n) {
  switch (r.ProcKind) {
    case kProcFileMgr:
    case kProcFileMgrField:
      HideCursor();
      if (r.ProcKind == kProcFileMgr && r.FileMgr) r.FileMgr(*r.Data, kFileMgrAccepted);
      if (r.ProcKind == kProcFileMgrField && r.FileMgrField)
        r.FileMgrField(*r.Data, kFileMgrAccepted, static_cast<uint8_t>(n));
      // The routine may have changed the length of the text, and the editor relies on exactly
      // DataLength characters.
      r.Data->resize(r.DataLength, ' ');
      DrawIn(f, n, kPalFieldEdit, true);
      return true;
    case kProcCheck: {
      // The check routine gets the whole form and may read keys of its own, so the key being
      // handled is put back afterwards.
      uint8_t key = KeyCode;
      bool ok = !r.Check || r.Check(f, *r.Data);
      r.Data->resize(r.DataLength, ' ');
      DrawIn(f, n, kPalFieldEdit, true);
      KeyCode = key;
      return ok;
    }
    default:
      return true;
  }
}

// F3 (or Enter with mode 1) on a file-manager field.
void RunFileMgr(FieldRecord& r, int n, uint8_t mode) {
  if (r.ProcKind == kProcFileMgr && r.FileMgr) r.FileMgr(*r.Data, mode);
  if (r.ProcKind == kProcFileMgrField && r.FileMgrField) r.FileMgrField(*r.Data, mode, static_cast<uint8_t>(n));
  r.Data->resize(r.DataLength, ' ');
}

bool IsFileMgr(const FieldRecord& r) { return r.ProcKind == kProcFileMgr || r.ProcKind == kProcFileMgrField; }

// The next enabled field along the ring from Cur; Cur itself when the way ends or comes round.
int Step(FormWindow& f, int cur, bool forward) {
  int n = cur;
  // The limit ends the walk even if the links form a ring that does not come back to Cur.
  for (int i = 0; i < kMaxFields; ++i) {
    const FieldRecord& r = f.Field(n);
    n = forward ? r.NextField : r.PrevField;
    if (n == 0 || n == cur || !f.Field(n).Defined()) return cur;
    if (!f.Field(n).Disabled()) return n;
  }
  return cur;
}

}  // namespace

void FieldDraw(FormWindow& f, int n, bool active) {
  FieldRecord& r = f.Field(n);
  if (!r.Defined()) return;
  if (r.IsChoice()) {
    std::vector<std::string> options = SplitChoices(r.Picture);
    // Index of the chosen option, which is written in upper case and the others in lower case:
    // "Yes|No" with FirstValue 0 and the value 1 shows as "yes NO". For a choice field FirstShown
    // holds the column offset of that option, here 4.
    int k = *r.ChoiceVar - r.FirstValue;
    f.GotoXY(r.X, r.Y);
    int col = 0;
    for (size_t i = 0; i < options.size(); ++i) {
      if (static_cast<int>(i) == k) r.FirstShown = static_cast<uint8_t>(col);
      std::string text = static_cast<int>(i) == k ? uitext::UpStr(options[i]) : uitext::LowStr(options[i]);
      if (i + 1 < options.size()) text += ' ';
      f.Write(text);
      col += static_cast<int>(text.size());
    }
    return;
  }
  if (r.Data == nullptr) return;
  // A hidden field (a password) never shows its text: all asterisks when not edited, and one
  // asterisk per character while it is edited, so that the cursor still has its place.
  std::string masked;
  if (r.Hidden() && active) {
    masked = *r.Data;
    for (char& c : masked)
      if (c != ' ') c = '*';
  }
  const std::string& d = r.Hidden() && active ? masked : *r.Data;
  bool concealed = r.Hidden() && !active;
  if (r.DisplayWidth == 0 || r.DisplayWidth >= r.DataLength) {
    f.WriteAt(r.X, r.Y, concealed ? std::string(r.DataLength, '*') : d.substr(0, r.DataLength));
    return;
  }
  int w = r.DisplayWidth;
  if (concealed) {
    f.WriteAt(r.X, r.Y, std::string(static_cast<size_t>(w), '*'));
    return;
  }
  // In a scrolled text field FirstShown is the 1-based position of the first visible character; 0
  // is taken as 1.
  int first = std::max<int>(r.FirstShown, 1);
  std::string shown = uitext::PadRight(static_cast<size_t>(w), d.size() >= static_cast<size_t>(first)
                                                                   ? std::string_view(d).substr(static_cast<size_t>(first - 1))
                                                                   : std::string_view());
  if (first > 1) shown[0] = '<';
  // The marks replace the outer visible characters. With 30 characters in a width of 10, '>' shows
  // while First is below 21, the last possible start.
  if (first < r.DataLength - w + 1) shown[static_cast<size_t>(w - 1)] = '>';
  f.WriteAt(r.X, r.Y, shown);
}

// FirstKey is 0 to read from the keyboard at once, below 32 for a key code, from 32 to 200 for a
// character, and above 200 for a character plus 200, so 225 stands for character 25. Choice fields
// are not edited here.
void FieldEdit(FormWindow& f, const ExitKeySet& exitKeys, int firstKey, int n) {
  FieldRecord& r = f.Field(n);
  if (!r.Defined() || r.IsChoice() || r.Data == nullptr) return;
  // A field without a display width is not edited in place: its own form or edit routine takes
  // over, with the field drawn in the window colour meanwhile.
  if (r.DisplayWidth == 0) {
    DrawIn(f, n, kPalWindow, true);
    if (r.ProcKind == kProcList && r.Form) r.Form(f);
    if (r.ProcKind == kProcEdit && r.Edit) r.Edit(*r.Data);
    r.Data->resize(r.DataLength, ' ');
    DrawIn(f, n, kPalFieldEdit, false);
    return;
  }
  r.Data->resize(r.DataLength, ' ');
  if (r.DataLength == 0) return;  // nothing to edit
  PushKeyLine();
  ShowKeyLine(FieldEditKeyLine);
  // Taken after the padding, so that Esc restores a text of the full length.
  const std::string old = *r.Data;
  LineEdit e(r);
  bool firstIsChar = firstKey >= 32 && uitext::IsTextChar(static_cast<uint8_t>(firstKey > 200 ? firstKey - 200 : firstKey));
  // Typing a character on the field replaces the old text, while entering with FirstKey 0 keeps
  // it. EndPos comes later, so the cursor then starts on the first editable position.
  if (firstIsChar) e.BlankEditable();
  if (firstIsChar || r.Hidden()) DrawIn(f, n, kPalFieldEdit, true);
  int p = e.EndPos();
  bool longField = r.DisplayWidth < r.DataLength;
  ShowCursor();
  bool done = false;
  while (!done) {
    if (longField) {
      int w = r.DisplayWidth, first;
      if (p <= w) first = 1;
      else if (p > r.DataLength - w + 1) first = r.DataLength - w + 1;
      else first = p - w;
      if (first != r.FirstShown) {
        r.FirstShown = static_cast<uint8_t>(first);
        DrawIn(f, n, kPalFieldEdit, true);
      }
      platform::SetCursorPos(r.X + p - r.FirstShown, r.Y);
    } else {
      platform::SetCursorPos(r.X + p - 1, r.Y);
    }
    // The starting key is turned into the same KeyCode and KeyChar pair that the code below
    // expects from ReadKey, and is used once.
    if (firstKey != 0) {
      if (firstKey < 32) {
        KeyCode = static_cast<uint8_t>(firstKey);
        KeyChar = 0;
      } else {
        KeyCode = kKeyNone;
        KeyChar = static_cast<uint8_t>(firstKey > 200 ? firstKey - 200 : firstKey);
      }
      firstKey = 0;
    } else {
      ReadKey(&f);
    }
    uint8_t ch = KeyChar;
    if (KeyCode == kKeyNone && ch == 25) {  // Ctrl+Y
      e.BlankEditable();
      p = 1;
      DrawIn(f, n, kPalFieldEdit, true);
      continue;
    }
    if (KeyCode == kKeyNone && uitext::IsTextChar(ch)) {
      char pc = r.Picture[static_cast<size_t>(p - 1)];
      // A character refused by the picture leaves both text and cursor as they are.
      if (!PictureAccepts(pc, ch)) continue;
      char c = static_cast<char>(PictureConvert(pc, ch));
      if (e.Len() == 1) e.Set(1, c);
      else e.Insert(p, c);
      DrawIn(f, n, kPalFieldEdit, true);
      // On the last editable position the cursor stays put, so further typing replaces the
      // character there.
      p = e.Right(p);
      continue;
    }
    switch (KeyCode) {
      case kKeyEsc:
        *r.Data = old;
        DrawIn(f, n, kPalFieldEdit, false);
        done = true;
        break;
      case kKeyEnter:
        done = Accept(f, r, n);
        // Set again because the routines called by Accept may have read other keys.
        if (done) KeyCode = kKeyEnter;
        break;
      case kKeyLeft: p = e.Left(p); break;
      case kKeyRight: p = e.Right(p); break;
      case kKeyHome: p = 1; break;
      case kKeyEnd: p = e.EndPos(); break;
      case kKeyCtrlLeft: p = e.WordLeft(p); break;
      case kKeyCtrlRight: p = e.WordRight(p); break;
      case kKeyCtrlEnd:
        for (int q = p; q <= e.Len(); ++q) e.Set(q, ' ');
        DrawIn(f, n, kPalFieldEdit, true);
        break;
      case kKeyBackspace:
        if (p > 1) {
          int q = e.Left(p);
          // Left returns P when there is nothing editable before it, so nothing is deleted then.
          // Otherwise it may have stepped over a literal into the run before it.
          if (q < p && e.Editable(q)) {
            p = q;
            e.Delete(p);
            DrawIn(f, n, kPalFieldEdit, true);
          }
        }
        break;
      case kKeyDel:
        if (e.Editable(p)) {
          if (e.Len() == 1) e.Set(1, ' ');
          else e.Delete(p);
          DrawIn(f, n, kPalFieldEdit, true);
        }
        break;
      case kKeyIns:
        // Ins pushes a blank into the text; it does not switch an overwrite mode.
        if (e.Editable(p)) {
          e.Insert(p, ' ');
          DrawIn(f, n, kPalFieldEdit, true);
        }
        break;
      case kKeyF1:
        if (r.HelpTopic != 0) ShowHelpTopic(r.HelpTopic);
        break;
      case kKeyF3:
        if (IsFileMgr(r)) {
          HideCursor();
          RunFileMgr(r, n, kFileMgrPick);
          ShowCursor();
          DrawIn(f, n, kPalFieldEdit, true);
          // The picked text can be shorter or longer than the old one, so the cursor goes to its
          // end.
          p = e.EndPos();
        }
        break;
      default:
        // The size test keeps the bit lookup within the set. An exit key keeps the edited text,
        // and only a check routine can refuse it; file-manager routines are not called here.
        if (KeyCode < exitKeys.size() && KeyCode != kKeyNone && exitKeys.test(KeyCode)) {
          uint8_t key = KeyCode;
          done = r.ProcKind == kProcCheck ? Accept(f, r, n) : true;
          KeyCode = key;
        }
        break;
    }
  }
  // Leaves a long field showing its beginning again and a hidden one as plain asterisks, whatever
  // the edit last showed.
  if ((longField && r.FirstShown > 1) || r.Hidden()) {
    uint8_t key = KeyCode;
    r.FirstShown = 1;
    DrawIn(f, n, kPalFieldEdit, false);
    KeyCode = key;
  }
  HideCursor();
  PopKeyLine();
}

void FormEditCurrent(FormWindow& f, const ExitKeySet& exitKeys) {
  // Drawn here because FieldEdit, when entered without a character, redraws at the start only for
  // a hidden field.
  DrawIn(f, f.CurrentField, kPalFieldEdit, true);
  FieldEdit(f, exitKeys, 0, f.CurrentField);
}

void FormEditCurrentField(FormWindow& f) { FormEditCurrent(f, ExitKeySet()); }

void FieldCycleToggle(FormWindow& f, int direction) {
  FieldRecord& r = f.Field(f.CurrentField);
  if (!r.Defined() || !r.IsChoice()) return;
  std::vector<std::string> options = SplitChoices(r.Picture);
  int count = static_cast<int>(options.size());
  // A stored value outside the choices is moved to the nearest end before stepping.
  int k = std::clamp(*r.ChoiceVar - r.FirstValue, 0, count - 1);
  // Direction 2 goes back, any other value forward, both wrapping round. Empty choices are
  // skipped; if all are empty, the loop ends after one full round, back where it began.
  for (int i = 0; i < count; ++i) {
    k = direction == 2 ? (k == 0 ? count - 1 : k - 1) : (k + 1) % count;
    if (!options[static_cast<size_t>(k)].empty()) break;
  }
  *r.ChoiceVar = static_cast<uint8_t>(r.FirstValue + k);
  DrawIn(f, f.CurrentField, kPalFieldEdit, false);
  if (r.ProcKind == kProcList && r.Form) r.Form(f);
}

void FormRun(FormWindow& f) {
  if (!f.Field(1).Defined()) {
    ShowError("No fields defined");
    return;
  }
  if (!f.Field(f.CurrentField).Defined()) f.CurrentField = 1;
  PushKeyLine();
  ShowKeyLine(FormKeyLine);
  FieldDrawAll(f);
  // The field now drawn as the current one; 0 makes the next pass draw it anew.
  int drawn = 0;
  uint8_t endKey = 0;
  // A hidden field keeps its asterisks while the cursor only stands on it.
  auto drawCurrent = [&f](int n, uint8_t color) { DrawIn(f, n, color, !f.Field(n).Hidden()); };
  while (endKey == 0) {
    int cur = f.CurrentField;
    if (cur != drawn) {
      if (drawn != 0) DrawIn(f, drawn, f.Field(drawn).Disabled() ? kPalFieldDisabled : kPalField, false);
      drawCurrent(cur, kPalFieldEdit);
      drawn = cur;
    }
    FieldRecord& r = f.Field(cur);
    ReadKey(&f);
    // Apart from 0, which starts an edit without a first character, as Enter does.
    int firstKey = -1;  // -1: no edit
    switch (KeyCode) {
      case kKeyEsc:
      case kKeyF10:
        endKey = KeyCode;
        break;
      case kKeyDown:
      case kKeyRight:
        f.CurrentField = static_cast<uint8_t>(Step(f, cur, true));
        break;
      case kKeyUp:
      case kKeyLeft:
        f.CurrentField = static_cast<uint8_t>(Step(f, cur, false));
        break;
      case kKeyF1:
        if (r.HelpTopic != 0) ShowHelpTopic(r.HelpTopic);
        break;
      case kKeyEnter:
        if (r.IsChoice()) FieldCycleToggle(f, 1);
        else firstKey = 0;
        break;
      case kKeyTab:
      case kKeyAltRight:
        if (r.IsChoice()) FieldCycleToggle(f, 1);
        break;
      case kKeyShiftTab:
      case kKeyAltLeft:
      case kKeyAltEnter:
        if (r.IsChoice()) FieldCycleToggle(f, 2);
        break;
      case kKeyF3:
        if (IsFileMgr(r)) {
          RunFileMgr(r, cur, kFileMgrPick);
          drawn = 0;
        }
        break;
      case kKeyNone:
        // Character 25 is Ctrl+Y. It cannot be passed as it is, since FieldEdit takes values below
        // 32 for key codes.
        if (!r.IsChoice() && ((KeyChar >= ' ' && KeyChar <= '~') || KeyChar == 25))
          firstKey = KeyChar == 25 ? kFirstKeyCtrlY : KeyChar;
        break;
      default:
        break;
    }
    if (firstKey >= 0) {
      // With no exit keys, an in-place edit ends on Enter or Esc only. That Esc leaves just the
      // edit, because the form ends on keys read by its own loop.
      FieldEdit(f, ExitKeySet(), firstKey, cur);
      if (r.Hidden()) drawn = 0;
    }
  }
  DrawIn(f, f.CurrentField, kPalField, false);
  PopKeyLine();
  // Set last, so that the caller finds Esc or F10 here and can tell how the form was left.
  KeyCode = endKey;
}

}  // namespace crv

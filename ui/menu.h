// MenuWindow: the vertical pick menu. Built item by item, shown as a framed window as wide as its
// longest item, and run: the bar moves with the cursor keys or to the first item that begins with
// what was typed; Enter gives kMenuResult + the item's number, Esc gives kKeyEsc.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/screen.h"
#include "ui/textwindow.h"

namespace crv {

class MenuWindow : public TextWindow {
 public:
  // X or Y 0 or 255: centred when shown. The title takes the colour current now.
  MenuWindow(int x, int y, std::string_view title);
  ~MenuWindow() override;

  virtual void SetHelpTopic(uint32_t topic);
  // Appends " text " padded to the menu's width; the menu widens for a longer item.
  virtual void AddItem(std::string_view text);
  virtual void SetSelected(int item);
  virtual int ItemCount();
  // Places (kept inside the screen), opens and draws the menu.
  virtual void Show();
  virtual void ClearItems();
  // The menu loop; the result is also left in KeyCode. The menu stays shown, unfocused, with the
  // chosen item marked.
  virtual uint8_t Run();
  // The key line shown while the menu runs (the program-wide menu key line unless replaced).
  void SetKeyLine(std::string_view text) { keyLine_ = text; }
  virtual void DrawFocused();
  virtual void DrawUnfocused();
  virtual void DrawItems();

  int Selected() const { return selected_; }
  const std::vector<std::string>& Items() const { return items_; }

 private:
  int FindItem(const std::string& search) const;
  void PaintRow(int item, uint8_t color);

  std::vector<std::string> items_;
  int firstShown_ = 1;
  int firstDrawn_ = 0;  // first item at the last drawing of the items; 0 before the first
  int selected_ = 1;
  int barItem_ = 0;  // item under the bar at the last drawing; 0 none
  bool focused_ = false;
  uint32_t helpTopic_ = 0;
  std::string keyLine_;
};

// The Yes/No question of every program: a menu titled with the question at column 40 - half its
// length, row 10, with "Yes" and "No". The result is the ending key code: kMenuResult + 1 for
// "Yes", kMenuResult + 2 for "No", kKeyEsc for Esc.
inline constexpr uint8_t kAnswerYes = kMenuResult + 1;
inline constexpr uint8_t kAnswerNo = kMenuResult + 2;
uint8_t AskYesNo(std::string_view question, uint32_t helpTopic);
uint8_t AskYesNoNoHelp(std::string_view question);

}  // namespace crv

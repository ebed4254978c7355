// Reply linking: after a run that brought new mail, every area that received some has its replies
// linked to the messages they answer, so that readers can follow threads. *.MSG areas are linked by
// subject, Squish and JAM areas by the MSGID and REPLY kludges. areas.lnk in the System path lists
// the areas linked by the last run.
#pragma once

#include <cstdint>
#include <string>

namespace crv {

struct AreaRecord;
class TextWindow;

// The counters of the progress window: the run (areas, messages) and the current area.
struct LinkCounters {
  uint16_t areasTaken = 0;
  uint16_t areasTotal = 0;  // 0: the row shows only the areas taken
  int64_t totalMsgs = 0;
  int64_t areaDone = 0;
  int64_t areaTotal = 0;
  int64_t purgedBytes = 0;  // bytes saved by the purges of the run
  std::string areaName;
  std::string areaType;
  std::string status;
};
// Cleared by OpenLinkWindow.
LinkCounters& LinkCount();

// The run step ("Auto link"): links every area with the new-mail mark.
void LinkAllAreas();

// The linkers of one area; true when the user aborted with Esc. Window may be null (line mode).
bool UtilLinkArea(const AreaRecord& area, TextWindow* window);
bool SquishLink(const AreaRecord& area, TextWindow* window);
bool JamLink(const AreaRecord& area, TextWindow* window);

// The window of the step; nothing is drawn in quiet or line mode.
void OpenLinkWindow(TextWindow*& window);
void ShowLinkProgress(TextWindow* window);
void ShowLinkAreaProgress(TextWindow* window);
// The type and status rows (also kept while no window is shown), and the title in the top frame.
void SetLinkAreaType(TextWindow* window, const std::string& type);
void SetLinkStatus(TextWindow* window, const std::string& status);
void SetLinkWindowTitle(TextWindow* window, const std::string& title);
void CloseLinkWindow(TextWindow*& window);

// The CRC of a kludge text as the Squish linker compares it: CRC-32 from 0, no final inversion,
// over the text padded with blanks to 255 characters.
uint32_t SquishLinkCrc(const std::string& text);

void Link_Init();

}  // namespace crv

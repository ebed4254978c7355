// The progress monitor: the run counters of every channel and the framed window at the top of the
// screen that shows the current task, the files being read and written and the counters that moved.
// Counters always count; the window is drawn only in full-screen mode (not quiet, not line mode).
#pragma once

#include <cstdint>
#include <string>

namespace crv {

inline constexpr int kProgressCounters = 79;

// Counter numbers (row and column in the window).
enum ProgressCounterCodes : uint8_t {
  PrgInUucpJobs = 0, PrgInUucpMsgs, PrgInUucpBytes, PrgInUucpMail, PrgInUucpNews,
  PrgInSmtpJobs = 5, PrgInSmtpMsgs, PrgInSmtpBytes, PrgInSmtpMail,
  PrgInBagJobs = 9, PrgInBagMsgs, PrgInBagBytes, PrgInBagMail, PrgInBagNews,
  PrgInPop3Jobs = 14, PrgInPop3Msgs, PrgInPop3Bytes, PrgInPop3Mail,
  PrgInSoupJobs = 18, PrgInSoupMsgs, PrgInSoupBytes, PrgInSoupMail, PrgInSoupNews,
  PrgInPktJobs = 23, PrgInPktMsgs, PrgInPktBytes, PrgInPktNet, PrgInPktEcho,
  PrgInMsgMsgs = 28, PrgInMsgBytes, PrgInMsgNet, PrgInMsgEcho,
  PrgInJamMsgs = 32, PrgInJamBytes, PrgInJamNet, PrgInJamEcho,
  PrgInSquishMsgs = 36, PrgInSquishBytes, PrgInSquishNet, PrgInSquishEcho,
  PrgOutUucpJobs = 40, PrgOutUucpMsgs, PrgOutUucpBytes, PrgOutUucpMail, PrgOutUucpNews,
  PrgOutSmtpJobs = 45, PrgOutSmtpMsgs, PrgOutSmtpBytes, PrgOutSmtpMail,
  PrgOutSoupJobs = 49, PrgOutSoupMsgs, PrgOutSoupBytes, PrgOutSoupMail, PrgOutSoupNews,
  PrgOutInetJobs = 54, PrgOutInetMsgs, PrgOutInetBytes, PrgOutInetMail,
  PrgOutPktJobs = 58, PrgOutPktMsgs, PrgOutPktBytes, PrgOutPktNet, PrgOutPktEcho,
  PrgOutMsgMsgs = 63, PrgOutMsgBytes, PrgOutMsgNet, PrgOutMsgEcho,
  PrgOutJamMsgs = 67, PrgOutJamBytes, PrgOutJamNet, PrgOutJamEcho,
  PrgOutSquishMsgs = 71, PrgOutSquishBytes, PrgOutSquishNet, PrgOutSquishEcho,
  PrgOutDupMsgs = 75, PrgOutDupBytes, PrgOutDupNet, PrgOutDupEcho,
};

// Unit initialisation: counters 0, merge off, no window.
void Progress_Init();
// Opens the window (full-screen mode only).
void Progress_Open();
// Closes the window at the end of a run; the counters keep their values.
void Progress_Close();
// Forgets which rows are shown (the run driver, at the start of a run).
void Progress_ResetRows();
void Progress_SetTask(const std::string& task);
void Progress_SetReading(const std::string& name, int64_t size);
void Progress_SetWriting(const std::string& name, int64_t size);
void Progress_Add(uint8_t counter, int64_t amount);
int64_t Progress_Get(uint8_t counter);
// While set, the message-base output counters count into the Dup/Bad row.
void Progress_SetMerge(bool on);
std::string Progress_FormatCount(int64_t value, int width);
// Window height in lines (5 at open, growing with the rows shown).
int Progress_Height();

}  // namespace crv

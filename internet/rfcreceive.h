// RFC reception: the lines every Internet reader hands over become the current message (RFC header
// fields, recipients, MIME body parts); batches are split message by message; each complete
// message goes to delivery. Also the small RFC routines others use: the bare address of an address
// text, user and host of an address, the own-domain test and the current date as an RFC date.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace crv {

// Which separator lines start a new message.
inline constexpr uint8_t kRfcBatchNone = 0;   // the reader hands over one message
inline constexpr uint8_t kRfcBatchNews = 1;   // "#! rnews"
inline constexpr uint8_t kRfcBatchMixed = 2;  // "#! rnews" and "#! rmail"

extern uint8_t RfcBatchMode;
// 1 while header lines are received, 2 for body lines (also the line kind they are stored under).
extern uint8_t RfcReceivePhase;

// The routines of higher layers the receiver calls; delivery installs them. An empty entry does
// nothing (finds nothing, delivers nothing).
struct RfcReceiveActions {
  void (*AddRfcRecipient)(const std::string& address, uint8_t recipientKind, bool fromFilter, uint8_t gwType) = nullptr;
  bool (*CompleteRecipientFromHeaders)(const std::string& headerAddress) = nullptr;
  // May rewrite the address it is given; true when a user of the rules was found.
  bool (*FindRfcRouteUser)(std::string& address) = nullptr;
  void (*AddFirstSystemDomain)() = nullptr;
  void (*AddNewsgroupAreas)() = nullptr;
  void (*AddNewsDest)() = nullptr;
  void (*DeliverNow)() = nullptr;
  // The news domain of the rule file (Path rewriting); empty entry: the first system domain.
  std::string (*NewsDomain)() = nullptr;
  // Failures of the bases and packets noted so far (a running count); empty entry: none.
  unsigned (*StoreFailures)() = nullptr;
};
void SetRfcReceiveActions(const RfcReceiveActions& actions);
const RfcReceiveActions& GetRfcReceiveActions();

// Starts a message the reader hands over by itself (batch mode 0): a new received message in the
// header phase with the given Ready_U; LineComplete is the reader's flag, reset here.
void StartRfcMessage(uint8_t readyU, bool& lineComplete);

// One line or piece (a piece longer than 255 characters arrives in pieces of which only the last
// ends with CR); may change Line.
void FeedRfcBatchLine(std::string& line, bool& lineComplete);
// The same for a line that lies inside a counted message: never a separator.
void FeedRfcMessageLine(std::string& line, bool& lineComplete);
// Drops the message being received without handing it over.
void DropRfcMessage();
// The message started next (by a separator line or StartRfcMessage) begins at Offset of the
// reader's input: a kept input's owed list knows it by that offset.
void SetRfcNextMessageOffset(int64_t offset);

// A separator line of a batch ("#! rnews N", "#! rmail [N] recipients") as the batch mode knows
// them: whether it is one, and its count (the bytes of the message behind the line).
struct RfcBatchSeparator {
  bool Is = false;
  bool Counted = false;
  bool CountValid = false;  // a count that is a number of bytes
  int64_t Count = 0;
};
RfcBatchSeparator ParseRfcBatchSeparator(const std::string& line);

// Splits a batch by the counts of its separators: a counted message is exactly its count of
// bytes behind its separator line, whatever its lines hold, and behind it comes the next
// separator or the end of the input. A count that does not fit (not a number, past the end, no
// separator where it ends) breaks the batch: nothing more of it is delivered. Batches without
// counts are split at every separator line, as before.
class RfcBatchSplitter {
 public:
  enum Result { Line, Separator, Broken };
  // One line (or piece) of the input: Start and End are the offsets of its first byte and of
  // the byte behind it, Size the input's size.
  Result Feed(std::string& line, int64_t start, int64_t end, int64_t size, bool& lineComplete);
  // The input ended at End: false when the last counted message is cut short.
  bool Finish(int64_t end);
  bool broken() const { return broken_; }
  // Why and where the batch broke, for the log.
  std::string Why() const { return why_ + " at byte " + std::to_string(at_); }

 private:
  Result Break(const std::string& why, int64_t at, bool dropCurrent);
  int64_t end_ = -1;  // where the current counted message ends
  bool broken_ = false;
  std::string why_;
  int64_t at_ = 0;
};
void ParseRfcHeaders();
bool ClassifyRfcHeaderLine(const std::string& line);
void SplitRfcBodyParts(const std::string& line);
// Hands the current message to delivery. A mail that has no destination at that point is logged
// at level 1 and counted: the reader keeps its input.
void RFC_GoProcess();
// The mails without any destination counted since the last call.
unsigned TakeRfcMailsWithoutDestination();
// Whether the current article is a duplicate in one of its areas (Ready_U set so, and logged);
// true when its key is to be added once the article is stored (AddNewsDupeKey).
bool CheckNewsDupe();
void AddNewsDupeKey();

// The bare e-mail address of an address text.
std::string UseGetAddress(const std::string& text);
void SplitAddressUserHost(const std::string& address, std::string& host, std::string& user);
bool IsOurDomain(const std::string& host);

}  // namespace crv

/*
 * Runs the list screen for users or for links and carries out creating, editing, copying and
 * deleting an entry. RunUserList turns each key into one of these calls, then repairs just the
 * line concerned. List lines are built from CurrentUser, so a record has to be loaded there before
 * its line is added. New entries are appended behind the last record, while deleted ones keep
 * their place and only get a mark. Strings are padded before the form is built and trimmed again
 * before they are stored.
 */
#include "confeditor/userlist.h"

#include <vector>

#include "confeditor/support.h"
#include "foundation/databases.h"
#include "foundation/ftnaddress.h"
#include "foundation/shortstring.h"
#include "foundation/users.h"
#include "ui/desktop.h"
#include "ui/fieldeditor.h"
#include "ui/form.h"
#include "ui/menu.h"
#include "ui/picklist.h"
#include "ui/screen.h"

namespace crv {

UserRecord CurrentUser;
uint16_t CurrentUserNr = 0;

namespace {

constexpr uint16_t kPlaceholderKey = 65534;

// List keys are record numbers counted from 1. Zero and the fixed keys name no record, so the key
// handlers skip them.
bool IsRecordKey(uint16_t key) { return key >= 1 && key < kListFirstFixedKey; }

// Compares by order: the two user kinds come first, the links run from UserBag to UserInet. A new
// kind must keep that order, and a value above UserInet shows in neither list.
bool BelongsTo(const UserRecord& u, bool links) {
  return links ? u.UserType >= UserBag && u.UserType <= UserInet : u.UserType <= UserUucp;
}

bool WriteCurrentUser() {
  if (WriteUserRecord(CurrentUserNr, CurrentUser)) return true;
  ShowError("Unable to write user record " + Word2Str(CurrentUserNr));
  return false;
}

// Gives six columns whatever is set, so that the sysop behind them stays aligned. A passive FTN
// user with all three options gives "-CNS" and two blanks; links never show the plus or minus.
std::string UserFlagsText(const UserRecord& u, bool links) {
  std::string f(6, ' ');
  if (u.UserType == UserInet) return f;
  if (!links) {
    f[0] = u.Passive != 0 ? '-' : '+';
    if (u.CreateAreas != 0) f[1] = 'C';
    if (u.SubDomains != 0) f[3] = 'S';
  } else {
    if (u.UserType == UserSoup && u.CreateAreas != 0) f[1] = 'C';
    if (u.UserType == UserSmtp && u.SubDomains != 0) f[3] = 'S';
  }
  if ((u.UserType == UserFtn && u.Ftn.Notify != 0) || (u.UserType == UserUucp && u.Uucp.Notify != 0)) f[2] = 'N';
  return f;
}

// Unsubscribes the user of Record RecNr from every area of its chain; the areas are written back.
// An area that cannot be read or written is shown in a box and keeps the user (what was done so
// far stays done).
void UnsubscribeAll(uint16_t recNr, UserRecord& user) {
  // Each round takes the first area left in the chain, so the chain shortens until none is found.
  // The guard ends the loop after one round more than there are areas, should the chain not get
  // shorter.
  for (uint16_t guard = 0; guard <= GetAreaCount(); ++guard) {
    SubscrIterator it;
    if (!FindFirstSubscrArea(user.FirstSubscr, it)) break;
    const uint16_t areaNr = it.Result;
    // The user's side goes first, so an unreadable area cannot come up again in the next round.
    RemoveAreaFromUserSubscr(user, areaNr);
    AreaRecord area;
    if (!ReadAreaRecord(areaNr, area)) {
      ShowError("Unable to read area record " + Word2Str(areaNr));
      continue;
    }
    RemoveUserFromAreaSubscr(area, recNr);
    if (!WriteAreaRecord(areaNr, area)) ShowError("Unable to write area record " + Word2Str(areaNr));
  }
}

}  // namespace

std::string UserListLine(bool links) {
  static const char* const kKinds[] = {"FTN ", "UUCP", "BAG ", "SMTP", "POP3", "BBS ", "SOUP", "INET"};
  const UserRecord& u = CurrentUser;
  std::string kind = u.UserType <= UserInet ? kKinds[u.UserType] : "????";
  std::string address;
  if (u.UserType == UserFtn) address = FtnAddressToText(u.Ftn.Address);
  else if (u.UserType == UserBbs) address = FakeAkaToText(u.Bbs.FakeAka);
  else address = u.SystemName;
  address = Trim(address);
  if (address.empty()) address = "<none>";
  const std::string sysop = u.UserType == UserFtn ? Trim(u.Ftn.SysOp) : std::string();
  std::string line = kind + " " + PadRight(17, address) + " " + UserFlagsText(u, links) + " " + sysop;
  const std::string org = Trim(u.Organization);
  // Kind, address and flags with their blanks take 30 columns, which leaves 26 for the sysop. A
  // sysop of 27 characters makes 57 and the organization is dropped.
  if (line.size() <= 56 && !org.empty()) {
    // Without a sysop the line already ends in the blank behind the flags.
    if (!sysop.empty()) line += " ";
    line += "(" + org + ")";
  }
  if (line.size() > 250) line.resize(250);
  return line;
}

// The text comes from CurrentUser and recNr is only the key, so the caller must have loaded that
// very record.
void AddUserListLine(ListWindow& list, bool links, uint16_t recNr) {
  list.AddLine(UserListLine(links), recNr, kListAddByText);
}

// Writes the record before the form opens, so leaving the form with Esc still keeps the new entry.
uint16_t NewUser(bool links) {
  static const char* const kLinkKinds[] = {"BAG supplier link", "SMTP mailer link", "POP3 mailbox link",
                                           "BBS Interface link", "SOUP mailer link", "Inet.Mail mailer link"};
  MenuWindow menu(27, 10, links ? "New link type" : "New user type");
  menu.SetHelpTopic(links ? Topic(56, 0) : Topic(57, 0));
  if (links) {
    for (const char* k : kLinkKinds) menu.AddItem(k);
  } else {
    menu.AddItem("FTN style user");
    menu.AddItem("UUCP style user");
  }
  menu.Show();
  const uint8_t r = menu.Run();
  menu.Close();
  if (r == kKeyEsc || r < kMenuResult + 1) return 0;
  const int item = r - kMenuResult;
  CurrentUser = UserRecord{};
  // Menu items count from 1 in the order of the kinds: the third link item gives UserBag + 2, a
  // POP3 link. The menu texts must stay in that order.
  CurrentUser.UserType = static_cast<uint8_t>(links ? UserBag + item - 1 : item - 1);
  InitUserRecord();
  CurrentUserNr = static_cast<uint16_t>(GetUserCount() + 1);
  TrimUserStrings();
  if (!WriteCurrentUser()) return 0;
  PadUserStrings();
  FormWindow form;
  BuildUserForm(form);
  RunUserForm(form);
  WriteCurrentUser();
  return CurrentUserNr;
}

bool EditUser(uint16_t recNr) {
  CurrentUserNr = recNr;
  if (!ReadUserRecord(recNr, CurrentUser)) {
    ShowError("Unable to read user record " + Word2Str(recNr));
    return false;
  }
  // Taken ahead of the padding, so the blanks added for the form do not count as a change.
  const UserRecord before = CurrentUser;
  PadUserStrings();
  FormWindow form;
  BuildUserForm(form);
  if (CurrentUser.UserType == UserFtn) SendFormatChanged(form);
  RunUserForm(form);
  // A record that could not be written keeps its old line.
  if (!WriteCurrentUser()) return false;
  const UserRecord& u = CurrentUser;
  if (u.Passive != before.Passive) return true;
  if (u.UserType == UserFtn)
    return !SameFtnAddress(u.Ftn.Address, before.Ftn.Address) || u.Ftn.SysOp != before.Ftn.SysOp;
  // Other kinds compare the records as they are stored, so a change in any stored field rebuilds
  // the line.
  uint8_t a[kUserRecordSize], b[kUserRecordSize];
  EncodeUserRecord(u, a);
  EncodeUserRecord(before, b);
  return std::equal(a, a + kUserRecordSize, b) == false;
}

// Works on a record of its own and leaves CurrentUser alone. The areas are released first because
// that also changes the chain start, which is then written together with the mark.
bool DeleteUser(uint16_t recNr) {
  UserRecord user;
  if (!ReadUserRecord(recNr, user)) {
    ShowError("Unable to read user record " + Word2Str(recNr));
    return false;
  }
  UnsubscribeAll(recNr, user);
  // The record stays in the file, so the numbers of the users behind it, which the areas refer to,
  // do not shift.
  user.Deleted = 1;
  if (!WriteUserRecord(recNr, user)) {
    ShowError("Unable to write user record " + Word2Str(recNr));
    return false;
  }
  return true;
}

uint16_t CopyUser(uint16_t recNr) {
  if (!ReadUserRecord(recNr, CurrentUser)) {
    ShowError("Unable to read user record " + Word2Str(recNr));
    return 0;
  }
  // Collected while the source's chain start is still in CurrentUser; it is reset below.
  std::vector<uint16_t> areas;
  SubscrIterator it;
  for (bool found = FindFirstSubscrArea(CurrentUser.FirstSubscr, it); found; found = FindNextSubscrArea(it))
    areas.push_back(it.Result);
  UserRecord& u = CurrentUser;
  u.Deleted = 0;
  u.Organization.clear();
  u.Password.clear();
  // With the old start the copy would share the source's chain, and a change to one would reach
  // the other.
  u.FirstSubscr = NILRecordNr;
  u.SystemName.clear();
  if (u.UserType == UserFtn) {
    u.Ftn.Address = FtnAddress{};
    u.Ftn.SysOp.clear();
    u.Ftn.PktPassword.clear();
    u.Ftn.ArcmailDay = 0;
    u.Ftn.ArcmailIndex = 0;
  } else if (u.UserType == UserBbs) {
    u.Bbs.FakeAka = {0, 0, 0};
  }
  CurrentUserNr = static_cast<uint16_t>(GetUserCount() + 1);
  if (!WriteCurrentUser()) return 0;
  size_t copied = 0;
  {
    MessageBox box("Subscring new user to the same areas", kPalMessage, false);
    for (uint16_t areaNr : areas) {
      AreaRecord area;
      if (!ReadAreaRecord(areaNr, area)) continue;
      AddUserToAreaSubscr(area, CurrentUserNr);
      // The area is written before the user's side is touched, so the copy's chain only gets areas
      // that were really written.
      if (!WriteAreaRecord(areaNr, area)) {
        RemoveUserFromAreaSubscr(area, CurrentUserNr);  // the chain holds no half of it
        continue;
      }
      AddAreaToUserSubscr(CurrentUser, areaNr);
      ++copied;
    }
    // Stores the new chain start. EditUser reads the record from the file again and would
    // otherwise lose it.
    WriteCurrentUser();
  }
  if (copied != areas.size())
    ShowError("Copied " + std::to_string(copied) + " of " + std::to_string(areas.size()) + " subscriptions");
  const uint16_t n = CurrentUserNr;
  EditUser(n);
  return n;
}

void RunUserList(bool links) {
  ListWindow list(3, 3, 74, ScreenRows - 4, 0, links ? "Configured Links" : "Configured Users",
                  links ? Topic(59, 0) : Topic(58, 0));
  const uint16_t count = GetUserCount();
  for (uint16_t n = 1; n <= count; ++n) {
    if (!ReadUserRecord(n, CurrentUser)) continue;
    if (CurrentUser.Deleted == 0 && BelongsTo(CurrentUser, links)) AddUserListLine(list, links, n);
  }
  // Reads the record afresh, adds its line and puts the cursor on it.
  auto readAndAdd = [&list, links](uint16_t recNr) {
    if (!ReadUserRecord(recNr, CurrentUser)) return;
    AddUserListLine(list, links, recNr);
    list.GotoKey(recNr);
  };
  for (;;) {
    const auto [key, end, empty] = RunListRound(list, links ? "<no links configured>" : "<no users configured>",
                                                kPlaceholderKey, {kKeyDel, kKeyIns, kKeyF2}, false,
                                                ListKeyLines[1] + "  ^F2 Copy");
    const bool tagged = list.TaggedCount() > 0;
    if (end == kKeyEsc) break;
    if (end == kKeyEnter && !tagged && IsRecordKey(key)) {
      if (EditUser(key)) {
        // Removed and added again rather than changed in place, as the new text may sort
        // elsewhere.
        list.DeleteItem(key);
        readAndAdd(key);
      }
    } else if (end == kKeyDel && !tagged && IsRecordKey(key)) {
      if (AskYesNo("Delete this user?", Topic(0, 1202)) == kAnswerYes) {
        MessageBox box("Unsubscribing areas; Deleting user", kPalMessage, false);
        if (DeleteUser(key)) list.DeleteItem(key);
      }
    } else if (end == kKeyDel && tagged) {
      if (AskYesNo("Delete all tagged users?", Topic(60, 0)) == kAnswerYes) {
        MessageBox box("Deleting users, please wait...", kPalMessage, false);
        // Each round either untags or removes the first tagged entry, so the count falls and the
        // loop ends even when a delete fails.
        while (list.TaggedCount() > 0) {
          const uint16_t k = list.TaggedKey(1);
          if (!DeleteUser(k)) {
            list.Untag(k);
            continue;
          }
          list.DeleteItem(k);
        }
      }
    } else if (end == kKeyIns) {
      const uint16_t r = NewUser(links);
      if (r != 0) readAndAdd(r);
    } else if (end == kKeyF2 && !tagged && IsRecordKey(key)) {
      MenuWindow ask(25, 10, "Copy this definition?");
      ask.AddItem("Yes");
      ask.AddItem("No");
      ask.Show();
      const uint8_t answer = ask.Run();
      ask.Close();
      if (answer == kAnswerYes) {
        const uint16_t r = CopyUser(key);
        if (r != 0) readAndAdd(r);
      }
    }
  }
  list.Clear();
}

}  // namespace crv

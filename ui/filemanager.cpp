/*
 * Lets the user pick, check and create paths through text windows. Manager keeps a current
 * directory that ends in "/" and the name under the bar; its key loop changes those and a few
 * flags, and the next pass reads the directory again or repaints as the flags ask. A name made by
 * CreateDirDialog goes back into that loop, so the bar can land on it. CheckPath and
 * CreateDirDialog both put their question through Ask. The address check at the end shares no
 * state with the rest and needs a parser installed first; without one it refuses everything but
 * blank text and "0".
 */
#include "ui/filemanager.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/files.h"
#include "ui/basics.h"
#include "ui/desktop.h"
#include "ui/fieldeditor.h"
#include "ui/helpcompiler.h"
#include "ui/menu.h"
#include "ui/screen.h"
#include "ui/uitext.h"

namespace crv {

bool PathCheckingOff = false;

namespace {

AddressTextNormalizer g_normalizer = nullptr;

// A row is 25 columns of name and 10 of size, which leaves 16 of the 51 for the mark of a matching
// file.
constexpr int kNameColumn = 25;
constexpr int kLineWidth = 51;

// lstat does not follow links, so a link whose target is gone still counts as taken; mkdir would
// fail on that name too.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool EqualNoCase(const std::string& a, const std::string& b) { return uitext::UpStr(a) == uitext::UpStr(b); }

// A yes/no style question; the result of the menu run.
uint8_t Ask(int x, int y, const std::string& title, const std::vector<std::string>& items, int selected) {
  // Items count from 1, both in Selected and in the result, which is kMenuResult plus the item's
  // number. Callers compare with the items they act on, so Esc ends up as a refusal.
  MenuWindow m(x, y, title);
  for (const auto& i : items) m.AddItem(i);
  m.SetSelected(selected);
  m.Show();
  uint8_t r = m.Run();
  m.Close();
  return r;
}

struct FileEntry {
  bool dir = false;
  // Set for files that matched a specific mask; stays false for directories and under a catch-all
  // mask.
  bool marked = false;
  int64_t size = 0;
  std::string name;
};

// The state of one run. The entry under the bar is list_[top_ + row_], where top_ is the first
// entry shown and row_ the bar's row in the window. Run compares them with lastTop_ and lastBar_
// to find out what to repaint.
class Manager {
 public:
  // A 25-line screen gives 15 rows; the lower bound keeps a tiny screen from giving zero or fewer.
  Manager(const std::string& start, std::string_view kind, std::string_view mask)
      : start_(start), kind_(kind), mask_(mask), rows_(std::max(ScreenRows - 10, 1)) {}

  std::string Run();

 private:
  int Count() const { return static_cast<int>(list_.size()); }
  void Read();
  void PlaceOnSelected();
  void Draw();
  void Bar(uint8_t color);
  void Left();
  void TypeAhead(char c);

  std::string start_, kind_, mask_;
  int rows_;
  // selected_ is a bare name while Read has to search for it, but a directory's name carries a "/"
  // once Run has rebuilt it from the bar.
  std::string current_, selected_;
  std::vector<FileEntry> list_;
  // 0xFF in lastBar_ stands for no bar on the screen, which makes Run paint one.
  int top_ = 0, row_ = 0, lastTop_ = 0, lastBar_ = 0xFF;
  // place_ asks Read to look for selected_, initial_ marks the first such search, and notFound_
  // carries its failure to Run, which shows the error.
  bool reread_ = true, place_ = true, initial_ = true, notFound_ = false;
  TextWindow win_;
};

void Manager::Read() {
  list_.clear();
  row_ = top_ = lastTop_ = lastBar_ = 0;
  MessageBox box("Reading directory...", kPalMessage, false);
  std::vector<std::string> names;
  platform::ListDirectory(current_, names);
  std::vector<FileEntry> dirs, files;
  if (current_ != "/") dirs.push_back({true, false, 0, ".."});
  // fnmatch would want a dot in the name for "*.*", so both catch-all masks bypass it and a name
  // such as README is listed too.
  bool all = mask_ == "*.*" || mask_ == "*";
  for (const std::string& n : names) {
    struct stat st {};
    // stat follows links, so a link to a directory can be entered like one; an entry whose target
    // is gone fails here and is left out.
    if (::stat((current_ + n).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      dirs.push_back({true, false, 0, n});
    } else if (!mask_.empty() && (all || ::fnmatch(mask_.c_str(), n.c_str(), FNM_CASEFOLD) == 0)) {
      files.push_back({false, !all, static_cast<int64_t>(st.st_size), n});
    }
  }
  // Compared as unsigned bytes: capitals come before small letters (OTHER.SQD before area.sqd),
  // and bytes above 127 follow ASCII even where char is signed.
  auto byBytes = [](const FileEntry& a, const FileEntry& b) {
    return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                        [](char x, char y) { return static_cast<uint8_t>(x) < static_cast<uint8_t>(y); });
  };
  std::stable_sort(dirs.begin(), dirs.end(), byBytes);
  std::stable_sort(files.begin(), files.end(), byBytes);
  list_ = std::move(dirs);
  for (auto& f : files) list_.push_back(std::move(f));
  if (place_) PlaceOnSelected();
  box.Close();
  Draw();
  reread_ = false;
}

// Puts the bar on the entry named selected_, near the middle of the window but without scrolling
// past either end. With 15 rows and 40 entries, entry 38 would give row 7 and top 31; top is
// limited to 25 and the row becomes 13. Entry 3 gives top 0, row 3. Without a match the bar stays
// on the first entry, where Read put it.
void Manager::PlaceOnSelected() {
  int found = -1;
  for (int i = 0; i < Count() && found < 0; ++i) {
    // Under a mask the start path names a file, so a directory of the same name must not catch the
    // first search. Later searches come from Left and Ins and do look for directories.
    if (initial_ && !mask_.empty() && list_[static_cast<size_t>(i)].dir) continue;
    if (EqualNoCase(list_[static_cast<size_t>(i)].name, selected_)) found = i;
  }
  if (found >= 0) {
    int n = Count(), half = rows_ / 2;
    row_ = half;
    if (row_ > found) {
      row_ = found;
      top_ = 0;
    } else if (n < rows_) {
      top_ = 0;
      row_ = found;
    } else {
      top_ = found - half;
      if (top_ > n - rows_) {
        top_ = n - rows_;
        row_ = found - top_;
      }
    }
  } else if (!selected_.empty() && initial_) {
    notFound_ = true;
  }
  place_ = initial_ = false;
}

void Manager::Draw() {
  int n = Count();
  int thumb = -1;
  // Computed just for a list longer than the window, which also keeps the divisor above zero. With
  // 40 entries, 15 rows and top 10 it is 10 / 25 * 14 = 5.6, so row 5.
  if (rows_ < n) thumb = std::min(static_cast<int>(static_cast<double>(top_) / (n - rows_) * (rows_ - 1)), rows_ - 1);
  for (int i = 0; i < rows_; ++i) {
    int idx = top_ + i;
    std::string text;
    if (idx < n) {
      const FileEntry& e = list_[static_cast<size_t>(idx)];
      // The row shows a long name cut to its column; the whole name is in the selection line.
      text = uitext::PadRight(kNameColumn, e.name) + uitext::PadLeft(10, e.dir ? "<dir>" : std::to_string(e.size));
      if (e.marked) text += " (" + kind_ + ")";
      text = text.substr(0, kLineWidth);
    }
    char bar = '\xB3';
    if (i == 0 && top_ > 0) bar = '\x1E';
    else if (i == rows_ - 1 && top_ + row_ < n - 1 && rows_ < n) bar = '\x1F';
    else if (i == thumb) bar = '\xFE';
    win_.WriteColorAt(4, 7 + i, kPalText, uitext::PadRight(52, text) + bar);
  }
  // The rows were just written in the text colour, which wiped out the bar; this makes Run paint
  // it again.
  lastBar_ = 0xFF;
}

// Recolours the row in lastBar_, so Run restores the old row before changing that value and sets
// the new one before painting.
void Manager::Bar(uint8_t color) { win_.FillColor(4, 7 + lastBar_, 53, color); }

// Goes to the parent and asks for the bar on the directory just left: "/a/b/" becomes current
// "/a/" with selected "b".
void Manager::Left() {
  if (current_.size() <= 1) return;  // the root
  current_.pop_back();
  size_t slash = current_.find_last_of('/');
  selected_ = current_.substr(slash + 1);
  current_.resize(slash + 1);
  place_ = reread_ = true;
}

// The search starts after the bar and wraps, with the bar's own entry last, so repeating a letter
// steps through the names that begin with it.
void Manager::TypeAhead(char c) {
  int n = Count();
  char up = uitext::Up(c);
  for (int k = 1; k <= n; ++k) {
    int j = (top_ + row_ + k) % n;
    const std::string& name = list_[static_cast<size_t>(j)].name;
    if (!name.empty() && uitext::Up(name[0]) == up) {
      row_ = rows_ / 2;
      top_ = 0;
      if (row_ > j) row_ = j;
      else top_ = j - row_;
      Draw();
      return;
    }
  }
  ErrorBeep();
}

std::string Manager::Run() {
  current_ = start_;
  // Picking a directory starts in its parent with the bar on it, hence the dropped slash: "/a/b/"
  // opens "/a/" at b. Under a mask the slash stays, and "/a/b/" opens that directory itself with
  // no name to look for.
  if (mask_.empty()) {
    if (current_.empty()) current_ = platform::AbsolutePath(".") + "/";
    if (current_.size() > 1 && current_.back() == '/') current_.pop_back();
  }
  if (current_.empty()) current_ = platform::AbsolutePath(".") + "/";
  current_ = platform::AbsolutePath(current_);
  if (current_ == "/") {
    selected_.clear();
  } else {
    size_t slash = current_.find_last_of('/');
    selected_ = current_.substr(slash + 1);
    current_.resize(slash + 1);
  }
  win_.Open(3, 3, 55, ScreenRows - 5, DefaultShadow);
  win_.Frame(kFrameDouble, 3, 3, 55, ScreenRows - 5);
  win_.WriteColorAt(3, 6, kPalWindow, "\xCC" + std::string(53, '\xCD') + "\xB9");
  std::string title = !kind_.empty() ? kind_ + " selection" : mask_.empty() ? "Directory selection" : "File selection";
  win_.WriteColorAt(5, 4, kPalWindow, title);
  PushKeyLine();
  ShowKeyLine(" ^F1 Help  ^Esc Abort  ^F3 Accept  ^Ins Create dir.");
  std::string result;
  bool done = false;
  while (!done) {
    if (reread_) Read();
    if (top_ != lastTop_) {
      Draw();
      lastTop_ = top_;
    }
    if (row_ != lastBar_ && lastBar_ != 0xFF) {
      Bar(kPalText);
      lastBar_ = 0xFF;
    }
    // Must come before selected_ is rebuilt below, as the message needs the name from the start
    // path.
    if (notFound_) {
      ShowError2("Could not find " + current_ + selected_, "Escape ends File Manager and keeps current selection");
      notFound_ = false;
    }
    if (row_ != lastBar_) {
      lastBar_ = row_;
      Bar(kPalFieldEdit);
    }
    int n = Count(), idx = top_ + row_;
    // Points into list_, which stays unchanged until Read runs on the next pass; the key handlers
    // rely on that.
    const FileEntry* e = idx < n ? &list_[static_cast<size_t>(idx)] : nullptr;
    // On ".." the name is empty, so F3 there picks the current directory.
    selected_ = e == nullptr || e->name == ".." ? std::string() : e->name + (e->dir ? "/" : "");
    std::string line = current_ + selected_;
    // Cuts from the left behind a marker: 40 characters of directory and 20 of name become the
    // marker, the last 30 of the directory and the name, 51 in all. A name longer than 50 loses
    // its own start.
    if (static_cast<int>(line.size()) > kLineWidth) {
      size_t keep = static_cast<size_t>(std::max(kLineWidth - 1 - static_cast<int>(selected_.size()), 0));
      line = selected_.size() >= static_cast<size_t>(kLineWidth - 1)
                 ? "\x11" + line.substr(line.size() - static_cast<size_t>(kLineWidth - 1))
                 : "\x11" + current_.substr(current_.size() - keep) + selected_;
    }
    win_.WriteColorAt(5, 5, kPalText, uitext::PadRight(kLineWidth, line));
    WaitKey();
    int r = rows_;
    switch (KeyCode) {
      case kKeyF1: ShowHelpTopic(kFileManagerTopic); break;
      case kKeyUp:
        if (row_ > 0) --row_;
        else if (top_ > 0) --top_;
        break;
      case kKeyDown:
        if (r > n) {
          if (row_ + 1 < n) ++row_;
        } else if (row_ < r - 1) {
          ++row_;
        } else if (top_ + row_ + 1 < n) {
          ++top_;
        }
        break;
      case kKeyPgUp:
        if (row_ > 0) row_ = 0;
        else top_ = top_ <= r ? 0 : top_ - r;
        break;
      // The first press takes the bar to the bottom row, the next ones scroll. With 40 entries and
      // 15 rows, top goes from 0 to 15 and then to 25, the last full page.
      case kKeyPgDn:
        if (row_ < r - 1) {
          if (n > 0) row_ = std::min(r - 1, n - 1);
        } else if (top_ + row_ + r < n) {
          top_ += r;
        } else {
          top_ = std::max(n - r, 0);
        }
        break;
      case kKeyHome:
      case kKeyCtrlHome:
        top_ = row_ = 0;
        break;
      case kKeyEnd:
      case kKeyCtrlEnd:
        if (r > n) {
          if (n > 0) row_ = n - 1;
        } else {
          row_ = r - 1;
          top_ = n - r;
        }
        break;
      case kKeyLeft: Left(); break;
      case kKeyRight:
      case kKeyEnter:
        if (e != nullptr && e->dir && e->name == ".." && KeyCode == kKeyEnter) {
          Left();
        } else if (e != nullptr && e->dir && e->name != "..") {
          current_ += e->name + "/";
          // place_ stays false, so the bar starts on the first entry of the new directory.
          selected_.clear();
          reread_ = true;
        } else if (KeyCode == kKeyEnter && (e == nullptr || !e->dir)) {
          ShowError("Use F3 or F10 to complete a selection");
        }
        break;
      case kKeyF3:
      case kKeyF10:
        result = current_ + selected_;
        done = true;
        break;
      case kKeyEsc:
        // The path as it was passed in, not its absolute form.
        result = start_;
        done = true;
        break;
      case kKeyIns: {
        std::string name = CreateDirDialog(current_);
        if (!name.empty()) {
          selected_ = name;
          place_ = reread_ = true;
        }
        break;
      }
      default:
        // No drive letters here: Alt+A..Z finds no drive.
        if (KeyCode >= kKeyAltA && KeyCode < kKeyAltA + 26) ErrorBeep();
        else if (KeyCode == kKeyNone && KeyChar > ' ' && KeyChar <= '~' && n > 0) TypeAhead(static_cast<char>(KeyChar));
        break;
    }
  }
  PopKeyLine();
  win_.Close();
  return result;
}

}  // namespace

// An empty path counts as present, and "/" or, with StripName, a bare file name comes down to
// that. Once checking is off the answer is false before the path is looked at, even for a
// directory that exists.
bool CheckPath(std::string& path, bool stripName) {
  if (PathCheckingOff) return false;
  std::string p = path;
  if (stripName)
    while (!p.empty() && p.back() != '/') p.pop_back();
  if (!p.empty() && p.back() == '/') p.pop_back();
  if (p.empty()) return true;
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    ShowError("Path " + p + " is a file, not a directory");
    return false;
  }
  // Opens on No, so a stray Enter creates nothing.
  uint8_t r = Ask(20, 10, "Create path " + p + "/", {"Yes", "No", "Work off-line (disable path checking)"}, 2);
  if (r == kMenuResult + 3) {
    PathCheckingOff = true;
    return false;
  }
  if (r != kMenuResult + 1) return false;
  int err = platform::MakeDirTree(p);
  if (err != 0) {
    ShowError("Failed to create " + p + " (error " + std::to_string(err) + ")");
    return false;
  }
  return true;
}

std::string CreateDirDialog(const std::string& base) {
  // Edited in place by the form, so it is declared outside the block and outlives it.
  std::string name;
  {
    FormWindow f;
    f.Open(30, 7, 33, 5, DefaultShadow);
    f.Frame(kFrameDouble, f.X, f.Y, f.Width, f.Height);
    f.WriteAt(32, 9, "Create directory");
    name = std::string(12, ' ');
    FieldAddOne(f, 49, 9, name, std::string(12, '<'));
    FormEditCurrentField(f);
    f.Close();
  }
  // KeyCode still tells how the edit ended; it has to be read before another box waits for keys.
  if (KeyCode != kKeyEnter && KeyCode != kKeyF10) return std::string();
  name = uitext::Trim(name);
  if (name.empty()) return std::string();
  // The name must be a direct child of Base, since the file manager looks for it in its current
  // list.
  if (name.find('/') != std::string::npos || name == "." || name == "..") {
    ShowError("A directory cannot be named " + name);
    return std::string();
  }
  if (Exists(base + name)) {
    ShowError("Path " + base + name + " already exists");
    return std::string();
  }
  std::string q = base + name;
  if (q.size() > 60) q = "\x11" + q.substr(q.size() - 61);
  if (Ask(40 - (static_cast<int>(q.size()) + 10) / 2, 6, "Create " + q + " ?", {"Yes", "No"}, 1) != kMenuResult + 1)
    return std::string();
  if (::mkdir((base + name).c_str(), 0755) != 0) {
    ShowError("Failed to create directory (error " + std::to_string(errno) + ")");
    return std::string();
  }
  return name;
}

std::string FileManager(const std::string& startPath, std::string_view kind, std::string_view mask) {
  Manager m(startPath, kind, mask);
  return m.Run();
}

void SetAddressTextNormalizer(AddressTextNormalizer normalizer) { g_normalizer = normalizer; }

// A refusal leaves Data as typed; accepted text is written back at the field's full length of 48.
// Blank text and "0" pass without the parser.
bool NormalizeAddressField(FormWindow&, std::string& data) {
  std::string text = uitext::Trim(data), canonical;
  if (text.empty()) {
    data = uitext::PadRight(48, "");
    return true;
  }
  if (text == "0") {  // the zero address: none, or all of them, where a screen asks for one
    data = uitext::PadRight(48, text);
    return true;
  }
  if (g_normalizer == nullptr || !g_normalizer(text, canonical)) {
    ShowError(text + " is not an FTN address");
    return false;
  }
  data = uitext::PadRight(48, canonical);
  return true;
}

}  // namespace crv

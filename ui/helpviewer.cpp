/*
 * Shows the topics of a compiled help file in a window. SetHelpFile names the file and installs
 * ShowHelp, which reads the whole file into memory, checks it and gives the bytes to a Viewer.
 * Load finds a topic in the index, cuts its text into lines and pushes the page on chain_; Run
 * draws the last page and carries out keys until Esc has emptied the chain. Lines keep their
 * mark-up bytes, so widths, links and searches go through helpers that step over whole sequences.
 * A global search builds a page of links that joins the same chain.
 */
#include "ui/helpviewer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "ui/desktop.h"
#include "ui/fieldeditor.h"
#include "ui/form.h"
#include "ui/screen.h"
#include "ui/uitext.h"

namespace crv {

namespace {

constexpr uint8_t kMark = 0xFF;
constexpr int64_t kMinFreeForTopic = 15000;
constexpr uint32_t kSearchResultsId = 0xFFFFFFFF;
const char kUnexpectedEnd[] = "<unexpected end of topic>";

std::string g_helpFileName;
uint32_t g_helpProgramId = 0;

uint32_t Get32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return v;
}

// Mark-up codes followed by eight hexadecimal digits.
bool HasDigits(uint8_t code) { return code == 4 || code == 6; }

uint32_t ParseHex(std::string_view s) {
  uint32_t v = 0;
  for (char c : s) {
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
  }
  return v;
}

// Length of the mark-up sequence at I (the 255, its code and any digits), cut at the line's end.
size_t MarkLength(std::string_view line, size_t i) {
  // A mark-up byte at the very end has no code; a length of 1 lets callers step past it.
  if (i + 1 >= line.size()) return line.size() - i;
  size_t n = HasDigits(static_cast<uint8_t>(line[i + 1])) ? 10 : 2;
  return std::min(n, line.size() - i);
}

// A line's text without its mark-up (the columns the page shows).
std::string Visible(std::string_view line) {
  std::string out;
  for (size_t i = 0; i < line.size();) {
    if (static_cast<uint8_t>(line[i]) == kMark) {
      i += MarkLength(line, i);
      continue;
    }
    out += line[i++];
  }
  return out;
}

struct LinkPos {
  int row = 0;  // for links of the page: row from 0; for a line's links: unused
  int first = 0, last = 0;
  uint32_t target = 0;
};

// The links of one line, in visible columns.
std::vector<LinkPos> LineLinks(std::string_view line) {
  std::vector<LinkPos> out;
  int col = 0;
  bool inLink = false;
  for (size_t i = 0; i < line.size();) {
    if (static_cast<uint8_t>(line[i]) == kMark) {
      size_t n = MarkLength(line, i);
      if (inLink) {
        inLink = false;
        if (out.back().last < out.back().first) out.pop_back();  // a link without text cannot be reached
      }
      if (n == 10 && static_cast<uint8_t>(line[i + 1]) == 4) {
        // last starts one before first and grows with each character: a link at column 4 begins as
        // 4..3 and "Mailer" makes it 4..9.
        out.push_back({0, col, col - 1, ParseHex(line.substr(i + 2, 8))});
        inLink = true;
      }
      i += n;
      continue;
    }
    if (inLink) out.back().last = col;
    ++col;
    ++i;
  }
  if (inLink && out.back().last < out.back().first) out.pop_back();
  return out;
}

// Takes out the hit marks 5 and 7 and copies other sequences whole, so that a line can be marked
// anew without the old search showing.
std::string Unmarked(std::string_view line) {
  std::string out;
  for (size_t i = 0; i < line.size();) {
    if (static_cast<uint8_t>(line[i]) == kMark && i + 1 < line.size() && (line[i + 1] == 5 || line[i + 1] == 7)) {
      i += 2;
      continue;
    }
    size_t n = static_cast<uint8_t>(line[i]) == kMark ? MarkLength(line, i) : 1;
    out.append(line.substr(i, n));
    i += n;
  }
  return out;
}

// Encloses every case-insensitive occurrence of Search (lower case) in the text runs of the line
// in the hit marks; mark-up is never searched, so links and anchors stay whole.
std::string MarkHits(std::string_view line, const std::string& search) {
  if (search.empty()) return std::string(line);
  std::string out;
  size_t i = 0;
  while (i < line.size()) {
    if (static_cast<uint8_t>(line[i]) == kMark) {
      size_t n = MarkLength(line, i);
      out.append(line.substr(i, n));
      i += n;
      continue;
    }
    size_t end = line.find(static_cast<char>(kMark), i);
    if (end == std::string_view::npos) end = line.size();
    std::string_view run = line.substr(i, end - i);
    // Places found in the lowered copy are used in run, so lowering has to keep every character at
    // its place.
    std::string lower = uitext::LowStr(run);
    size_t p = 0;
    while (p < run.size()) {
      size_t hit = lower.find(search, p);
      if (hit == std::string::npos) {
        out.append(run.substr(p));
        break;
      }
      out.append(run.substr(p, hit - p));
      out += "\xFF\x05";
      out.append(run.substr(hit, search.size()));
      out += "\xFF\x07";
      p = hit + search.size();
    }
    i = end;
  }
  return out;
}

// One page with its own cursor and scroll position, so going back finds it as it was left. The
// cursor stands on line top + row, counted from 1.
struct HelpTopic {
  uint32_t id = 0;
  std::vector<std::string> lines;
  std::string search;
  int x = 5, y = 4, w = 71, h = 19;
  int col = 0, row = 0;  // cursor, from 0 inside the text area
  int drawnTop = -1;     // top line at the last full drawing; -1 forces one
  int top = 1;           // from 1
  std::vector<LinkPos> links;
  int linkUnder = 0;  // from 1; 0 none
  int Rows() const { return std::max(h - 2, 1); }
  int Count() const { return static_cast<int>(lines.size()); }
};

// The last page of chain_ is the one shown, and all pages share one window, which the first Push
// opens and the destructor closes.
class Viewer {
 public:
  explicit Viewer(std::string file) : file_(std::move(file)) {}
  ~Viewer() {
    if (window_) window_->Close();
  }

  bool Load(uint32_t id);
  void Run();
  bool Empty() const { return chain_.empty(); }

 private:
  HelpTopic& Cur() { return *chain_.back(); }
  bool FindTopic(uint32_t id, size_t& offset) const;
  void ReadLines(size_t offset, HelpTopic& t) const;
  void GotoAnchor(HelpTopic& t, uint32_t id);
  void ScrollTo(HelpTopic& t, int line, int col);
  void Draw();
  void PaintLink(HelpTopic& t, int n, uint8_t color);
  void NextLink(bool forward);
  std::string Prompt(const char* heading);
  void SearchTopic();
  void SearchAll();
  void Push(std::unique_ptr<HelpTopic> t);

  std::string file_;
  std::vector<std::unique_ptr<HelpTopic>> chain_;
  std::unique_ptr<TextWindow> window_;
};

// The identifier as the help file files it: screen 0 under its reserved screen number.
uint32_t FiledTopic(uint32_t id) {
  // 0x00000007 becomes 0xFFFD0007, while 0 stays 0 and is found nowhere.
  return (id >> 16) == 0 && id != 0 ? (kHelpScreenZero << 16) | id : id;
}

bool Viewer::FindTopic(uint32_t id, size_t& offset) const {
  uint32_t want = FiledTopic(id) & 0xFFFF0000u;
  if (want == 0) return false;
  // The index starts after the 24-byte head and ends at an entry with identifier 0; the bound also
  // stops the walk in a file cut short.
  for (size_t at = 24; at + 8 <= file_.size(); at += 8) {
    uint32_t entry = Get32(file_, at);
    if (entry == 0) return false;
    if (entry == want) {
      offset = Get32(file_, at + 4);
      return offset < file_.size();  // an offset past the end is no topic
    }
  }
  return false;
}

// Cuts a topic's text into lines no longer than the window's inner width, counted in file bytes,
// mark-up included. A topic ends at a zero byte; where the file ends first, the page gets a last
// line that says so.
void Viewer::ReadLines(size_t pos, HelpTopic& t) const {
  size_t w = static_cast<size_t>(std::max(t.w - 2, 1));
  auto add = [&t](std::string_view s) { t.lines.push_back(MarkHits(uitext::TrimRight(s), t.search)); };
  for (;;) {
    size_t left = file_.size() - std::min(pos, file_.size());
    if (left == 0) {
      t.lines.emplace_back(kUnexpectedEnd);
      return;
    }
    // One byte more than fits is looked at, so a line of exactly w bytes with its end right after
    // it is not wrapped.
    size_t look = std::min(w + 1, left);
    size_t k = 0;
    while (k < look && file_[pos + k] != '\0' && file_[pos + k] != '\n' && file_[pos + k] != '\r') ++k;
    std::string_view seg(file_.data() + pos, k);
    if (k < look) {
      char end = file_[pos + k];
      add(seg);
      pos += k + 1;
      if (end == '\0') return;
      if (end == '\n') t.lines.emplace_back();
      continue;
    }
    if (left <= w) {  // the file ends inside the line
      add(seg);
      t.lines.emplace_back(kUnexpectedEnd);
      return;
    }
    size_t cut = 0;
    // Goes back from the last byte that fits to a space or hyphen, which stays on the upper line.
    // With w = 10, "one two three" has its space at 7, so cut is 8 and the next line starts with
    // "three".
    for (size_t i = w; i-- > 0;)
      if (file_[pos + i] == ' ' || file_[pos + i] == '-') {
        cut = i + 1;
        break;
      }
    if (cut == 0) cut = w;
    // Never between a mark-up byte and its code or digits.
    for (size_t i = cut >= 10 ? cut - 10 : 0; i < cut; ++i)
      if (static_cast<uint8_t>(file_[pos + i]) == kMark && i + MarkLength(std::string_view(file_).substr(pos, w + 1), i) > cut) {
        // A cut at 0 would leave pos where it is and the loop would not end, so a sequence at the
        // line's start keeps the old cut.
        if (i > 0) cut = i;
        break;
      }
    add(std::string_view(file_.data() + pos, cut));
    pos += cut;
  }
}

void Viewer::ScrollTo(HelpTopic& t, int line, int col) {
  int v = t.Rows();
  int top = line > v / 3 ? line - v / 3 : 1;
  top = std::min(top, std::max(t.Count() - v + 1, 1));
  if (t.Count() <= v) top = 1;
  t.top = std::max(top, 1);
  t.row = line - t.top;
  t.col = col;
}

// Anchors are found by their text in the lines, so id must already be in its filed form. If the
// anchor is missing, an error is shown and the page keeps its position.
void Viewer::GotoAnchor(HelpTopic& t, uint32_t id) {
  std::string code = "\xFF\x06" + uitext::Hex8(id);
  for (int i = 0; i < t.Count(); ++i) {
    if (t.lines[static_cast<size_t>(i)].find(code) != std::string::npos) {
      ScrollTo(t, i + 1, 0);
      return;
    }
  }
  ShowError("Sub-topic $" + uitext::Hex8(id) + " not found!");
}

void Viewer::Push(std::unique_ptr<HelpTopic> t) {
  if (!window_) {
    window_ = std::make_unique<TextWindow>();
    window_->Open(t->x, t->y, t->w, t->h, DefaultShadow);
    window_->FrameColor(kPalHelpNormal, kFrameDouble, t->x, t->y, t->w, t->h);
  }
  chain_.push_back(std::move(t));
}

// If the memory check or the index search fails, an error is shown and the chain stays as it is,
// so the reader remains on the current page.
bool Viewer::Load(uint32_t id) {
  if (platform::LargestFreeBlock() < kMinFreeForTopic) {
    ShowError("Not enough free memory to load help topic");
    return false;
  }
  size_t offset = 0;
  if (!FindTopic(id, offset)) {
    ShowError("Help topic $" + uitext::Hex8(id) + " not found in help file!");
    return false;
  }
  auto t = std::make_unique<HelpTopic>();
  t->id = id;
  // An active search carries over, so a page opened through a link shows the hits too.
  if (!chain_.empty()) t->search = Cur().search;
  t->w = ScreenCols - 9;
  t->h = ScreenRows - 6;
  ReadLines(offset, *t);
  if ((id & 0xFFFF) != 0) GotoAnchor(*t, FiledTopic(id));
  Push(std::move(t));
  return true;
}

// n counts from 1; 0 and numbers past the list paint nothing, so Draw can call it without asking
// whether a link was or is under the cursor.
void Viewer::PaintLink(HelpTopic& t, int n, uint8_t color) {
  if (n < 1 || n > static_cast<int>(t.links.size())) return;
  const LinkPos& l = t.links[static_cast<size_t>(n - 1)];
  window_->FillColor(t.x + 1 + l.first, t.y + 1 + l.row, l.last - l.first + 1, color);
}

// Works in two steps. The rows are drawn again when the top line has changed or drawnTop was set
// to -1; after that the link under the cursor is found and recoloured, which is all that a plain
// cursor move costs.
void Viewer::Draw() {
  HelpTopic& t = Cur();
  int inner = t.w - 2;
  if (t.top != t.drawnTop) {
    t.links.clear();
    t.linkUnder = 0;
    for (int r = 0; r < t.Rows(); ++r) {
      int n = t.top + r;
      std::string_view line = n <= t.Count() ? std::string_view(t.lines[static_cast<size_t>(n - 1)]) : std::string_view();
      uint8_t color = kPalHelpNormal, saved = kPalHelpNormal;
      int col = 0;
      bool inLink = false;
      window_->GotoXY(t.x + 1, t.y + 1 + r);
      for (size_t i = 0; i < line.size();) {
        if (static_cast<uint8_t>(line[i]) == kMark) {
          size_t len = MarkLength(line, i);
          uint8_t code = len >= 2 ? static_cast<uint8_t>(line[i + 1]) : 0;
          if (inLink) {
            inLink = false;
            if (t.links.back().last < t.links.back().first) t.links.pop_back();
          }
          switch (code) {
            case 1: color = kPalHelpNormal; break;
            case 2: color = kPalHelpTitle; break;
            case 3: color = kPalHelpHighlight; break;
            case 4:
              // Past the format's 80 links a page shows the rest as plain text.
              if (len == 10 && t.links.size() < static_cast<size_t>(kHelpMaxLinksPerTopic)) {
                color = kPalHelpLink;
                t.links.push_back({r, col, col - 1, ParseHex(line.substr(i + 2, 8))});
                inLink = true;
              }
              break;
            case 5: saved = color, color = kPalMessage; break;
            case 6: break;
            case 7: color = saved; break;
            default: color = kPalError; break;
          }
          i += len;
          continue;
        }
        // Past the right edge col still counts, but nothing is written and last does not grow; a
        // link that starts out there ends up empty and is removed.
        if (col < inner) {
          SetColor(color);
          window_->Write(std::string_view(&line[i], 1));
          if (inLink) t.links.back().last = col;
        }
        ++col;
        ++i;
      }
      if (inLink && t.links.back().last < t.links.back().first) t.links.pop_back();
      // Blanks wipe what the previous drawing left on the row, also for rows below the topic's
      // last line.
      if (col < inner) {
        SetColor(kPalHelpNormal);
        window_->WriteAt(t.x + 1 + col, t.y + 1 + r, std::string(static_cast<size_t>(inner - col), ' '));
      }
    }
    t.drawnTop = t.top;
  }
  int under = 0;
  for (size_t i = 0; i < t.links.size(); ++i) {
    const LinkPos& l = t.links[i];
    if (l.row == t.row && t.col >= l.first && t.col <= l.last) {
      under = static_cast<int>(i) + 1;
      break;
    }
  }
  if (under != t.linkUnder) {
    PaintLink(t, t.linkUnder, kPalHelpLink);
    PaintLink(t, under, kPalHelpLinkCursor);
    t.linkUnder = under;
  }
}

void Viewer::NextLink(bool forward) {
  HelpTopic& t = Cur();
  const auto& links = t.links;
  int n = static_cast<int>(links.size());
  int pick = -1;
  if (forward) {
    // linkUnder counts from 1 and pick from 0: on the second link, 2 is already the index of the
    // third.
    if (t.linkUnder > 0 && t.linkUnder < n) pick = t.linkUnder;
    if (t.linkUnder == 0)
      for (int i = 0; i < n && pick < 0; ++i)
        if ((links[static_cast<size_t>(i)].row == t.row && links[static_cast<size_t>(i)].first >= t.col) ||
            links[static_cast<size_t>(i)].row > t.row)
          pick = i;
  } else {
    if (t.linkUnder > 1) pick = t.linkUnder - 2;
    if (t.linkUnder == 0)
      for (int i = n - 1; i >= 0 && pick < 0; --i)
        if ((links[static_cast<size_t>(i)].row == t.row && links[static_cast<size_t>(i)].last <= t.col) ||
            links[static_cast<size_t>(i)].row < t.row)
          pick = i;
  }
  if (pick >= 0) {
    t.row = links[static_cast<size_t>(pick)].row;
    t.col = links[static_cast<size_t>(pick)].first;
    return;
  }
  // Off the page: the nearest line with a link below (forward) or above, then round the topic.
  int pageEnd = t.top + t.Rows() - 1;
  auto firstLinkCol = [&t](int line) {
    auto l = LineLinks(t.lines[static_cast<size_t>(line - 1)]);
    return l.empty() ? -1 : l.front().first;
  };
  std::vector<int> order;
  if (forward) {
    for (int l = pageEnd + 1; l <= t.Count(); ++l) order.push_back(l);
    for (int l = 1; l <= t.Count(); ++l) order.push_back(l);
  } else {
    for (int l = t.top - 1; l >= 1; --l) order.push_back(l);
    for (int l = t.Count(); l > pageEnd; --l) order.push_back(l);
  }
  for (int l : order) {
    int c = firstLinkCol(l);
    if (c >= 0) {
      ScrollTo(t, l, c);
      return;
    }
  }
}

// An empty answer is valid and differs from a refused one, which comes back as the single byte
// 0xFF. The text is returned in lower case, as MarkHits needs it.
std::string Viewer::Prompt(const char* heading) {
  int row = (ScreenRows - 2) / 2 - 3;
  FormWindow f;
  f.Open(7, row, 65, 6, DefaultShadow);
  f.Frame(kFrameDouble, f.X, f.Y, f.Width, f.Height);
  f.WriteAt(9, row + 1, heading);
  f.WriteAt(9, row + 3, "Enter the case-insensitive search text below and press Enter");
  std::string text(60, ' ');
  FieldAddOne(f, 9, row + 4, text, std::string(60, '$'));
  FormEditCurrentField(f);
  bool accepted = KeyCode == kKeyEnter;
  f.Close();
  if (!accepted) return std::string("\xFF");  // nothing changes
  return uitext::LowStr(uitext::TrimRight(text));
}

void Viewer::SearchTopic() {
  std::string s = Prompt("Search current topic");
  if (s == "\xFF") return;
  HelpTopic& t = Cur();
  t.search = s.substr(0, 80);
  // Old hit marks must go first, or they would split the text and stay beside the new ones. An
  // empty search just takes them out.
  for (std::string& l : t.lines) l = MarkHits(Unmarked(l), t.search);
  t.drawnTop = -1;
}

// Looks through the visible text of the indexed topics, line by line as filed and not as wrapped
// on the page, and lists the topics that match as links.
void Viewer::SearchAll() {
  std::string s = Prompt("Global topic search");
  if (s == "\xFF" || s.empty()) return;
  s = s.substr(0, 80);
  if (platform::LargestFreeBlock() < kMinFreeForTopic) {
    ShowError("Not enough free memory to perform global search");
    return;
  }
  auto page = std::make_unique<HelpTopic>();
  page->id = kSearchResultsId;
  page->w = ScreenCols - 9;
  page->h = ScreenRows - 6;
  {
    MessageBox box("Searching, please wait...", kPalMessage, false);
    std::vector<std::string> found;
    for (size_t at = 24; at + 8 <= file_.size(); at += 8) {
      uint32_t id = Get32(file_, at), off = Get32(file_, at + 4);
      if (id == 0) break;
      if (off >= file_.size()) continue;
      size_t end = file_.find('\0', off);
      std::string_view text = std::string_view(file_).substr(off, end == std::string::npos ? std::string::npos : end - off);
      // The scan ends at the second title mark; the title is the text after the first one.
      size_t t1 = text.find("\xFF\x02");
      std::string title;
      if (t1 != std::string_view::npos) {
        size_t te = text.find(static_cast<char>(kMark), t1 + 2);
        title = std::string(text.substr(t1 + 2, te == std::string_view::npos ? std::string_view::npos : te - t1 - 2));
        size_t t2 = text.find("\xFF\x02", t1 + 2);
        if (t2 != std::string_view::npos) text = text.substr(0, t2);
      }
      bool hit = false;
      size_t p = 0;
      while (!hit && p <= text.size()) {
        size_t nl = text.find_first_of("\r\n", p);
        std::string_view line = text.substr(p, nl == std::string_view::npos ? std::string_view::npos : nl - p);
        if (uitext::LowStr(Visible(line)).find(s) != std::string::npos) hit = true;
        if (nl == std::string_view::npos) break;
        p = nl + 1;
      }
      if (!hit) continue;
      if (title.empty()) title = "No title (topic $" + uitext::Hex8(id) + ")";
      found.push_back("\xFF\x04" + uitext::Hex8(id) + title + "\xFF\x01");
    }
    // Load takes this over, so a topic opened from the list has its hits marked.
    page->search = s;
    page->lines = {"\xFF\x02Global search results\xFF\x01", "", "Search text was \"" + s + "\"", ""};
    for (auto& f : found) page->lines.push_back(std::move(f));
    for (auto& l : page->lines) l = MarkHits(l, s);
  }
  Push(std::move(page));
}

// Each round draws, waits for one key and acts on the last page. Enter, F1 and F2 may push a page
// and Esc removes one, so t must not be used after the switch.
void Viewer::Run() {
  while (!chain_.empty()) {
    Draw();
    HelpTopic& t = Cur();
    platform::SetCursorPos(t.x + 1 + t.col, t.y + 1 + t.row);
    ShowCursor();
    WaitKey();
    HideCursor();
    // Copied out because Esc destroys the page t refers to, while v is still needed after the
    // switch.
    int v = t.Rows(), count = t.Count();
    int lineNo = t.top + t.row;
    switch (KeyCode) {
      case kKeyEsc:
        chain_.pop_back();
        // The window still shows the page just closed, so the one below has to be drawn in full.
        if (!chain_.empty()) Cur().drawnTop = -1;
        break;
      case kKeyEnter:
        if (t.linkUnder > 0) Load(t.links[static_cast<size_t>(t.linkUnder - 1)].target);
        break;
      case kKeyTab: NextLink(true); break;
      case kKeyShiftTab: NextLink(false); break;
      case kKeyF1:
        if (t.id != kHelpOnHelpTopic) Load(kHelpOnHelpTopic);
        break;
      case kKeyF2: SearchAll(); break;
      case kKeyUp:
        if (t.row > 0) --t.row;
        else if (t.top > 1) --t.top;
        break;
      case kKeyDown:
        if (lineNo < count) {
          if (t.row < v - 1) ++t.row;
          else ++t.top;
        }
        break;
      case kKeyLeft: t.col = std::max(t.col - 1, 0); break;
      case kKeyRight: t.col = std::min(t.col + 1, t.w - 3); break;
      case kKeyHome: t.col = 0; break;
      case kKeyEnd:
        if (lineNo <= count) t.col = std::min(static_cast<int>(Visible(t.lines[static_cast<size_t>(lineNo - 1)]).size()), t.w - 3);
        break;
      case kKeyPgDn:
        if (count > v - 1) {
          if (t.top + (v - 1) < count - (v - 1)) t.top += v - 1;
          else if (t.top != count - (v - 1)) t.top = count - (v - 1);
          else t.row = v - 1;
        }
        break;
      case kKeyPgUp:
        if (count > v) {
          if (t.top > v) t.top -= v;
          else if (t.top != 1) t.top = 1;
          else t.row = 0;
        }
        break;
      case kKeyCtrlPgUp:
        t.top = 1;
        t.row = 0;
        t.col = 0;
        break;
      case kKeyCtrlPgDn:
        t.top = std::max(count - (v - 1), 1);
        t.row = count - t.top;
        t.col = 0;
        break;
      case kKeyCtrlLeft:
      case kKeyCtrlRight: {
        // Word starts on the visible text, going on to the line above or below.
        bool right = KeyCode == kKeyCtrlRight;
        int line = lineNo, col = t.col;
        for (int guard = 0; guard < 4 * (count + 1) && line >= 1 && line <= count; ++guard) {
          std::string vis = Visible(t.lines[static_cast<size_t>(line - 1)]);
          int n = static_cast<int>(vis.size());
          col += right ? 1 : -1;
          if (col < 0 || col >= n) {
            line += right ? 1 : -1;
            if (line < 1 || line > count) break;
            // One place outside the new line, because the next round steps before it looks: -1
            // becomes 0, the length becomes the last character.
            col = right ? -1 : static_cast<int>(Visible(t.lines[static_cast<size_t>(line - 1)]).size());
            continue;
          }
          if (vis[static_cast<size_t>(col)] != ' ' && (col == 0 || vis[static_cast<size_t>(col - 1)] == ' ')) {
            if (line < t.top) t.top = line;
            if (line > t.top + v - 1) t.top = line - v + 1;
            t.row = line - t.top;
            t.col = col;
            break;
          }
        }
        break;
      }
      default:
        if (KeyCode == kKeyNone && KeyChar == 6) SearchTopic();  // Ctrl+F
        break;
    }
    if (!chain_.empty()) {
      HelpTopic& c = Cur();
      // The cursor stays on the topic's lines.
      c.row = std::clamp(c.row, 0, std::max(std::min(v - 1, c.Count() - c.top), 0));
    }
  }
}

// Takes regular files and nothing else. If the file yields fewer bytes than fstat reported, out is
// cut to what was read.
bool ReadWhole(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    out.resize(static_cast<size_t>(st.st_size));
    int64_t got = platform::ReadUpToAt(fd, out.data(), out.size(), 0);
    ok = got >= 0;
    if (ok) out.resize(static_cast<size_t>(got));
  }
  ::close(fd);
  return ok;
}

// The help file's real name: as given, or the same name in another case.
std::string Locate(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) == 0) return name;
  size_t slash = name.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : name.substr(0, slash == 0 ? 1 : slash);
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  std::string found = platform::FindFileNoCase(dir, base);
  return found.empty() ? name : found;
}

}  // namespace

// Must be called before help can be shown. The file is not opened here; a missing or unsuitable
// one is reported when help is asked for.
void SetHelpFile(std::string_view fileName, uint32_t programId) {
  g_helpFileName = std::string(fileName);
  g_helpProgramId = programId;
  SetShowHelpHandler(ShowHelp);
}

const std::string& HelpFileName() { return g_helpFileName; }

void ShowHelp(uint32_t topic) {
  if (g_helpFileName.empty()) {
    ShowError("Helpfile not assigned!");
    return;
  }
  std::string bytes;
  if (!ReadWhole(Locate(g_helpFileName), bytes)) {
    ShowError("ERROR: Cannot find helpfile " + g_helpFileName);
    return;
  }
  // The length test comes first: it makes sure that the signature at 17 and the program identifier
  // at 20 lie inside the bytes.
  if (bytes.size() < 24 || bytes.compare(17, 3, "RH2") != 0) {
    ShowError("ERROR: Invalid helpfile structure in " + g_helpFileName);
    return;
  }
  if (Get32(bytes, 20) != g_helpProgramId) {
    ShowError2("The help file is not compatible with this program", "(" + g_helpFileName + ")");
    return;
  }
  PushKeyLine();
  ShowKeyLine(kHelpKeyLine);
  // Saved before the viewer changes them and put back at the end, so the calling screen goes on
  // with its own colour and cursor.
  uint8_t color = CurrentColor;
  bool cursor = CursorVisible;
  HideCursor();
  {
    // The block ends the viewer, and with it the window, before the key line, colour and cursor
    // are restored.
    Viewer v(std::move(bytes));
    if (v.Load(topic)) v.Run();
  }
  PopKeyLine();
  SetColor(color);
  if (cursor) ShowCursor();
}

}  // namespace crv

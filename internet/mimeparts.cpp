#include "internet/mimeparts.h"

#include <array>

#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"

namespace crv {

namespace {

// One representation of a multipart: the body parts it was laid out in (First..Last, -1 while
// none) and the media type it begins with.
struct Child {
  int First = -1;
  int Last = -1;
  std::string Type;
};

// A multipart being walked.
struct Level {
  std::string Boundary;
  bool Alternative = false;
  bool SeenBoundary = false;
  // The body part that holds the multipart's text until its first boundary line comes (-1 for
  // the message itself, whose text before the first boundary stays in part 1); Fresh when the
  // part was a new one, so that it may be dropped.
  int FallbackPart = -1;
  bool FallbackFresh = false;
  bool InChild = false;
  std::vector<Child> Children;
};

enum class Mode { Preamble, PartHeader, EmbeddedHeader, Body, Epilogue, TopEpilogue };

// A part header longer than this is taken as ended (its lines are kept).
constexpr size_t kMaxHeaderLines = 500;
// A part header line is cut here (its pieces beyond are dropped).
constexpr size_t kMaxHeaderLine = 4000;

struct Walk {
  bool Active = false;
  std::vector<Level> Stack;
  Mode State = Mode::Preamble;
  std::vector<std::string> Header;
  bool PieceStart = true;  // the previous line or piece ended with CR
  bool Overflow = false;   // parts past the last slot were merged into it
  unsigned OverflowCount = 0;
  std::string Top;         // the message's boundary
};

Walk W;

bool EndsCr(const std::string& s) { return !s.empty() && s.back() == '\r'; }
std::string NoCr(const std::string& s) { return EndsCr(s) ? s.substr(0, s.size() - 1) : s; }
bool IsWsp(char c) { return c == ' ' || c == '\t'; }

void Store(const std::string& line) { MsgsAddText(LineBody, line); }

// A body part for the next piece of the layout: the current one when it is still empty, else the
// next slot (past the last slot the text joins the last part, as reception always did).
int NewPart(bool& fresh) {
  LineList* cur = Msg.Body[Msg.CurrentBodyPart];
  fresh = true;
  if (cur != nullptr && cur->First != nullptr) {
    if (Msg.CurrentBodyPart >= MAX_BODY_PARTS) {
      W.Overflow = true;
      ++W.OverflowCount;
      fresh = false;
    } else {
      ++Msg.CurrentBodyPart;
    }
  }
  const int index = Msg.CurrentBodyPart;
  if (Msg.Body[index] == nullptr) Msg.Body[index] = NewLineList();
  for (Level& l : W.Stack) {
    if (!l.InChild) continue;
    Child& c = l.Children.back();
    if (c.First < 0) c.First = index;
    c.Last = index;
  }
  if (SysCfg.Debug != 0) WriteLog(3, "MIME multipart " + std::to_string(index));
  return index;
}

void StartPart(const std::vector<std::string>& header) {
  bool fresh = false;
  NewPart(fresh);
  Store("--" + W.Top + "\r");
  for (const std::string& h : header) Store(h);
  Store("\r");
}

// The parts of the alternative that are not kept are dropped, and the parts after them close up.
void ChooseAlternative(const Level& l) {
  if (!l.Alternative || W.Overflow) return;
  const Child* keep = nullptr;
  for (const Child& c : l.Children)
    if (c.First >= 0 && c.Type == "text/plain") {
      keep = &c;
      break;
    }
  for (const Child& c : l.Children)
    if (keep == nullptr && c.First >= 0) keep = &c;
  if (keep == nullptr) return;
  bool dropped = false;
  for (const Child& c : l.Children) {
    if (&c == keep || c.First < 0) continue;
    for (int p = c.First; p <= c.Last; ++p) FreeLineList(Msg.Body[p]);
    dropped = true;
  }
  if (!dropped) return;
  int to = 1;
  for (int p = 1; p <= MAX_BODY_PARTS; ++p) {
    if (Msg.Body[p] == nullptr) continue;
    if (p != to) {
      Msg.Body[to] = Msg.Body[p];
      Msg.Body[p] = nullptr;
    }
    ++to;
  }
  Msg.CurrentBodyPart = static_cast<uint8_t>(to > 1 ? to - 1 : 1);
  for (Level& outer : W.Stack)
    if (outer.InChild && outer.Children.back().First >= 0) outer.Children.back().Last = Msg.CurrentBodyPart;
}

// The innermost multipart ends (by its closing line, or by a boundary line of one around it or
// the end of the body when its own never came).
void CloseLevel() {
  Level l = W.Stack.back();
  W.Stack.pop_back();
  if (!l.SeenBoundary) {
    WriteLog(2, "MIME boundary \"" + l.Boundary + "\" not found; the part is kept as text");
    return;
  }
  ChooseAlternative(l);
}

void Decide(const std::vector<std::string>& header, bool embedded);

// The header of a forwarded message: its own lines (all but its MIME fields) become a text part
// in front of its content.
void DecideEmbedded(const std::vector<std::string>& header) {
  std::vector<std::string> shown, content;
  bool inContent = false;
  for (const std::string& h : header) {
    if (h.empty() || !IsWsp(h[0])) inContent = StartsWithNoCase(h, "Content-") || StartsWithNoCase(h, "MIME-Version:");
    (inContent ? content : shown).push_back(h);
  }
  if (!shown.empty()) {
    StartPart({});
    for (const std::string& h : shown) Store(h);
    // An empty line between them and the text (the last one of a part is the boundary's).
    Store("\r");
    Store("\r");
  }
  Decide(content, true);
}

void Decide(const std::vector<std::string>& header, bool embedded) {
  const std::string contentType = HeaderFieldValue(header, "Content-Type");
  const std::string type = MimeMediaType(contentType);
  if (!W.Stack.empty() && W.Stack.back().InChild && W.Stack.back().Children.back().Type.empty())
    W.Stack.back().Children.back().Type = type;
  if (type.rfind("multipart/", 0) == 0 && W.Stack.size() < kMimeMaxDepth) {
    const std::string boundary = MimeParameter(contentType, "boundary").substr(0, 70);
    if (!boundary.empty()) {
      Level l;
      l.Boundary = boundary;
      l.Alternative = type == "multipart/alternative";
      bool fresh = false;
      l.FallbackPart = NewPart(fresh);
      l.FallbackFresh = fresh;
      Store("--" + W.Top + "\r");
      for (const std::string& h : header) Store(h);
      Store("\r");
      W.Stack.push_back(l);
      W.State = Mode::Preamble;
      return;
    }
  }
  if (type == "message/rfc822" && !embedded) {
    W.Header.clear();
    W.State = Mode::EmbeddedHeader;
    return;
  }
  StartPart(header);
  W.State = Mode::Body;
}

void EndHeader() {
  const std::vector<std::string> header = std::move(W.Header);
  W.Header.clear();
  if (W.State == Mode::EmbeddedHeader) DecideEmbedded(header);
  else Decide(header, false);
}

// A boundary line of the multipart at depth K.
void OnBoundary(size_t k, bool closing) {
  while (W.Stack.size() > k + 1) CloseLevel();
  Level& l = W.Stack[k];
  l.InChild = false;
  if (!l.SeenBoundary) {
    l.SeenBoundary = true;
    if (k == 0) {
      // The message's text in front of its first part is shown when it holds more than blanks.
      bool text = false;
      if (Msg.Body[1] != nullptr)
        MFE(Msg.Body[1], [&text](std::string& line) {
          text = line.find_first_not_of(" \t\r\n") != std::string::npos;
          return text;
        });
      if (text) {
        MsgsInsertText(LineBody, "\r");
        MsgsInsertText(LineBody, "--" + W.Top + "\r");
      }
    } else if (l.FallbackFresh && l.FallbackPart >= 1) {
      FreeLineList(Msg.Body[l.FallbackPart]);
    }
  }
  if (closing) {
    if (k == 0) {
      ChooseAlternative(l);
      bool fresh = false;
      NewPart(fresh);
      Store("--" + W.Top + "--\r");
      W.State = Mode::TopEpilogue;
    } else {
      CloseLevel();
      W.State = Mode::Epilogue;
    }
    return;
  }
  l.Children.emplace_back();
  l.InChild = true;
  W.Header.clear();
  W.State = Mode::PartHeader;
}

}  // namespace

bool IsMimeBoundaryLine(const std::string& line, const std::string& boundary, bool& closing) {
  closing = false;
  if (boundary.empty() || !EndsCr(line) || line.size() < boundary.size() + 3) return false;
  if (line.compare(0, 2, "--") != 0 || line.compare(2, boundary.size(), boundary) != 0) return false;
  size_t p = 2 + boundary.size();
  if (line.compare(p, 2, "--") == 0) {
    closing = true;
    p += 2;
  }
  while (p < line.size() - 1 && IsWsp(line[p])) ++p;
  return p == line.size() - 1;
}

std::string HeaderFieldValue(const std::vector<std::string>& lines, const std::string& name) {
  std::string value;
  bool in = false, found = false;
  for (const std::string& raw : lines) {
    const std::string line = NoCr(raw);
    if (!line.empty() && IsWsp(line[0])) {
      if (in) value += line;
      continue;
    }
    if (found) break;
    in = line.size() > name.size() && line[name.size()] == ':' && StartsWithNoCase(line, name);
    if (in) {
      value = line.substr(name.size() + 1);
      found = true;
    }
  }
  return Trim(value);
}

std::string MimeParameter(const std::string& value, const std::string& name) {
  size_t pos = value.find(';');
  while (pos != std::string::npos && pos < value.size()) {
    size_t start = pos + 1;
    // The parameter runs to the next ";" outside double quotes.
    size_t end = start;
    bool quoted = false;
    for (; end < value.size(); ++end) {
      if (value[end] == '"') quoted = !quoted;
      else if (value[end] == '\\' && quoted && end + 1 < value.size()) ++end;
      else if (value[end] == ';' && !quoted) break;
    }
    const std::string p = Trim(value.substr(start, end - start));
    const size_t eq = p.find('=');
    if (eq != std::string::npos && EqualNoCase(Trim(p.substr(0, eq)), name)) {
      std::string v = Trim(p.substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        std::string un;
        for (size_t i = 1; i + 1 < v.size(); ++i) {
          if (v[i] == '\\' && i + 2 < v.size()) ++i;
          un += v[i];
        }
        v = un;
      }
      return v;
    }
    pos = end < value.size() ? end : std::string::npos;
  }
  return "";
}

std::string MimeMediaType(const std::string& value) {
  std::string t = Trim(value.substr(0, value.find(';')));
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (t.find('/') == std::string::npos) return "text/plain";
  return t;
}

namespace {

void MimeParts_Start(const std::string& contentType) {
  W = Walk{};
  W.Active = true;
  W.Top = Msg.Boundary_U;
  Level top;
  top.Boundary = Msg.Boundary_U;
  top.Alternative = MimeMediaType(contentType) == "multipart/alternative";
  W.Stack.push_back(top);
}

void MimeParts_Reset() {
  // Parts past the last slot are logged once a message, with their count.
  if (W.OverflowCount > 0)
    WriteLog(0, "Too many multiparts in MIME message (" + std::to_string(W.OverflowCount) + " times)");
  W = Walk{};
}

void MimeParts_Line(const std::string& line) {
  const bool start = W.PieceStart;
  W.PieceStart = EndsCr(line);
  if (start && line.size() > 2 && line[0] == '-' && line[1] == '-') {
    for (size_t k = W.Stack.size(); k-- > 0;) {
      bool closing = false;
      if (IsMimeBoundaryLine(line, W.Stack[k].Boundary, closing)) {
        OnBoundary(k, closing);
        return;
      }
    }
  }
  switch (W.State) {
    case Mode::PartHeader:
    case Mode::EmbeddedHeader:
      if (start && line == "\r") {
        EndHeader();
        return;
      }
      if (!start && !W.Header.empty()) {
        if (W.Header.back().size() < kMaxHeaderLine) W.Header.back() += line;
      } else {
        W.Header.push_back(line);
      }
      if (W.Header.size() > kMaxHeaderLines && W.PieceStart) EndHeader();
      return;
    case Mode::Epilogue:
      return;
    case Mode::Preamble:
    case Mode::Body:
    case Mode::TopEpilogue:
      Store(line);
      return;
  }
}

void MimeParts_Finish() {
  if (!W.Active) return;
  if (W.State == Mode::PartHeader || W.State == Mode::EmbeddedHeader) EndHeader();
  while (W.Stack.size() > 1) CloseLevel();
  if (!W.Stack.empty()) {
    if (!W.Stack[0].SeenBoundary) {
      WriteLog(2, "Multipart boundary \"" + W.Top + "\" not found; the body is kept as text");
      Msg.Boundary_U.clear();
    } else if (W.State != Mode::TopEpilogue) {
      ChooseAlternative(W.Stack[0]);
    }
  }
  MimeParts_Reset();
}

}  // namespace

void MimeParts_Relayout() {
  if (!Msg.IsMime || Msg.Boundary_U.empty()) return;
  std::vector<std::string> head;
  MFE(Msg.HeaderTop_U, [&head](std::string& line) {
    head.push_back(line);
    return false;
  });
  std::array<LineList*, MAX_BODY_PARTS + 1> old = Msg.Body;
  Msg.Body.fill(nullptr);
  Msg.CurrentBodyPart = 1;
  MimeParts_Start(HeaderFieldValue(head, "Content-Type"));
  for (int p = 1; p <= MAX_BODY_PARTS; ++p) {
    if (old[p] == nullptr) continue;
    MFEK(old[p], [](std::string& line) { MimeParts_Line(line); });
    FreeLineList(old[p]);
  }
  MimeParts_Finish();
  Msg.CurrentBodyPart = 1;
}

}  // namespace crv

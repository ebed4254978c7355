/*
 * Turns help sources into the bytes of one help file. CompileHelp gives the sources in order to
 * one Compiler, which splits them into lines and sends each line to the topic, anchor or text
 * handling; cur_ is the topic that text and anchors go to. Links are stored with their place and
 * checked in Finish, after the last source, because a link may lead forward into a later one. Emit
 * then writes the head, the index and the topic texts. The first error stops the work and is kept
 * in error_ as the message.
 */
#include "ui/helpcompiler.h"

#include <cstdio>
#include <deque>
#include <set>
#include <vector>

#include "platform/codepage.h"
#include "ui/uitext.h"

namespace crv {

namespace {

// An identifier carries the screen in its high word and the field in its low word: screen 5, field
// 3 is 0x00050003, and a low word of 0 means the topic itself.
struct Link {
  uint32_t target;
  std::string where;  // "name:line" of the link
};

struct Topic {
  uint32_t id = 0;
  std::string text;
  std::string pendingAnchors;  // placed before the next help line
  int links = 0;
};

class Compiler {
 public:
  explicit Compiler(uint32_t programId) : programId_(programId) {}

  // One source file; topics and anchors carry over to the next one.
  bool Add(std::string_view source, std::string_view name) {
    name_ = name;
    // A source has to open its own topic: text at its start is refused, not added to the last
    // topic of the source before.
    cur_ = nullptr;
    size_t pos = 0;
    int line = 0;
    while (pos <= source.size()) {
      size_t nl = source.find('\n', pos);
      std::string_view l = source.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
      if (nl == std::string_view::npos && l.empty()) break;  // after the last line end
      ++line;
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      if (!Line(l, line)) return false;
      if (nl == std::string_view::npos) break;
      pos = nl + 1;
    }
    // Anchors still waiting must be written while cur_ points at their topic; the next Add clears
    // it.
    FinishTopic();
    lastLine_ = line;
    return true;
  }

  // After the last source: every link must reach a topic or an anchor.
  bool Finish(std::string& out) {
    if (topics_.empty()) return Fail(lastLine_, "no topic in the source");
    for (const Link& k : links_) {
      // A link to 0x00050003 needs topic 0x00050000 and anchor 0x00050003; with a low word of 0
      // the topic is enough.
      uint32_t topic = k.target & 0xFFFF0000u;
      if (topicIds_.count(topic) == 0) return FailAt(k.where, "link to topic " + Name(k.target >> 16) + " that does not exist");
      if ((k.target & 0xFFFF) != 0 && anchors_.count(k.target) == 0)
        return FailAt(k.where, "link to anchor " + Name(k.target >> 16) + ":" + std::to_string(k.target & 0xFFFF) +
                                   " that does not exist");
    }
    Emit(out);
    return true;
  }

  const std::string& Error() const { return error_; }

 private:
  std::string Where(int line) const { return std::string(name_) + ":" + std::to_string(line); }
  bool Fail(int line, const std::string& what) { return FailAt(Where(line), what); }
  bool FailAt(const std::string& where, const std::string& what) {
    error_ = where + ": " + what;
    return false;
  }

  static std::string Name(uint32_t screen) {
    if (screen == 0xFFFF) return "help-on-help";
    if (screen == 0xFFFC) return "file-manager";
    if (screen == kHelpScreenZero) return "0";
    return std::to_string(screen);
  }

  // A screen number as filed: decimal 1..65534 (0 is filed under its reserved number) or one of
  // the library's own names; 0 when it is none. Screens 65533..65535 are the library's.
  static uint32_t Screen(std::string_view s) {
    if (s == "help-on-help") return 0xFFFF;
    if (s == "file-manager") return 0xFFFC;
    if (s == "0") return kHelpScreenZero;
    uint32_t n = Number(s);
    return n >= kHelpScreenZero ? 0 : n;
  }
  static uint32_t Number(std::string_view s) {
    // Five digits at most keep v far below overflow; 70000 passes this test and is turned down by
    // the range check at the end. The result 0 stands for a zero as well as for bad input, so
    // callers refuse both.
    if (s.empty() || s.size() > 5) return 0;
    uint32_t v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return 0;
      v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    return v <= 0xFFFF ? v : 0;
  }

  // UTF-8 into code page 437.
  bool ToCp437(std::string_view in, int line, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size();) {
      auto b = static_cast<uint8_t>(in[i]);
      char32_t c;
      size_t n;
      // The lead byte gives the length and the top bits, and each following byte adds six: C3 A9
      // starts with 3 and becomes 3 * 64 + 0x29 = 0xE9.
      if (b < 0x80) c = b, n = 1;
      else if ((b & 0xE0) == 0xC0) c = b & 0x1F, n = 2;
      else if ((b & 0xF0) == 0xE0) c = b & 0x0F, n = 3;
      else if ((b & 0xF8) == 0xF0) c = b & 0x07, n = 4;
      else return Fail(line, "the text is not UTF-8");
      if (i + n > in.size()) return Fail(line, "the text is not UTF-8");
      for (size_t k = 1; k < n; ++k) {
        auto cb = static_cast<uint8_t>(in[i + k]);
        if ((cb & 0xC0) != 0x80) return Fail(line, "the text is not UTF-8");
        c = (c << 6) | (cb & 0x3F);
      }
      int cp = platform::UnicodeToCp437(c);
      if (cp < 0) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
        return Fail(line, std::string("character ") + buf + " has no place in code page 437");
      }
      out += static_cast<char>(cp);
      i += n;
    }
    return true;
  }

  bool Line(std::string_view l, int line) {
    if (!l.empty() && l[0] == '#') return true;
    // The name must end at a space or at the line's end, so "@topics" is ordinary text. The min
    // keeps substr in range for a bare "@topic", whose rest is then empty.
    if (l.rfind("@topic", 0) == 0 && (l.size() == 6 || l[6] == ' ')) return TopicLine(l.substr(std::min<size_t>(l.size(), 7)), line);
    if (l.rfind("@field", 0) == 0 && (l.size() == 6 || l[6] == ' ')) return FieldLine(uitext::Trim(l.substr(std::min<size_t>(l.size(), 7))), line);
    if (cur_ == nullptr) {
      if (uitext::Trim(l).empty()) return true;
      return Fail(line, "text before the first @topic");
    }
    std::string text;
    // The conversion comes before the mark-up: the 0xFF bytes that Markup inserts would be refused
    // as UTF-8.
    if (!ToCp437(l, line, text)) return false;
    std::string marked;
    if (!Markup(text, line, marked)) return false;
    marked = cur_->pendingAnchors + marked;
    cur_->pendingAnchors.clear();
    // Waiting anchors count too, at 10 bytes each; a link adds 12 bytes to its text.
    if (marked.size() > kHelpMaxLine) return Fail(line, "line longer than 255 bytes with its mark-up");
    cur_->text += marked + '\r';
    return true;
  }

  bool TopicLine(std::string_view rest, int line) {
    size_t sp = rest.find(' ');
    std::string_view s = rest.substr(0, sp);
    std::string title = sp == std::string_view::npos ? std::string() : uitext::Trim(rest.substr(sp + 1));
    uint32_t screen = Screen(s);
    if (screen == 0) return Fail(line, "screen number " + std::string(s) + " is not 0..65532");
    uint32_t id = screen << 16;
    // Has to run before cur_ moves on, or anchors waiting in the old topic would be left out of
    // its text.
    FinishTopic();
    if (!topicIds_.insert(id).second) {
      // Screen 0 gathers the questions and pickers of many screens: each source may go on with it.
      if (screen != kHelpScreenZero) return Fail(line, "topic " + Name(screen) + " is defined twice");
      for (Topic& t : topics_)
        if (t.id == id) cur_ = &t;
      return true;
    }
    topics_.emplace_back();
    cur_ = &topics_.back();
    cur_->id = id;
    std::string cp;
    if (!ToCp437(title, line, cp)) return false;
    std::string head = "\xFF\x02" + cp + "\xFF\x01";
    if (head.size() > kHelpMaxLine) return Fail(line, "line longer than 255 bytes with its mark-up");
    cur_->text = head + '\r';
    return true;
  }

  bool FieldLine(const std::string& f, int line) {
    if (cur_ == nullptr) return Fail(line, "@field before the first @topic");
    uint32_t field = Number(f);
    if (field == 0) return Fail(line, "field number " + f + " is not 1..65535");
    uint32_t id = cur_->id | field;
    // anchors_ spans all sources, so the parts of screen 0 must use different field numbers.
    if (!anchors_.insert(id).second)
      return Fail(line, "anchor " + Name(cur_->id >> 16) + ":" + f + " is defined twice");
    cur_->pendingAnchors += "\xFF\x06" + uitext::Hex8(id);
    return true;
  }

  // {hi} and {/hi}, and links [[S|text]] or [[S:F|text]].
  bool Markup(const std::string& text, int line, std::string& out) {
    for (size_t i = 0; i < text.size();) {
      if (text.compare(i, 4, "{hi}") == 0) {
        out += "\xFF\x03";
        i += 4;
      } else if (text.compare(i, 5, "{/hi}") == 0) {
        out += "\xFF\x01";
        i += 5;
      } else if (text.compare(i, 2, "[[") == 0) {
        size_t bar = text.find('|', i + 2), end = text.find("]]", i + 2);
        if (bar == std::string::npos || end == std::string::npos || bar > end) return Fail(line, "link without [[target|text]]");
        std::string target = text.substr(i + 2, bar - i - 2);
        size_t colon = target.find(':');
        uint32_t screen = Screen(target.substr(0, colon));
        uint32_t field = colon == std::string::npos ? 0 : Number(target.substr(colon + 1));
        if (screen == 0 || (colon != std::string::npos && field == 0)) return Fail(line, "link target " + target + " is no topic");
        uint32_t id = (screen << 16) | field;
        if (++cur_->links > kHelpMaxLinksPerTopic) return Fail(line, "topic with more than 80 links");
        links_.push_back({id, Where(line)});
        // [[5:3|Mailer]] becomes FF 04, 00050003, Mailer, FF 01. The link's text is copied as it
        // stands, so {hi} inside it is not translated.
        out += "\xFF\x04" + uitext::Hex8(id) + text.substr(bar + 1, end - bar - 1) + "\xFF\x01";
        i = end + 2;
      } else {
        out += text[i++];
      }
    }
    return true;
  }

  // Anchors with no line after them get an empty line of their own, so that links to them have a
  // line to land on.
  void FinishTopic() {
    if (cur_ != nullptr && !cur_->pendingAnchors.empty()) {
      cur_->text += cur_->pendingAnchors + '\r';
      cur_->pendingAnchors.clear();
    }
  }

  static void Put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  }

  void Emit(std::string& out) {
    out.clear();
    out += kHelpFileHead;
    out += "RH2";
    Put32(out, programId_);
    // The head takes 17 + 3 + 4 = 24 bytes, the index 8 bytes a topic plus a closing zero entry.
    // With two topics the first text starts at 24 + 8 * 3 = 48; if it has 10 bytes, the second
    // lies at 59, after the zero byte that ends the first.
    uint32_t offset = static_cast<uint32_t>(24 + 8 * (topics_.size() + 1));
    for (const Topic& t : topics_) {
      Put32(out, t.id);
      Put32(out, offset);
      offset += static_cast<uint32_t>(t.text.size() + 1);
    }
    Put32(out, 0);
    Put32(out, 0);
    for (const Topic& t : topics_) {
      out += t.text;
      out += '\0';
    }
  }

  // A view of the caller's string, which must outlive the compiler: Finish may still name the last
  // source in its message.
  std::string_view name_;
  int lastLine_ = 0;
  uint32_t programId_;
  std::string error_;
  std::deque<Topic> topics_;  // a deque: cur_ stays valid while topics are added
  Topic* cur_ = nullptr;
  std::set<uint32_t> topicIds_, anchors_;
  std::vector<Link> links_;
};

}  // namespace

bool CompileHelp(const std::vector<HelpSource>& sources, uint32_t programId, std::string& out, std::string& error) {
  Compiler c(programId);
  // Built apart from the caller's string, so out keeps its old content when a source is refused.
  std::string bytes;
  for (const HelpSource& s : sources) {
    if (!c.Add(s.text, s.name)) {
      error = c.Error();
      return false;
    }
  }
  if (!c.Finish(bytes)) {
    error = c.Error();
    return false;
  }
  out = std::move(bytes);
  return true;
}

bool CompileHelp(std::string_view source, std::string_view sourceName, uint32_t programId, std::string& out,
                 std::string& error) {
  return CompileHelp({HelpSource{std::string(sourceName), std::string(source)}}, programId, out, error);
}

}  // namespace crv

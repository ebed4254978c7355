/*
 * Turns terminal bytes into pairs of character and scan code. Next looks at the front of pending_:
 * an Esc goes to ReadEscape, which tells the CSI, SS3, Linux console and Alt-prefixed forms apart,
 * and other input goes to CharKey, decoded from UTF-8 where needed. ReadCsi only splits a sequence
 * into its parts; FromCsi and FromSs3 then choose the key, and CursorKey and FunctionKey pick its
 * scan code from the modifiers. Next erases just the bytes reported as used, so a sequence that
 * may still grow stays in pending_ until more arrives or the caller reports a time-out.
 */
#include "platform/keys.h"

#include <vector>

#include "platform/codepage.h"

namespace crv::platform {

namespace {

constexpr uint8_t kExt = 0xE0;  // character of the grey cursor block keys

// Modifier bits as the xterm parameter carries them (value - 1).
constexpr int kShift = 1;
constexpr int kAlt = 2;
constexpr int kCtrl = 4;
constexpr int kMeta = 8;

enum class Named { kUp, kDown, kLeft, kRight, kHome, kEnd, kPgUp, kPgDn, kIns, kDel, kCentre };

// Shift has no column here: CursorKey gives the plain code for it.
struct CursorScans {
  uint8_t plain, ctrl, alt;
};

CursorScans ScansOf(Named k) {
  switch (k) {
    case Named::kUp: return {0x48, 0x8D, 0x98};
    case Named::kDown: return {0x50, 0x91, 0xA0};
    case Named::kLeft: return {0x4B, 0x73, 0x9B};
    case Named::kRight: return {0x4D, 0x74, 0x9D};
    case Named::kHome: return {0x47, 0x77, 0x97};
    case Named::kEnd: return {0x4F, 0x75, 0x9F};
    case Named::kPgUp: return {0x49, 0x84, 0x99};
    case Named::kPgDn: return {0x51, 0x76, 0xA1};
    case Named::kIns: return {0x52, 0x92, 0xA2};
    case Named::kDel: return {0x53, 0x93, 0xA3};
    case Named::kCentre: return {0x4C, 0x8F, 0x00};
  }
  return {0, 0, 0};
}

KeyStroke CursorKey(Named k, int mods) {
  CursorScans s = ScansOf(k);
  uint8_t ch = k == Named::kCentre ? 0 : kExt;
  // Alt is tested before Ctrl, so Ctrl+Alt+Up gives the Alt code 0x98, with character 0 instead of
  // 0xE0.
  if (mods & (kAlt | kMeta)) return {0, s.alt};
  if (mods & kCtrl) return {ch, s.ctrl};
  return {ch, s.plain};
}

KeyStroke FunctionKey(int n, int mods) {
  if (n < 1 || n > 12) return {};
  // F11 and F12 do not follow on from F10: plain F10 is 0x3A + 10 = 0x44 but F11 is 0x85, so they
  // have their own base for each modifier.
  bool high = n > 10;
  uint8_t scan;
  if (mods & (kAlt | kMeta)) {
    scan = high ? 0x8B + (n - 11) : 0x67 + n;
  } else if (mods & kCtrl) {
    scan = high ? 0x89 + (n - 11) : 0x5D + n;
  } else if (mods & kShift) {
    scan = high ? 0x87 + (n - 11) : 0x53 + n;
  } else {
    scan = high ? 0x85 + (n - 11) : 0x3A + n;
  }
  return {0, scan};
}

// Scan codes of the letter keys, A to Z.
const uint8_t kLetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

int LetterIndex(uint32_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A');
  return -1;
}

// A character key (a Unicode code point) pressed with modifiers.
KeyStroke CharKey(uint32_t c, int mods, bool& drop) {
  drop = false;
  bool alt = (mods & (kAlt | kMeta)) != 0;
  bool ctrl = (mods & kCtrl) != 0;
  // These keys are settled before the general rules. Tab, for one, would otherwise count as a
  // control byte further down and get the scan code of I.
  switch (c) {
    case 27: return alt ? KeyStroke{0, 0x01} : KeyStroke{27, 0x01};
    case 13: return alt ? KeyStroke{0, 0x1C} : ctrl ? KeyStroke{10, 0x1C} : KeyStroke{13, 0x1C};
    case 10: return alt ? KeyStroke{0, 0x1C} : KeyStroke{10, 0x1C};
    case 9:
      if (alt) return {0, 0xA5};
      if (ctrl) return {0, 0x94};
      if (mods & kShift) return {0, 0x0F};
      return {9, 0x0F};
    case 0x7F:  // the terminal's erase byte is the Backspace key
      return alt ? KeyStroke{0, 0x0E} : ctrl ? KeyStroke{127, 0x0E} : KeyStroke{8, 0x0E};
    case 0x08:  // Ctrl+Backspace on most terminals
      return alt ? KeyStroke{0, 0x0E} : KeyStroke{127, 0x0E};
    default: break;
  }
  int letter = LetterIndex(c);
  if (alt) {
    if (letter >= 0) return {0, kLetterScan[letter]};
    // Alt+1 to Alt+9 give 0x78 to 0x80, and Alt+0 follows as 0x81.
    if (c >= '1' && c <= '9') return {0, static_cast<uint8_t>(0x78 + (c - '1'))};
    if (c == '0') return {0, 0x81};
    return {0, 0};
  }
  if (c < 0x20) {
    // Bytes 1 to 26 stand for Ctrl+A to Ctrl+Z: 1 takes kLetterScan[0], which is 0x1E.
    if (c >= 1 && c <= 26) return {static_cast<uint8_t>(c), kLetterScan[c - 1]};
    return {static_cast<uint8_t>(c), 0};
  }
  // Reached when a sequence names the letter and Ctrl separately; Ctrl with "c" gives 2 + 1 = 3,
  // the same as the plain control byte.
  if (ctrl && letter >= 0) return {static_cast<uint8_t>(letter + 1), kLetterScan[letter]};
  if (c < 0x7F) return {static_cast<uint8_t>(c), letter >= 0 ? kLetterScan[letter] : uint8_t{0}};
  int b = UnicodeToCp437(c);
  if (b < 0) {
    drop = true;
    return {};
  }
  return {static_cast<uint8_t>(b), 0};
}

// Decodes a UTF-8 sequence at the front of S. Returns the byte count used (0: incomplete), or -1 for
// an invalid lead or continuation byte (one byte to drop).
int DecodeUtf8(std::string_view s, uint32_t& c) {
  auto b0 = static_cast<uint8_t>(s[0]);
  int len;
  if (b0 < 0x80) {
    c = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    c = b0 & 0x07;
  } else {
    return -1;
  }
  // The bytes C3 A9 start with 3, and (3 << 6) | 0x29 gives 0xE9. A wrong continuation byte is
  // noticed before the end of S is reached, so 0 means that what has arrived so far fits.
  for (int i = 1; i < len; ++i) {
    if (static_cast<size_t>(i) >= s.size()) return 0;
    auto b = static_cast<uint8_t>(s[i]);
    if ((b & 0xC0) != 0x80) return -1;
    c = (c << 6) | (b & 0x3F);
  }
  return len;
}

enum class Parse { kKey, kWait, kDrop };

struct Csi {
  char prefix = 0;  // a private marker such as '<' or '?'
  std::vector<int> params;
  char final = 0;
};

// Reads a CSI sequence starting after "ESC [". Sets Used to the bytes after the introducer it took.
// Returns kWait while the final byte has not come.
Parse ReadCsi(std::string_view s, Csi& csi, size_t& used) {
  size_t i = 0;
  // A marker is kept rather than refused, so that the whole sequence is consumed and FromCsi then
  // turns it into 0/0.
  if (i < s.size() && s[i] >= 0x3C && s[i] <= 0x3F) csi.prefix = s[i++];
  int value = -1;
  for (; i < s.size(); ++i) {
    auto b = static_cast<uint8_t>(s[i]);
    if (b >= '0' && b <= '9') {
      value = (value < 0 ? 0 : value) * 10 + (b - '0');
      // The cap keeps a long run of digits from overflowing: at most 100000 * 10 + 9 is formed
      // before it is cut back.
      if (value > 100000) value = 100000;
    } else if (b == ';' || b == ':') {
      // A missing parameter is stored as -1 to keep the later ones in position; Param replaces it
      // by the default.
      csi.params.push_back(value);
      value = -1;
    } else if (b >= 0x20 && b <= 0x2F) {
      csi.prefix = csi.prefix ? csi.prefix : static_cast<char>(b);  // intermediates: not a key we know
    } else if (b >= 0x40 && b <= 0x7E) {
      if (value >= 0 || !csi.params.empty()) csi.params.push_back(value);
      csi.final = static_cast<char>(b);
      used = i + 1;
      return Parse::kKey;
    } else {
      used = i;  // a byte that cannot be inside a sequence ends it unfinished
      return Parse::kDrop;
    }
  }
  used = s.size();
  return Parse::kWait;
}

int Param(const Csi& csi, size_t i, int def) {
  return i < csi.params.size() && csi.params[i] >= 0 ? csi.params[i] : def;
}

KeyStroke FromCsi(const Csi& csi, int extraMods) {
  if (csi.prefix != 0) return {};
  // The parameter is one more than the modifier bits: in "1;5A", 5 - 1 = 4 is Ctrl, so Up gives
  // 0xE0/0x8D. A missing one counts as 1, no modifiers.
  int mods = (Param(csi, 1, 1) - 1) | extraMods;
  switch (csi.final) {
    case 'A': return CursorKey(Named::kUp, mods);
    case 'B': return CursorKey(Named::kDown, mods);
    case 'C': return CursorKey(Named::kRight, mods);
    case 'D': return CursorKey(Named::kLeft, mods);
    case 'H': return CursorKey(Named::kHome, mods);
    case 'F': return CursorKey(Named::kEnd, mods);
    case 'E':
    case 'G': return CursorKey(Named::kCentre, mods);
    case 'Z': return (mods & (kAlt | kMeta)) ? KeyStroke{0, 0xA5} : KeyStroke{0, 0x0F};
    case 'P': return FunctionKey(1, mods);
    case 'Q': return FunctionKey(2, mods);
    case 'R': return FunctionKey(3, mods);
    case 'S': return FunctionKey(4, mods);
    case 'u': {  // CSI code ; modifiers u
      bool drop;
      // A character outside code page 437 becomes 0/0 here; when one is typed directly, Next skips
      // it instead.
      KeyStroke k = CharKey(static_cast<uint32_t>(Param(csi, 0, 0)), mods, drop);
      return drop ? KeyStroke{} : k;
    }
    case '~': break;
    default: return {};
  }
  int code = Param(csi, 0, 0);
  switch (code) {
    case 1:
    case 7: return CursorKey(Named::kHome, mods);
    case 2: return CursorKey(Named::kIns, mods);
    case 3: return CursorKey(Named::kDel, mods);
    case 4:
    case 8: return CursorKey(Named::kEnd, mods);
    case 5: return CursorKey(Named::kPgUp, mods);
    case 6: return CursorKey(Named::kPgDn, mods);
    case 11: case 12: case 13: case 14: case 15: return FunctionKey(code - 10, mods);
    // The codes have gaps after 15 and 21, hence the changing offset: 17 - 11 = 6 is F6 and 23 -
    // 12 = 11 is F11.
    case 17: case 18: case 19: case 20: case 21: return FunctionKey(code - 11, mods);
    case 23: case 24: return FunctionKey(code - 12, mods);
    // The Linux console sends Shift+F3..F10 as F13..F20.
    case 25: case 26: return FunctionKey(code - 22, mods | kShift);
    case 28: case 29: return FunctionKey(code - 23, mods | kShift);
    case 31: case 32: case 33: case 34: return FunctionKey(code - 24, mods | kShift);
    case 27: {  // xterm modifyOtherKeys: CSI 27 ; modifiers ; code ~
      bool drop;
      // Here the character is the third parameter: "27;5;9~" is Ctrl with code 9, so Ctrl+Tab,
      // 0/0x94.
      KeyStroke k = CharKey(static_cast<uint32_t>(Param(csi, 2, 0)), (Param(csi, 1, 1) - 1) | extraMods, drop);
      return drop ? KeyStroke{} : k;
    }
    default: return {};
  }
}

// SS3 sequences: ESC O [modifier digits] final.
KeyStroke FromSs3(int mods, char final) {
  switch (final) {
    case 'A': return CursorKey(Named::kUp, mods);
    case 'B': return CursorKey(Named::kDown, mods);
    case 'C': return CursorKey(Named::kRight, mods);
    case 'D': return CursorKey(Named::kLeft, mods);
    case 'H': return CursorKey(Named::kHome, mods);
    case 'F': return CursorKey(Named::kEnd, mods);
    case 'E': return CursorKey(Named::kCentre, mods);
    case 'M': return (mods & (kAlt | kMeta)) ? KeyStroke{0, 0xA6} : KeyStroke{13, kExt};  // keypad Enter
    case 'P': return FunctionKey(1, mods);
    case 'Q': return FunctionKey(2, mods);
    case 'R': return FunctionKey(3, mods);
    case 'S': return FunctionKey(4, mods);
    default: return {};
  }
}

// Decodes an escape sequence at the front of S (S[0] is ESC). ExtraMods carries an Alt from a
// doubled Esc. Sets Used.
Parse ReadEscape(std::string_view s, bool timedOut, int extraMods, KeyStroke& key, size_t& used) {
  if (s.size() == 1) {
    // A lone Esc may be the start of a sequence, and only the time-out settles it. ExtraMods is
    // set when an earlier Esc was already taken, which makes this one Alt+Esc.
    if (!timedOut) return Parse::kWait;
    key = extraMods ? KeyStroke{0, 0x01} : KeyStroke{27, 0x01};
    used = 1;
    return Parse::kKey;
  }
  char b1 = s[1];
  if (b1 == '[') {
    // The Linux console's F1-F5: ESC [ [ A .. ESC [ [ E.
    if (s.size() >= 3 && s[2] == '[') {
      if (s.size() == 3) {
        if (!timedOut) return Parse::kWait;
        key = {};
        used = 3;
        return Parse::kKey;
      }
      char f = s[3];
      key = (f >= 'A' && f <= 'E') ? FunctionKey(f - 'A' + 1, extraMods) : KeyStroke{};
      used = 4;
      return Parse::kKey;
    }
    Csi csi;
    size_t n = 0;
    Parse p = ReadCsi(s.substr(2), csi, n);
    if (p == Parse::kWait && !timedOut) return Parse::kWait;
    // After kDrop, N leaves out the byte that broke the sequence: "1" followed by a carriage
    // return gives 0/0 here and Enter on the next call.
    used = 2 + n;
    key = p == Parse::kKey ? FromCsi(csi, extraMods) : KeyStroke{};
    return Parse::kKey;
  }
  if (b1 == 'O') {
    size_t i = 2;
    int mod = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') mod = mod * 10 + (s[i++] - '0');
    if (i >= s.size()) {
      if (!timedOut) return Parse::kWait;
      if (s.size() == 2) {  // Esc then O alone: Alt+O
        key = {0, kLetterScan['O' - 'A']};
        used = 2;
        return Parse::kKey;
      }
      key = {};
      used = i;
      return Parse::kKey;
    }
    // "O5A" has the digit 5, and 5 - 1 = 4 is Ctrl; no digits mean no modifiers.
    int mods = (mod > 0 ? mod - 1 : 0) | extraMods;
    key = FromSs3(mods, s[i]);
    used = i + 1;
    return Parse::kKey;
  }
  // The test of ExtraMods lets this recursion happen only once; a third Esc is taken below as a
  // key with Alt.
  if (b1 == 0x1B && extraMods == 0) {
    // Esc Esc: Alt+Esc, or an Alt-prefixed sequence from terminals that send Alt as a leading Esc.
    size_t n = 0;
    Parse p = ReadEscape(s.substr(1), timedOut, kAlt, key, n);
    if (p == Parse::kWait) return p;
    used = 1 + n;
    return p;
  }
  // Esc followed by one key: that key with Alt.
  uint32_t c = static_cast<uint8_t>(b1);
  int len = 1;
  if (c >= 0x80) {
    len = DecodeUtf8(s.substr(1), c);
    if (len == 0 && !timedOut) return Parse::kWait;
    // At least one byte after the Esc is consumed, even when it cannot be decoded.
    if (len <= 0) len = 1;
  }
  bool drop;
  // With Alt set, CharKey returns before the code page lookup, so Drop stays false and need not be
  // read.
  key = CharKey(c, kAlt, drop);
  used = 1 + static_cast<size_t>(len);
  return Parse::kKey;
}

}  // namespace

bool KeyDecoder::Next(KeyStroke& key, bool timedOut) {
  while (!pending_.empty()) {
    // S looks into pending_, so it must not be used after an erase; each path then returns or
    // starts the loop again.
    std::string_view s = pending_;
    auto b = static_cast<uint8_t>(s[0]);
    if (b == 0x1B) {
      size_t used = 0;
      if (ReadEscape(s, timedOut, 0, key, used) == Parse::kWait) return false;
      pending_.erase(0, used);
      return true;
    }
    uint32_t c = b;
    int len = 1;
    if (eraseIsCtrlH_ && (b == 0x08 || b == 0x7F)) c = b == 0x08 ? 0x7F : 0x08;
    if (b >= 0x80) {
      if (!utf8_) {
        pending_.erase(0, 1);
        key = {b, 0};
        return true;
      }
      len = DecodeUtf8(s, c);
      if (len == 0) {
        if (!timedOut) return false;
        // Only the lead byte goes here; continuation bytes left behind are then dropped one by one
        // as invalid leads.
        pending_.erase(0, 1);  // a sequence cut short
        continue;
      }
      if (len < 0) {
        pending_.erase(0, 1);
        continue;
      }
    }
    pending_.erase(0, static_cast<size_t>(len));
    bool drop;
    key = CharKey(c, 0, drop);
    if (!drop) return true;
  }
  return false;
}

std::vector<KeyStroke> DecodeAll(std::string_view bytes, bool utf8) {
  KeyDecoder d(utf8);
  // The whole burst is fed before the first Next, so passing TimedOut from the start matters only
  // for a sequence cut off at the end.
  d.Feed(bytes);
  std::vector<KeyStroke> out;
  KeyStroke k;
  while (d.Next(k, true)) out.push_back(k);
  return out;
}

}  // namespace crv::platform

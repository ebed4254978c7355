// Terminal input decoded into keystrokes as the PC keyboard delivered them: a character and a scan
// code, the character 0 or 0xE0 for keys without one (function keys, cursor block, Alt combinations).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace crv::platform {

struct KeyStroke {
  uint8_t ch = 0;
  uint8_t scan = 0;
  bool operator==(const KeyStroke&) const = default;
};

// How long a lone Esc waits for the rest of a sequence before it counts as the Esc key.
inline constexpr int kEscTimeoutMs = 30;

// Turns the bytes a terminal sends into keystrokes: xterm CSI and SS3 sequences with modifiers, the
// Linux console's forms, the erase byte 0x7F as Backspace and 0x08 as Ctrl+Backspace, Esc-prefixed
// bytes as Alt keys, UTF-8 mapped into code page 437 (characters it has not are dropped). A sequence
// that is complete but not known gives the keystroke 0/0.
class KeyDecoder {
 public:
  explicit KeyDecoder(bool utf8 = true) : utf8_(utf8) {}

  void Feed(std::string_view bytes) { pending_.append(bytes); }
  // Takes the next keystroke. Without TimedOut a sequence that may still grow is left waiting; with it
  // (no byte came for kEscTimeoutMs) what has arrived is taken as it stands.
  bool Next(KeyStroke& key, bool timedOut);
  bool HasPending() const { return !pending_.empty(); }
  void Clear() { pending_.clear(); }
  void SetUtf8(bool utf8) { utf8_ = utf8; }
  // The terminal's erase byte (VERASE) is the Backspace key: 0x7F on most terminals; where it is
  // 0x08, the two bytes trade places and 0x7F is Ctrl+Backspace.
  void SetEraseByte(uint8_t erase) { eraseIsCtrlH_ = erase == 0x08; }

 private:
  std::string pending_;
  bool utf8_;
  bool eraseIsCtrlH_ = false;
};

// Decodes one whole burst of input (as typed at once, followed by a pause) into keystrokes.
std::vector<KeyStroke> DecodeAll(std::string_view bytes, bool utf8 = true);

}  // namespace crv::platform

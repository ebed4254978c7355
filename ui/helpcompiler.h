// The help compiler: turns the help sources (UTF-8 text, data/help/*.txt, one file per program or
// group of screens) into the one help file the viewer reads. A source:
//   # comment                 a line starting with "#" is left out
//   @topic S Title            starts the topic of screen S (0..65532, or help-on-help, file-manager);
//                             topic 0 holds the questions and pickers of many screens, so every
//                             source may go on with it (the title of the first one counts)
//   @field F                  the anchor of sub-topic S:F, placed before the next help line
//   {hi}text{/hi}             highlighted text
//   [[S|text]] [[S:F|text]]   a link to a topic or to a sub-topic's anchor
//   any other line            one help line (the viewer wraps it); an empty line is an empty line
// Characters are mapped into code page 437; a character it lacks is an error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace crv {

// The program identifier every program of the system passes with the help file: "CRV" and a zero
// byte, little-endian.
inline constexpr uint32_t kHelpProgramId = 0x00565243;
inline constexpr uint32_t kHelpOnHelpTopic = 0xFFFF0000;
inline constexpr uint32_t kFileManagerTopic = 0xFFFC0000;
// The index ends at identifier 0, so the topic of screen 0 is filed under this screen number; the
// viewer looks a topic with a high word of 0 up there.
inline constexpr uint32_t kHelpScreenZero = 0xFFFD;
// The readable head in the 17 bytes before the signature.
inline constexpr std::string_view kHelpFileHead = "CRVLINK help file";
inline constexpr int kHelpMaxLinksPerTopic = 80;
inline constexpr size_t kHelpMaxLine = 255;

struct HelpSource {
  std::string name;  // named in messages
  std::string text;
};

// Compiles the sources, in their order, into the bytes of one help file; a link may lead into any
// of them. False with Error = "name:line: what" when a source is refused; nothing is produced then.
bool CompileHelp(const std::vector<HelpSource>& sources, uint32_t programId, std::string& out, std::string& error);
bool CompileHelp(std::string_view source, std::string_view sourceName, uint32_t programId, std::string& out,
                 std::string& error);

}  // namespace crv

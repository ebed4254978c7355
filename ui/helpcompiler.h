// The help compiler: turns the help source (UTF-8 text, data/crvlink-help.txt) into the help file
// the viewer reads. The source:
//   # comment                 a line starting with "#" is left out
//   @topic S Title            starts the topic of screen S (1..65535, or help-on-help, file-manager)
//   @field F                  the anchor of sub-topic S:F, placed before the next help line
//   {hi}text{/hi}             highlighted text
//   [[S|text]] [[S:F|text]]   a link to a topic or to a sub-topic's anchor
//   any other line            one help line (the viewer wraps it); an empty line is an empty line
// Characters are mapped into code page 437; a character it lacks is an error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace crv {

// The program identifier every program of the system passes with the help file: "CRV" and a zero
// byte, little-endian.
inline constexpr uint32_t kHelpProgramId = 0x00565243;
inline constexpr uint32_t kHelpOnHelpTopic = 0xFFFF0000;
inline constexpr uint32_t kFileManagerTopic = 0xFFFC0000;
// The readable head in the 17 bytes before the signature.
inline constexpr std::string_view kHelpFileHead = "CRVLINK help file";
inline constexpr int kHelpMaxLinksPerTopic = 80;
inline constexpr size_t kHelpMaxLine = 255;

// Compiles Source (named SourceName in messages) into the bytes of a help file. False with
// Error = "name:line: what" when the source is refused; nothing is produced then.
bool CompileHelp(std::string_view source, std::string_view sourceName, uint32_t programId, std::string& out,
                 std::string& error);

}  // namespace crv

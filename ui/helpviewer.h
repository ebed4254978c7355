// The hypertext help viewer. Every menu, form field and list can name a help topic; F1 opens the
// viewer on it. The help file (made by ui/helpcompiler) holds an index of topics and their texts in
// code page 437 with mark-up for colours, links and anchors; the viewer wraps the text into its
// window, follows links, goes back with Esc, and searches one topic or all of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/helpcompiler.h"

namespace crv {

// The file F1 shows and the identifier it must carry. The name is kept as given; the file itself is
// found ignoring the case of its name. Makes the viewer what F1 shows everywhere.
void SetHelpFile(std::string_view fileName, uint32_t programId);
const std::string& HelpFileName();

// Runs the viewer on Topic (screen << 16 | field) until the user goes back past the first topic.
void ShowHelp(uint32_t topic);

}  // namespace crv

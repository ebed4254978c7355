// crvconf's main block: banner, the one command of the command line, loading (or creating) the
// configuration record, the databases and config.tdb, then an export or the full-screen editor,
// and the shut-down.
#pragma once

#include <string>
#include <vector>

namespace crv {

// Runs the editor with the command-line parameters (without the program name); the result is
// the process exit code: 0 done, 1 the configuration files cannot be opened or created (or the
// requested work is not available).
int RunConfEditor(const std::vector<std::string>& params);

// The full-screen part: the desktop, the check where the databases were found, the main menu until
// it is left; false (after a console line) without a terminal.
bool RunEditorDesktop();

// The usage text, one line each.
std::vector<std::string> ConfEditorUsage();

}  // namespace crv

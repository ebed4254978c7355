// The area list in and out of other mail software: the Import / Export menu, the file-name prompt
// of every import and export, the Squish-style area configuration both ways (importexport.cpp),
// and AREAS.BBS, NEWSGROUPS and FIDONET.NA (areaexchange.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/areaindex.h"
#include "foundation/ftnaddress.h"
#include "foundation/records.h"

namespace crv {

// The name of the current import or export; it lives on between prompts of the same id.
extern std::string ImportExportFileName;
// True when the export was started from the menu (messages in boxes), false from the command
// line (console lines).
extern bool ExportInteractive;

// Prompt ids.
inline constexpr int kPromptAreasBbs = 1;
inline constexpr int kPromptNewsgroups = 5;
inline constexpr int kPromptSquish = 8;
inline constexpr int kPromptFidonetNa = 9;

void ImportExport_Init();

// "Import/export menu" of the main menu, until Esc.
void RunImportExportMenu();
// Offers the last name of the same prompt id (else DefaultName); Enter runs Handler with the
// name in ImportExportFileName. False when the handler did not run or reported a failure.
bool PromptImportExportFile(bool import, std::string_view defaultName, bool (*handler)(), int promptId);
// The file-name form; false after Esc. An import's name must name an existing file (found
// ignoring case; ImportExportFileName becomes the name found).
bool ShowFileNameForm(bool import);

// An empty name asks for it; a given one exports there. False when the export failed (it says
// why, in a box or on the console).
bool ExportSquishCommand(const std::string& name);
bool ExportSquishConfig();
// The text of the export of the whole area base, CR LF lines; Warnings gets one line per area
// whose line had to leave addresses off.
std::string SquishConfigText(std::string& warnings);
std::string BuildSquishBaseField(std::string_view prefix, std::string_view path, uint8_t baseType, int limit, int days);
// Address relative to Previous: full when the zone differs, else net/node, node or nothing,
// with ".point" when it has one.
std::string FtnAddressToRelativeText(const FtnAddress& previous, const FtnAddress& address);
// Text padded with blanks to Width; a longer text is kept whole.
std::string PadRightKeep(size_t width, std::string_view text);
// The first word of Line (blank separated) into Word, Line keeps the rest without leading blanks.
void SplitFirstWord(std::string& line, std::string& word);
// The name of an existing file as given, or spelt in another case; empty when there is none.
std::string FindImportFile(const std::string& name);

bool ImportSquishConfig();
// The lines of the last import's results list.
const std::vector<std::string>& LastImportResults();
// The group pick list of an import until at least one group is chosen (Refusal after each empty
// choice).
void ChooseImportGroups(GroupSet& set, std::string_view title, std::string_view emptyText, std::string_view refusal);

// Appends Word + " " to Line when the result stays within 255 characters; false (Line unchanged)
// when it would not.
bool AppendWordWithin255(std::string& line, const std::string& word);
// Writes Text to ImportExportFileName through a temporary file renamed over it; Why gets the
// reason of a failure.
bool WriteExportFile(const std::string& text, std::string& why);
// Reports an export failure or the warnings of a finished export: a box from the menu, console
// lines from the command line.
void ReportExport(const std::string& lines, bool error);

// An empty name asks for the file (the prompt with DefaultName) and marks the export interactive;
// a given name is exported to from the command line. The handler's result.
bool RunExportCommand(const std::string& name, std::string_view defaultName, bool (*handler)(), int promptId);
// The lines of a text file, LF or CR LF, each cut to Max characters; false when it cannot be read.
bool ReadImportLines(const std::string& name, size_t max, std::vector<std::string>& lines);

// AREAS.BBS, NEWSGROUPS and FIDONET.NA.
bool ExportAreasCommand(const std::string& name);
bool ExportAreasBbs();
std::string AreasBbsText(std::string& warnings);
bool ImportAreasBbs();
bool ImportNewsgroups();
void ParseNewsgroupOptions(std::string rest, AreaRecord& area);
void ImportAreaDescriptionsCommand();
bool ImportAreaDescriptions();

}  // namespace crv

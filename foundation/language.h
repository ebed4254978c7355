// The language file crvlink.lng: the numbered texts the gateway puts into messages of its own,
// loaded once at start; a missing file is first written with the built-in texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace crv {

inline constexpr const char* kLanguageFileName = "crvlink.lng";
// The loaded texts may take this many bytes (each text plus its length byte).
inline constexpr size_t kLanguageBlockSize = 25000;
// Number of items a language file must hold.
inline constexpr size_t kRequiredLanguageItems = 85;

// The AreaFix reply to an unknown compression type. It used to share number 2016 with the
// batch-header reply, so one text always replaced the other; files without this item get the
// built-in text.
inline constexpr uint16_t kLangUnknownCompressionType = 2041;

void Lang_Init();
// Loads SystemPath + "crvlink.lng" (writing the default file first when it is missing); false
// when the file has errors or lacks a required item, reasons on the console.
bool Lang_Load(std::string_view systemPath);
void Lang_Free();
// Bytes the loaded texts take (each text and its length byte), for the memory-usage line.
size_t Lang_TextBytes();
// The item's text; a number the program does not know gives an error text with the number.
std::string Lang_Get(uint16_t itemNr);
// The text with its first "@1@" replaced by P1.
std::string Lang_Get1(uint16_t itemNr, std::string_view p1);
// The text with its first "@1@" replaced by P1 and its first "@2@" by P2, in one pass, so that
// an argument holding a placeholder is never replaced in turn.
std::string Lang_Get2(uint16_t itemNr, std::string_view p1, std::string_view p2);
// Writes the built-in default file; false (and a console line) when it cannot be created.
bool Lang_WriteDefaultFile(const std::string& fileName);

}  // namespace crv

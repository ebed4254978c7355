// Character sets: the set file charsets.tdb, the loaded sets, translation tables between two sets,
// the choice of sets for an RFC message that becomes FTN, and the CHRS kludge.
//
// A character goes from one set to another in two steps: the source set maps its code 128..255 to an
// intermediate code 32..620 (MAP-IN), the target set maps an intermediate code 128..620 to one of its
// own codes (MAP-OUT). An intermediate code below 128 is plain ASCII and is the result itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace crv {

enum CharSetKinds : uint8_t { CharSetFtn = 0, CharSetMime = 1 };
enum CharSetDirections : uint8_t { CharSetIn = 0, CharSetOut = 1 };

inline constexpr size_t kCharSetNameMax = 30;
inline constexpr uint16_t kFirstIntermediateCode = 32;
inline constexpr uint16_t kLastIntermediateCode = 620;
inline constexpr int kMaxLoadedCharSets = 6;     // records held in memory at one time
inline constexpr int kMaxCharSetBlocks = 255;    // blocks the file may hold
inline constexpr char kCharSetFileName[] = "charsets.tdb";

// One loaded set. Kind byte, name string[30], use count byte, 128 words of MapIn, 493 bytes of MapOut.
struct CharSetRecord {
  uint8_t Kind = CharSetFtn;
  std::string Name;   // as spelled in the block line
  uint8_t UseCount = 0;
  std::array<uint16_t, 128> MapIn{};                                  // [c - 128], c = 128..255
  std::array<uint8_t, kLastIntermediateCode - 127> MapOut{};          // [m - 128], m = 128..620

  uint16_t In(uint8_t code) const { return MapIn[code - 128]; }
  uint8_t Out(uint16_t intermediate) const { return MapOut[intermediate - 128]; }
};
inline constexpr size_t kCharSetRecordSize = 1 + (kCharSetNameMax + 1) + 1 + 2 * 128 + (kLastIntermediateCode - 127);
static_assert(kCharSetRecordSize == 782);

// Target code of each source code 128..255, at index code - 128.
using CharTransTable = std::array<uint8_t, 128>;

// Unit start: no set loaded, the four default numbers 0.
void CharSets_Init();

// Reads and checks the whole set file of the system directory at start; loads no set. On the first
// error prints the reason on the console (lines beginning with 0xFE and a blank) and returns false;
// the gateway then stops with exit code 1.
bool LoadCharsetsTdb();

// Loads the four default sets (FTN-IN, FTN-OUT, MIME-IN, MIME-OUT, in this order) and protects them.
void ResolveDefaultCharsets();

// Frees every loaded set; every set number becomes undefined.
void FreeCharsets();

// Finds or loads the set of that kind and name (case ignored); 0 when it is not in the file or the
// file cannot be read. A number stays the name of one set until FreeCharsets, even when the set's
// table has been dropped from memory meanwhile (it is read again when next used).
uint8_t CharSets_LoadSet(std::string_view name, uint8_t kind);

// CharSets_LoadSet, and when that fails, a log line and the default of the kind and direction.
uint8_t CharSets_GetSet(std::string_view name, uint8_t kind, uint8_t direction);

// CharSets_LoadSet without log line and without default; true when found.
bool CharSets_FindSet(std::string_view name, uint8_t kind, uint8_t& number);

// The default set number of a kind and direction (0 until ResolveDefaultCharsets).
uint8_t CharSets_DefaultSet(uint8_t kind, uint8_t direction);

// The set of a number with its tables in memory (read again from the file when they were dropped);
// nullptr for 0, an unknown number, or a set that can no longer be read. The pointer is good until
// the next call that may load a set.
const CharSetRecord* CharSets_Record(uint8_t number);

// The name of a set number as spelled in its block line; empty for an undefined number.
std::string CharSets_SetName(uint8_t number);

// Builds the table from set In to set Out; an undefined set logs and leaves every entry "?".
void CharSets_BuildTransTable(CharTransTable& table, uint8_t in, uint8_t out);

// Applies a table to a text: codes 128..255 through the table, code 0 becomes "?", the rest unchanged.
void CharSets_TranslateText(const CharTransTable& table, std::string& text);

// A translation from set In to set Out where either may be the MIME set UTF-8, which is read and
// written as UTF-8: a character goes through the intermediate code of its Unicode value. Characters
// that the target cannot write and invalid UTF-8 become "?".
inline constexpr char kUtf8SetName[] = "UTF-8";
struct CharTranslator {
  CharTransTable Table{};
  bool FromUtf8 = false;
  bool ToUtf8 = false;
  std::array<uint16_t, 128> InMap{};                                   // the in set's MapIn
  std::array<uint8_t, kLastIntermediateCode - 127> OutMap{};           // the out set's MapOut
  // An 8-bit in set to UTF-8: the UTF-8 bytes of each upper-half byte, worked out at its first
  // use (length 0: not yet).
  mutable std::array<std::array<char, 4>, 128> HighUtf8{};
  mutable std::array<uint8_t, 128> HighUtf8Length{};
};
bool CharSets_IsUtf8(uint8_t number);
void CharSets_BuildTranslator(CharTranslator& t, uint8_t in, uint8_t out);
std::string CharSets_Translate(const CharTranslator& t, std::string_view text);
// The same into Out (replacing its contents), so a caller can reuse one buffer.
void CharSets_TranslateInto(const CharTranslator& t, std::string_view text, std::string& out);
// The Unicode value of an intermediate code (0 for a code no set uses), and back (0: none).
uint32_t IntermediateToUnicode(uint16_t code);
uint16_t UnicodeToIntermediate(uint32_t codePoint);
// One UTF-8 character at Pos: its code point and length; false (length 1) for an invalid sequence.
bool DecodeUtf8Char(std::string_view text, size_t pos, uint32_t& codePoint, size_t& length);
void AppendUtf8(std::string& out, uint32_t codePoint);

// Translates every body line of the current message from set In to set Out in place.
void TranslateRfcBodyToFtn(uint8_t in, uint8_t out);

// Adds RFC body text (a piece of a line, or one ending in its CR) to the current body part.
// A line of text never begins with ^A, which FTN readers take for a kludge: "@" stands in its
// place. AtLineStart tells whether the text begins a line and is kept up to date.
void AddRfcBodyText(const std::string& text, bool& atLineStart);

// Picks the sets for an RFC message that becomes FTN from its Content-Type charsets and, with
// UseAreas, from the RFC and FTN sets of its areas; returns the name of the out set.
std::string ChooseRfcToFtnCharsets(bool useAreas, uint8_t& in, uint8_t& out);

// The CHRS kludge text (without CR): ^A "CHRS: " name " 2"; an empty name means the FTN-OUT set.
std::string MakeChrsKludge(std::string_view name);

// Where the start-up check writes its console lines; tests catch them here. Nil: standard output.
using CharSetConsoleSink = std::function<void(const std::string& line)>;
void CharSets_SetConsoleSink(CharSetConsoleSink sink);

}  // namespace crv

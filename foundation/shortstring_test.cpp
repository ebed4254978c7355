/*
 * Pins the exact results of the short-string helpers, mostly through tables of inputs and expected
 * values that one loop checks. The rows concentrate on the edges: smallest and largest values,
 * empty texts, and characters just outside the letter ranges. The clock and memory test replaces
 * the platform's readings with fixed ones and has to undo that itself before it ends.
 */
#include "foundation/shortstring.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/memory.h"

namespace crv {
namespace {

// The calls run while the table is being built, so the loop only compares finished strings. The
// Real2Str rows show that the width is a minimum: 3.1 gets one blank to fill 4 places, while
// 123456.7 exceeds them and stays whole.
TEST(ShortString, NumberToText) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {Byte2Hex(0), "00"},
      {Byte2Hex(0xAF), "AF"},
      {Word2Hex(0x0A1B), "0A1B"},
      {Long2Hex(0xDEADBEEF), "DEADBEEF"},
      {Long2Hex(1), "00000001"},
      {Byte2Str(255), "255"},
      {Byte2Str(0), "0"},
      {Int2Str(-32768), "-32768"},
      {Int2Str(32767), "32767"},
      {Word2Str(65535), "65535"},
      {Long2Str(-2147483647 - 1), "-2147483648"},
      {Long2Str(2147483647), "2147483647"},
      {Real2Str(3.14159, 4, 1), " 3.1"},
      {Real2Str(12.25, 0, 2), "12.25"},
      {Real2Str(123456.7, 4, 1), "123456.7"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Empty text and "z" both give 0, so a caller cannot tell invalid input from a real zero by the
// result.
TEST(ShortString, Hex2Long) {
  struct Case {
    const char* text;
    uint32_t want;
  } cases[] = {
      {"", 0},         {"1g", 16},           {"ff", 255},
      {"123456789", 0x23456789}, {"DeadBeef", 0xDEADBEEF}, {"z", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex2Long(c.text), c.want) << c.text;
}

TEST(ShortString, DecimalParsingRefusesWhatDoesNotFit) {
  struct Case {
    const char* text;
    bool byteOk;
    uint8_t byteVal;
    bool wordOk;
    uint16_t wordVal;
  } cases[] = {
      {"0", true, 0, true, 0},
      {"255", true, 255, true, 255},
      {"256", false, 0, true, 256},
      {"65535", false, 0, true, 65535},
      {"65536", false, 0, false, 0},
      {"99999999999999999999999", false, 0, false, 0},
      {"", false, 0, false, 0},
      {"-1", false, 0, false, 0},
      {"12a", false, 0, false, 0},
      {" 12", false, 0, false, 0},
  };
  for (const auto& c : cases) {
    // The start values 77 and 7777 appear in no expected column, so a refused text that still
    // wrote to its output would show up.
    uint8_t b = 77;
    uint16_t w = 7777;
    EXPECT_EQ(Str2Byte(c.text, b), c.byteOk) << c.text;
    EXPECT_EQ(b, c.byteOk ? c.byteVal : 77) << c.text;
    EXPECT_EQ(Str2Word(c.text, w), c.wordOk) << c.text;
    EXPECT_EQ(w, c.wordOk ? c.wordVal : 7777) << c.text;
  }
  int32_t l = 0;
  EXPECT_TRUE(Str2Long("-2147483648", l));
  EXPECT_EQ(l, -2147483647 - 1);
  EXPECT_TRUE(Str2Long("2147483647", l));
  EXPECT_EQ(l, 2147483647);
  // One past the positive end is refused here, although the same digits are accepted above behind
  // a minus sign.
  EXPECT_FALSE(Str2Long("2147483648", l));
  EXPECT_FALSE(Str2Long("-2147483649", l));
  EXPECT_FALSE(Str2Long("-", l));
}

TEST(ShortString, PadAndTrim) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {PadRight(3, "abcdef"), "abc"},
      {PadRight(6, "abc"), "abc   "},
      {PadRight(3, "abc"), "abc"},
      {PadLeft(3, "abcdef"), "abcdef"},
      {PadLeft(5, "ab"), "   ab"},
      {PadLeftZero(5, "42"), "00042"},
      {PadLeftZero(1, "42"), "42"},
      {RepeatChar(0, 'x'), ""},
      {RepeatChar(3, '-'), "---"},
      {Spaces(2), "  "},
      {Trim("    "), ""},
      {Trim(""), ""},
      {Trim("\tx\t"), "\tx\t"},
      {Trim("  a b  "), "a b"},
      {TrimLeft("  a "), "a "},
      {TrimRight("  a "), "  a"},
      {ExpandTabs("a\tb", 3), "a   b"},
      {ExpandTabs("\t\t", 1), "  "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

  // Two TABs among 250 characters grow the text to 250 + 2 * 7 = 264, enough to exercise the cut
  // at 255.
  std::string longText(250, 'x');
  longText[10] = '\t';
  longText[20] = '\t';
  EXPECT_EQ(ExpandTabs(longText, 8).size(), 255u);
}

TEST(ShortString, CaseAndComparison) {
  // The brace directly follows 'z' in ASCII, and '@' and '[' on the next line enclose 'A' to 'Z',
  // so a range that is off by one would fail.
  EXPECT_EQ(UpCaseStr("abz\x84{"), "ABZ\x84{");
  EXPECT_EQ(LoCaseStr("ABZ\x8E@["), "abz\x8E@[");
  EXPECT_EQ(LoCase('\xC4'), '\xC4');
  // The pair "a[" and "A{" matters because '[' and '{' lie 32 apart, just like the two cases of a
  // letter. Folding by clearing that bit alone would wrongly call them equal.
  struct Case {
    const char *a, *b;
    bool equal;
  } cases[] = {
      {"Area", "AREA", true},  {"Area", "Areas", false}, {"", "", true},
      {"\x84", "\x8E", false}, {"\x84", "\x84", true},   {"a[", "A{", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualNoCase(c.a, c.b), c.equal) << c.a << "/" << c.b;
    EXPECT_EQ(EqualNoCaseVal(c.a, c.b), c.equal) << c.a << "/" << c.b;
  }
  EXPECT_TRUE(StartsWithNoCase("From: someone", "FROM:"));
  EXPECT_FALSE(StartsWithNoCase("Fro", "FROM:"));
  EXPECT_TRUE(StartsWithNoCase("x", ""));
}

TEST(ShortString, Crc32HasNoInversion) {
  EXPECT_EQ(UpdateCrc32(0xFFFFFFFFu, "123456789"), 0x340BC6D9u);
  // 0xCBF43926 is the well-known check value of standard CRC-32 for these nine digits. It appears
  // only after the caller inverts the result, which shows that the function does not.
  EXPECT_EQ(~UpdateCrc32(0xFFFFFFFFu, "123456789"), 0xCBF43926u);
  EXPECT_EQ(UpdateCrc32(0x12345678u, nullptr, 0), 0x12345678u);
  EXPECT_EQ(UpdateCrc32(0, "", 0), 0u);
  // Feeding in pieces gives the same as one call.
  EXPECT_EQ(UpdateCrc32(UpdateCrc32(0, "1234"), "56789"), UpdateCrc32(0, "123456789"));
  // Long runs (folded eight bytes at a time) against the same bytes fed one by one.
  std::string text;
  // 1003 bytes make 125 blocks of eight plus 3 left over, so both loops of UpdateCrc32 run. The
  // step of 37 is odd, so every byte value occurs, zero included.
  for (int i = 0; i < 1003; ++i) text += static_cast<char>(i * 37 + 11);
  uint32_t single = 0xFFFFFFFFu;
  // One-byte calls never reach the eight-byte loop, which makes this an independent reference for
  // it.
  for (char c : text) single = UpdateCrc32(single, &c, 1);
  EXPECT_EQ(UpdateCrc32(0xFFFFFFFFu, text), single);
}

TEST(ShortString, TimerTicksAndMemory) {
  platform::SetLocalSecondsOverride(1);
  EXPECT_EQ(TimerTicks(), 18u);
  // The last second of a day: 86399 * 18.2 is 1572461.8, and the fraction is dropped.
  platform::SetLocalSecondsOverride(86399);
  EXPECT_EQ(TimerTicks(), 1572461u);
  // Has to run while the override is in place, and takes about 1.1 seconds because only the
  // deadline can end the wait.
  WaitNextSecond();  // must come back even on a frozen clock
  platform::SetLocalSecondsOverride(-1);

  platform::SetFreeMemoryOverride(4000);
  EXPECT_EQ(SafeMemAvail(), 4000);
  platform::SetFreeMemoryOverride(int64_t{1} << 40);
  EXPECT_EQ(SafeMaxAvail(), 0x7FFFFFFF);
  // No guard object restores the overrides, so each is given -1 by hand once its checks are done.
  platform::SetFreeMemoryOverride(-1);
}

// Both directions use the same pair, whose offset is already below 16. Any other split of that
// address would not come back unchanged.
TEST(ShortString, SegmentArithmetic) {
  EXPECT_EQ(SegOfs2Linear(0x12340005u), 0x12345u);
  EXPECT_EQ(Linear2SegOfs(0x12345u), 0x12340005u);
}

}  // namespace
}  // namespace crv

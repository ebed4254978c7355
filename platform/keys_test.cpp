#include "platform/keys.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"

namespace crv::platform {
namespace {

// The decoder is fed byte by byte as a slow terminal line would deliver them.
TEST(KeyDecoder, SequenceSplitAcrossReadsWaitsForItsEnd) {
  KeyDecoder d;
  KeyStroke k;
  d.Feed("\x1b");
  EXPECT_FALSE(d.Next(k, false));
  d.Feed("[");
  EXPECT_FALSE(d.Next(k, false));
  d.Feed("1;5");
  EXPECT_FALSE(d.Next(k, false));
  d.Feed("A");
  ASSERT_TRUE(d.Next(k, false));
  EXPECT_EQ(k, (KeyStroke{0xE0, 0x8D}));
  EXPECT_FALSE(d.HasPending());
}

TEST(KeyDecoder, LoneEscOnlyAfterTheTimeOut) {
  KeyDecoder d;
  KeyStroke k;
  d.Feed("\x1b");
  EXPECT_FALSE(d.Next(k, false));
  ASSERT_TRUE(d.Next(k, true));
  EXPECT_EQ(k, (KeyStroke{27, 0x01}));
  // Esc, pause, then "[A" typed by hand: Esc, '[' and 'A', not Up.
  d.Feed("[A");
  ASSERT_TRUE(d.Next(k, false));
  EXPECT_EQ(k.ch, '[');
  ASSERT_TRUE(d.Next(k, false));
  EXPECT_EQ(k.ch, 'A');
}

TEST(KeyDecoder, SequenceCutShortByTheTimeOutGivesNoCode) {
  KeyDecoder d;
  KeyStroke k;
  d.Feed("\x1b[1;");
  EXPECT_FALSE(d.Next(k, false));
  ASSERT_TRUE(d.Next(k, true));
  EXPECT_EQ(k, (KeyStroke{0, 0}));
  EXPECT_FALSE(d.HasPending());
}

TEST(KeyDecoder, ControlByteInsideASequenceEndsIt) {
  auto keys = DecodeAll("\x1b[1\r");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], (KeyStroke{0, 0}));
  EXPECT_EQ(keys[1].ch, 13);
}

TEST(KeyDecoder, Utf8InputMappedOrDropped) {
  struct {
    const char* bytes;
    std::vector<uint8_t> chars;
  } cases[] = {
      {"\xc3\xa9", {0x82}},             // é
      {"\xe2\x96\x91", {0xB0}},         // ░
      {"\xe2\x82\xac" "x", {'x'}},      // the euro sign is not in CP437: dropped
      {"\xf0\x9f\x98\x80" "y", {'y'}},  // nor an emoji
      {"\xff" "z", {'z'}},              // an invalid byte is dropped
      {"\xe2\x98\xba", {}},             // the smiling face would be Ctrl+A: never a control key
  };
  for (const auto& c : cases) {
    auto keys = DecodeAll(c.bytes);
    std::vector<uint8_t> got;
    for (auto k : keys) got.push_back(k.ch);
    EXPECT_EQ(got, c.chars) << c.bytes;
  }
  // Half a UTF-8 character waits for the rest.
  KeyDecoder d;
  KeyStroke k;
  d.Feed("\xc3");
  EXPECT_FALSE(d.Next(k, false));
  d.Feed("\xbc");
  ASSERT_TRUE(d.Next(k, false));
  EXPECT_EQ(k.ch, 0x81);  // ü
}

TEST(KeyDecoder, EraseByteOfTheTerminalIsBackspace) {
  KeyDecoder d;
  KeyStroke k;
  d.Feed("\x7f\x08");
  ASSERT_TRUE(d.Next(k, false));
  EXPECT_EQ(k.ch, 8);  // Backspace
  ASSERT_TRUE(d.Next(k, false));
  EXPECT_EQ(k.ch, 127);  // Ctrl+Backspace
  d.SetEraseByte(0x08);  // a terminal whose erase byte is ^H
  d.Feed("\x08\x7f");
  ASSERT_TRUE(d.Next(k, false));
  EXPECT_EQ(k.ch, 8);
  ASSERT_TRUE(d.Next(k, false));
  EXPECT_EQ(k.ch, 127);
}

TEST(KeyDecoder, EightBitBytesPassWhenTheLocaleIsNotUtf8) {
  auto keys = DecodeAll("\x84", false);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].ch, 0x84);
}

TEST(CodePage, GlyphsOfEveryByte) {
  EXPECT_EQ(Cp437ToUnicode(0x01), U'\u263A');
  EXPECT_EQ(Cp437ToUnicode(0x18), U'\u2191');
  EXPECT_EQ(Cp437ToUnicode(0x19), U'\u2193');
  EXPECT_EQ(Cp437ToUnicode(0xFE), U'\u25A0');
  EXPECT_EQ(Cp437ToUnicode(0xB0), U'\u2591');
  EXPECT_EQ(Cp437ToUnicode(0xC9), U'\u2554');
  EXPECT_EQ(Cp437ToUnicode(0x7F), U'\u2302');
  EXPECT_EQ(Cp437Glyph(0xCD, true), "\xe2\x95\x90");
  EXPECT_EQ(Cp437Glyph('A', true), "A");
  EXPECT_EQ(Cp437Glyph(0x00, true), " ");
  // Every byte has a glyph, and every printable one maps back to itself.
  for (int b = 0; b < 256; ++b) {
    EXPECT_FALSE(Cp437Glyph(static_cast<uint8_t>(b), true).empty()) << b;
    ASSERT_EQ(Cp437Glyph(static_cast<uint8_t>(b), false).size(), 1u) << b;
    EXPECT_LT(static_cast<uint8_t>(Cp437Glyph(static_cast<uint8_t>(b), false)[0]), 0x80) << b;
    if ((b >= 0x20 && b < 0x7F) || b >= 0x80) {
      EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(b))), b);
    }
  }
  EXPECT_EQ(Cp437Glyph(0xC4, false), "-");
  EXPECT_EQ(Cp437Glyph(0xB3, false), "|");
  EXPECT_EQ(Cp437Glyph(0xDA, false), "+");
  EXPECT_EQ(Cp437Glyph(0xCD, false), "=");
  EXPECT_EQ(Cp437Glyph(0x82, false), "e");
}

TEST(CodePage, LocaleDecidesUtf8) {
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  EXPECT_TRUE(LocaleIsUtf8());
  setenv("LC_ALL", "C", 1);
  EXPECT_FALSE(LocaleIsUtf8());
  unsetenv("LC_ALL");
  setenv("LC_CTYPE", "en_US.utf8", 1);
  EXPECT_TRUE(LocaleIsUtf8());
  unsetenv("LC_CTYPE");
}

}  // namespace
}  // namespace crv::platform

/*
 * Checks cp437_to_utf8 over both halves of the byte range, through a helper that bounds the length
 * and returns the bytes as a string. A few glyphs are compared with known text, the lower half
 * must come back unchanged, and the upper half is tested for form and uniqueness.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"

namespace {

std::string glyph(unsigned char byte) {
  char out[4] = {};
  const int length = cp437_to_utf8(byte, out);
  EXPECT_GE(length, 1);
  EXPECT_LE(length, 3);
  // The explicit length keeps byte 0 as a one-character string; reading to a NUL would make it
  // empty.
  return std::string(out, static_cast<std::size_t>(length));
}

TEST(Cp437, PanelGlyphsAndLineDrawing) {
  struct Case {
    unsigned char byte;
    const char* utf8;
  };
  const Case cases[] = {
      {0xFE, "■"}, {0xDB, "█"}, {0xDD, "▌"}, {0xDE, "▐"}, {0xB0, "░"},
      {0xC4, "─"}, {0xB3, "│"}, {0xC9, "╔"}, {0xBC, "╝"}, {0x80, "Ç"},
      {0x9E, "₧"}, {0xE1, "ß"}, {0xF8, "°"}, {0xFD, "²"}, {0xFF, "\u00A0"},
  };
  for (const Case& c : cases) EXPECT_EQ(glyph(c.byte), c.utf8) << int(c.byte);
}

TEST(Cp437, AsciiAndControlBytesPassThrough) {
  for (int b = 0; b < 0x80; ++b) {
    EXPECT_EQ(glyph(static_cast<unsigned char>(b)), std::string(1, static_cast<char>(b)));
  }
}

TEST(Cp437, UpperHalfIsValidDistinctUtf8) {
  std::string seen[128];
  for (int b = 0x80; b < 0x100; ++b) {
    const std::string g = glyph(static_cast<unsigned char>(b));
    const unsigned char lead = static_cast<unsigned char>(g[0]);
    // The lead byte tells the sequence length: "Ç" starts with 0xC3, so 2, and "■" with 0xE2, so
    // 3. An ASCII or continuation byte gives 0, which fails the size check.
    const std::size_t expected = lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    ASSERT_EQ(g.size(), expected) << b;
    for (std::size_t i = 1; i < g.size(); ++i)
      EXPECT_EQ(static_cast<unsigned char>(g[i]) & 0xC0, 0x80) << b;
    for (int prior = 0x80; prior < b; ++prior) EXPECT_NE(seen[prior - 0x80], g);
    seen[b - 0x80] = g;
  }
}

}  // namespace

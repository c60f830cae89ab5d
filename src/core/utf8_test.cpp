#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string fit(const std::string& text, std::size_t columns, bool pad = true) {
  char out[64];
  (void)utf8_fit(text.c_str(), columns, pad, out, sizeof out);
  return out;
}

TEST(Utf8, FitCutsAtCharactersAndPadsByColumns) {
  struct Case {
    const char* text;
    std::size_t columns;
    const char* shown;
  } cases[] = {
      {"abc", 5, "abc  "},
      {"abcdef", 3, "abc"},
      {"caf\xC3\xA9", 5, "caf\xC3\xA9 "},              // é is one column
      {"/mnt/\xE6\x97\xA5\xE6\x9C\xAC", 6, "/mnt/ "},  // 日 needs two
      {"/mnt/\xE6\x97\xA5\xE6\x9C\xAC", 7, "/mnt/\xE6\x97\xA5"},
      {"e\xCC\x81x", 2, "e\xCC\x81x"},  // a combining accent takes none
      {"\xE9t\xE9", 2, "\xE9t"},        // Latin-1 bytes: one each
      {"a\xE6\x97", 3, "a\xE6\x97"},    // a cut sequence: bytes
  };
  for (const Case& c : cases) EXPECT_EQ(fit(c.text, c.columns), c.shown) << c.text;
  EXPECT_EQ(fit("caf\xC3\xA9", 10, false), "caf\xC3\xA9");
}

// A name longer than its columns shows ".." and its end, from a whole
// character that takes a column of its own.
TEST(Utf8, FitEndShowsTheEndOfALongName) {
  struct Case {
    const char* text;
    std::size_t columns;
    std::size_t out_size;
    const char* shown;
  } cases[] = {
      {"/srv/a", 6, 64, "/srv/a"},
      {"/srv/ab", 6, 64, "..v/ab"},
      {"/srv/lab/mnt/smb/share", 20, 64, "../lab/mnt/smb/share"},
      {"/x/\xE6\x97\xA5\xE6\x9C\xAC", 6, 64, "..\xE6\x97\xA5\xE6\x9C\xAC"},
      {"/x/\xE6\x97\xA5\xE6\x9C\xAC", 5, 64, "..\xE6\x9C\xAC"},  // 日 would straddle
      {"/x/ae\xCC\x81"
       "b",
       3, 64, "..b"},                      // no accent without its letter
      {"/x/\xE9t\xE9", 4, 64, "..t\xE9"},  // Latin-1 bytes: one column each
      {"abcdef", 4, 4, "..f"},             // a small buffer drops more of the start
  };
  for (const Case& c : cases) {
    char out[64];
    const std::size_t n = utf8_fit_end(c.text, c.columns, out, c.out_size);
    EXPECT_EQ(std::string(out), c.shown) << c.text;
    EXPECT_EQ(n, std::string(c.shown).size()) << c.text;
  }
}

TEST(Utf8, CutNeverSplitsACharacter) {
  EXPECT_EQ(utf8_cut("abc", 2), 2u);
  EXPECT_EQ(utf8_cut("ab\xC3\xA9", 3), 2u);
  EXPECT_EQ(utf8_cut("ab\xC3\xA9", 4), 4u);
  EXPECT_EQ(utf8_cut("\xF0\x9F\x98\x80z", 3), 0u);
  EXPECT_EQ(utf8_cut("\xE9\xE9\xE9", 2), 2u);
}

TEST(Utf8, InvalidSequencesAreSingleBytes) {
  std::uint32_t cp = 0;
  EXPECT_EQ(utf8_sequence("\xC0\xAF", 2, &cp), 0);          // overlong "/"
  EXPECT_EQ(utf8_sequence("\xED\xA0\x80", 3, &cp), 0);      // a surrogate
  EXPECT_EQ(utf8_sequence("\xF4\x90\x80\x80", 4, &cp), 0);  // past U+10FFFF
  EXPECT_EQ(utf8_sequence("\xE6\x97\xA5", 2, &cp), 0);      // not all there
  EXPECT_EQ(utf8_sequence("\xE6\x97\xA5", 3, &cp), 3);
  EXPECT_EQ(cp, 0x65E5u);
}

}  // namespace

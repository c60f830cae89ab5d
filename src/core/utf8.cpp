/*
 * Decodes UTF-8 one character at a time and uses that to cut or pad text by bytes and by terminal
 * columns. utf8_sequence validates and char_columns measures; the cutting and fitting functions
 * walk the text with them. A return of 0 from the decoder becomes a step of one byte, which keeps
 * each walk advancing through invalid input.
 */
#include "core/utf8.h"

#include <cstring>

// Writes *code_point only on success. For E6 97 A5 the lead byte gives 6, the next makes 0x197 and
// the last 0x65E5, with length 3.
int utf8_sequence(const char* text, std::size_t available, std::uint32_t* code_point) {
  if (available == 0) return 0;
  const auto* b = reinterpret_cast<const unsigned char*>(text);
  if (b[0] < 0x80) {
    *code_point = b[0];
    return 1;
  }
  int length;
  std::uint32_t cp;
  // Smallest code point that needs this length; C0 AF decodes to 0x2F, below 0x80, and is refused
  // as overlong.
  std::uint32_t least;
  if ((b[0] & 0xE0) == 0xC0) {
    length = 2, cp = b[0] & 0x1F, least = 0x80;
  } else if ((b[0] & 0xF0) == 0xE0) {
    length = 3, cp = b[0] & 0x0F, least = 0x800;
  } else if ((b[0] & 0xF8) == 0xF0) {
    length = 4, cp = b[0] & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  // Must come before the loop, which reads up to b[length - 1].
  if (available < static_cast<std::size_t>(length)) return 0;
  for (int i = 1; i < length; ++i) {
    if ((b[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b[i] & 0x3F);
  }
  // Overlong forms, surrogates and values past Unicode are not characters.
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *code_point = cp;
  return length;
}

int char_columns(std::uint32_t cp) {
  struct Range {
    std::uint32_t first, last;
  };
  static constexpr Range kCombining[] = {
      {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
      {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
      {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
  };
  static constexpr Range kWide[] = {
      {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
      {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
      {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
      {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
  };
  for (const Range& r : kCombining)
    if (cp >= r.first && cp <= r.last) return 0;
  for (const Range& r : kWide)
    if (cp >= r.first && cp <= r.last) return 2;
  return 1;
}

// For "ab" plus a two-byte character and max_bytes 3, the walk stops at 2, because 2 + 2 exceeds
// 3.
std::size_t utf8_cut(const char* text, std::size_t max_bytes) {
  const std::size_t n = std::strlen(text);
  std::size_t at = 0;
  while (at < n) {
    std::uint32_t cp = 0;
    int length = utf8_sequence(text + at, n - at, &cp);
    if (length == 0) length = 1;
    if (at + static_cast<std::size_t>(length) > max_bytes) break;
    at += static_cast<std::size_t>(length);
  }
  return at;
}

std::size_t utf8_fit(const char* text, std::size_t columns, bool pad, char* out,
                     std::size_t out_size) {
  if (out_size == 0) return 0;
  const std::size_t n = std::strlen(text);
  std::size_t at = 0;
  std::size_t used = 0;  // columns
  std::size_t stored = 0;
  while (at < n) {
    std::uint32_t cp = 0;
    int length = utf8_sequence(text + at, n - at, &cp);
    std::size_t width = 1;
    if (length == 0) {
      length = 1;
    } else {
      width = static_cast<std::size_t>(char_columns(cp));
    }
    // A zero-width mark still passes when the columns are full, so it stays with its letter. One
    // byte is kept back for the NUL.
    if (used + width > columns || stored + static_cast<std::size_t>(length) > out_size - 1) break;
    std::memcpy(out + stored, text + at, static_cast<std::size_t>(length));
    stored += static_cast<std::size_t>(length);
    at += static_cast<std::size_t>(length);
    used += width;
  }
  // Also fills the column left when a wide character did not fit: five columns used of six, next
  // width 2, gives one blank.
  while (pad && used < columns && stored < out_size - 1) {
    out[stored++] = ' ';
    ++used;
  }
  out[stored] = '\0';
  return stored;
}

namespace {

// The columns of one character at `at`, and its length in bytes.
std::size_t columns_at(const char* text, std::size_t available, int* length) {
  std::uint32_t cp = 0;
  *length = utf8_sequence(text, available, &cp);
  if (*length == 0) {
    *length = 1;
    return 1;
  }
  return static_cast<std::size_t>(char_columns(cp));
}

}  // namespace

// Measures the whole text first, then drops characters from the start, first for the columns and
// then for the buffer. "/srv/ab" is 7 wide; in 6 columns 4 remain beside the mark, giving
// "..v/ab".
std::size_t utf8_fit_end(const char* text, std::size_t columns, char* out, std::size_t out_size) {
  if (out_size == 0) return 0;
  constexpr char MARK[] = "..";
  constexpr std::size_t MARK_COLUMNS = sizeof MARK - 1;
  const std::size_t n = std::strlen(text);
  std::size_t width = 0;
  for (std::size_t at = 0; at < n;) {
    int length = 0;
    width += columns_at(text + at, n - at, &length);
    at += static_cast<std::size_t>(length);
  }
  std::size_t start = 0;
  if (width > columns) {
    const std::size_t shown = columns > MARK_COLUMNS ? columns - MARK_COLUMNS : 0;
    // Drop whole characters from the start until the rest fits; a combining
    // mark never starts the end shown.
    while (start < n) {
      int length = 0;
      const std::size_t w = columns_at(text + start, n - start, &length);
      // Requiring w > 0 drops accents whose letter has just gone, even once the width fits.
      if (width <= shown && w > 0) break;
      width -= w;
      start += static_cast<std::size_t>(length);
    }
  }
  // What does not fit the buffer is dropped from the start as well.
  const std::size_t room = out_size - 1;
  // With room for two bytes or fewer the mark is left out, so the bytes go to the text.
  const std::size_t mark = MARK_COLUMNS < room ? MARK_COLUMNS : 0;
  // The mark counts only once something is dropped. With out_size 4, "ef" after ".." needs 4 bytes
  // but room is 3, so "..f" results.
  while (start < n && (start > 0 ? mark : 0) + (n - start) > room) {
    int length = 0;
    (void)columns_at(text + start, n - start, &length);
    start += static_cast<std::size_t>(length);
  }
  std::size_t stored = 0;
  if (start > 0) {
    std::memcpy(out, MARK, mark);
    stored = mark;
  }
  std::memcpy(out + stored, text + start, n - start);
  stored += n - start;
  out[stored] = '\0';
  return stored;
}

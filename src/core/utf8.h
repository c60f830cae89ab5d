// User text is UTF-8: names and comments are cut at a character boundary and
// padded by the columns their characters take, never split in the middle of
// a character. A byte that does not start a valid sequence counts as one
// character of one column, so text in another code page is cut as before.
#pragma once
#include <cstddef>
#include <cstdint>

// The valid UTF-8 sequence at the start of `text` (at most `available`
// bytes): its length (1-4) and code point; 0 when the first byte does not
// begin one (an ASCII byte is a sequence of 1).
[[nodiscard]] int utf8_sequence(const char* text, std::size_t available, std::uint32_t* code_point);

// Columns a character takes on a terminal: 0 for combining marks, 2 for wide
// East Asian characters and emoji, else 1.
[[nodiscard]] int char_columns(std::uint32_t code_point);

// The longest start of `text` of at most `max_bytes` bytes that ends at a
// character boundary.
[[nodiscard]] std::size_t utf8_cut(const char* text, std::size_t max_bytes);

// Copies whole characters of `text` while they fit in `columns`, then, when
// `pad` is set, blanks up to `columns`; the result is NUL-terminated and
// never longer than out_size - 1 bytes. Returns its length in bytes.
[[nodiscard]] std::size_t utf8_fit(const char* text, std::size_t columns, bool pad, char* out,
                                   std::size_t out_size);

// `text` as it stands when it fits in `columns`; else ".." and the end of it
// that fits after them, starting at a whole character, so names that share
// a long start can be told apart. NUL-terminated, never longer than
// out_size - 1 bytes (an end that does not fit there is cut from its start).
[[nodiscard]] std::size_t utf8_fit_end(const char* text, std::size_t columns, char* out,
                                       std::size_t out_size);

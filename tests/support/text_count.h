// Counting what a log or a screen holds: whole lines, or pieces anywhere.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

// Lines of `text` equal to `line`; a CR before the line feed is not part of the line.
[[nodiscard]] inline int count_of(std::string_view text, std::string_view line) {
  int n = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view l = text.substr(start, end - start);
    if (l.ends_with('\r')) l.remove_suffix(1);
    if (l == line) ++n;
    start = end + 1;
  }
  return n;
}

// Places where `piece` starts in `text`, overlapping ones included.
[[nodiscard]] inline int count_substrings(std::string_view text, std::string_view piece) {
  if (piece.empty()) return 0;
  int n = 0;
  for (std::size_t at = text.find(piece); at != std::string_view::npos;
       at = text.find(piece, at + 1))
    ++n;
  return n;
}

}  // namespace testsupport

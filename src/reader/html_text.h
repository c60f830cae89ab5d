// What the page's parts share: the page being written and its text formats
// (counts with thousands separators, sizes, times, rates in MB/s).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace reader::html {

struct Page {
  std::string out;
  void add(const std::string& s) { out += s; }
};

[[nodiscard]] std::string esc(std::string_view s);
[[nodiscard]] std::string fmt(const char* format, double v);
[[nodiscard]] std::string count(std::uint64_t v);
[[nodiscard]] std::string human_bytes(double b);
[[nodiscard]] std::string time_text(std::int64_t t);
[[nodiscard]] std::string duration_text(std::int64_t secs);
// The log's rates are Kb/sec, bytes per millisecond; the page shows MB/s.
[[nodiscard]] double mb_per_s(double kb_per_s);
[[nodiscard]] std::string mb_text(double kb_per_s);
// A table cell of a number: `text` is shown, `v` is what the table sorts by.
[[nodiscard]] std::string num_cell(double v, const std::string& text, const char* cls = "n");

}  // namespace reader::html

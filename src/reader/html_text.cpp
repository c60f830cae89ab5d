/*
 * Turns raw counts, sizes, times and rates into the short texts and table cells of the HTML page.
 * The functions keep no state and can be called in any order. esc makes text fit for markup, while
 * num_cell puts its text and class into the cell as they are, so callers escape first.
 */
#include "reader/html_text.h"

#include <cstdio>

#include "reader/calendar.h"
#include "reader/html_escape.h"

namespace reader::html {

std::string esc(std::string_view s) { return html_escape(s); }

std::string fmt(const char* format, double v) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

std::string count(std::uint64_t v) {
  std::string digits = std::to_string(v);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits left are a multiple of three: 1234567 gets one with 6 left and
    // one with 3 left, giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string human_bytes(double b) {
  const char* units[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  int u = 0;
  // Steps are 1000, not 1024: 1234567 becomes 1.234567 after two steps and prints as 1.23 MB. PB
  // is the last unit, however large the number.
  while (b >= 1000 && u < 5) {
    b /= 1000;
    ++u;
  }
  return u == 0 ? fmt("%.0f", b) + " B"
                : fmt(b < 10    ? "%.2f"
                      : b < 100 ? "%.1f"
                                : "%.0f",
                      b) +
                      " " + units[u];
}

std::string time_text(std::int64_t t) {
  if (t == NO_TIME) return "–";
  std::string iso = iso_time(t);
  iso[10] = ' ';
  return iso;
}

std::string duration_text(std::int64_t secs) {
  if (secs < 0) return "";
  std::int64_t d = secs / 86400, h = secs / 3600 % 24, m = secs / 60 % 60, s = secs % 60;
  char text[64];
  if (d > 0)
    std::snprintf(text, sizeof text, "%lldd %lldh %lldm", (long long)d, (long long)h, (long long)m);
  else if (h > 0)
    std::snprintf(text, sizeof text, "%lldh %lldm", (long long)h, (long long)m);
  else
    std::snprintf(text, sizeof text, "%lldm %llds", (long long)m, (long long)s);
  return text;
}

double mb_per_s(double kb_per_s) { return kb_per_s / 1000.0; }

std::string mb_text(double kb_per_s) {
  const double v = mb_per_s(kb_per_s);
  if (v == 0) return "0";
  return fmt(v >= 100 ? "%.0f" : v >= 10 ? "%.1f" : v >= 1 ? "%.2f" : "%.3f", v);
}

std::string num_cell(double v, const std::string& text, const char* cls) {
  // 17 significant digits let the sort value read back as the same double, whatever the shown text
  // rounds away.
  return std::string("<td class=\"") + cls + "\" data-v=\"" + fmt("%.17g", v) + "\">" + text +
         "</td>";
}

}  // namespace reader::html

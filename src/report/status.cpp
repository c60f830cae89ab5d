/*
 * Composes the status panel in memory as pairs of character and attribute bytes, then writes it to
 * the screen with the Vio calls. show_status builds the fixed part when display_count is zero,
 * which also sets the start time the statistics print, and then refreshes times, counts and rates
 * on each call. show_clock renews only the clock between those calls. status_alarm recolours the
 * buffer without writing it, so the change shows with the next write. With no_vio the panel is
 * still composed, but nothing reaches the screen.
 */
#include "report/status.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/banner.h"
#include "core/settings.h"
#include "core/utf8.h"
#include "platform/console.h"
#include "report/run_context.h"

namespace {

constexpr std::uint8_t BODY_ATTR = 0x2A;
constexpr std::uint8_t TITLE_ATTR = 0x71;
constexpr std::uint8_t VALUE_ATTR = 0x20;
constexpr std::uint8_t ALARM_ATTR = 0x47;
constexpr std::uint8_t INDICATOR_CHAR = 0xFE;
constexpr std::uint8_t ALARM_IDLE_ATTR = 0x40;
constexpr int MAX_SHOWN_DESTINATIONS = 10;
// Rows 0 to 6 hold title, labels and headings, the destinations start at row 7, and one row is
// left below them: 3 destinations make 11 rows, with the list in 7 to 9.
constexpr int FIXED_ROWS = 8;
// The rate starts in column 42 and "Kb/sec" in column 49, which leaves seven cells.
constexpr int RATE_FIELD = 7;
constexpr int NAME_COLUMNS =
    20;  // a destination's name on its row  // cells before "Kb/sec" overwrites a longer rate
constexpr int INDICATOR_COLUMNS[] = {CREAT_COLUMN, COPY_COLUMN, COMPARE_COLUMN, SLEEP_COLUMN};

// Returns the character byte; the attribute is the byte after it. Nothing is checked here, so
// callers must keep row and column inside the panel.
std::uint8_t* cell(Panel& p, int row, int column) {
  return p.screen_cells + ROW_BYTES * row + 2 * column;
}

void put_indicators(Panel& p, std::uint8_t attribute) {
  for (int column : INDICATOR_COLUMNS) {
    cell(p, INDICATOR_ROW, column)[0] = INDICATOR_CHAR;
    cell(p, INDICATOR_ROW, column)[1] = attribute;
  }
}

// Writes at most `limit` characters, never past the row's end; a negative
// attribute keeps the cells' attributes.
void put_text(Panel& p, int row, int column, const char* text, std::size_t limit, int attribute) {
  std::size_t n = 0;
  while (n < limit && text[n] != '\0' && column + static_cast<int>(n) < VIO_COLUMNS) {
    std::uint8_t* c = cell(p, row, column + static_cast<int>(n));
    c[0] = static_cast<std::uint8_t>(text[n]);
    if (attribute >= 0) c[1] = static_cast<std::uint8_t>(attribute);
    ++n;
  }
}

// Labels take the colour that build_panel laid down before them, so the painting has to come
// first.
void put_label(Panel& p, int row, int column, const char* text) {
  put_text(p, row, column, text, 80, -1);
}

// The user's text (comment, names) is UTF-8: each character takes its own
// cells (two for a wide one) in screen_text, whole characters up to `columns`.
// A byte that starts no valid sequence is shown as its code page 437 glyph.
void put_user_text(Panel& p, int row, int column, const char* text, int columns,
                   std::uint8_t attribute) {
  const std::size_t n = std::strlen(text);
  std::size_t at = 0;
  int used = 0;
  while (at < n && column + used < VIO_COLUMNS) {
    std::uint32_t cp = 0;
    int length = utf8_sequence(text + at, n - at, &cp);
    int width = 1;
    if (length == 0) {
      length = 1;
      // From here on zero means that the byte itself goes into the cell, for ASCII as for an
      // invalid byte.
      cp = 0;
    } else if (cp < 0x80) {
      cp = 0;
    } else {
      width = char_columns(cp);
    }
    if (width == 0) {  // a combining mark has no cell of its own
      at += static_cast<std::size_t>(length);
      continue;
    }
    // A wide character is not split: with 19 of 20 columns used it would need 21, so the text ends
    // there.
    if (used + width > columns || column + used + width > VIO_COLUMNS) break;
    for (int w = 0; w < width; ++w) {
      const int c = column + used + w;
      std::uint8_t* cell_bytes = cell(p, row, c);
      // The cell byte cannot hold a character beyond ASCII, so it gets a question mark, and
      // screen_text carries the code point, with a marker in the right half of a wide one.
      cell_bytes[0] = cp == 0 ? static_cast<std::uint8_t>(text[at]) : '?';
      cell_bytes[1] = attribute;
      p.screen_text[row * VIO_COLUMNS + c] = cp == 0 ? 0 : w == 0 ? cp : VIO_WIDE_RIGHT;
    }
    used += width;
    at += static_cast<std::size_t>(length);
  }
}

void put_number(Panel& p, int row, int column, std::uint32_t value, std::uint8_t attribute) {
  char text[16];
  // Only the digits are written; cells after them keep what they had.
  std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(value));
  put_text(p, row, column, text, sizeof text, attribute);
}

// The ctime text up to its line feed (24 characters).
void put_time(Panel& p, int row, int column, std::time_t when, std::uint8_t attribute) {
  const char* text = std::ctime(&when);
  // A time that ctime cannot convert leaves the cells as they are.
  if (text == nullptr) return;
  std::size_t n = std::strcspn(text, "\n");
  put_text(p, row, column, text, n < 24 ? n : 24, attribute);
}

}  // namespace

// 15 significant digits, integer digits only.
void format_bytes(double value, char (&text)[16]) {
  char digits[40];
  std::snprintf(digits, sizeof digits, "%.15g", value);
  // Cuts the fraction without rounding: 1048576.9 becomes 1048576. A text with an exponent is not
  // cut at its point, which there belongs to the leading digits.
  if (std::strchr(digits, 'e') == nullptr) digits[std::strcspn(digits, ".")] = '\0';
  digits[15] = '\0';
  std::memcpy(text, digits, sizeof text);
}

// 10 significant digits, the point always shown, one digit after it.
void format_rate(double value, char (&text)[11]) {
  char digits[40];
  std::snprintf(digits, sizeof digits, "%.10g", value);
  if (std::strchr(digits, 'e') == nullptr) {
    char* point = std::strchr(digits, '.');
    if (point == nullptr) {
      std::strcat(digits, ".");
    } else if (point[1] != '\0') {
      // Cut, not rounded: 123.45 shows as 123.4 here, while the statistics table prints 123.5. A
      // whole 7 becomes "7.".
      point[2] = '\0';
    }
  }
  digits[10] = '\0';
  std::memcpy(text, digits, sizeof text);
}

namespace {

void build_panel(RunContext& run) {
  Panel& p = run.panel;
  if (!run.settings.no_vio) {
    // The call reads the structure's length from cb, so it is set beforehand.
    p.vio_config.cb = 10;
    (void)VioGetConfig(0, &p.vio_config, 0);
    p.display_type = p.vio_config.display;
  }

  int rows = run.dest_count;
  // Twelve destinations show ten rows and a negative count none. Later loops use status_rows, so
  // they stay within the length set here even if dest_count changes.
  if (rows > MAX_SHOWN_DESTINATIONS) rows = MAX_SHOWN_DESTINATIONS;
  if (rows < 0) rows = 0;
  p.status_rows = static_cast<std::int16_t>(rows);
  p.status_length = static_cast<std::uint16_t>(ROW_BYTES * (rows + FIXED_ROWS));

  for (std::uint16_t i = 0; i < p.status_length; i += 2) {
    p.screen_cells[i] = ' ';
    p.screen_cells[i + 1] = BODY_ATTR;
  }
  // Removes the code points of an earlier panel, which would otherwise stay with cells that now
  // hold plain text.
  for (std::uint32_t& c : p.screen_text) c = 0;
  if (p.display_type != 3) {
    for (int c = 0; c < VIO_COLUMNS; ++c) cell(p, 0, c)[1] = TITLE_ATTR;
  }

  put_indicators(p, VALUE_ATTR);
  put_text(p, 1, 2, "Creat", 80, VALUE_ATTR);
  put_text(p, 1, 9, "Copy", 80, VALUE_ATTR);
  put_text(p, 1, 15, "Compare", 80, VALUE_ATTR);
  put_text(p, 1, 24, "Sleep", 80, VALUE_ATTR);

  put_label(p, 0, 0, "  ");
  put_label(p, 0, 2, BANNER_LINE);
  put_label(p, 0, 2 + static_cast<int>(sizeof BANNER_LINE) - 1, ".");
  put_label(p, 2, 0, " User's Comment --");
  put_label(p, 3, 0, " Starting Time  --");
  put_label(p, 3, 50, "test file -- ");
  put_user_text(p, 3, 63, run.test_file_kind, 16, VALUE_ATTR);
  put_label(p, 4, 50, "Machine running in ");
  // The platform's own name stands where a DOS or OS/2 machine showed its mode.
  put_text(p, 4, 69, os_name(), 11, VALUE_ATTR);
  put_label(p, 4, 0, " Current  Time  --");
  put_label(p, 5, 0, " Number of PASS --");
  put_label(p, 5, 40, " Number of FAILURE  --");
  // The values are written in columns 2, 23, 42, 59 and 70, where these headings start, so both
  // have to move together.
  put_label(p, 6, 0,
            "  Destination          Bytes transfered   AVR performance  #pass      #failure");

  std::time_t now = calendar_now();
  run.totals.start_time = now;
  put_time(p, 3, 19, now, VALUE_ATTR);
  put_user_text(p, 2, 19, run.settings.comment, 49, VALUE_ATTR);
  for (int i = 0; i < p.status_rows; ++i) {
    // A long name shows its end: names that share a long start differ there.
    char shown[sizeof run.dest_table[i].name + 2];
    (void)utf8_fit_end(run.dest_table[i].name, NAME_COLUMNS, shown, sizeof shown);
    put_user_text(p, 7 + i, 2, shown, NAME_COLUMNS, VALUE_ATTR);
  }
}

void refresh_panel(RunContext& run) {
  Panel& p = run.panel;
  // One failure of any destination turns all refreshed values to the alarm colour, not just that
  // destination's row.
  const std::uint8_t state = run.totals.total_failures != 0 ? ALARM_ATTR : VALUE_ATTR;
  put_time(p, 4, 19, calendar_now(), state);
  put_number(p, 5, 20, run.totals.total_passes, state);
  put_number(p, 5, 63, run.totals.total_failures, state);
  for (int i = 0; i < p.status_rows; ++i) {
    const DestEntry& d = run.dest_table[i];
    const int row = 7 + i;
    char bytes[16];
    format_bytes(d.total_bytes, bytes);
    put_text(p, row, 23, bytes, 15, state);
    // A falling rate is shorter than the one before: blank what it leaves.
    char rate[11];
    format_rate(d.avg_rate, rate);
    put_text(p, row, 42, rate, 10, state);
    // If "123.4" is followed by "7.", the new text covers columns 42 and 43, and 44 to 48 are
    // blanked.
    for (int c = static_cast<int>(std::strlen(rate)); c < RATE_FIELD; ++c) {
      cell(p, row, 42 + c)[0] = ' ';
      cell(p, row, 42 + c)[1] = state;
    }
    // Must follow the rate: of a long one such as 1234567.8 this covers the point and the last
    // digit.
    put_text(p, row, 49, "Kb/sec", 6, state);
    put_number(p, row, 59, d.pass_count, state);
    put_number(p, row, 70, d.fail_count, state);
  }
}

}  // namespace

void show_status(RunContext& run) {
  const std::uint16_t calls = run.totals.display_count;
  run.totals.display_count = static_cast<std::uint16_t>(calls + 1);
  // reset_command clears the totals, so a new command's first call builds the panel anew with its
  // own comment and destinations.
  if (calls == 0) build_panel(run);
  refresh_panel(run);
  const Panel& p = run.panel;
  if (!run.settings.no_vio) {
    (void)VioWrtCellStrText(reinterpret_cast<const char*>(p.screen_cells), p.status_length,
                            p.screen_text, 0, 0, 0);
  }
}

void show_clock(RunContext& run) {
  Panel& p = run.panel;
  // The clock is in the fifth row. A built panel has at least eight, so the length test stops only
  // calls made before the first build.
  if (run.settings.no_vio || p.status_length < 5 * ROW_BYTES) return;
  const std::uint8_t state = run.totals.total_failures != 0 ? ALARM_ATTR : VALUE_ATTR;
  put_time(p, 4, 19, calendar_now(), state);
  (void)VioWrtCellStr(reinterpret_cast<const char*>(cell(p, 4, 19)), 2 * 24, 4, 19, 0);
}

void status_alarm(RunContext& run) {
  Panel& p = run.panel;
  // Starts at 1 in steps of 2 to touch attributes only; the characters stay.
  for (std::uint16_t i = 1; i < p.status_length; i += 2) p.screen_cells[i] = ALARM_ATTR;
  // Must follow the loop, which has just given the indicators the general alarm colour.
  put_indicators(p, ALARM_IDLE_ATTR);
  // Gives the stored idle cells the colour just painted, so that both agree.
  p.ind_creat_idle[1] = p.ind_copy_idle[1] = p.ind_compare_idle[1] = p.ind_sleep_idle[1] =
      ALARM_IDLE_ATTR;
  p.ind_creat_active[1] = p.ind_copy_active[1] = p.ind_compare_active[1] = 0x4F;
  p.ind_sleep_active[1] = 0xCF;
}

#include "report/status.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/banner.h"
#include "core/settings.h"
#include "core/utf8.h"
#include "platform/console.h"

std::uint8_t screen_cells[STATUS_MAX_ROWS * ROW_BYTES];
std::uint32_t screen_text[STATUS_MAX_ROWS * VIO_COLUMNS];
std::int16_t status_rows;
std::uint16_t status_length;
VIOCONFIGINFO vio_config;
std::uint16_t display_type;

namespace {

constexpr std::uint8_t BODY_ATTR = 0x2A;
constexpr std::uint8_t TITLE_ATTR = 0x71;
constexpr std::uint8_t VALUE_ATTR = 0x20;
constexpr std::uint8_t ALARM_ATTR = 0x47;
constexpr std::uint8_t INDICATOR_CHAR = 0xFE;
constexpr std::uint8_t ALARM_IDLE_ATTR = 0x40;
constexpr int MAX_SHOWN_DESTINATIONS = 10;
constexpr int FIXED_ROWS = 8;
constexpr int RATE_FIELD = 7;
constexpr int NAME_COLUMNS =
    20;  // a destination's name on its row  // cells before "Kb/sec" overwrites a longer rate
constexpr int INDICATOR_COLUMNS[] = {CREAT_COLUMN, COPY_COLUMN, COMPARE_COLUMN, SLEEP_COLUMN};

std::uint8_t* cell(int row, int column) { return screen_cells + ROW_BYTES * row + 2 * column; }

void put_indicators(std::uint8_t attribute) {
  for (int column : INDICATOR_COLUMNS) {
    cell(INDICATOR_ROW, column)[0] = INDICATOR_CHAR;
    cell(INDICATOR_ROW, column)[1] = attribute;
  }
}

// Writes at most `limit` characters, never past the row's end; a negative
// attribute keeps the cells' attributes.
void put_text(int row, int column, const char* text, std::size_t limit, int attribute) {
  std::size_t n = 0;
  while (n < limit && text[n] != '\0' && column + static_cast<int>(n) < VIO_COLUMNS) {
    std::uint8_t* c = cell(row, column + static_cast<int>(n));
    c[0] = static_cast<std::uint8_t>(text[n]);
    if (attribute >= 0) c[1] = static_cast<std::uint8_t>(attribute);
    ++n;
  }
}

void put_label(int row, int column, const char* text) { put_text(row, column, text, 80, -1); }

// The user's text (comment, names) is UTF-8: each character takes its own
// cells (two for a wide one) in screen_text, whole characters up to `columns`.
// A byte that starts no valid sequence is shown as its code page 437 glyph.
void put_user_text(int row, int column, const char* text, int columns, std::uint8_t attribute) {
  const std::size_t n = std::strlen(text);
  std::size_t at = 0;
  int used = 0;
  while (at < n && column + used < VIO_COLUMNS) {
    std::uint32_t cp = 0;
    int length = utf8_sequence(text + at, n - at, &cp);
    int width = 1;
    if (length == 0) {
      length = 1;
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
    if (used + width > columns || column + used + width > VIO_COLUMNS) break;
    for (int w = 0; w < width; ++w) {
      const int c = column + used + w;
      std::uint8_t* cell_bytes = cell(row, c);
      cell_bytes[0] = cp == 0 ? static_cast<std::uint8_t>(text[at]) : '?';
      cell_bytes[1] = attribute;
      screen_text[row * VIO_COLUMNS + c] = cp == 0 ? 0 : w == 0 ? cp : VIO_WIDE_RIGHT;
    }
    used += width;
    at += static_cast<std::size_t>(length);
  }
}

void put_number(int row, int column, std::uint32_t value, std::uint8_t attribute) {
  char text[16];
  std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(value));
  put_text(row, column, text, sizeof text, attribute);
}

// The ctime text up to its line feed (24 characters).
void put_time(int row, int column, std::time_t when, std::uint8_t attribute) {
  const char* text = std::ctime(&when);
  if (text == nullptr) return;
  std::size_t n = std::strcspn(text, "\n");
  put_text(row, column, text, n < 24 ? n : 24, attribute);
}

}  // namespace

// 15 significant digits, integer digits only.
void format_bytes(double value, char (&text)[16]) {
  char digits[40];
  std::snprintf(digits, sizeof digits, "%.15g", value);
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
      point[2] = '\0';
    }
  }
  digits[10] = '\0';
  std::memcpy(text, digits, sizeof text);
}

namespace {

void build_panel() {
  if (!test_settings.no_vio) {
    vio_config.cb = 10;
    (void)VioGetConfig(0, &vio_config, 0);
    display_type = vio_config.display;
  }

  int rows = dest_count;
  if (rows > MAX_SHOWN_DESTINATIONS) rows = MAX_SHOWN_DESTINATIONS;
  if (rows < 0) rows = 0;
  status_rows = static_cast<std::int16_t>(rows);
  status_length = static_cast<std::uint16_t>(ROW_BYTES * (rows + FIXED_ROWS));

  for (std::uint16_t i = 0; i < status_length; i += 2) {
    screen_cells[i] = ' ';
    screen_cells[i + 1] = BODY_ATTR;
  }
  for (std::uint32_t& c : screen_text) c = 0;
  if (display_type != 3) {
    for (int c = 0; c < VIO_COLUMNS; ++c) cell(0, c)[1] = TITLE_ATTR;
  }

  put_indicators(VALUE_ATTR);
  put_text(1, 2, "Creat", 80, VALUE_ATTR);
  put_text(1, 9, "Copy", 80, VALUE_ATTR);
  put_text(1, 15, "Compare", 80, VALUE_ATTR);
  put_text(1, 24, "Sleep", 80, VALUE_ATTR);

  put_label(0, 0, "  ");
  put_label(0, 2, BANNER_LINE);
  put_label(0, 2 + static_cast<int>(sizeof BANNER_LINE) - 1, ".");
  put_label(2, 0, " User's Comment --");
  put_label(3, 0, " Starting Time  --");
  put_label(3, 50, "test file -- ");
  put_user_text(3, 63, test_file_kind, 16, VALUE_ATTR);
  put_label(4, 50, "Machine running in ");
  // The platform's own name stands where a DOS or OS/2 machine showed its mode.
  put_text(4, 69, os_name(), 11, VALUE_ATTR);
  put_label(4, 0, " Current  Time  --");
  put_label(5, 0, " Number of PASS --");
  put_label(5, 40, " Number of FAILURE  --");
  put_label(6, 0, "  Destination          Bytes transfered   AVR performance  #pass      #failure");

  std::time_t now = calendar_now();
  run_totals.start_time = now;
  put_time(3, 19, now, VALUE_ATTR);
  put_user_text(2, 19, test_settings.comment, 49, VALUE_ATTR);
  for (int i = 0; i < status_rows; ++i) {
    // A long name shows its end: names that share a long start differ there.
    char shown[sizeof dest_table[i].name + 2];
    (void)utf8_fit_end(dest_table[i].name, NAME_COLUMNS, shown, sizeof shown);
    put_user_text(7 + i, 2, shown, NAME_COLUMNS, VALUE_ATTR);
  }
}

void refresh_panel() {
  const std::uint8_t state = run_totals.total_failures != 0 ? ALARM_ATTR : VALUE_ATTR;
  put_time(4, 19, calendar_now(), state);
  put_number(5, 20, run_totals.total_passes, state);
  put_number(5, 63, run_totals.total_failures, state);
  for (int i = 0; i < status_rows; ++i) {
    const DestEntry& d = dest_table[i];
    const int row = 7 + i;
    char bytes[16];
    format_bytes(d.total_bytes, bytes);
    put_text(row, 23, bytes, 15, state);
    // A falling rate is shorter than the one before: blank what it leaves.
    char rate[11];
    format_rate(d.avg_rate, rate);
    put_text(row, 42, rate, 10, state);
    for (int c = static_cast<int>(std::strlen(rate)); c < RATE_FIELD; ++c) {
      cell(row, 42 + c)[0] = ' ';
      cell(row, 42 + c)[1] = state;
    }
    put_text(row, 49, "Kb/sec", 6, state);
    put_number(row, 59, d.pass_count, state);
    put_number(row, 70, d.fail_count, state);
  }
}

}  // namespace

void show_status() {
  const std::uint16_t calls = run_totals.display_count;
  run_totals.display_count = static_cast<std::uint16_t>(calls + 1);
  if (calls == 0) build_panel();
  refresh_panel();
  if (!test_settings.no_vio) {
    (void)VioWrtCellStrText(reinterpret_cast<const char*>(screen_cells), status_length, screen_text,
                            0, 0, 0);
  }
}

void show_clock() {
  if (test_settings.no_vio || status_length < 5 * ROW_BYTES) return;
  const std::uint8_t state = run_totals.total_failures != 0 ? ALARM_ATTR : VALUE_ATTR;
  put_time(4, 19, calendar_now(), state);
  (void)VioWrtCellStr(reinterpret_cast<const char*>(cell(4, 19)), 2 * 24, 4, 19, 0);
}

void status_alarm() {
  for (std::uint16_t i = 1; i < status_length; i += 2) screen_cells[i] = ALARM_ATTR;
  put_indicators(ALARM_IDLE_ATTR);
  ind_creat_idle[1] = ind_copy_idle[1] = ind_compare_idle[1] = ind_sleep_idle[1] = ALARM_IDLE_ATTR;
  ind_creat_active[1] = ind_copy_active[1] = ind_compare_active[1] = 0x4F;
  ind_sleep_active[1] = 0xCF;
}

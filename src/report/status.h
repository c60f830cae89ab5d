// The full-screen status panel and the activity indicator cells.
#pragma once
#include <cstdint>

#include "platform/vio.h"

constexpr int STATUS_MAX_ROWS = 18;
// Bytes of one panel row: a character and an attribute for every column.
constexpr int ROW_BYTES = 2 * VIO_COLUMNS;
static_assert(ROW_BYTES == 160);
constexpr int INDICATOR_ROW = 1;
constexpr int CREAT_COLUMN = 1;
constexpr int COPY_COLUMN = 8;
constexpr int COMPARE_COLUMN = 14;
constexpr int SLEEP_COLUMN = 23;

// The panel's cells and what it needs to repaint them: one per run, in its context.
struct Panel {
  std::uint8_t screen_cells[STATUS_MAX_ROWS * ROW_BYTES] = {};
  // Beside each cell: the Unicode character of the user's text shown there (0
  // where the cell's code page 437 byte is shown).
  std::uint32_t screen_text[STATUS_MAX_ROWS * VIO_COLUMNS] = {};
  std::int16_t status_rows = 0;
  std::uint16_t status_length = 0;
  VIOCONFIGINFO vio_config = {};
  std::uint16_t display_type = 0;

  // Indicator cells: character, attribute, two zero bytes. Writers pass the
  // first two bytes to VioWrtCellStr at row 1 and the cell's column.
  std::uint8_t ind_creat_idle[4] = {0xFE, 0x20, 0, 0};
  std::uint8_t ind_creat_active[4] = {0xFE, 0x2F, 0, 0};
  std::uint8_t ind_copy_idle[4] = {0xFE, 0x20, 0, 0};
  std::uint8_t ind_copy_active[4] = {0xFE, 0x2F, 0, 0};
  std::uint8_t ind_compare_idle[4] = {0xFE, 0x20, 0, 0};
  std::uint8_t ind_compare_active[4] = {0xFE, 0x2F, 0, 0};
  std::uint8_t ind_sleep_idle[4] = {0xFE, 0x20, 0, 0};
  std::uint8_t ind_sleep_active[4] = {0xFE, 0xAF, 0, 0};
};

struct RunContext;

// Draws one indicator cell of the run's panel at row 1 unless no_vio is set.
void show_indicator(const RunContext& run, const std::uint8_t* cell, int column);

void show_status(RunContext& run);
// Repaints only the panel's current time, so the clock runs during a step.
void show_clock(RunContext& run);
void status_alarm(RunContext& run);

// The panel's number texts: the byte total with 15 significant digits cut at
// the point; the rate with 10, the point always kept and one digit after it.
void format_bytes(double value, char (&text)[16]);
void format_rate(double value, char (&text)[11]);

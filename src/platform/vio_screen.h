// Shared between the video services and the terminal painter (internal to
// src/platform): the virtual screen and what the painter needs to know.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/vio.h"

namespace vio_internal {

constexpr int CELL_COUNT = VIO_ROWS * VIO_COLUMNS;
// A cell packs character (bits 0-7), attribute (8-15) and a written mark
// (bit 16) into one word, so the painter never sees half a cell and leaves
// alone what no one wrote (the screen is neither cleared nor scrolled).
constexpr std::uint32_t CELL_WRITTEN = 0x10000;
constexpr std::uint32_t BLANK_CELL = 0x0720;
// A text cell (bit 17) holds a Unicode character instead of a code page 437
// one: its low 8 bits in bits 0-7, the rest in bits 18-31.
constexpr std::uint32_t CELL_TEXT = 0x20000;
constexpr int TEXT_HIGH_SHIFT = 18;
constexpr std::uint32_t text_character(std::uint32_t value) {
  return (value & 0xFF) | ((value >> TEXT_HIGH_SHIFT) << 8);
}

// The virtual screen as the painter reads it (vio.cpp owns it).
// The number of writes so far; every cell they wrote is visible to the caller
// after it (an acquire), so that the painter knows which writes a scan covers.
[[nodiscard]] unsigned long writes_released();
// The packed value of cell `index` (row * VIO_COLUMNS + column).
[[nodiscard]] std::uint32_t cell_value(int index);
// Rows 0 .. panel_row_count()-1 are kept out of the terminal's scrolling region.
[[nodiscard]] int panel_row_count();

// Opens the terminal and starts the painter on first use; not for signal
// handlers. Returns whether cells are being drawn on a terminal.
[[nodiscard]] bool terminal_start();
// Paints all pending cells now (not for signal handlers).
void terminal_flush();
// Whether the terminal in use has no colours (NO_COLOR, or its terminfo).
[[nodiscard]] bool terminal_monochrome();
[[nodiscard]] unsigned long terminal_painted_count();

// Whether a terminal of this TERM type shows colours, from its terminfo entry
// where one is found.
[[nodiscard]] bool term_has_colours(const char* term);

// Writes until `length` bytes are taken, retrying interruptions; returns the
// bytes written, fewer when the descriptor fails or takes nothing (errno then
// tells why). Async-signal-safe.
[[nodiscard]] std::size_t write_fully(int fd, const char* bytes, std::size_t length);

// Puts the terminal back at exit, on a signal that ends the process and
// around a stop; idempotent, not for signal handlers.
void install_restorers();
// The terminal mode of a key read in progress (console.cpp): put back when
// the process ends or stops, taken again when it continues. Async-signal-safe.
void key_mode_restore();
void key_mode_reapply();

}  // namespace vio_internal

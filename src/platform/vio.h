// Video services: an 80 x 25 screen of cells (character byte in code page
// 437, then attribute byte: bits 0-3 foreground, 4-6 background, 7 blink).
// Writes land in a virtual screen at once; when the process has a terminal,
// changed cells are painted there in the background at the same places.
#pragma once
#include <cstdint>
#include "platform/dos.h"

constexpr int VIO_ROWS = 25;
constexpr int VIO_COLUMNS = 80;

// Laid out as the 10-byte record callers size it by: no padding before the
// 32-bit field.
#pragma pack(push, 2)
struct VIOCONFIGINFO {
  USHORT cb;  // length of the record, set by the caller (10)
  USHORT adapter;
  USHORT display;  // 3 = monochrome
  ULONG memory_size;
};
#pragma pack(pop)
static_assert(sizeof(VIOCONFIGINFO) == 10, "the record callers size by cb");

// Result codes of the video services (OS/2's numbers).
constexpr USHORT ERROR_VIO_ROW = 358;
constexpr USHORT ERROR_VIO_COL = 359;
constexpr USHORT ERROR_VIO_INVALID_PARMS = 421;
constexpr USHORT ERROR_VIO_INVALID_HANDLE = 436;

// VIOCONFIGINFO adapter and display types reported on Linux.
constexpr USHORT VIO_ADAPTER_VGA = 3;
constexpr USHORT VIO_DISPLAY_MONOCHROME = 3;
constexpr USHORT VIO_DISPLAY_COLOUR = 4;

// Cells wrap to the following rows and are cut at the end of the screen. A
// write covering several rows (the status panel) keeps rows 0 to its last row
// out of the terminal's scrolling region, so console lines scroll below it.
[[nodiscard]] USHORT VioWrtCellStr(const char* cells, USHORT length, USHORT row, USHORT column,
                                   USHORT vio_handle);
// As VioWrtCellStr, where `characters` (one per cell, or nullptr) gives a
// Unicode character for the cells of user text; 0 keeps the cell's code page
// 437 byte. A wide character is followed by a VIO_WIDE_RIGHT cell, which it
// covers on the terminal.
constexpr std::uint32_t VIO_WIDE_RIGHT = 0x3FFFFF;
[[nodiscard]] USHORT VioWrtCellStrText(const char* cells, USHORT length,
                                       const std::uint32_t* characters, USHORT row, USHORT column,
                                       USHORT vio_handle);
// Async-signal-safe: called from the Ctrl-C handler.
[[nodiscard]] USHORT VioWrtCharStrAtt(const char* text, USHORT length, USHORT row, USHORT column,
                                      const std::uint8_t* attribute, USHORT vio_handle);
[[nodiscard]] USHORT VioGetConfig(USHORT configuration, VIOCONFIGINFO* config, USHORT vio_handle);

// Inspection of the virtual screen, for tests and tools.
[[nodiscard]] std::uint8_t vio_char_at(int row, int column);
[[nodiscard]] std::uint8_t vio_attr_at(int row, int column);
// Number of VioWrtCellStr and VioWrtCharStrAtt calls so far.
[[nodiscard]] unsigned long vio_write_count();
// Clears the virtual screen to blanks in attribute 0x07 (tests only).
void vio_reset_screen();
// Paints everything still pending to the terminal now (tests, program end).
void vio_flush();
// Write count up to which the terminal shows the virtual screen: every write
// counted before it has been painted. 0 while no terminal is in use.
[[nodiscard]] unsigned long vio_painted_count();

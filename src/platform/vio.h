// Video services: an 80 x 25 screen of cells (character byte in code page
// 437, then attribute byte: bits 0-3 foreground, 4-6 background, 7 blink).
// Writes land in a virtual screen at once; when the process has a terminal,
// changed cells are painted there in the background at the same places.
#pragma once
#include <cstdint>
#include "platform/dos.h"

constexpr int VIO_ROWS = 25;
constexpr int VIO_COLUMNS = 80;

struct VIOCONFIGINFO {
  USHORT cb;  // length of the record, set by the caller (10)
  USHORT adapter;
  USHORT display;  // 3 = monochrome
  ULONG memory_size;
};

USHORT VioWrtCellStr(const char* cells, USHORT length, USHORT row,
                     USHORT column, USHORT vio_handle);
// Async-signal-safe: called from the Ctrl-C handler.
USHORT VioWrtCharStrAtt(const char* text, USHORT length, USHORT row,
                        USHORT column, const std::uint8_t* attribute,
                        USHORT vio_handle);
USHORT VioGetConfig(USHORT configuration, VIOCONFIGINFO* config,
                    USHORT vio_handle);

// Inspection of the virtual screen, for tests and tools.
std::uint8_t vio_char_at(int row, int column);
std::uint8_t vio_attr_at(int row, int column);
// Number of VioWrtCellStr and VioWrtCharStrAtt calls so far.
unsigned long vio_write_count();
// Clears the virtual screen to blanks in attribute 0x07 (tests only).
void vio_reset_screen();
// Paints everything still pending to the terminal now (tests, program end).
void vio_flush();

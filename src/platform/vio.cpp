// Video services on the virtual screen; painting is in terminal.cpp.
#include <atomic>
#include <cstdlib>

#include "platform/vio.h"
#include "platform/vio_screen.h"

using namespace vio_internal;

namespace {

struct Cell {
  std::atomic<std::uint32_t> value{BLANK_CELL};
};
// Plain atomic stores, so that the Ctrl-C handler can write cells too.
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<unsigned long>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

// One screen per process, as on the console it stands for: written from any
// thread and the Ctrl-C handler, read by the painter thread.
Cell screen[CELL_COUNT];
// Counts writes; released after a write's cells (see writes_released).
std::atomic<unsigned long> write_count{0};
// One past the last row of the latest write that covered several rows (the
// panel); 0 before any.
std::atomic<int> panel_rows{0};

constexpr ULONG VIDEO_MEMORY = 256 * 1024;

USHORT check_place(USHORT row, USHORT column, USHORT vio_handle) {
  if (vio_handle != 0) return ERROR_VIO_INVALID_HANDLE;
  if (row >= VIO_ROWS) return ERROR_VIO_ROW;
  if (column >= VIO_COLUMNS) return ERROR_VIO_COL;
  return NO_ERROR;
}

// Number of cells from (row, column) that fit before the end of the screen.
int fitting(int cells, USHORT row, USHORT column) {
  const int room = CELL_COUNT - (row * VIO_COLUMNS + column);
  return cells < room ? cells : room;
}

std::uint32_t pack(std::uint8_t character, std::uint8_t attribute) {
  return CELL_WRITTEN | (std::uint32_t{attribute} << 8) | character;
}

std::uint32_t cell_at(int row, int column) {
  if (row < 0 || row >= VIO_ROWS || column < 0 || column >= VIO_COLUMNS) return 0;
  return screen[row * VIO_COLUMNS + column].value.load(std::memory_order_relaxed);
}

}  // namespace

USHORT VioWrtCellStr(const char* cells, USHORT length, USHORT row, USHORT column,
                     USHORT vio_handle) {
  return VioWrtCellStrText(cells, length, nullptr, row, column, vio_handle);
}

USHORT VioWrtCellStrText(const char* cells, USHORT length, const std::uint32_t* characters,
                         USHORT row, USHORT column, USHORT vio_handle) {
  // The cells land in the virtual screen whether or not a terminal shows them.
  (void)terminal_start();
  USHORT rc = check_place(row, column, vio_handle);
  if (rc == NO_ERROR && cells == nullptr && length > 0) rc = ERROR_VIO_INVALID_PARMS;
  if (rc == NO_ERROR) {
    const int count = fitting(length / 2, row, column);
    const int first = row * VIO_COLUMNS + column;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(cells);
    for (int i = 0; i < count; ++i) {
      std::uint32_t value = pack(bytes[2 * i], bytes[2 * i + 1]);
      const std::uint32_t text = characters != nullptr ? characters[i] : 0;
      if (text != 0 && text <= VIO_WIDE_RIGHT)
        value = (value & 0xFF00) | CELL_WRITTEN | CELL_TEXT | (text & 0xFF) |
                ((text >> 8) << TEXT_HIGH_SHIFT);
      screen[first + i].value.store(value, std::memory_order_relaxed);
    }
    if (count > 0) {
      const int last_row = (first + count - 1) / VIO_COLUMNS;
      if (last_row > row) {
        const int before = panel_rows.exchange(last_row + 1, std::memory_order_relaxed);
        // The panel's first paint scrolls the console's lines away: done now,
        // from the caller's thread, while the console is at a line end.
        if (before == 0) {
          write_count.fetch_add(1, std::memory_order_release);
          terminal_flush();
          return rc;
        }
      }
    }
  }
  write_count.fetch_add(1, std::memory_order_release);
  return rc;
}

// Only atomic stores: this runs inside the Ctrl-C handler.
USHORT VioWrtCharStrAtt(const char* text, USHORT length, USHORT row, USHORT column,
                        const std::uint8_t* attribute, USHORT vio_handle) {
  USHORT rc = check_place(row, column, vio_handle);
  if (rc == NO_ERROR && (attribute == nullptr || (text == nullptr && length > 0)))
    rc = ERROR_VIO_INVALID_PARMS;
  if (rc == NO_ERROR) {
    const int count = fitting(length, row, column);
    const int first = row * VIO_COLUMNS + column;
    const std::uint8_t attr = *attribute;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
    for (int i = 0; i < count; ++i)
      screen[first + i].value.store(pack(bytes[i], attr), std::memory_order_relaxed);
  }
  write_count.fetch_add(1, std::memory_order_release);
  return rc;
}

USHORT VioGetConfig(USHORT configuration, VIOCONFIGINFO* config, USHORT vio_handle) {
  if (vio_handle != 0) return ERROR_VIO_INVALID_HANDLE;
  if (config == nullptr || configuration > 2 || config->cb < 2) return ERROR_VIO_INVALID_PARMS;
  const bool on_terminal = terminal_start();
  const bool monochrome =
      std::getenv("NO_COLOR") != nullptr || (on_terminal && terminal_monochrome());
  // Fill only the fields the caller's record has room for.
  if (config->cb >= 4) config->adapter = VIO_ADAPTER_VGA;
  if (config->cb >= 6) config->display = monochrome ? VIO_DISPLAY_MONOCHROME : VIO_DISPLAY_COLOUR;
  if (config->cb >= 10) config->memory_size = VIDEO_MEMORY;
  return NO_ERROR;
}

std::uint8_t vio_char_at(int row, int column) {
  return static_cast<std::uint8_t>(cell_at(row, column));
}

std::uint8_t vio_attr_at(int row, int column) {
  return static_cast<std::uint8_t>(cell_at(row, column) >> 8);
}

unsigned long vio_write_count() { return write_count.load(std::memory_order_relaxed); }

void vio_reset_screen() {
  for (Cell& cell : screen) cell.value.store(BLANK_CELL, std::memory_order_relaxed);
  panel_rows.store(0, std::memory_order_relaxed);
}

void vio_flush() { terminal_flush(); }

unsigned long vio_internal::writes_released() {
  return write_count.load(std::memory_order_acquire);
}

std::uint32_t vio_internal::cell_value(int index) {
  return screen[index].value.load(std::memory_order_relaxed);
}

int vio_internal::panel_row_count() { return panel_rows.load(std::memory_order_relaxed); }

unsigned long vio_painted_count() { return terminal_painted_count(); }

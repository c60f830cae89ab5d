#include "report/progress.h"

#include <cstdio>
#include <cstring>

#include "core/settings.h"

namespace {

constexpr std::uint8_t VALUE_ATTR = 0x20;
constexpr std::uint8_t ALARM_ATTR = 0x47;

// The panel must be there to hold the field, and the screen in use.
bool panel_shown() { return !test_settings.no_vio && status_length >= 2 * ROW_BYTES; }

}  // namespace

void format_progress(std::uint64_t done, std::uint64_t total, double rate,
                     char (&text)[PROGRESS_WIDTH + 1]) {
  const unsigned percent =
      total == 0 ? 100u : static_cast<unsigned>((done >= total ? total : done) * 100.0 / total);
  char full[96];
  std::snprintf(full, sizeof full, "%llu/%llu %u%% %.1f Kb/sec",
                static_cast<unsigned long long>(done), static_cast<unsigned long long>(total),
                percent, rate);
  const std::size_t n = std::strlen(full);
  std::memset(text, ' ', PROGRESS_WIDTH);
  std::memcpy(text, full, n < PROGRESS_WIDTH ? n : PROGRESS_WIDTH);
  text[PROGRESS_WIDTH] = '\0';
}

StepProgress::StepProgress(std::uint64_t total_bytes, std::uint64_t now_ns)
    : total_(total_bytes),
      next_paint_ns_(panel_shown() ? now_ns + PROGRESS_DELAY_NS : UINT64_MAX),
      last_done_(0),
      last_ns_(now_ns) {}

void StepProgress::paint(std::uint64_t done_bytes, std::uint64_t now_ns) {
  const std::uint64_t ns = now_ns - last_ns_;
  const double rate =
      ns == 0 ? 0.0
              : static_cast<double>(done_bytes - last_done_) / (static_cast<double>(ns) / 1e6);
  char text[PROGRESS_WIDTH + 1];
  format_progress(done_bytes, total_, rate, text);
  // The changing fields' colour: red once a compare has failed.
  const std::uint8_t attribute = run_totals.total_failures != 0 ? ALARM_ATTR : VALUE_ATTR;
  char cells[2 * PROGRESS_WIDTH];
  for (int i = 0; i < PROGRESS_WIDTH; ++i) {
    cells[2 * i] = text[i];
    cells[2 * i + 1] = static_cast<char>(attribute);
  }
  VioWrtCellStr(cells, sizeof cells, INDICATOR_ROW, PROGRESS_COLUMN, 0);
  shown_ = true;
  last_done_ = done_bytes;
  last_ns_ = now_ns;
  next_paint_ns_ = now_ns + PROGRESS_PERIOD_NS;
}

StepProgress::~StepProgress() {
  if (!shown_) return;
  // The panel's own cells of the field: blank, in its current colours.
  VioWrtCellStr(
      reinterpret_cast<const char*>(screen_cells + INDICATOR_ROW * ROW_BYTES + 2 * PROGRESS_COLUMN),
      2 * PROGRESS_WIDTH, INDICATOR_ROW, PROGRESS_COLUMN, 0);
}

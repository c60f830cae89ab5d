/*
 * Turns a step's byte counts into a text of fixed width and paints it straight into the screen's
 * cells. The constructor sets when the first paint is due, update() compares the time with that,
 * and paint() works out rate and time left, has format_progress lay them out and sets the next due
 * time. The run's progress_step and failure total are read at each paint, so progress_step must be
 * set before the step's first one.
 */
#include "report/progress.h"

#include <cstdio>
#include <cstring>

#include "core/settings.h"
#include "report/run_context.h"

namespace {

constexpr std::uint8_t VALUE_ATTR = 0x20;
constexpr std::uint8_t ALARM_ATTR = 0x47;

// The panel must be there to hold the field, and the screen in use.
bool panel_shown(const RunContext& run) {
  // Two rows are needed because the field lies in row 1 and the destructor reads that row from the
  // panel's cells.
  return !run.settings.no_vio && run.panel.status_length >= 2 * ROW_BYTES;
}

}  // namespace

void format_progress(const ProgressFigures& f, char (&text)[PROGRESS_WIDTH + 1]) {
  // An empty step counts as complete, which also avoids dividing by zero. The fraction is dropped:
  // 999 of 1000 shows 99%.
  const unsigned percent =
      f.total == 0
          ? 100u
          : static_cast<unsigned>((f.done >= f.total ? f.total : f.done) * 100.0 / f.total);
  char rep[24];
  if (f.step.repetitions != 0)
    std::snprintf(rep, sizeof rep, "%lu/%lu", static_cast<unsigned long>(f.step.repetition),
                  static_cast<unsigned long>(f.step.repetitions));
  else
    std::snprintf(rep, sizeof rep, "%lu", static_cast<unsigned long>(f.step.repetition));
  char left[24] = "";
  if (f.seconds_left >= 0) {
    const long long s = f.seconds_left;
    if (s < 3600)
      std::snprintf(left, sizeof left, " %lld:%02lld", s / 60, s % 60);
    else
      std::snprintf(left, sizeof left, " %lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  }
  char full[160];
  // Tries the full form, then one without " left", then one with the shorter unit as well, and
  // stops at the first that fits. The copy below cuts whatever is still too long.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::snprintf(full, sizeof full, "dest %d rep %s %u%% %.1f %s%s%s", f.step.destination, rep,
                  percent, f.rate, attempt < 2 ? "Kb/sec" : "Kb/s", left,
                  attempt == 0 && left[0] != '\0' ? " left" : "");
    if (std::strlen(full) <= PROGRESS_WIDTH) break;
  }
  const std::size_t n = std::strlen(full);
  std::memset(text, ' ', PROGRESS_WIDTH);
  std::memcpy(text, full, n < PROGRESS_WIDTH ? n : PROGRESS_WIDTH);
  text[PROGRESS_WIDTH] = '\0';
}

// Without a panel the due time is never reached in practice, so shown_ stays false and finish()
// and the destructor write nothing either.
StepProgress::StepProgress(RunContext& run, std::uint64_t total_bytes, std::uint64_t now_ns)
    : run_(run),
      total_(total_bytes),
      start_ns_(now_ns),
      next_paint_ns_(panel_shown(run) ? now_ns + PROGRESS_DELAY_NS : UINT64_MAX),
      last_done_(0),
      last_ns_(now_ns) {}

void StepProgress::paint(std::uint64_t done_bytes, std::uint64_t now_ns) {
  // Bytes per millisecond equal units of 1000 bytes per second: 204800 bytes in 1024 ms show as
  // 200.0.
  const std::uint64_t ns = now_ns - last_ns_;
  const double rate =
      ns == 0 ? 0.0
              : static_cast<double>(done_bytes - last_done_) / (static_cast<double>(ns) / 1e6);
  std::int64_t left = -1;
  const std::uint64_t run = now_ns - start_ns_;
  if (run >= TIME_LEFT_AFTER_NS && done_bytes > 0) {
    const std::uint64_t rest = done_bytes >= total_ ? 0 : total_ - done_bytes;
    // At the step's average rate so far, rounded up to whole seconds.
    const double ns_left =
        static_cast<double>(rest) * static_cast<double>(run) / static_cast<double>(done_bytes);
    // With 102399 bytes left after 307201 in 2.5 s, about 0.83 s remain and show as 1; nothing
    // left stays 0.
    left = static_cast<std::int64_t>((ns_left + 999'999'999.0) / 1e9);
  }
  char text[PROGRESS_WIDTH + 1];
  format_progress({run_.progress_step, done_bytes, total_, rate, left}, text);
  // The changing fields' colour: red once a compare has failed.
  const std::uint8_t attribute = run_.totals.total_failures != 0 ? ALARM_ATTR : VALUE_ATTR;
  char cells[2 * PROGRESS_WIDTH];
  for (int i = 0; i < PROGRESS_WIDTH; ++i) {
    cells[2 * i] = text[i];
    cells[2 * i + 1] = static_cast<char>(attribute);
  }
  (void)VioWrtCellStr(cells, sizeof cells, INDICATOR_ROW, PROGRESS_COLUMN, 0);
  show_clock(run_);
  shown_ = true;
  last_done_ = done_bytes;
  last_ns_ = now_ns;
  // Counted from this paint, not from the missed due time, so a late update is not followed by a
  // burst.
  next_paint_ns_ = now_ns + PROGRESS_PERIOD_NS;
}

StepProgress::~StepProgress() {
  if (!shown_) return;
  // The panel's own cells of the field: blank, in its current colours.
  (void)VioWrtCellStr(
      reinterpret_cast<const char*>(run_.panel.screen_cells + INDICATOR_ROW * ROW_BYTES +
                                    2 * PROGRESS_COLUMN),
      2 * PROGRESS_WIDTH, INDICATOR_ROW, PROGRESS_COLUMN, 0);
}

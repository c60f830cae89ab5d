// Progress of one long copy or compare, in the panel's unused cells of row 1
// right of the indicators: the destination's number, the repetition, the
// percentage, the current rate and, once the step has run two seconds, the
// time left. Shown once the step has run for a second, painted at most ten
// times a second (the panel's clock with it), cleared when the step ends. The
// console and the log never show it.
#pragma once
#include <cstdint>

#include "report/status.h"

constexpr int PROGRESS_COLUMN = 30;
constexpr int PROGRESS_WIDTH = VIO_COLUMNS - PROGRESS_COLUMN;
constexpr std::uint64_t PROGRESS_DELAY_NS = 1'000'000'000;   // a short step shows nothing
constexpr std::uint64_t PROGRESS_PERIOD_NS = 100'000'000;    // 10 paints a second at most
constexpr std::uint64_t TIME_LEFT_AFTER_NS = 2'000'000'000;  // an estimate needs a run-in

// Whose step it is: set by the run before each destination's copy and compare.
struct ProgressStep {
  int destination = 0;            // 1 for the first of the list
  std::uint32_t repetition = 0;   // 1 for the first
  std::uint32_t repetitions = 0;  // of -n; 0 without -n (the run is endless)
};

struct RunContext;

// One step's field: made when the step starts, cleared by its end (the
// destructor), whichever way the step ends, on the run's panel. The times are
// interval_ns().
class StepProgress {
 public:
  StepProgress(RunContext& run, std::uint64_t total_bytes, std::uint64_t now_ns);
  ~StepProgress();
  StepProgress(const StepProgress&) = delete;
  StepProgress& operator=(const StepProgress&) = delete;

  // Cheap between paints: one comparison per block of the step.
  void update(std::uint64_t done_bytes, std::uint64_t now_ns) {
    if (now_ns >= next_paint_ns_) paint(done_bytes, now_ns);
  }
  // The step's last figures, once the field is shown: it ends at the total.
  void finish(std::uint64_t done_bytes, std::uint64_t now_ns) {
    if (shown_) paint(done_bytes, now_ns);
  }

 private:
  void paint(std::uint64_t done_bytes, std::uint64_t now_ns);

  RunContext& run_;
  std::uint64_t total_;
  std::uint64_t start_ns_;
  std::uint64_t next_paint_ns_;
  std::uint64_t last_done_;
  std::uint64_t last_ns_;
  bool shown_ = false;
};

struct ProgressFigures {
  ProgressStep step;
  std::uint64_t done;
  std::uint64_t total;
  double rate;                // Kb/sec
  std::int64_t seconds_left;  // < 0: not shown
};

// The field's text ("dest 2 rep 3/10 45% 1234.5 Kb/sec 1:23 left"), blank-
// filled so that a shorter text covers a longer one; where the largest
// figures would not fit, the word "left" and then the rate's unit give way.
void format_progress(const ProgressFigures& figures, char (&text)[PROGRESS_WIDTH + 1]);

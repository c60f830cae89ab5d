// Cost of one read of the interval clock (the copy reads it four times per
// block, so a 1-byte copy pays it per byte), against the raw monotonic clock
// it could have used instead.
#include <benchmark/benchmark.h>
#include <time.h>

#include "clock_reference.h"
#include "platform/timer.h"

static void BM_IntervalNs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(interval_ns());
}
BENCHMARK(BM_IntervalNs);

BENCHMARK(BM_ClockGettime<CLOCK_MONOTONIC_RAW>);

BENCHMARK_MAIN();

// Cost of one read of the interval clock (the copy reads it four times per
// block, so a 1-byte copy pays it per byte), against the raw monotonic clock
// it could have used instead.
#include <benchmark/benchmark.h>
#include <time.h>

#include "platform/timer.h"

static void BM_IntervalNs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(interval_ns());
}
BENCHMARK(BM_IntervalNs);

static void BM_ClockMonotonicRaw(benchmark::State& state) {
  struct timespec t;
  for (auto _ : state) {
    clock_gettime(CLOCK_MONOTONIC_RAW, &t);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_ClockMonotonicRaw);

BENCHMARK_MAIN();

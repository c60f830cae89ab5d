// Cost of one DosGetDateTime call (the copy reads the clock four times per
// block), against the localtime_r it would cost without the per-second cache.
#include <benchmark/benchmark.h>
#include <time.h>

#include "clock_reference.h"
#include "platform/dos.h"

static void BM_DosGetDateTime(benchmark::State& state) {
  DATETIME d{};
  for (auto _ : state) {
    (void)DosGetDateTime(&d);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_DosGetDateTime);

BENCHMARK(BM_ClockGettime<CLOCK_REALTIME>);

static void BM_LocaltimeR(benchmark::State& state) {
  struct tm tm {};
  for (auto _ : state) {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    localtime_r(&t.tv_sec, &tm);
    benchmark::DoNotOptimize(tm);
  }
}
BENCHMARK(BM_LocaltimeR);

BENCHMARK_MAIN();

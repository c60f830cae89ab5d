// The reference the clock benches hold their reads against: one plain
// clock_gettime of clock `Id` per iteration.
#pragma once
#include <benchmark/benchmark.h>
#include <time.h>

template <clockid_t Id>
void BM_ClockGettime(benchmark::State& state) {
  struct timespec t;
  for (auto _ : state) {
    clock_gettime(Id, &t);
    benchmark::DoNotOptimize(t);
  }
}

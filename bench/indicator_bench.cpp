// Cost of one indicator update (a 2-byte cell write at row 1, made twice
// around every copied block), with and without a terminal to paint on, and
// of the one terminal write per update it would cost if painted directly.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/vio.h"

namespace {

const char ACTIVE[2] = {static_cast<char>(0xFE), 0x2F};
const char IDLE[2] = {static_cast<char>(0xFE), 0x20};

void BM_IndicatorUpdate(benchmark::State& state) {
  bool active = false;
  for (auto _ : state) {
    (void)VioWrtCellStr(active ? ACTIVE : IDLE, 2, 1, 8, 0);
    active = !active;
  }
  state.counters["painted_share"] =
      static_cast<double>(vio_painted_count()) / static_cast<double>(vio_write_count());
}

// The reference: one write of the same cell to the terminal per update.
void BM_DirectTerminalWrite(benchmark::State& state) {
  const int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("no terminal");
    return;
  }
  static const char CELL[] = "\0337\033[2;9H\033[0;97;42m\xE2\x96\xA0\0338";
  for (auto _ : state) benchmark::DoNotOptimize(write(fd, CELL, sizeof CELL - 1));
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  // A panel first, as the program draws one before the indicators change.
  static char panel[9 * VIO_COLUMNS * 2];
  for (std::size_t i = 0; i < sizeof panel; i += 2) {
    panel[i] = ' ';
    panel[i + 1] = 0x2A;
  }
  (void)VioWrtCellStr(panel, sizeof panel, 0, 0, 0);
  vio_flush();

  benchmark::RegisterBenchmark("BM_IndicatorUpdate", BM_IndicatorUpdate);
  const int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    benchmark::RegisterBenchmark("BM_DirectTerminalWrite", BM_DirectTerminalWrite);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vio_flush();
  return 0;
}

// Runs one engine operation the way a -v run would (no screen, a log in the
// working directory) and prints its elapsed time, for bench/engine_bench.sh.
//
//   engine_run_tool DIR copy SOURCE DEST BUFFER_SIZE
//   engine_run_tool DIR copy-screen SOURCE DEST BUFFER_SIZE  (indicators drawn)
//   engine_run_tool DIR write-rate SOURCE DEST BUFFER_SIZE  (prints the copy's
//       WRITE rate over the rate of the same writes timed here, in bytes/ms)
//   engine_run_tool DIR compare SOURCE DEST
//   engine_run_tool DIR gen-random SIZE
//   engine_run_tool DIR gen-pattern SIZE PATTERN
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/settings.h"
#include "core/text.h"
#include "engine/compare.h"
#include "engine/copy.h"
#include "engine/generators.h"
#include "platform/dos.h"
#include "platform/vio.h"
#include "report/log.h"
#include "report/run_context.h"

namespace {

// The tool's one run context, as the program's.
RunContext ctx;

int usage() {
  std::fprintf(stderr,
               "usage: engine_run_tool DIR copy|copy-screen|write-rate SRC DST BUF |"
               " compare SRC DST |"
               " gen-random SIZE | gen-pattern SIZE PATTERN\n");
  return 2;
}

// The copy's WRITE rate against the same writes of `source` to `destination`
// timed one by one here with O_DSYNC; prints "REPORTED OWN" in bytes/ms.
int write_rate(const char* source, const char* destination, std::uint32_t buffer_size) {
  const TransferResult copied = vnt_copy(ctx, source, destination, buffer_size);
  if (copied.status != Outcome::ok) return 1;
  const double rate = copied.write_rate;
  std::ifstream in(source, std::ios::binary);
  const std::vector<char> data{std::istreambuf_iterator<char>(in), {}};
  const int fd = ::open(destination, O_WRONLY | O_CREAT | O_TRUNC | O_DSYNC, 0644);
  if (fd < 0) return 1;
  std::chrono::steady_clock::duration spent{};
  for (std::size_t at = 0; at < data.size(); at += buffer_size) {
    const std::size_t n = std::min<std::size_t>(buffer_size, data.size() - at);
    const auto t0 = std::chrono::steady_clock::now();
    if (::write(fd, data.data() + at, n) != static_cast<ssize_t>(n)) {
      (void)::close(fd);  // the short write is the failure reported
      return 1;
    }
    spent += std::chrono::steady_clock::now() - t0;
  }
  if (::close(fd) != 0) return 1;
  const double own =
      static_cast<double>(data.size()) / std::chrono::duration<double, std::milli>(spent).count();
  std::printf("%.3f %.3f\n", rate, own);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::error_code ec;
  std::filesystem::current_path(argv[1], ec);
  if (ec) {
    std::fprintf(stderr, "cannot enter %s\n", argv[1]);
    return 2;
  }
  ctx.reset_command();
  ctx.settings.no_vio = 1;
  copy_text(ctx.machine_id, "TESTFILE");
  copy_text(ctx.settings.log_name, "bench.log");
  use_log(ctx.log);
  if (!ctx.log.open_at_end(ctx.settings.log_name)) {
    std::fprintf(stderr, "cannot open the log\n");
    return 2;
  }

  const char* op = argv[2];
  if (std::strcmp(op, "write-rate") == 0 && argc == 6) {
    const int rc = write_rate(argv[3], argv[4],
                              static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10)));
    (void)ctx.log.close();  // the log holds nothing the rate needs
    return rc;
  }
  bool ok = false;
  auto t0 = std::chrono::steady_clock::now();
  const bool screen = std::strcmp(op, "copy-screen") == 0;
  if (screen) ctx.settings.no_vio = 0;
  if ((screen || std::strcmp(op, "copy") == 0) && argc == 6) {
    ok = vnt_copy(ctx, argv[3], argv[4],
                  static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10)))
             .status == Outcome::ok;
  } else if (std::strcmp(op, "compare") == 0 && argc == 5) {
    ok = vnt_compare(ctx, argv[3], argv[4],
                     CompareReport{true, {ctx.settings.log_name, ctx.machine_id}})
             .status == Outcome::ok;
  } else if (std::strcmp(op, "gen-random") == 0 && argc == 4) {
    ctx.settings.file_size = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    ok = gen_random_file(TestFileJob{ctx.settings, ctx.machine_id, ctx.totals, ctx}) == Made::ready;
  } else if (std::strcmp(op, "gen-pattern") == 0 && argc == 5) {
    ctx.settings.file_size = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    copy_text(ctx.settings.pattern, argv[4]);
    ok =
        gen_pattern_file(TestFileJob{ctx.settings, ctx.machine_id, ctx.totals, ctx}) == Made::ready;
  } else {
    (void)ctx.log.close();
    return usage();
  }
  if (screen) vio_flush();
  auto t1 = std::chrono::steady_clock::now();
  (void)ctx.log.close();
  std::printf("%.6f\n", std::chrono::duration<double>(t1 - t0).count());
  return ok ? 0 : 1;
}

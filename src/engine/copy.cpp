#include "engine/copy.h"

#include <cstdlib>
#include <memory>

#include "core/settings.h"
#include "engine/compare.h"
#include "platform/dos.h"
#include "platform/file.h"
#include "platform/timer.h"
#include "report/progress.h"
#include "report/run_context.h"
#include "report/status.h"

namespace {

constexpr double NS_PER_HUNDREDTH = 1e7;
constexpr double NS_PER_MS = 1e6;
// Page-aligned, so the kernel copies whole pages in and out of it.
constexpr std::size_t PAGE = 4096;

struct FreeDeleter {
  void operator()(std::uint8_t* p) const { std::free(p); }
};
std::unique_ptr<std::uint8_t, FreeDeleter> transfer_buffer;
std::uint32_t transfer_capacity = 0;

// One end of a copy: its name and, for a local file, what its messages call it.
struct End {
  const char* name;
  bool local;
  const char* local_file;
};

// A copy's fault at its source or destination; a local one at a local file.
Outcome copy_error(const End& end, const char* what, const char* format, ErrorText& text) {
  if (end.local) {
    report_local_error(end.local_file, what, end.name);
    return Outcome::local_fault;
  }
  report_file_error(format, end.name, text);
  return Outcome::destination_fault;
}

constexpr const char* READ_ERROR = "ERROR: source file read error - %s\n";
constexpr const char* WRITE_ERROR = "ERROR: destination file write error - %s\n";

// The sums of the timed reads and writes.
struct Sums {
  std::uint64_t bytes = 0;
  std::uint64_t read_ns = 0;
  std::uint64_t write_ns = 0;
};

// Moves the source's blocks to the destination, timing each read and write;
// the first fault ends it, reported into `result`.
bool move_blocks(RunContext& run, const platform::File& src, const platform::File& dst,
                 const End ends[2], std::uint32_t buffer_size, Sums& sums, TransferResult& result) {
  std::uint8_t* const buffer = transfer_buffer.get();
  // Only what the panel shows: a size that cannot be had shows as 0.
  std::uint64_t total = 0;
  (void)DosQueryFileSize(src.handle(), &total);
  StepProgress progress(run, total, interval_ns());
  for (;;) {
    ULONG n = 0;
    std::uint64_t t0 = interval_ns();
    USHORT rc = DosRead(src.handle(), buffer, buffer_size, &n);
    std::uint64_t t1 = interval_ns();
    sums.read_ns += t1 - t0;
    if (rc != NO_ERROR) {
      result.status = copy_error(ends[0], "read", READ_ERROR, result.error_text);
      return false;
    }
    if (n == 0) {
      progress.finish(sums.bytes, t1);
      return true;
    }

    ULONG written = 0;
    t0 = interval_ns();
    show_indicator(run, run.panel.ind_copy_active, COPY_COLUMN);
    rc = DosWrite(dst.handle(), buffer, n, &written);
    show_indicator(run, run.panel.ind_copy_idle, COPY_COLUMN);
    t1 = interval_ns();
    sums.write_ns += t1 - t0;
    sums.bytes += written;
    if (rc != NO_ERROR || written != n) {
      result.status = copy_error(ends[1], "write", WRITE_ERROR, result.error_text);
      return false;
    }
    progress.update(sums.bytes, t1);
  }
}

}  // namespace

bool reserve_transfer_buffer(std::uint32_t size) {
  if (size <= transfer_capacity) return true;
  const std::size_t rounded = (std::size_t{size} + PAGE - 1) / PAGE * PAGE;
  auto* p = static_cast<std::uint8_t*>(std::aligned_alloc(PAGE, rounded));
  if (p == nullptr) return false;
  transfer_buffer.reset(p);
  transfer_capacity = size;
  return true;
}

double hundredths_of_ns(std::uint64_t ns) { return static_cast<double>(ns) / NS_PER_HUNDREDTH; }

double rate_of_ns(std::uint64_t bytes, std::uint64_t ns) {
  if (ns == 0) return 0.0;
  return static_cast<double>(bytes) / (static_cast<double>(ns) / NS_PER_MS);
}

TransferResult vnt_copy(RunContext& run, const char* source, const char* destination,
                        std::uint32_t buffer_size, SourceReads reads, const FileEnds& ends) {
  TransferResult result;
  if (buffer_size > MAX_BUFFER_SIZE) buffer_size = MAX_BUFFER_SIZE;
  if (!reserve_transfer_buffer(buffer_size)) {
    report_file_error("ERROR: not enough memory for the transfer buffer - %s\n", source,
                      result.error_text);
    result.status = Outcome::destination_fault;
    return result;
  }
  const End both[2] = {{source, ends.source_is_test_file, "test file"},
                       {destination, ends.dest_is_readback, "read-back file"}};
  // The source is read-only: closed unchecked, there is nothing to lose.
  platform::File src;
  platform::File dst;
  const OpenFor read_way = reads == SourceReads::ahead ? OpenFor::read : OpenFor::timed_read;
  if (!vnt_open(source, read_way, src, ends.source_dir)) {
    result.status =
        copy_error(both[0], "open", "ERROR: source file open error - %s \n", result.error_text);
    return result;
  }
  if (!vnt_open(destination, OpenFor::write, dst, ends.dest_dir)) {
    result.status =
        copy_error(both[1], "open", "ERROR: destination file open error - %s\n", result.error_text);
    return result;
  }

  Sums sums;
  if (!move_blocks(run, src, dst, both, buffer_size, sums, result)) return result;
  (void)src.close();
  // A file server may report a failed write only at the close: the copy
  // is then not there, whatever the byte count says.
  if (dst.close() != NO_ERROR) {
    result.status = copy_error(both[1], "write", WRITE_ERROR, result.error_text);
    return result;
  }
  result.status = Outcome::ok;
  result.bytes = sums.bytes;
  result.write_time = hundredths_of_ns(sums.write_ns);
  result.write_rate = rate_of_ns(sums.bytes, sums.write_ns);
  result.read_time = hundredths_of_ns(sums.read_ns);
  result.read_rate = rate_of_ns(sums.bytes, sums.read_ns);
  return result;
}

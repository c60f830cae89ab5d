#include "engine/copy.h"

#include <cstdlib>
#include <memory>

#include "core/settings.h"
#include "engine/compare.h"
#include "platform/dos.h"
#include "platform/timer.h"
#include "report/progress.h"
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

// A copy's fault at its source or destination; LOCAL_FAULT at a local file.
std::uint16_t copy_error(bool local, const char* local_file, const char* what, const char* format,
                         const char* name) {
  if (!local) {
    report_file_error(format, name);
    return 1;
  }
  report_local_error(local_file, what, name);
  return LOCAL_FAULT;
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

std::uint32_t clock_hundredths() {
  DATETIME now{};
  (void)DosGetDateTime(&now);  // cannot fail for a valid record; `now` starts zeroed
  return (static_cast<std::uint32_t>(now.hours) * 60u + now.minutes) * 6000u +
         static_cast<std::uint32_t>(now.seconds) * 100u + now.hundredths;
}

std::uint32_t clock_interval(std::uint32_t t0, std::uint32_t t1) {
  if (t1 < t0) return t1 + HUNDREDTHS_PER_DAY - t0;
  return t1 - t0;
}

double hundredths_of_ns(std::uint64_t ns) { return static_cast<double>(ns) / NS_PER_HUNDREDTH; }

double rate_of_ns(std::uint64_t bytes, std::uint64_t ns) {
  if (ns == 0) return 0.0;
  return static_cast<double>(bytes) / (static_cast<double>(ns) / NS_PER_MS);
}

std::uint16_t vnt_copy(const char* source, const char* destination, std::uint64_t* copied_bytes,
                       double* write_rate, double* write_time, double* read_rate, double* read_time,
                       std::uint32_t buffer_size, SourceReads reads, const FileEnds& ends) {
  std::uint64_t bytes = 0;
  std::uint64_t read_ns = 0;
  std::uint64_t write_ns = 0;
  if (buffer_size > MAX_BUFFER_SIZE) buffer_size = MAX_BUFFER_SIZE;
  if (!reserve_transfer_buffer(buffer_size)) {
    report_file_error("ERROR: not enough memory for the transfer buffer - %s\n", source);
    return 1;
  }
  std::uint8_t* const buffer = transfer_buffer.get();

  HFILE src = 0;
  HFILE dst = 0;
  const bool local_src = ends.source_is_test_file;
  const bool local_dst = ends.dest_is_readback;
  if (vnt_open(source, &src, reads == SourceReads::ahead ? 'r' : 't', ends.source_dir) !=
      NO_ERROR) {
    return copy_error(local_src, "test file", "open", "ERROR: source file open error - %s \n",
                      source);
  }
  if (vnt_open(destination, &dst, 'w', ends.dest_dir) != NO_ERROR) {
    const std::uint16_t r = copy_error(local_dst, "read-back file", "open",
                                       "ERROR: destination file open error - %s\n", destination);
    (void)DosClose(src);  // read-only: nothing to lose
    return r;
  }

  // Only what the panel shows: a size that cannot be had shows as 0.
  std::uint64_t total = 0;
  (void)DosQueryFileSize(src, &total);
  StepProgress progress(total, interval_ns());
  for (;;) {
    ULONG n = 0;
    std::uint64_t t0 = interval_ns();
    USHORT rc = DosRead(src, buffer, buffer_size, &n);
    std::uint64_t t1 = interval_ns();
    read_ns += t1 - t0;
    if (rc != NO_ERROR) {
      const std::uint16_t r = copy_error(local_src, "test file", "read",
                                         "ERROR: source file read error - %s\n", source);
      (void)DosClose(src);  // the read error is the one reported
      (void)DosClose(dst);
      return r;
    }
    if (n == 0) {
      progress.finish(bytes, t1);
      break;
    }

    ULONG written = 0;
    t0 = interval_ns();
    show_indicator(ind_copy_active, COPY_COLUMN);
    rc = DosWrite(dst, buffer, n, &written);
    show_indicator(ind_copy_idle, COPY_COLUMN);
    t1 = interval_ns();
    write_ns += t1 - t0;
    bytes += written;
    if (rc != NO_ERROR || written != n) {
      const std::uint16_t r = copy_error(local_dst, "read-back file", "write",
                                         "ERROR: destination file write error - %s\n", destination);
      (void)DosClose(src);  // the write error is the one reported
      (void)DosClose(dst);
      return r;
    }
    progress.update(bytes, t1);
  }

  (void)DosClose(src);  // read-only: nothing to lose
  // A file server may report a failed write only at the close: the copy
  // is then not there, whatever the byte count says.
  if (DosClose(dst) != NO_ERROR) {
    return copy_error(local_dst, "read-back file", "write",
                      "ERROR: destination file write error - %s\n", destination);
  }
  *copied_bytes = bytes;
  *write_time = hundredths_of_ns(write_ns);
  *write_rate = rate_of_ns(bytes, write_ns);
  *read_time = hundredths_of_ns(read_ns);
  *read_rate = rate_of_ns(bytes, read_ns);
  return 0;
}

#include "engine/copy.h"

#include "core/settings.h"
#include "engine/compare.h"
#include "platform/dos.h"
#include "report/status.h"

namespace {

// Bytes per millisecond; the product stays a 32-bit integer as the rate's unit demands.
float rate_of(std::uint32_t bytes, std::uint32_t hundredths) {
  if (hundredths == 0) return 0.0f;
  const std::uint32_t milliseconds = hundredths * 10u;
  return static_cast<float>(static_cast<double>(bytes) / milliseconds);
}

}  // namespace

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

std::uint16_t vnt_copy(const char* source, const char* destination,
                       std::uint32_t* copied_bytes, float* write_rate,
                       std::uint32_t* write_time, float* read_rate,
                       std::uint32_t* read_time, std::uint16_t buffer_size) {
  std::uint32_t bytes = 0;
  std::uint32_t read_sum = 0;
  std::uint32_t write_sum = 0;
  // The static buffer bounds every read, whatever the caller asks.
  if (buffer_size > sizeof source_buffer) buffer_size = sizeof source_buffer;

  HFILE src = 0;
  HFILE dst = 0;
  if (vnt_open(source, &src, 'r') != NO_ERROR) {
    report_file_error("ERROR: source file open error - %s \n", source);
    return 1;
  }
  if (vnt_open(destination, &dst, 'w') != NO_ERROR) {
    report_file_error("ERROR: destination file open error - %s\n", destination);
    (void)DosClose(src);  // read-only: nothing to lose
    return 1;
  }

  for (;;) {
    USHORT n = 0;
    std::uint32_t t0 = clock_hundredths();
    USHORT rc = DosRead(src, source_buffer, buffer_size, &n);
    std::uint32_t t1 = clock_hundredths();
    read_sum += clock_interval(t0, t1);
    if (rc != NO_ERROR) {
      report_file_error("ERROR: source file read error - %s\n", source);
      (void)DosClose(src);  // the read error is the one reported
      (void)DosClose(dst);
      return 1;
    }
    if (n == 0) break;

    USHORT written = 0;
    t0 = clock_hundredths();
    show_indicator(ind_copy_active, COPY_COLUMN);
    rc = DosWrite(dst, source_buffer, n, &written);
    show_indicator(ind_copy_idle, COPY_COLUMN);
    t1 = clock_hundredths();
    write_sum += clock_interval(t0, t1);
    bytes += written;
    if (rc != NO_ERROR || written != n) {
      report_file_error("ERROR: destination file write error - %s\n", destination);
      (void)DosClose(src);  // the write error is the one reported
      (void)DosClose(dst);
      return 1;
    }
  }

  (void)DosClose(src);  // read-only: nothing to lose
  // A file server may report a failed write only at the close: the copy
  // is then not there, whatever the byte count says.
  if (DosClose(dst) != NO_ERROR) {
    report_file_error("ERROR: destination file write error - %s\n", destination);
    return 1;
  }
  *copied_bytes = bytes;
  *write_time = write_sum;
  *write_rate = rate_of(bytes, write_sum);
  *read_time = read_sum;
  *read_rate = rate_of(bytes, read_sum);
  return 0;
}

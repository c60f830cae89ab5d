#include "engine/compare.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/settings.h"
#include "engine/difference.h"
#include "engine/evidence.h"
#include "platform/dos.h"
#include "platform/held_dir.h"
#include "platform/system_reason.h"
#include "platform/timer.h"
#include "report/log.h"
#include "report/progress.h"
#include "report/status.h"

alignas(4096) std::uint8_t source_buffer[COMPARE_CHUNK];
alignas(4096) std::uint8_t dest_buffer[COMPARE_CHUNK];

namespace {

// Reading: an existing file only, others may read it too but not change it.
constexpr USHORT READ_OPEN_FLAG = OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW;
static_assert(READ_OPEN_FLAG == 0x0001);
constexpr USHORT READ_OPEN_MODE =
    OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE | OPEN_FLAGS_NOINHERIT;
static_assert(READ_OPEN_MODE == 0x00A0);
// Writing: the file made afresh, and no other opener while it is written.
constexpr USHORT WRITE_OPEN_FLAG = OPEN_ACTION_REPLACE_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW;
static_assert(WRITE_OPEN_FLAG == 0x0012);
constexpr USHORT WRITE_OPEN_MODE =
    OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYREADWRITE | OPEN_FLAGS_NOINHERIT;
static_assert(WRITE_OPEN_MODE == 0x0091);

// Whole blocks per read, so that no block of the scan spans two reads.
constexpr unsigned SCAN_CHUNK = COMPARE_CHUNK - COMPARE_CHUNK % DIFF_BLOCK;
static_assert(SCAN_CHUNK >= DIFF_BLOCK);

// Static: the scan's block tables are large.
DifferenceScan scan;
EvidenceWindow window;

void report_error(const char* format, const char* name, std::uint16_t report) {
  if (report) report_file_error(format, name);
}

// One end's open or read error; LOCAL_FAULT when the end is a local file.
std::uint16_t end_error(bool local, const char* local_file, const char* what, const char* format,
                        const char* name, std::uint16_t report) {
  if (!local) {
    report_error(format, name, report);
    return 1;
  }
  if (report) report_local_error(local_file, what, name);
  return LOCAL_FAULT;
}

void append_error_text(const char* format, const char* name) {
  std::size_t used = std::strlen(fail_info.error_text);
  std::snprintf(fail_info.error_text + used, sizeof fail_info.error_text - used, format, name);
}

void report_difference(const char* source, const char* destination, std::uint16_t report) {
  if (report) {
    vnt_print("*\n");
    vnt_print("*\n");
    vnt_print("* ERROR: source and dest files are different - \n");
    vnt_print("*        source - %s\n", source);
    vnt_print("*        dest   - %s\n", destination);
    vnt_print("*\n");
    vnt_print("*\n");
  }
  std::snprintf(fail_info.error_text, sizeof fail_info.error_text, "%s",
                "*\n*\n* ERROR: source and dest files are different\n");
  append_error_text("*        source - %s\n", source);
  append_error_text("*        dest   - %s\n", destination);
  append_error_text("%s", "*\n*\n");
}

// The test file's blocks before the first difference, for the lookup of
// misplaced blocks; a read that fails leaves those blocks sorted as other.
void offer_prefix(HFILE src, DifferenceScan& s) {
  if (!s.needs_prefix()) return;
  ULONG position = 0;
  if (DosChgFilePtr(src, 0, FILE_BEGIN, &position) != NO_ERROR) return;
  std::uint64_t left = s.prefix_end();
  while (left > 0) {
    const unsigned want = left < SCAN_CHUNK ? static_cast<unsigned>(left) : SCAN_CHUNK;
    USHORT n = 0;
    if (DosRead(src, source_buffer, want, &n) != NO_ERROR || n == 0) return;
    for (unsigned at = 0; at < n; at += DIFF_BLOCK)
      s.add_prefix_block(source_buffer + at, n - at < DIFF_BLOCK ? n - at : DIFF_BLOCK);
    left -= n;
  }
}

void detail(const char* label, const char* format, ...) __attribute__((format(printf, 2, 3)));
void detail(const char* label, const char* format, ...) {
  char value[4400];
  va_list args;
  va_start(args, format);
  std::vsnprintf(value, sizeof value, format, args);
  va_end(args);
  vnt_print("*        %-*s- %s\n", DETAIL_LABEL_WIDTH, label, value);
  // The failure record keeps the details that fit whole.
  char line[4500];
  const int n =
      std::snprintf(line, sizeof line, "*        %-*s- %s\n", DETAIL_LABEL_WIDTH, label, value);
  const std::size_t used = std::strlen(fail_info.error_text);
  if (n > 0 && used + static_cast<std::size_t>(n) < sizeof fail_info.error_text)
    std::memcpy(fail_info.error_text + used, line, static_cast<std::size_t>(n) + 1);
}

using ull = unsigned long long;

// The lines after the difference report: where, how much and what kind.
void report_details(const DifferenceSummary& d, EvidenceWindow& evidence) {
  detail("first difference", "%llu", static_cast<ull>(d.first));
  detail("last difference", "%llu", static_cast<ull>(d.last));
  detail("differing bytes", "%llu", static_cast<ull>(d.bytes));
  detail("differing blocks", "%llu of %llu (%u bytes each)", static_cast<ull>(d.blocks),
         static_cast<ull>(d.total_blocks()), static_cast<unsigned>(DIFF_BLOCK));
  if (d.source_length != d.dest_length)
    detail("lengths", "source %llu, dest %llu", static_cast<ull>(d.source_length),
           static_cast<ull>(d.dest_length));
  detail("block kinds", "zeroes %llu, flipped bits %llu, misplaced %llu, other %llu",
         static_cast<ull>(d.kinds[0]), static_cast<ull>(d.kinds[1]), static_cast<ull>(d.kinds[2]),
         static_cast<ull>(d.kinds[3]));
  detail("block map", "%s", d.map);
  char kept[4400];
  evidence.keep(d.last, kept, sizeof kept);
  detail("evidence", "%s", kept);
}

}  // namespace

void report_file_error(const char* format, const char* name) {
  // Taken before printing: the log's own writes are file services too.
  char line[sizeof fail_info.error_text];
  std::snprintf(line, sizeof line, format, name);
  add_system_reason(line, sizeof line, system_reason());
  vnt_print("%s", line);
  std::snprintf(fail_info.error_text, sizeof fail_info.error_text, "%s", line);
}

void report_local_error(const char* file, const char* what, const char* name) {
  vnt_print("ERROR: %s %s error - %s (%s)\n", file, what, name, last_error_reason());
}

std::uint16_t vnt_open(const char* name, std::uint16_t* handle, char mode, const HeldDir* dir) {
  USHORT flag = 0;
  USHORT open_mode = 0;
  switch (mode) {
    case 'r':
    case 'R':
      // Verifying reads must come from the medium or server, not the page cache.
      flag = READ_OPEN_FLAG;
      open_mode = READ_OPEN_MODE | OPEN_FLAGS_NO_CACHE;
      break;
    case 't':
    case 'T':
      // Timed reads: readahead would answer them from the page cache.
      flag = READ_OPEN_FLAG;
      open_mode = READ_OPEN_MODE | OPEN_FLAGS_NO_CACHE | OPEN_FLAGS_RANDOM;
      break;
    case 'w':
    case 'W':
      // Timed writes must reach the destination before they count as done.
      flag = WRITE_OPEN_FLAG;
      open_mode = WRITE_OPEN_MODE | OPEN_FLAGS_WRITE_THROUGH;
      break;
    default: vnt_print("PROGRAM ERROR: illegal rw in vnt_open()\n"); std::exit(1);
  }
  USHORT action = 0;
  if (dir != nullptr) return DosOpenIn(*dir, name, handle, &action, flag, open_mode);
  return DosOpen(name, handle, &action, 0, 0, flag, open_mode, 0);
}

std::uint16_t vnt_compare(const char* source, const char* destination, std::uint16_t report,
                          const FileEnds& ends) {
  HFILE src = 0;
  HFILE dst = 0;
  const bool local_src = ends.source_is_test_file;
  const bool local_dst = ends.dest_is_readback;
  if (vnt_open(source, &src, 'r', ends.source_dir) != NO_ERROR) {
    return end_error(local_src, "test file", "open", "ERROR: source file open error - %s\n", source,
                     report);
  }
  if (vnt_open(destination, &dst, 'r', ends.dest_dir) != NO_ERROR) {
    const std::uint16_t r =
        end_error(local_dst, "read-back file", "open", "ERROR: destination file open error - %s\n",
                  destination, report);
    (void)DosClose(src);  // read-only: nothing to lose
    return r;
  }

  std::uint16_t result = 0;
  ULONG ns = 0;
  ULONG nd = 0;
  // Only what the panel shows and where the block map's cells fall: a size
  // that cannot be had counts as 0.
  std::uint64_t total = 0;
  std::uint64_t dest_total = 0;
  (void)DosQueryFileSize(src, &total);
  (void)DosQueryFileSize(dst, &dest_total);
  StepProgress progress(total, interval_ns());
  std::uint64_t compared = 0;
  scan.begin(total > dest_total ? total : dest_total);
  window.begin();
  // Read on past the first difference, so the report can say where and what.
  bool read_failed = false;
  // The panel's indicator shows the reads after the first.
  for (bool first_read = true;; first_read = false) {
    const auto indicate = [first_read](const std::uint8_t* state) {
      if (!first_read) show_indicator(state, COMPARE_COLUMN);
    };
    indicate(ind_compare_active);
    USHORT rc = DosRead(src, source_buffer, SCAN_CHUNK, &ns);
    indicate(ind_compare_idle);
    if (rc != NO_ERROR) {
      result = end_error(local_src, "test file", "read", "ERROR: source file read error - %s\n",
                         source, report);
      read_failed = true;
      break;
    }
    indicate(ind_compare_active);
    rc = DosRead(dst, dest_buffer, SCAN_CHUNK, &nd);
    indicate(ind_compare_idle);
    if (rc != NO_ERROR) {
      result = end_error(local_dst, "read-back file", "read",
                         "ERROR: destination file read error - %s\n", destination, report);
      read_failed = true;
      break;
    }
    if (ns == 0 && nd == 0) {
      progress.finish(compared, interval_ns());
      break;
    }
    const bool had_difference = scan.differs();
    scan.feed(source_buffer, ns, dest_buffer, nd);
    if (report) {
      if (!had_difference && scan.differs()) window.start(scan.first());
      window.capture(compared, source_buffer, ns, dest_buffer, nd);
    }
    compared += ns > nd ? ns : nd;
    progress.update(compared, interval_ns());
  }
  // A read error stays the verdict; the difference seen before it is still shown.
  if (scan.differs()) {
    if (!read_failed) offer_prefix(src, scan);
    const DifferenceSummary summary = scan.finish();
    report_difference(source, destination, report);
    if (report) report_details(summary, window);
    if (!read_failed) result = 1;
  }
  // Both were opened read-only: a failed close cannot change what was read.
  (void)DosClose(src);
  (void)DosClose(dst);
  return result;
}

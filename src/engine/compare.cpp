#include "engine/compare.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "engine/difference.h"
#include "engine/evidence.h"
#include "platform/dos.h"
#include "platform/held_dir.h"
#include "platform/system_reason.h"
#include "platform/timer.h"
#include "report/log.h"
#include "report/progress.h"
#include "report/run_context.h"
#include "report/status.h"

namespace {

// Read chunks of the compare (and of the prefix lookup); static, page-aligned.
alignas(4096) std::uint8_t source_buffer[COMPARE_CHUNK];
alignas(4096) std::uint8_t dest_buffer[COMPARE_CHUNK];

struct OpenWay {
  USHORT flag;
  USHORT mode;
};
// Reading: an existing file only, others may read it too but not change it;
// from the medium or server, not the page cache.
constexpr USHORT READ_OPEN_FLAG = OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW;
constexpr USHORT READ_OPEN_MODE =
    OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE | OPEN_FLAGS_NOINHERIT | OPEN_FLAGS_NO_CACHE;
// Writing: no other opener while the file is written.
constexpr USHORT WRITE_OPEN_MODE =
    OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYREADWRITE | OPEN_FLAGS_NOINHERIT;
// By OpenFor. Timed reads go without readahead, which would answer them from
// the page cache; timed writes reach the destination before they count as done.
constexpr OpenWay OPEN_WAYS[] = {
    {READ_OPEN_FLAG, READ_OPEN_MODE},
    {READ_OPEN_FLAG, READ_OPEN_MODE | OPEN_FLAGS_RANDOM},
    {OPEN_ACTION_REPLACE_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW,
     WRITE_OPEN_MODE | OPEN_FLAGS_WRITE_THROUGH},
    {OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_CREATE_IF_NEW, WRITE_OPEN_MODE},
};
static_assert(OPEN_WAYS[0].flag == 0x0001 && OPEN_WAYS[0].mode == 0x10A0);
static_assert(OPEN_WAYS[1].flag == 0x0001 && OPEN_WAYS[1].mode == 0x12A0);
static_assert(OPEN_WAYS[2].flag == 0x0012 && OPEN_WAYS[2].mode == 0x4091);
static_assert(OPEN_WAYS[3].flag == 0x0010 && OPEN_WAYS[3].mode == 0x0091);
static_assert(std::size(OPEN_WAYS) == static_cast<std::size_t>(OpenFor::make_new) + 1);

// Whole blocks per read, so that no block of the scan spans two reads.
constexpr unsigned SCAN_CHUNK = COMPARE_CHUNK - COMPARE_CHUNK % DIFF_BLOCK;
static_assert(SCAN_CHUNK >= DIFF_BLOCK);

// Static: the scan's block tables are large.
DifferenceScan scan;
EvidenceWindow window;

// One end of a compare.
struct End {
  const char* name;
  bool local;
  const char* local_file;  // what a local end is called in its message
  const char* open_format;
  const char* read_format;
};

// One end's open or read error, printed when the compare prints: the
// destination's fault, or a local one when the end is a local file.
Outcome end_error(const End& end, bool open, bool print, ErrorText& text) {
  if (end.local) {
    if (print) report_local_error(end.local_file, open ? "open" : "read", end.name);
    return Outcome::local_fault;
  }
  if (print) report_file_error(open ? end.open_format : end.read_format, end.name, text);
  return Outcome::destination_fault;
}

void append_error_text(ErrorText& text, const char* format, const char* name) {
  std::size_t used = std::strlen(text);
  std::snprintf(text + used, sizeof text - used, format, name);
}

void report_difference(const char* source, const char* destination, bool print, ErrorText& text) {
  if (print) {
    vnt_print("*\n");
    vnt_print("*\n");
    vnt_print("* ERROR: source and dest files are different - \n");
    vnt_print("*        source - %s\n", source);
    vnt_print("*        dest   - %s\n", destination);
    vnt_print("*\n");
    vnt_print("*\n");
  }
  std::snprintf(text, sizeof text, "%s", "*\n*\n* ERROR: source and dest files are different\n");
  append_error_text(text, "*        source - %s\n", source);
  append_error_text(text, "*        dest   - %s\n", destination);
  append_error_text(text, "%s", "*\n*\n");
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

void detail(ErrorText& text, const char* label, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void detail(ErrorText& text, const char* label, const char* format, ...) {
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
  const std::size_t used = std::strlen(text);
  if (n > 0 && used + static_cast<std::size_t>(n) < sizeof text)
    std::memcpy(text + used, line, static_cast<std::size_t>(n) + 1);
}

using ull = unsigned long long;

// The lines after the difference report: where, how much and what kind.
void report_details(const DifferenceSummary& d, EvidenceWindow& evidence,
                    const EvidencePlace& place, ErrorText& text) {
  detail(text, "first difference", "%llu", static_cast<ull>(d.first));
  detail(text, "last difference", "%llu", static_cast<ull>(d.last));
  detail(text, "differing bytes", "%llu", static_cast<ull>(d.bytes));
  detail(text, "differing blocks", "%llu of %llu (%u bytes each)", static_cast<ull>(d.blocks),
         static_cast<ull>(d.total_blocks()), static_cast<unsigned>(DIFF_BLOCK));
  if (d.source_length != d.dest_length)
    detail(text, "lengths", "source %llu, dest %llu", static_cast<ull>(d.source_length),
           static_cast<ull>(d.dest_length));
  detail(text, "block kinds", "zeroes %llu, flipped bits %llu, misplaced %llu, other %llu",
         static_cast<ull>(d.kinds[0]), static_cast<ull>(d.kinds[1]), static_cast<ull>(d.kinds[2]),
         static_cast<ull>(d.kinds[3]));
  detail(text, "block map", "%s", d.map);
  char kept[4400];
  evidence.keep(d.last, place, kept, sizeof kept);
  detail(text, "evidence", "%s", kept);
}

// Reads both files to their ends through the scan, on past the first
// difference so the report can say where and what. False after a read
// error, its fault in `result`.
bool scan_files(RunContext& run, HFILE src, HFILE dst, const End ends[2], std::uint64_t total,
                bool print, TransferResult& result) {
  StepProgress progress(run, total, interval_ns());
  std::uint64_t compared = 0;
  // The panel's indicator shows the reads after the first.
  for (bool first_read = true;; first_read = false) {
    const auto indicate = [&run, first_read](const std::uint8_t* state) {
      if (!first_read) show_indicator(run, state, COMPARE_COLUMN);
    };
    ULONG ns = 0;
    ULONG nd = 0;
    indicate(run.panel.ind_compare_active);
    USHORT rc = DosRead(src, source_buffer, SCAN_CHUNK, &ns);
    indicate(run.panel.ind_compare_idle);
    if (rc != NO_ERROR) {
      result.status = end_error(ends[0], false, print, result.error_text);
      return false;
    }
    indicate(run.panel.ind_compare_active);
    rc = DosRead(dst, dest_buffer, SCAN_CHUNK, &nd);
    indicate(run.panel.ind_compare_idle);
    if (rc != NO_ERROR) {
      result.status = end_error(ends[1], false, print, result.error_text);
      return false;
    }
    if (ns == 0 && nd == 0) {
      progress.finish(compared, interval_ns());
      result.bytes = compared;
      return true;
    }
    const bool had_difference = scan.differs();
    scan.feed(source_buffer, ns, dest_buffer, nd);
    if (print) {
      if (!had_difference && scan.differs()) window.start(scan.first());
      window.capture(compared, source_buffer, ns, dest_buffer, nd);
    }
    compared += ns > nd ? ns : nd;
    progress.update(compared, interval_ns());
  }
}

}  // namespace

void report_file_error(const char* format, const char* name, ErrorText& text) {
  // Taken before printing: the log's own writes are file services too.
  ErrorText line;
  std::snprintf(line, sizeof line, format, name);
  add_system_reason(line, sizeof line, system_reason());
  vnt_print("%s", line);
  std::snprintf(text, sizeof text, "%s", line);
}

void report_local_error(const char* file, const char* what, const char* name) {
  vnt_print("ERROR: %s %s error - %s (%s)\n", file, what, name, last_error_reason());
}

bool vnt_open(const char* name, OpenFor mode, platform::File& file, const HeldDir* dir) {
  const OpenWay& way = OPEN_WAYS[static_cast<std::size_t>(mode)];
  HFILE handle = 0;
  USHORT action = 0;
  const USHORT rc = dir != nullptr ? DosOpenIn(*dir, name, &handle, &action, way.flag, way.mode)
                                   : DosOpen(name, &handle, &action, 0, 0, way.flag, way.mode, 0);
  if (rc != NO_ERROR) return false;
  file = platform::File(handle);
  return true;
}

TransferResult vnt_compare(RunContext& run, const char* source, const char* destination,
                           const CompareReport& report, const FileEnds& ends) {
  TransferResult result;
  const End both[2] = {
      {source, ends.source_is_test_file, "test file", "ERROR: source file open error - %s\n",
       "ERROR: source file read error - %s\n"},
      {destination, ends.dest_is_readback, "read-back file",
       "ERROR: destination file open error - %s\n", "ERROR: destination file read error - %s\n"}};
  // Both are opened read-only: a failed close cannot change what was read.
  platform::File src;
  platform::File dst;
  if (!vnt_open(source, OpenFor::read, src, ends.source_dir)) {
    result.status = end_error(both[0], true, report.print, result.error_text);
    return result;
  }
  if (!vnt_open(destination, OpenFor::read, dst, ends.dest_dir)) {
    result.status = end_error(both[1], true, report.print, result.error_text);
    return result;
  }

  // Only what the panel shows and where the block map's cells fall: a size
  // that cannot be had counts as 0.
  std::uint64_t total = 0;
  std::uint64_t dest_total = 0;
  (void)DosQueryFileSize(src.handle(), &total);
  (void)DosQueryFileSize(dst.handle(), &dest_total);
  scan.begin(total > dest_total ? total : dest_total);
  window.begin();
  const bool read_all =
      scan_files(run, src.handle(), dst.handle(), both, total, report.print, result);
  const bool differs = scan.differs();
  // A read error stays the verdict; the difference seen before it is still shown.
  if (read_all) result.status = differs ? Outcome::destination_fault : Outcome::ok;
  if (differs) {
    if (read_all) offer_prefix(src.handle(), scan);
    const DifferenceSummary summary = scan.finish();
    report_difference(source, destination, report.print, result.error_text);
    if (report.print) report_details(summary, window, report.evidence, result.error_text);
  }
  if (result.status != Outcome::ok) result.bytes = 0;
  return result;
}

#include "engine/compare.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/settings.h"
#include "platform/dos.h"
#include "platform/held_dir.h"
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

}  // namespace

void report_file_error(const char* format, const char* name) {
  vnt_print(format, name);
  std::snprintf(fail_info.error_text, sizeof fail_info.error_text, format, name);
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
  // Only what the panel shows: a size that cannot be had shows as 0.
  std::uint64_t total = 0;
  (void)DosQueryFileSize(src, &total);
  StepProgress progress(total, interval_ns());
  std::uint64_t compared = 0;
  if (DosRead(src, source_buffer, COMPARE_CHUNK, &ns) != NO_ERROR) {
    result = end_error(local_src, "test file", "read", "ERROR: source file read error - %s\n",
                       source, report);
  } else if (DosRead(dst, dest_buffer, COMPARE_CHUNK, &nd) != NO_ERROR) {
    result = end_error(local_dst, "read-back file", "read",
                       "ERROR: destination file read error - %s\n", destination, report);
  } else {
    for (;;) {
      if (ns == 0 && nd == 0) {
        progress.finish(compared, interval_ns());
        break;
      }
      if (ns != nd || std::memcmp(source_buffer, dest_buffer, ns) != 0) {
        report_difference(source, destination, report);
        result = 1;
        break;
      }
      compared += ns;
      progress.update(compared, interval_ns());
      show_indicator(ind_compare_active, COMPARE_COLUMN);
      USHORT rc = DosRead(src, source_buffer, COMPARE_CHUNK, &ns);
      show_indicator(ind_compare_idle, COMPARE_COLUMN);
      if (rc != NO_ERROR) {
        result = end_error(local_src, "test file", "read", "ERROR: source file read error - %s\n",
                           source, report);
        break;
      }
      show_indicator(ind_compare_active, COMPARE_COLUMN);
      rc = DosRead(dst, dest_buffer, COMPARE_CHUNK, &nd);
      show_indicator(ind_compare_idle, COMPARE_COLUMN);
      if (rc != NO_ERROR) {
        result = end_error(local_dst, "read-back file", "read",
                           "ERROR: destination file read error - %s\n", destination, report);
        break;
      }
    }
  }
  // Both were opened read-only: a failed close cannot change what was read.
  (void)DosClose(src);
  (void)DosClose(dst);
  return result;
}

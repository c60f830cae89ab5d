/*
 * Keeps the differing stretch of two compared files as a pair of files beside the log. A window is
 * started at the first difference, fed the compared chunks in ascending offset order, and finally
 * asked to write what it holds. The bytes sit in two static buffers shared by all windows, so one
 * window must be kept before another starts. Counts of files and bytes run on from pair to pair
 * until the reset, and bound what is written.
 */
#include "engine/evidence.h"

#include <cstdio>
#include <cstring>

#include "engine/compare.h"
#include "engine/difference.h"
#include "platform/dos.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/system_reason.h"

namespace {

// Numbers tried past names that other runs' evidence holds already.
constexpr unsigned NUMBER_TRIES = 1000;
constexpr std::size_t NAME_MOST = 4200;
constexpr const char* LIMIT_TEXT = "not kept (limit of 10 files or 32 MiB reached)";

std::uint8_t expected_bytes[EVIDENCE_MOST];
std::uint8_t received_bytes[EVIDENCE_MOST];
unsigned files_kept = 0;
std::uint64_t bytes_kept = 0;
unsigned next_number = 1;
FileIdentity log_identity;  // static: large

// The log's folder, resolved, with its trailing slash.
void log_folder(const char* log_name, char* out, std::size_t size) {
  // Stays empty on each early return, which puts the evidence names relative to the working
  // directory.
  out[0] = '\0';
  if (!identify_file(log_name, &log_identity) || !log_identity.known) return;
  const char* slash = std::strrchr(log_identity.resolved, '/');
  if (slash == nullptr) return;
  std::snprintf(out, size, "%.*s", static_cast<int>(slash - log_identity.resolved + 1),
                log_identity.resolved);
}

// A taken name makes the caller try the next number; a failure ends the attempt.
enum class Made { ok, taken, failed };

Made make_file(const char* name, const std::uint8_t* bytes, std::size_t count, char* why,
               std::size_t why_size) {
  // Made afresh only: never an existing name, so never one of the run's other
  // files nor a link.
  platform::File file;
  if (!vnt_open(name, OpenFor::make_new, file)) {
    if (system_reason_is_exists()) return Made::taken;
    std::snprintf(why, why_size, "not kept (open error - %s)\n", name);
    add_system_reason(why, why_size, system_reason());
    return Made::failed;
  }
  std::size_t done = 0;
  while (done < count) {
    // DosWrite counts in a USHORT, so larger buffers go out in pieces of at most 32768 bytes.
    const std::size_t part = count - done > 0x8000 ? 0x8000 : count - done;
    USHORT written = 0;
    if (DosWrite(file.handle(), bytes + done, static_cast<USHORT>(part), &written) != NO_ERROR ||
        written != part) {
      std::snprintf(why, why_size, "not kept (write error - %s)\n", name);
      // The reason is taken before the close and the delete, whose own results could replace it.
      add_system_reason(why, why_size, system_reason());
      (void)file.close();     // the write error is the one reported
      (void)DosDelete(name);  // ours: made afresh just now
      return Made::failed;
    }
    done += part;
  }
  if (file.close() != NO_ERROR) {
    std::snprintf(why, why_size, "not kept (write error - %s)\n", name);
    add_system_reason(why, why_size, system_reason());
    (void)DosDelete(name);
    return Made::failed;
  }
  return Made::ok;
}

void drop_line_feed(char* line) {
  const std::size_t n = std::strlen(line);
  if (n > 0 && line[n - 1] == '\n') line[n - 1] = '\0';
}

}  // namespace

// Files already on disk stay; numbering from 1 again just steps past their names.
void reset_evidence() {
  files_kept = 0;
  bytes_kept = 0;
  next_number = 1;
}

void EvidenceWindow::start(std::uint64_t first_difference) {
  started_ = true;
  // Rounded down to a block: with 4096-byte blocks, a difference at 30720 starts the window at
  // 28672.
  start_ = first_difference / DIFF_BLOCK * DIFF_BLOCK;
  source_held_ = 0;
  dest_held_ = 0;
}

void EvidenceWindow::capture(std::uint64_t offset, const std::uint8_t* source,
                             std::size_t source_count, const std::uint8_t* dest,
                             std::size_t dest_count) {
  if (!started_) return;
  auto take = [&](const std::uint8_t* bytes, std::size_t count, std::uint8_t* into,
                  std::size_t* held) {
    // Only bytes that continue the window without a gap.
    const std::uint64_t want = start_ + *held;
    // With a start of 28672 and nothing held, a chunk of 20480 bytes at 20480 gives 12288 bytes
    // from its index 8192; the next wanted offset is then 40960.
    if (want < offset || want >= offset + count || *held >= EVIDENCE_MOST) return;
    std::size_t n = static_cast<std::size_t>(offset + count - want);
    if (n > EVIDENCE_MOST - *held) n = EVIDENCE_MOST - *held;
    std::memcpy(into + *held, bytes + (want - offset), n);
    *held += n;
  };
  take(source, source_count, expected_bytes, &source_held_);
  take(dest, dest_count, received_bytes, &dest_held_);
}

void EvidenceWindow::keep(std::uint64_t last_difference, const EvidencePlace& place, char* line,
                          std::size_t size) {
  // End of the block holding the last difference, exclusive: 30720 gives 32768, so a single bad
  // byte keeps one block.
  const std::uint64_t end = (last_difference / DIFF_BLOCK + 1) * DIFF_BLOCK;
  const std::size_t region =
      static_cast<std::size_t>(end - start_ < EVIDENCE_MOST ? end - start_ : EVIDENCE_MOST);
  // A file that ended early holds less than the region, so the two evidence files may differ in
  // size, and one may be empty.
  const std::size_t expected = source_held_ < region ? source_held_ : region;
  const std::size_t received = dest_held_ < region ? dest_held_ : region;
  // Checked for the pair as a whole before anything is made; reaching a limit exactly is allowed.
  if (files_kept + 2 > EVIDENCE_FILES || bytes_kept + expected + received > EVIDENCE_BYTES) {
    std::snprintf(line, size, "%s", LIMIT_TEXT);
    return;
  }
  char folder[NAME_MOST];
  log_folder(place.log_name, folder, sizeof folder);
  char expected_name[NAME_MOST];
  char received_name[NAME_MOST];
  for (unsigned tries = 0; tries < NUMBER_TRIES; ++tries, ++next_number) {
    std::snprintf(expected_name, sizeof expected_name, "%s%s.%u.expected", folder, place.test_id,
                  next_number);
    std::snprintf(received_name, sizeof received_name, "%s%s.%u.received", folder, place.test_id,
                  next_number);
    const Made first = make_file(expected_name, expected_bytes, expected, line, size);
    if (first == Made::taken) continue;
    if (first == Made::failed) return drop_line_feed(line);
    const Made second = make_file(received_name, received_bytes, received, line, size);
    if (second == Made::ok) {
      // The return skips the loop's own increment, so the number is moved on here for the next
      // pair.
      ++next_number;
      files_kept += 2;
      bytes_kept += expected + received;
      std::snprintf(line, size, "%s %s", expected_name, received_name);
      return;
    }
    (void)DosDelete(expected_name);  // made afresh just now: no pair, no evidence
    // A taken second name falls through to the next number, so both files of a pair share one
    // number.
    if (second == Made::failed) return drop_line_feed(line);
  }
  std::snprintf(line, size, "not kept (no free name for %s.%u)", place.test_id, next_number);
}

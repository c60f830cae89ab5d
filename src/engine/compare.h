// File compare and the one place where the engine opens its own files.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/settings.h"
#include "engine/evidence.h"
#include "platform/file.h"

class HeldDir;
struct RunContext;

// Where the two files of a copy or a compare are. A file in a held folder is
// opened relative to it (its name's last part); a fault at one of the run's
// own local files is the local disk's, named as such and never charged to a
// destination.
struct FileEnds {
  const HeldDir* source_dir = nullptr;
  const HeldDir* dest_dir = nullptr;
  bool source_is_test_file = false;
  bool dest_is_readback = false;
};

// How a copy or a compare ended. A difference the compare finds is the
// destination's fault; a fault at a local file is charged to no destination.
enum class Outcome : std::uint8_t { ok, destination_fault, local_fault };

// The failure report's error text, as the copy and the compare give it back.
constexpr std::size_t ERROR_TEXT_SIZE = sizeof FailInfo::error_text;
using ErrorText = char[ERROR_TEXT_SIZE];

// What a copy or a compare gives back. The figures are set only when it is
// ok; `error_text` holds the failure report's text of a destination's fault.
// A result never set says fault: nothing passes by default.
struct TransferResult {
  Outcome status = Outcome::destination_fault;
  std::uint64_t bytes = 0;
  double write_time = 0.0;  // hundredths, with their fraction
  double write_rate = 0.0;  // Kb/sec
  double read_time = 0.0;
  double read_rate = 0.0;
  ErrorText error_text = {};
};

// The compare reads both files in chunks of this size, whatever -b is: both
// chunks stay in the processor's cache while they are compared.
constexpr unsigned COMPARE_CHUNK = 256 * 1024;

// read: verifying reads, from the medium or server and not the page cache;
// timed_read: the same with each read fetched while it is timed (no
// readahead); write: made afresh, each write through to the destination;
// make_new: made only where no file is, held against every other opener.
enum class OpenFor : std::uint8_t { read, timed_read, write, make_new };

// Opens `name` into `file`; with `dir`, the name's last part in that held
// folder. False when it cannot be opened (the system's reason stays for the
// caller's message).
[[nodiscard]] bool vnt_open(const char* name, OpenFor mode, platform::File& file,
                            const HeldDir* dir = nullptr);
// Prints an open, read or write error of the copy or the compare, with the
// system's reason, and keeps the same text in `text` for the failure report.
void report_file_error(const char* format, const char* name, ErrorText& text);
// Prints "ERROR: <file> <what> error - NAME (reason)" for a fault at a local
// file ("test file", "read-back file"), with the system's reason.
void report_local_error(const char* file, const char* what, const char* name);

// What a compare tells: with `print`, its messages and the kept evidence; the
// error text of a difference is given back either way.
struct CompareReport {
  bool print = true;
  EvidencePlace evidence;
};

// ok when equal; a difference or a fault at the destination, or a local fault.
[[nodiscard]] TransferResult vnt_compare(RunContext& run, const char* source,
                                         const char* destination, const CompareReport& report,
                                         const FileEnds& ends = FileEnds{});

// File compare and the one place where the copy and the compare open files.
#pragma once
#include <cstdint>

#include "core/settings.h"

class HeldDir;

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
// What the copy and the compare return for a fault at a local file.
constexpr std::uint16_t LOCAL_FAULT = 2;

// The compare reads both files in chunks of this size, whatever -b is: both
// chunks stay in the processor's cache while they are compared.
constexpr unsigned COMPARE_CHUNK = 256 * 1024;
extern std::uint8_t source_buffer[COMPARE_CHUNK];
extern std::uint8_t dest_buffer[COMPARE_CHUNK];

// mode: 'r'/'R' read, 't'/'T' read with each read timed from the medium (no
// readahead), 'w'/'W' write; anything else ends the program. With `dir`, the
// name's last part is opened in that held folder.
[[nodiscard]] std::uint16_t vnt_open(const char* name, std::uint16_t* handle, char mode,
                                     const HeldDir* dir = nullptr);
// Prints an open, read or write error of the copy or the compare and keeps
// the same text in fail_info.error_text for the failure report.
void report_file_error(const char* format, const char* name);
// Prints "ERROR: <file> <what> error - NAME (reason)" for a fault at a local
// file ("test file", "read-back file"), with the system's reason.
void report_local_error(const char* file, const char* what, const char* name);

// 0 equal, 1 different or a fault at the destination, LOCAL_FAULT.
[[nodiscard]] std::uint16_t vnt_compare(const char* source, const char* destination,
                                        std::uint16_t report, const FileEnds& ends = FileEnds{});

// File compare and the one place where the copy and the compare open files.
#pragma once
#include <cstdint>

#include "core/settings.h"

// The compare reads both files in chunks of the largest transfer buffer.
constexpr unsigned COMPARE_CHUNK = MAX_BUFFER_SIZE;
extern std::uint8_t source_buffer[MAX_BUFFER_SIZE];
extern std::uint8_t dest_buffer[MAX_BUFFER_SIZE];

// mode: 'r'/'R' read, 't'/'T' read with each read timed from the medium (no
// readahead), 'w'/'W' write; anything else ends the program.
[[nodiscard]] std::uint16_t vnt_open(const char* name, std::uint16_t* handle, char mode);
// Prints an open, read or write error of the copy or the compare and keeps
// the same text in fail_info.error_text for the failure report.
void report_file_error(const char* format, const char* name);

[[nodiscard]] std::uint16_t vnt_compare(const char* source, const char* destination,
                                        std::uint16_t report);

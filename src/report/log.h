// The two log writers. Each message is appended to the command's log, committed
// to the medium, and the log is closed and reopened at its end, so the file
// on disk always holds every message written so far. Line feeds are stored as
// CR LF. User text must be passed through "%s", never as the format.
#pragma once
#include <cstdint>

// The open log of the current command; both writers append to it.
extern std::uint16_t log_handle;

// Log, then console.
std::int16_t vnt_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Log only.
std::int16_t vnt_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Opens log_name into log_handle, created when new and shared with no other
// open, positioned at its end. False when the open is refused; *seek_result,
// when given, receives the move's code.
[[nodiscard]] bool open_log_at_end(std::uint16_t* seek_result = nullptr);
// Writes out the start of a line that is still held back (see log.cpp); the
// end of every command's log calls it before the log is closed.
void log_finish();
// Copies `count` bytes, storing every line feed as CR LF; returns bytes stored.
[[nodiscard]] std::uint16_t crlf_expand(const char* source, char* destination, std::uint16_t count);

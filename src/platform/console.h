// Console, keyboard, printer and system-name services.
#pragma once
#include <cstddef>
#include <cstdio>

// Writes bytes straight to standard output's descriptor, unbuffered and
// async-signal-safe; code page 437 bytes above 127 are written as their UTF-8
// glyphs when standard output is a terminal or the locale (LC_ALL, LC_CTYPE,
// LANG) is UTF-8, kept as they are otherwise.
void console_write(const char* bytes, std::size_t count);

// Maps one code page 437 byte to its UTF-8 form; returns its length (1-3).
[[nodiscard]] int cp437_to_utf8(unsigned char byte, char out[4]);

// Waits for one key and returns it, without echo. Without a terminal it reads
// one byte of standard input; at the end of input it returns -1 at once.
[[nodiscard]] int read_key();

// The operating system's name (uname's sysname), at most 11 characters.
[[nodiscard]] const char* os_name();

// The printer device "prn": a text output stream whose bytes go to the
// default printer through `lp` (found on PATH, started without a shell).
// Returns nullptr when lp cannot be started.
[[nodiscard]] std::FILE* printer_open();
// Closes the stream and waits for lp to finish; returns lp's exit status.
[[nodiscard]] int printer_close(std::FILE* stream);

// Opens each of descriptors 0-2 that is closed on /dev/null; call first.
void open_missing_standard_descriptors();

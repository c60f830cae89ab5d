// Kernel services in the shape the rest of the program calls them: 16-bit
// result codes (0 = success), 16-bit handles, OS/2-style open flags and modes.
// Only src/platform/ talks to Linux: files, time, sleep and signals through
// this header, streams by name through stream.h, the console and the printer
// through console.h, the screen through vio.h. The layers above use the C++
// library only to format text and print it on standard output.
#pragma once
#include <cstdint>
#include <ctime>

using USHORT = std::uint16_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using HFILE = std::uint16_t;

// Result codes. OS/2's numbers where one exists.
constexpr USHORT NO_ERROR = 0;
constexpr USHORT ERROR_INVALID_FUNCTION = 1;
constexpr USHORT ERROR_FILE_NOT_FOUND = 2;
constexpr USHORT ERROR_PATH_NOT_FOUND = 3;
constexpr USHORT ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr USHORT ERROR_ACCESS_DENIED = 5;
constexpr USHORT ERROR_INVALID_HANDLE = 6;
constexpr USHORT ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr USHORT ERROR_WRITE_PROTECT = 19;
constexpr USHORT ERROR_SEEK = 25;
constexpr USHORT ERROR_WRITE_FAULT = 29;
constexpr USHORT ERROR_READ_FAULT = 30;
constexpr USHORT ERROR_GEN_FAILURE = 31;
constexpr USHORT ERROR_SHARING_VIOLATION = 32;
constexpr USHORT ERROR_LOCK_VIOLATION = 33;
constexpr USHORT ERROR_FILE_EXISTS = 80;
constexpr USHORT ERROR_INVALID_PARAMETER = 87;
constexpr USHORT ERROR_INTERRUPT = 95;
constexpr USHORT ERROR_OPEN_FAILED = 110;
constexpr USHORT ERROR_DISK_FULL = 112;
constexpr USHORT ERROR_NEGATIVE_SEEK = 131;
constexpr USHORT ERROR_SEEK_ON_DEVICE = 132;
constexpr USHORT ERROR_FILENAME_EXCED_RANGE = 206;

// DosOpen open flags.
constexpr USHORT OPEN_ACTION_FAIL_IF_NEW = 0x0000;
constexpr USHORT OPEN_ACTION_OPEN_IF_EXISTS = 0x0001;
constexpr USHORT OPEN_ACTION_REPLACE_IF_EXISTS = 0x0002;
constexpr USHORT OPEN_ACTION_CREATE_IF_NEW = 0x0010;

// DosOpen action: what the open did.
constexpr USHORT FILE_EXISTED = 1;
constexpr USHORT FILE_CREATED = 2;
constexpr USHORT FILE_TRUNCATED = 3;

// DosOpen open mode: access in bits 0-2, sharing in bits 4-6, bit 7 no-inherit.
constexpr USHORT OPEN_ACCESS_READONLY = 0x0000;
constexpr USHORT OPEN_ACCESS_WRITEONLY = 0x0001;
constexpr USHORT OPEN_ACCESS_READWRITE = 0x0002;
constexpr USHORT OPEN_SHARE_DENYREADWRITE = 0x0010;
constexpr USHORT OPEN_SHARE_DENYWRITE = 0x0020;
constexpr USHORT OPEN_SHARE_DENYREAD = 0x0030;
constexpr USHORT OPEN_SHARE_DENYNONE = 0x0040;
constexpr USHORT OPEN_FLAGS_NOINHERIT = 0x0080;
// Verifying reads: commit the file's data and drop its cached pages at open,
// so that reads come from the medium or the server, not from local memory.
constexpr USHORT OPEN_FLAGS_NO_CACHE = 0x1000;
// Random locality: no readahead, so every read fetches its own block from
// the medium or the server while it is timed.
constexpr USHORT OPEN_FLAGS_RANDOM = 0x0200;
// Every write reaches the medium or the server before DosWrite returns.
constexpr USHORT OPEN_FLAGS_WRITE_THROUGH = 0x4000;
// Every write lands at the end of the file, whoever else appends meanwhile.
constexpr USHORT OPEN_FLAGS_APPEND = 0x0800;

// DosChgFilePtr move methods.
constexpr USHORT FILE_BEGIN = 0;
constexpr USHORT FILE_CURRENT = 1;
constexpr USHORT FILE_END = 2;

// The name goes through map_dos_name. Sharing modes hold between all opens
// of the file on this machine; an open that conflicts returns
// ERROR_SHARING_VIOLATION and neither creates nor truncates anything.
// An open with write access takes only a regular file at the name itself: a
// symbolic link there is not followed, and a link, device or pipe is
// ERROR_ACCESS_DENIED (a FIFO never blocks such an open). A directory is
// never opened.
[[nodiscard]] USHORT DosOpen(const char* name, HFILE* handle, USHORT* action, ULONG size,
                             USHORT attribute, USHORT open_flags, USHORT open_mode, ULONG reserved);
// Reads until `count` bytes or the end of the file; fewer bytes than asked
// means the file has ended. An error after some bytes leaves their count.
[[nodiscard]] USHORT DosRead(HFILE handle, void* buffer, USHORT count, USHORT* count_read);
// The same for blocks past 64 KiB (the transfer buffer takes up to 16 MiB).
[[nodiscard]] USHORT DosRead(HFILE handle, void* buffer, ULONG count, ULONG* count_read);
// True when the file system refused the locks that sharing modes rest on:
// this process's own opens of the file are still checked against each other,
// other processes' opens were not.
[[nodiscard]] bool sharing_unchecked(HFILE handle);
// A medium that fills part-way returns 0 with the short count; the next
// write then fails with ERROR_DISK_FULL.
[[nodiscard]] USHORT DosWrite(HFILE handle, const void* buffer, USHORT count,
                              USHORT* count_written);
// The same for blocks past 64 KiB: one write system call where the file
// system takes the whole block.
[[nodiscard]] USHORT DosWrite(HFILE handle, const void* buffer, ULONG count, ULONG* count_written);
[[nodiscard]] USHORT DosClose(HFILE handle);
[[nodiscard]] USHORT DosChgFilePtr(HFILE handle, LONG distance, USHORT method, ULONG* new_position);
// The size in 64 bits, as DosSetFileSizeL takes it: test files pass 4 GiB.
[[nodiscard]] USHORT DosNewSize(HFILE handle, std::uint64_t size);
[[nodiscard]] USHORT DosBufReset(HFILE handle);
// The size of an open file, in 64 bits (DosQFileInfo's file size).
[[nodiscard]] USHORT DosQueryFileSize(HFILE handle, std::uint64_t* size);
// Removes the name; never a directory, and a symbolic link itself, not what
// it points to.
[[nodiscard]] USHORT DosDelete(const char* name);

// Returns ERROR_INTERRUPT early once a Ctrl-C or stop signal has been taken.
[[nodiscard]] USHORT DosSleep(ULONG milliseconds);

struct DATETIME {
  std::uint8_t hours;
  std::uint8_t minutes;
  std::uint8_t seconds;
  std::uint8_t hundredths;
  std::uint8_t day;
  std::uint8_t month;
  std::uint16_t year;
  std::int16_t timezone;  // minutes west of UTC
  std::uint8_t weekday;   // 0 = Sunday
};
[[nodiscard]] USHORT DosGetDateTime(DATETIME* date_time);
// The calendar time (seconds since 1970) that the panel, the log and the
// statistics print.
[[nodiscard]] std::time_t calendar_now();

constexpr USHORT SIG_CTRLC = 1;        // SIGINT
constexpr USHORT SIG_BROKENPIPE = 2;   // SIGPIPE
constexpr USHORT SIG_KILLPROCESS = 3;  // SIGTERM and SIGHUP
constexpr USHORT SIGA_KILL = 0;        // the system's default: end the process
constexpr USHORT SIGA_IGNORE = 1;
constexpr USHORT SIGA_ACCEPT = 2;  // call the handler
using PFNSIGHANDLER = void (*)(USHORT sig_arg, USHORT sig_number);
// Action 2 installs a handler (SA_RESTART) of the signal's Linux signals
// that calls `handler`; the handler must restrict itself to async-signal-safe
// work. Once a handler has run for signal 1 or 3, DosSleep and the key read
// return at once: the program is on its way out.
[[nodiscard]] USHORT DosSetSigHandler(PFNSIGHANDLER handler, PFNSIGHANDLER* previous_handler,
                                      USHORT* previous_action, USHORT action, USHORT sig_number);

// Maps a DOS/OS/2-style name onto a Linux path: "\" becomes "/", a drive
// letter "X:" names /mnt/x. Writes at most out_size bytes including the NUL;
// returns false (out left empty) when the result does not fit.
[[nodiscard]] bool map_dos_name(const char* name, char* out, unsigned out_size);

// The system's text for the cause of the last failed file call ("No space
// left on device"), for the reason an error line gives.
[[nodiscard]] const char* last_error_reason();

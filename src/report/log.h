// The log writers. Each message is appended to the command's log, committed
// to the medium, and the log is closed and reopened at its end, so the file
// on disk always holds every message written so far. Line feeds are stored as
// CR LF. User text must be passed through "%s", never as the format. A write
// or reopen that fails prints its ERROR and fails the log: nothing more is
// written, and the run ends as soon as its caller sees failed().
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/file.h"

// The message's bytes with CR LF line ends, after what is held of an
// unfinished line. Large enough for the longest line the program makes (the
// command text), so that each message, and a held line, goes out in one write.
constexpr std::size_t LOG_OUT_BUFFER = 20480;

// One run's log file: its open handle (closed by its owner's destructor) and
// the start of a line still held back (see log.cpp).
class Log {
 public:
  Log() = default;
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Opens `name`, created when new and shared with no other open, positioned
  // at its end. False when the open is refused. `name` must stay valid while
  // the log is used.
  [[nodiscard]] bool open_at_end(const char* name);
  // Closes the log now; NO_ERROR or the close's code.
  [[nodiscard]] USHORT close() { return file_.close(); }
  // A write or a reopen failed (its ERROR printed): the run must end, exit code 1.
  [[nodiscard]] bool failed() const { return failed_; }

  // Writes out the start of a line that is still held back; the end of every
  // command's log calls it before the log is closed.
  void finish();

  // One message of vnt_print (to_console) or vnt_log.
  void write_message(bool to_console, const char* format, std::va_list args);

 private:
  void write_bytes(std::size_t count);
  void write_held(std::size_t keep_from);
  void write_expanded(const char* text, std::size_t count);

  platform::File file_;
  const char* name_ = "";
  char bytes_[LOG_OUT_BUFFER] = {};
  std::size_t held_length_ = 0;
  bool failed_ = false;
};

// The log vnt_print and vnt_log write to from now on: the run's own.
void use_log(Log& log);

// Log, then console.
void vnt_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Log only.
void vnt_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Copies `count` bytes, storing every line feed as CR LF; returns bytes stored.
[[nodiscard]] std::uint16_t crlf_expand(const char* source, char* destination, std::uint16_t count);

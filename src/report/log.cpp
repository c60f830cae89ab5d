#include "report/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/dos.h"
#include "platform/system_reason.h"

namespace {

constexpr std::size_t LOG_BUFFER = 300;
// Kept with its contents, made when new; no other opener while it is open, so
// two commands or processes never append to one log at once.
constexpr USHORT LOG_OPEN_FLAG = OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW;
static_assert(LOG_OPEN_FLAG == 0x0011);
constexpr USHORT LOG_OPEN_MODE = OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYREADWRITE;
static_assert(LOG_OPEN_MODE == 0x0011);
// Room for the longest message the program makes (the command text and its
// prefix); larger ones are formatted on the heap, which never happens on a run.
constexpr std::size_t LONG_TEXT = 16384;

// Where a message is formatted: static, so that writing one allocates nothing.
char log_text[LOG_BUFFER];
char long_text[LONG_TEXT];

// The log the variadic writers use: registered by the run that owns it, so
// that the writers keep their printf form at every call.
Log* current_log = nullptr;

// The reason of the failed log service, as " (text)", when there is one.
void print_system_reason() {
  const char* reason = system_reason();
  if (reason[0] != '\0') std::printf(" (%s)", reason);
}

}  // namespace

void Log::write_bytes(std::size_t count) {
  USHORT written = 0;
  // A short count with a zero code is how a full medium shows.
  if (DosWrite(file_.handle(), bytes_, static_cast<USHORT>(count), &written) == NO_ERROR &&
      written == count)
    return;
  std::printf("ERROR: logfile write error - %s", name_);
  print_system_reason();
  std::printf("\n");
  std::printf("Program Abort!\n");
  failed_ = true;
}

// Writes the expanded bytes held so far up to `keep_from`, keeping the rest.
void Log::write_held(std::size_t keep_from) {
  write_bytes(keep_from);
  if (failed_) return;
  std::memmove(bytes_, bytes_ + keep_from, held_length_ - keep_from);
  held_length_ -= keep_from;
}

// Appends `count` bytes of `text` with CR LF line ends. The log is opened for
// appending, so each write lands whole at the end even when another process
// writes the same log. Where the file system refused the locks that keep a
// second writer out, an unfinished line is held until its end, so that the
// two writers' lines never mix; otherwise every message goes out at once.
// Always one write at least, so an empty message still reaches the file.
void Log::write_expanded(const char* text, std::size_t count) {
  const bool hold_lines = sharing_unchecked(file_.handle());
  std::size_t done = 0;
  do {
    std::size_t piece = 0;
    std::size_t out = held_length_;
    while (done + piece < count) {
      std::size_t need = text[done + piece] == '\n' ? 2 : 1;
      if (out + need > LOG_OUT_BUFFER) break;
      out += need;
      ++piece;
    }
    if (piece == 0 && done < count) {  // a held line that fills the buffer
      write_held(held_length_);
      if (failed_) return;
      continue;
    }
    held_length_ +=
        crlf_expand(text + done, bytes_ + held_length_, static_cast<std::uint16_t>(piece));
    done += piece;
    std::size_t line_end = held_length_;
    if (hold_lines) {
      while (line_end > 0 && bytes_[line_end - 1] != '\n') --line_end;
      if (line_end == 0 && held_length_ > 0 && done == count) return;
    }
    write_held(line_end);
    if (failed_) return;
  } while (done < count);
}

void Log::write_message(bool to_console, const char* format, std::va_list args) {
  // After a failure nothing more is written: the run is ending.
  if (failed_) return;
  va_list console_args;
  va_copy(console_args, args);

  va_list format_args;
  va_copy(format_args, args);
  int produced = std::vsnprintf(log_text, sizeof log_text, format, format_args);
  va_end(format_args);
  const char* text = log_text;
  std::size_t n = produced > 0 ? static_cast<std::size_t>(produced) : 0;
  std::unique_ptr<char[]> huge;
  if (n >= sizeof log_text) {
    char* target = long_text;
    if (n >= sizeof long_text) {
      huge = std::make_unique<char[]>(n + 1);
      target = huge.get();
    }
    va_copy(format_args, args);
    std::vsnprintf(target, n + 1, format, format_args);
    va_end(format_args);
    text = target;
  }

  write_expanded(text, n);
  if (failed_) {
    va_end(console_args);
    return;
  }
  // A failed commit is not fatal: the bytes were written, and a medium that
  // has gone fails the next message's write, which aborts the run.
  (void)DosBufReset(file_.handle());

  if (to_console) std::vprintf(format, console_args);
  va_end(console_args);

  // The reopen just below is what tells whether the log is still usable.
  (void)close();
  if (!open_at_end(name_)) {
    std::printf("ERROR: Log File Open Error - %s", name_);
    print_system_reason();
    std::printf("\n");
    failed_ = true;
  }
}

bool Log::open_at_end(const char* name) {
  name_ = name;
  failed_ = false;
  HFILE handle = 0;
  USHORT action = 0;
  if (DosOpen(name, &handle, &action, 0, 0, LOG_OPEN_FLAG, LOG_OPEN_MODE | OPEN_FLAGS_APPEND, 0) !=
      NO_ERROR)
    return false;
  file_ = platform::File(handle);
  ULONG position = 0;
  // Where the append flag is not honoured, the end is where the next write goes.
  (void)DosChgFilePtr(handle, 0, FILE_END, &position);
  return true;
}

void Log::finish() {
  if (held_length_ == 0 || failed_) return;
  // Held only where another writer may share the log: its next line must not
  // continue this one, so the unfinished line ("END of Vantor") is ended.
  if (held_length_ + 2 <= LOG_OUT_BUFFER) {
    bytes_[held_length_++] = '\r';
    bytes_[held_length_++] = '\n';
  }
  write_held(held_length_);
  (void)DosBufReset(file_.handle());  // as after every message: not tested
}

void use_log(Log& log) { current_log = &log; }

void vnt_print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  current_log->write_message(true, format, args);
  va_end(args);
}

void vnt_log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  current_log->write_message(false, format, args);
  va_end(args);
}

std::uint16_t crlf_expand(const char* source, char* destination, std::uint16_t count) {
  std::uint16_t stored = 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    if (source[i] == '\n') destination[stored++] = '\r';
    destination[stored++] = source[i];
  }
  return stored;
}

/*
 * Reads a log in blocks, cuts it into lines for a LogParser and settles which machine the log
 * belongs to. read_log carries the unfinished line at the end of a block over to the front of the
 * next, while parse_text has the whole text at once; both end with the parser's finish. A line
 * over MAX_LINE is reported to the parser as skipped, not passed on. read_log settles the machine
 * ID last, since a failure record in the log takes precedence over the option and the file name; a
 * caller of parse_text must do that itself.
 */
#include "reader/read_log.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/file_source.h"

namespace reader {

namespace {

// Splits `data` into lines for the parser; returns the bytes of an unfinished
// last line left at the end (not passed on).
std::size_t feed_lines(LogParser& parser, const char* data, std::size_t size, bool* skipping) {
  std::size_t pos = 0;
  while (pos < size) {
    const void* nl = std::memchr(data + pos, '\n', size - pos);
    if (nl == nullptr) break;
    std::size_t len = static_cast<std::size_t>(static_cast<const char*>(nl) - (data + pos));
    // This newline ends an overlong line that read_log has already reported, so the tail is
    // dropped and normal reading resumes.
    if (*skipping) {
      *skipping = false;
    } else if (len > MAX_LINE) {
      parser.skip_long_line();
    } else {
      parser.line(std::string_view(data + pos, len));
    }
    pos += len + 1;
  }
  return size - pos;
}

}  // namespace

void settle_machine_id(MachineLog* log, const std::string& machine) {
  if (!log->id.empty()) {
    log->id_source = "failure record";
    return;
  }
  if (!machine.empty()) {
    log->id = machine;
    log->id_source = "option";
    return;
  }
  std::string path = log->path;
  std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A file called just ".log" keeps its name, so the ID does not become empty.
  if (name.size() > 4 && name.ends_with(".log")) name.resize(name.size() - 4);
  // For example, /logs/NAS4/vantor.log gives NAS4, while ./vantor.log and /vantor.log stay vantor.
  if (name == "vantor" && slash != std::string::npos && slash > 0) {
    std::string dir = path.substr(0, slash);
    std::size_t up = dir.rfind('/');
    std::string parent = up == std::string::npos ? dir : dir.substr(up + 1);
    if (!parent.empty() && parent != "." && parent != "..") name = parent;
  }
  log->id = name;
  log->id_source = "file name";
}

MachineLog parse_text(const std::string& path, const char* data, std::size_t size, int hint_year,
                      CopySink* sink) {
  MachineLog log;
  log.path = path;
  LogParser parser(&log, hint_year, sink);
  bool skipping = false;
  std::size_t rest = feed_lines(parser, data, size, &skipping);
  if (rest > 0) {
    if (rest > MAX_LINE)
      parser.skip_long_line();
    else
      parser.line(std::string_view(data + size - rest, rest), false);
  }
  parser.finish();
  log.bytes = size;
  return log;
}

MachineLog read_log(const std::string& path, const std::string& machine, CopySink* sink,
                    std::size_t keep_per_log, std::uint64_t limit) {
  MachineLog log;
  log.path = path;
  platform::FileSource source;
  if (!source.open(path)) {
    log.readable = false;
    log.read_error = source.error();
    return log;
  }
  const int hint_year = year_of(source.mtime());
  LogParser parser(&log, hint_year, sink);
  parser.keep_per_log(keep_per_log);
  if (sink != nullptr) parser.release_details();
  // Room for a carried line of up to MAX_LINE bytes with a full block behind it.
  std::unique_ptr<char[]> buffer(new char[READ_BLOCK + MAX_LINE + 1]);
  std::size_t have = 0;
  bool skipping = false;
  if (source.regular()) limit = std::min(limit, source.size());
  for (;;) {
    const std::uint64_t left = limit - log.bytes;
    if (left == 0) break;
    long n = source.read(buffer.get() + have,
                         static_cast<std::size_t>(std::min<std::uint64_t>(READ_BLOCK, left)));
    if (n < 0) {
      log.readable = false;
      log.read_error = path + ": " + source.error();
      break;
    }
    if (n == 0) break;
    log.bytes += static_cast<std::uint64_t>(n);
    std::size_t end = have + static_cast<std::size_t>(n);
    std::size_t rest = feed_lines(parser, buffer.get(), end, &skipping);
    // Dropping the bytes keeps `have` within MAX_LINE, so the next read fits the buffer. A line
    // that spans several blocks is reported once.
    if (rest > MAX_LINE) {
      if (!skipping) parser.skip_long_line();
      skipping = true;
      rest = 0;
    }
    std::memmove(buffer.get(), buffer.get() + end - rest, rest);
    have = rest;
  }
  // A last line without a newline. While skipping, these bytes are only the tail of a line already
  // reported.
  if (have > 0 && !skipping) parser.line(std::string_view(buffer.get(), have), false);
  parser.finish();
  settle_machine_id(&log, machine);
  return log;
}

}  // namespace reader

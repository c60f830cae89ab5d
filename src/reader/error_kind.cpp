/*
 * Sorts an ERROR line into a kind by the text it starts with, and picks out a system reason that
 * ends it. A leading mark is stripped first; then the first fitting row of a fixed table decides
 * the kind and whether a reason is looked for. The reason is a view into the caller's line and
 * lasts only as long as that text, while the kind points to constant text.
 */
#include "reader/error_kind.h"

namespace reader {

namespace {

struct KindRule {
  std::string_view prefix;  // the message after "ERROR: "
  std::string_view kind;
  bool reason;  // a failed system call: " (strerror)" may end the line
};

// First match wins: longer prefixes before the shorter ones they begin with.
constexpr KindRule RULES[] = {
    {"destination file open error", "destination_open", true},
    {"destination file write error", "destination_write", true},
    {"destination file read error", "destination_read", true},
    {"destination file close error", "destination_close", true},
    {"destination file remove error", "destination_remove", true},
    {"destination changed", "destination_changed", false},
    {"source and dest files are different", "compare", false},
    {"source file open error", "source_open", true},
    {"source file read error", "source_read", true},
    {"test file changed", "test_file_changed", false},
    {"test file creation error", "test_file", true},
    {"test file open error", "test_file", true},
    {"test file write error", "test_file", true},
    {"test file read error", "test_file", true},
    {"testfile write error", "test_file", true},
    {"copy moved ", "short_copy", false},
    {"read-back file open error", "read_back", true},
    {"read-back file write error", "read_back", true},
    {"read-back file read error", "read_back", true},
    {"read-back file ", "read_back_held", false},
    {"logfile open error", "log_file", true},
    {"logfile write error", "log_file", true},
    {"options file", "options_file", true},
    {"illegal destination", "destination_check", false},
    {"file open failure", "destination_check", true},
    {"file write error", "destination_check", true},
    {"Illegal switch", "usage", false},
    {"Unknown switch", "usage", false},
    {"Illegal machine ID", "usage", false},
    {"Destinations must be provided", "usage", false},
    {"-", "usage", false},
};

// At most one of these is removed; a line without a mark is matched as it stands.
constexpr std::string_view MARKS[] = {"* ERROR: ", "PROGRAM ERROR: ", "ERROR: "};

}  // namespace

ErrorParts classify_error(std::string_view line) {
  std::string_view text = line;
  for (std::string_view m : MARKS) {
    if (text.starts_with(m)) {
      text.remove_prefix(m.size());
      break;
    }
  }
  ErrorParts parts{"other", {}};
  for (const KindRule& r : RULES) {
    if (!text.starts_with(r.prefix)) continue;
    parts.kind = r.kind;
    if (r.reason && text.ends_with(')')) {
      // The last " (" counts, and only after the first " - " if there is one, so parentheses
      // earlier in a path are passed over. In "x - f (EIO)" it is at 5 and the length is 11, so 11
      // - 5 - 3 = 3 characters from position 7 give EIO.
      std::size_t open = text.rfind(" (");
      std::size_t dash = text.find(" - ");
      if (open != std::string_view::npos && (dash == std::string_view::npos || open > dash))
        parts.reason = text.substr(open + 2, text.size() - open - 3);
    }
    break;
  }
  return parts;
}

// Compares with the names used in RULES, so a kind renamed there must be renamed here. The
// log_file and options_file kinds give false.
bool is_local_kind(std::string_view kind) {
  return kind == "test_file" || kind == "test_file_changed" || kind == "read_back" ||
         kind == "read_back_held";
}

}  // namespace reader

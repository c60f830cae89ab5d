// What an ERROR line is about, read from the text before " - ", and the
// system's reason that vantor appends in parentheses to a failed file call.
#pragma once

#include <string_view>

namespace reader {

struct ErrorParts {
  std::string_view kind;    // a name from the table in error_kind.cpp; "other" when unknown
  std::string_view reason;  // empty when the line carries none
};

// `line` is the whole line ("ERROR: ...", "PROGRAM ERROR: ...", "* ERROR: ...").
[[nodiscard]] ErrorParts classify_error(std::string_view line);

// A fault of this machine's own files (the test file, the read-back file):
// vantor ends the command on it and charges no destination.
[[nodiscard]] bool is_local_kind(std::string_view kind);

}  // namespace reader

// JUnit XML for CI systems: a testsuite per machine, a testcase per command
// and destination; <failure> for failed compares and copies, <error> for
// ERROR lines and for a command that did not finish.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_source.h"
#include "reader/model.h"

namespace reader {

// `text` made safe for XML 1.0 character data or an attribute value:
// markup escaped, bytes that are not UTF-8 or not allowed in XML as U+FFFD.
[[nodiscard]] std::string xml_text(std::string_view text, bool attribute);

void write_junit(platform::OutputFile* out, const std::vector<MachineLog>& logs);

}  // namespace reader

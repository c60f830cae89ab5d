// Reading a whole file into memory: the one helper every test uses.
#pragma once
#include <string>

namespace testsupport {

// The whole of a file, byte for byte; empty when it cannot be read.
[[nodiscard]] std::string read_whole_file(const std::string& path);

}  // namespace testsupport

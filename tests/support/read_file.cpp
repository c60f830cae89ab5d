/*
 * Copies a file's raw bytes through a string stream; a failed open yields an empty string.
 */
#include "support/read_file.h"

#include <fstream>
#include <sstream>

namespace testsupport {

std::string read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace testsupport

// Test helpers shared by the platform tests: a private temporary directory
// and small file utilities.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "support/read_file.h"
#include "support/temp_dir.h"

using testsupport::read_whole_file;
using testsupport::TempDir;

inline void write_file(const std::string& path, const std::string& content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

inline bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

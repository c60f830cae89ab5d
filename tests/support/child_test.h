// Helpers for tests that run the program's pieces as child processes in a
// private directory.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <stdlib.h>

namespace testsupport {

// A sanitizer report in a child must not pass for the program's own exit 1.
inline void distinct_sanitizer_exit() {
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* old = std::getenv(name);
    std::string value = old != nullptr ? std::string(old) + ":exitcode=86" : "exitcode=86";
    setenv(name, value.c_str(), 1);
  }
}

// A fresh directory under /tmp, removed with its contents.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char name[] = "/tmp/vantor-test-XXXXXX";
    const char* made = mkdtemp(name);
    if (made == nullptr) std::abort();
    path = made;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  void write(const std::string& name, const std::string& content) const {
    std::filesystem::create_directories((path / name).parent_path());
    std::ofstream(path / name, std::ios::binary) << content;
  }
};

}  // namespace testsupport

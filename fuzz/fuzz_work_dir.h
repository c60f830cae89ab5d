// A private working directory for a fuzz run, on a memory file system when
// there is one (the log writers commit every message to the medium).
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

inline std::string& fuzz_work_dir() {
  static std::string dir;
  return dir;
}

// Enters a fresh directory that is removed again when the fuzzer exits.
inline void enter_fuzz_work_dir() {
  const char* tmp = getenv("TMPDIR");
  std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp ? tmp : "/tmp");
  std::string dir = base + "/vantor-fuzz-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr || chdir(dir.c_str()) != 0) {
    std::perror("fuzz work directory");
    abort();
  }
  fuzz_work_dir() = dir;
  atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(fuzz_work_dir(), ignored);
  });
}

// The program's console output would drown the fuzzer's own.
inline void silence_stdout() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) abort();
}

// Removes what one input left in the work directory.
inline void empty_fuzz_work_dir() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(".", ignored))
    std::filesystem::remove_all(entry.path(), ignored);
}

// Each fuzz target includes this header once: both start the same way.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  enter_fuzz_work_dir();
  silence_stdout();
  return 0;
}

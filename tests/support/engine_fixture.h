// A temporary working directory with an open log, for the engine's tests.
#pragma once
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <climits>
#include <fstream>
#include <string>

#include "core/settings.h"
#include "core/text.h"
#include "engine/evidence.h"
#include "platform/dos.h"
#include "platform/vio.h"
#include "report/log.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "support/test_run.h"

// Opens for reading, and its first read fails with an I/O error.
constexpr const char* FAILING_READ = "/proc/self/mem";

// A real limit on file size: a write that crosses it is cut short (count
// below the one asked, result 0), a write past it fails (EFBIG).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit saved_ {};
  void (*old_handler_)(int) = SIG_DFL;
};

class EngineDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    ctx.reset_command();
    reset_evidence();
    copy_text(ctx.machine_id, "TESTFILE");
    copy_text(ctx.readback_name, "TESTFILE.RBK");
    ctx.settings.no_vio = 1;
    copy_text(ctx.settings.log_name, "vantor.log");
    ASSERT_EQ(open_log(), NO_ERROR);
    vio_reset_screen();
  }

  // Opens the log as the command's log setup does; it refuses a second opener.
  static USHORT open_log() {
    use_test_log();
    return ctx.log.open_at_end("vantor.log") ? NO_ERROR : ERROR_OPEN_FAILED;
  }

  void TearDown() override {
    (void)ctx.log.close();
    EXPECT_EQ(chdir(old_cwd_), 0);
  }

  static void write_file(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  static bool exists(const std::string& name) {
    struct stat st;
    return ::lstat(name.c_str(), &st) == 0;
  }

  // The log as the program wrote it, CR LF line ends and all; `from` skips
  // what was there before (the writers keep the file open, so it is never removed).
  static std::string log_text(std::size_t from = 0) {
    return testsupport::read_whole_file("vantor.log").substr(from);
  }
  static std::size_t log_size() { return testsupport::read_whole_file("vantor.log").size(); }

  // Deterministic bytes that differ from chunk to chunk.
  static std::string make_bytes(std::size_t n, unsigned salt = 0) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251 + salt) & 0xFF);
    return s;
  }

  std::string path(const std::string& name) const { return dir_ / name; }

  testsupport::TempDir dir_;  // the working directory of each test
  char old_cwd_[PATH_MAX];
};

// Runs parse_command in a private working directory and keeps what it wrote
// on standard output.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/settings.h"
#include "intake/parser.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "support/test_run.h"

namespace fs = std::filesystem;

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_dir_.path().empty());
    root_ = root_dir_.path();
    work_ = root_ / "work";
    fs::create_directory(work_);
    old_cwd_ = fs::current_path();
    fs::current_path(work_);
    ctx.reset_command();
  }

  void TearDown() override { fs::current_path(old_cwd_); }

  struct Outcome {
    int result;
    std::string out;  // standard output
  };

  // Runs `body` with standard output going to a file outside the work dir.
  template <typename Body>
  std::string capture_stdout(Body body) {
    const fs::path file = root_ / "stdout.txt";
    std::fflush(stdout);
    int saved = dup(1);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    close(fd);
    body();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    return testsupport::read_whole_file(file.string());
  }

  // Runs one command from the settings' start state, as the entry does; the
  // result is 0 (done), 1 (failed), 2 (stopped by a signal) or 3 (the log failed).
  Outcome run(const std::string& command) {
    ctx.reset_command();
    use_test_log();
    int result = -1;
    std::string out = capture_stdout([&] {
      const CommandEnd end = parse_command(ctx, command.c_str());
      static_assert(static_cast<int>(CommandEnd::done) == 0 &&
                    static_cast<int>(CommandEnd::failed) == 1);
      result = static_cast<int>(end);
    });
    return {result, out};
  }

  // A command refused before anything is written: `message` is all it
  // prints, and the work dir stays empty.
  struct Refusal {
    std::string command;
    std::string message;
  };
  void expect_refused_before_log(const Refusal& refusal) {
    SCOPED_TRACE(refusal.command.substr(0, 60));
    Outcome o = run(refusal.command);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.out, refusal.message);
    EXPECT_TRUE(fs::is_empty(work_));
  }

  // The same, on a default log that holds nothing yet.
  Outcome run_on_new_log(const std::string& command) {
    fs::remove(work_ / "vantor.log");
    return run(command);
  }

  std::string log(const char* name = "vantor.log") const {
    return testsupport::read_whole_file((work_ / name).string());
  }

  static std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  }

  // The framed header of one command, as stored in the log.
  static std::string header(const std::string& comment) {
    const std::string stars(78, '*');
    const std::string empty = "*" + std::string(76, ' ') + "*";
    return crlf("\n\n" + stars + "\n" + empty + "\n" + "*   Vantor logfile" + std::string(59, ' ') +
                "*\n" + empty + "\n" + "*   Zeko Vantor -- Drelmo, Test Version 1.3b, Nov. 1989\n" +
                empty + "\n" + "*   -- " + comment + "\n" + empty + "\n" + stars + "\n");
  }

  // What a command that reached the switch loop leaves on standard output
  // before its own messages.
  static std::string input_options(const std::string& command) {
    return "\n\nINPUT OPTIONS " + command + "\n";
  }

  testsupport::TempDir root_dir_;
  fs::path root_;
  fs::path work_;
  fs::path old_cwd_;
};

#include "intake/entry.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "core/banner.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/utf8.h"
#include "engine/driver.h"
#include "intake/parser.h"
#include "intake/precheck.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/paths.h"
#include "platform/stream.h"
#include "report/metrics.h"
#include "report/run_context.h"

#ifndef VANTOR_VERSION
#error "VANTOR_VERSION (the project version) must be defined by the build"
#endif

namespace {

// The command line as one text.
char command_text[5120];

// Longest argument: with its separating blank and the NUL it fills 300.
constexpr std::size_t MAX_ARGUMENT = 298;
constexpr std::size_t LINE_BUFFER = 300;
// Longest options-file line before its line feed.
constexpr std::size_t MAX_LINE = 298;

constexpr char NOTICE[] = "Copyright (c) 2026 the Vantor developers; MIT licence.\n";

[[nodiscard]] bool is_letter_or_digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

[[nodiscard]] bool is_printable(char c) { return c >= 32 && c <= 126; }

// The ID names files in the current directory and at every destination, so
// it must stay a plain name there.
[[nodiscard]] bool id_leaves_its_folder(const char* id) {
  return std::strpbrk(id, "/\\") != nullptr || std::strstr(id, "..") != nullptr;
}

[[nodiscard]] bool same_name_ignoring_case(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a | 0x20) : *a;
    char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b | 0x20) : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

void set_file_names(RunContext& run, const char* id) {
  copy_text(run.machine_id, id, utf8_cut(id, sizeof run.machine_id - 1));
  copy_text(run.readback_name, run.machine_id, std::strcspn(run.machine_id, "."));
  (void)append_text(run.readback_name, ".bac");  // the name is sized for it
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

enum class ReadResult { line, end_of_file, error };

// One physical line of the options file. The buffer keeps what fits; the
// facts that decide how the line is treated are taken from the whole line.
struct Line {
  char text[LINE_BUFFER];
  bool too_long;
  bool blank_or_comment;
  bool continued;       // the leading printable run ends with "+"
  std::size_t plus_at;  // where that "+" is, when it is in text
};

[[nodiscard]] ReadResult read_line(std::FILE* file, Line& line) {
  clear_text(line.text);
  std::size_t length = 0;  // characters of the line before its line feed
  std::size_t first_other_at = 0;
  bool found_other = false;
  char first_other = '\0';
  char last = '\0';
  bool in_run = true;
  char run_last = '\0';
  std::size_t run_end = 0;
  int c;
  while ((c = std::fgetc(file)) != EOF && c != '\n') {
    char ch = static_cast<char>(c);
    if (length < LINE_BUFFER - 1) line.text[length] = ch;
    if (!found_other && ch != ' ') {
      found_other = true;
      first_other = ch;
      first_other_at = length;
    }
    if (in_run && is_printable(ch)) {
      run_last = ch;
      run_end = length;
    } else {
      in_run = false;
    }
    last = ch;
    ++length;
  }
  if (c == EOF) return std::ferror(file) ? ReadResult::error : ReadResult::end_of_file;

  // A carriage return before the line feed is not part of the line.
  if (length > 0 && last == '\r') {
    --length;
    if (found_other && first_other_at == length) found_other = false;
  }
  line.too_long = length > MAX_LINE;
  if (!line.too_long) line.text[length] = '\0';
  line.blank_or_comment =
      !found_other || first_other == '*' || first_other == '#' || first_other == '$';
  line.continued = run_last == '+';
  line.plus_at = run_end;
  return ReadResult::line;
}

// Where the options file's name starts in a command text that begins with "-o".
[[nodiscard]] const char* options_file_name_start(const char* text) {
  const char* p = text + 2;
  while (*p == ' ') ++p;
  return p;
}

// The name is a word: up to a blank, a tab or a single hyphen; a pair of
// hyphens stands for one. Returns the characters of the command it takes.
[[nodiscard]] std::size_t gather_options_file_name(const char* start, char* name, std::size_t size,
                                                   bool* fits) {
  std::size_t end = 0;
  *fits = gather_argument(start, &end, ArgumentRule::word, name, size);
  return end;
}

// True when the name ends inside `text`, so a cut after it cannot change it.
[[nodiscard]] bool options_file_name_ends_in(const char* text) {
  const char* p = options_file_name_start(text);
  char name[LINE_BUFFER];
  bool fits = false;
  return p[gather_options_file_name(p, name, sizeof name, &fits)] != '\0';
}

// Takes the name after "-o", checks it and opens the file; null after the ERROR.
[[nodiscard]] File open_options_file(RunContext& run) {
  char(&options_file_name)[sizeof run.options_file_name] = run.options_file_name;
  if (!precheck_command(command_text)) return nullptr;
  const char* p = options_file_name_start(command_text);
  bool fits = false;
  const std::size_t name_length =
      gather_options_file_name(p, options_file_name, sizeof options_file_name, &fits);
  if (!fits) {
    clear_text(options_file_name);
    std::printf("ERROR: options file name longer than %zu characters - %.*s\n",
                sizeof options_file_name - 1, static_cast<int>(name_length), p);
    return nullptr;
  }
  std::printf("OPTIONS FILE   %s\n", options_file_name);

  // Its commands are read to the end: a device would never end, and a file
  // the run writes would feed its own output back in.
  const FileKind kind = file_kind(options_file_name);
  if (kind != FileKind::regular && kind != FileKind::pipe && kind != FileKind::missing) {
    std::printf("ERROR: options file %s is not a regular file or a pipe\n", options_file_name);
    return nullptr;
  }
  for (const char* own :
       {static_cast<const char*>(run.machine_id), static_cast<const char*>(run.readback_name)}) {
    if (kind == FileKind::regular && same_file(options_file_name, own)) {
      std::printf("ERROR: options file %s and %s are the same file\n", options_file_name, own);
      return nullptr;
    }
  }

  File file(open_stream(options_file_name, "r"));
  if (!file) std::printf("ERROR: options file open error!\n");
  return file;
}

// Adds one line's part to the command; false (with the message) when the
// command would not fit.
[[nodiscard]] bool append_part(const char* options_file_name, const char* part,
                               unsigned long line_number) {
  if (append_text(command_text, part)) return true;
  std::printf(
      "ERROR: options file %s line %lu: command longer than %zu characters - "
      "command skipped\n",
      options_file_name, line_number, sizeof command_text - 1);
  return false;
}

enum class NextCommand { whole, refused, end_of_file, read_error };

// Gathers the next command, over its "+" lines, into command_text. A command
// that cannot be run whole is read to its last line and refused.
[[nodiscard]] NextCommand read_command(RunContext& run, std::FILE* file, Line& line,
                                       unsigned long& line_number) {
  const char* options_file_name = run.options_file_name;
  clear_text(command_text);
  bool refused = false;
  for (;;) {
    const ReadResult got = read_line(file, line);
    if (got == ReadResult::error) return NextCommand::read_error;
    if (got == ReadResult::end_of_file) return NextCommand::end_of_file;
    ++line_number;
    if (line.blank_or_comment) continue;
    run.reset_command();
    if (line.too_long && !refused) {
      std::printf(
          "ERROR: options file %s line %lu longer than %zu characters - "
          "command skipped\n",
          options_file_name, line_number, MAX_LINE);
      refused = true;
    }
    if (line.continued) {
      if (!refused) {
        line.text[line.plus_at] = '\0';
        refused = !append_part(options_file_name, line.text, line_number);
      }
      continue;
    }
    if (!refused) refused = !append_part(options_file_name, line.text, line_number);
    return refused ? NextCommand::refused : NextCommand::whole;
  }
}

[[nodiscard]] int run_options_file(RunContext& run, CommandRunner run_command) {
  const char* options_file_name = run.options_file_name;
  const File file = open_options_file(run);
  if (!file) return 1;
  Line line;
  // A command that ended with an ERROR makes the run's exit code 1.
  int result = 0;
  bool any_command = false;
  unsigned long line_number = 0;
  for (;;) {
    const NextCommand next = read_command(run, file.get(), line, line_number);
    if (next == NextCommand::read_error) {
      std::printf("ERROR: options file read error - %s\n", options_file_name);
      return 1;
    }
    if (next == NextCommand::end_of_file) {
      if (!any_command) {
        std::printf("ERROR: options file %s holds no command\n", options_file_name);
        return 1;
      }
      return result;
    }
    any_command = true;
    const bool refused = next == NextCommand::refused;
    const CommandEnd end = refused ? CommandEnd::failed : run_command(run, command_text);
    // Kept where a later Ctrl-C, which ends the process, still sees it.
    if (end == CommandEnd::failed) {
      result = 1;
      run.failure_seen = 1;
    }
    // A stop signal ends the process after the command's end lines; a failed
    // log ends it at once, with exit code 1.
    if (end == CommandEnd::stopped) return result;
    if (end == CommandEnd::aborted) return 1;
    if (refused) continue;
    if (run.totals.stop_request) return result;
  }
}

}  // namespace

void print_usage() {
  static constexpr const char* switches[] = {
      "-t <destinations>",
      "-f <filename>",
      "-s <file size>",
      "-i <increment number>",
      "-r <file size range>",
      "-b <transmit buffer size range>",
      "-p <pattern>",
      "-c [activate continue mode]",
      "-n <number of times>",
      "-N <number of cycles>",
      "-C <your comment>",
      "-l <log file>",
      "-L [no log output for compare PASS]",
      "-D [activate debugging mode]",
      "-v [disable VIO on screen]",
      "-S [stop options file upon error]",
      "-P [output error log to PRN:]",
      "-z <time in seconds to sleep>",
      "-o <options file>",
  };
  std::printf("Usage: vantor <machine ID> -tfsirbpcnNClLDvSPzo   \n\n");
  for (const char* s : switches) std::printf("              %s\n", s);
  std::printf("\n");
}

namespace {
[[nodiscard]] int run_program(RunContext& run, int argc, char** argv, CommandRunner run_command);
}  // namespace

int vantor_main(RunContext& run, int argc, char** argv, CommandRunner run_command) {
  use_log(run.log);
  open_missing_standard_descriptors();
  // A console that has gone away must not end the run: its log must be whole.
  (void)DosSetSigHandler(nullptr, nullptr, nullptr, SIGA_IGNORE, SIG_BROKENPIPE);
  const int result = run_program(run, argc, argv, run_command);
  // Any failed copy or compare makes the exit code 1, continue mode or not.
  return run.failure_seen ? 1 : result;
}

namespace {

int run_program(RunContext& run, int argc, char** argv, CommandRunner run_command) {
  std::printf("%s\n%s\n", BANNER_LINE, NOTICE);
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("vantor %s\n", VANTOR_VERSION);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    print_usage();
    return 0;
  }
  // --metrics FILE comes before the machine ID; the rest is read as without it.
  if (argc >= 2 && std::strcmp(argv[1], "--metrics") == 0) {
    if (argc < 3) {
      std::printf("ERROR: --metrics needs a file name\n");
      return 1;
    }
    if (const char* why = metrics_prepare(argv[2])) {
      std::printf("%s", why);
      return 1;
    }
    argv[2] = argv[0];
    argv += 2;
    argc -= 2;
  }
  if (argc < 3) {
    print_usage();
    return 1;
  }
  if (!is_letter_or_digit(argv[1][0])) {
    std::printf("ERROR: Illegal machine ID %s\n", argv[1]);
    return 1;
  }
  if (id_leaves_its_folder(argv[1])) {
    std::printf("ERROR: Illegal machine ID %s - \"/\", \"\\\" and \"..\" are not allowed\n",
                argv[1]);
    return 1;
  }
  // From an options-file command line only the file's name is used; what
  // follows it is ignored, whatever its length.
  const bool options_file = std::strncmp(argv[2], "-o", 2) == 0;
  for (int i = 1; i < (options_file ? 2 : argc); ++i) {
    if (std::strlen(argv[i]) > MAX_ARGUMENT) {
      std::printf("ERROR: argument %d longer than %zu characters - %.*s...\n", i, MAX_ARGUMENT,
                  static_cast<int>(utf8_cut(argv[i], 40)), argv[i]);
      return 1;
    }
  }

  set_file_names(run, argv[1]);
  // Such an ID would make the read pass copy onto the test file and then
  // compare the file with itself.
  if (same_name_ignoring_case(run.machine_id, run.readback_name)) {
    std::printf("ERROR: Illegal machine ID %s - its read-back file %s is the test file itself\n",
                argv[1], run.readback_name);
    return 1;
  }
  std::printf("MACHINE ID     %s\n", run.machine_id);

  clear_text(command_text);
  bool whole = true;
  for (int i = 2; i < argc && whole; ++i)
    whole = append_text(command_text, argv[i]) && append_text(command_text, " ");
  if (!whole && !(options_file && options_file_name_ends_in(command_text))) {
    std::printf("ERROR: command longer than %zu characters\n", sizeof command_text - 1);
    return 1;
  }

  if (options_file) return run_options_file(run, run_command);
  run.reset_command();
  // A stop signal's exit code is the failures' alone.
  const CommandEnd end = run_command(run, command_text);
  return end == CommandEnd::failed || end == CommandEnd::aborted ? 1 : 0;
}

}  // namespace

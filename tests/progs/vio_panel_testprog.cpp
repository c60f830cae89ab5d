// Draws a status-panel-like block of cells, then prints console lines, for
// the terminal tests. Usage: vio_panel_testprog panel|latency DIR ENDING
// (break: a Ctrl-C handler shows a notice while indicators change) where
// ENDING is return, exit, abort, segv or wait (for a signal).
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/vio.h"

namespace {

constexpr int PANEL_ROWS = 9;
constexpr int CONSOLE_LINES = 50;

std::string dir;

void write_file(const char* name, const std::string& text) {
  const std::string path = dir + "/" + name;
  const std::string temporary = path + ".part";
  std::FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) std::exit(2);
  std::fputs(text.c_str(), file);
  std::fclose(file);
  std::rename(temporary.c_str(), path.c_str());
}

bool wait_for_file(const char* name, int seconds) {
  const std::string path = dir + "/" + name;
  for (int i = 0; i < seconds * 100; ++i) {
    if (access(path.c_str(), F_OK) == 0) return true;
    usleep(10000);
  }
  return false;
}

double now_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Rows 0-8 in 0x2A with "ROW r" at column 10 + r, indicator 0xFE/0x2F at 1,8.
void draw_panel() {
  static char cells[PANEL_ROWS * VIO_COLUMNS * 2];
  for (int i = 0; i < PANEL_ROWS * VIO_COLUMNS; ++i) {
    cells[2 * i] = ' ';
    cells[2 * i + 1] = 0x2A;
  }
  for (int row = 0; row < PANEL_ROWS; ++row) {
    char label[16];
    std::snprintf(label, sizeof label, "ROW %d", row);
    for (int k = 0; label[k] != '\0'; ++k) cells[(row * VIO_COLUMNS + 10 + row + k) * 2] = label[k];
  }
  cells[(1 * VIO_COLUMNS + 8) * 2] = static_cast<char>(0xFE);
  cells[(1 * VIO_COLUMNS + 8) * 2 + 1] = 0x2F;
  (void)VioWrtCellStr(cells, sizeof cells, 0, 0, 0);
}

void wait_painted(unsigned long count) {
  for (int i = 0; i < 500 && vio_painted_count() < count; ++i) usleep(2000);
}

[[noreturn]] void leave_through_exit() { std::exit(3); }

// What the program's Ctrl-C handler does: the notice through the cell writes.
void on_break(int) {
  static const char* const notice[5] = {"                         ", " Vantor will abort after ",
                                        " the current copy or     ", " compare operation...... ",
                                        "                         "};
  static const std::uint8_t attribute = 0x4F;
  for (int row = 0; row < 5; ++row)
    (void)VioWrtCharStrAtt(notice[row], 25, static_cast<USHORT>(10 + row), 30, &attribute, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string mode = argv[1];
  dir = argv[2];
  const std::string ending = argv[3];

  VIOCONFIGINFO config{};
  config.cb = 10;
  (void)VioGetConfig(0, &config, 0);
  draw_panel();
  vio_flush();
  write_file("ready", "display=" + std::to_string(config.display) +
                          " painted=" + std::to_string(vio_painted_count()) +
                          " pid=" + std::to_string(getpid()) + "\n");

  if (mode == "panel") {
    for (int line = 1; line <= CONSOLE_LINES; ++line) {
      std::printf("console line %02d\n", line);
      std::fflush(stdout);
      // Indicator traffic as the copy makes it, meanwhile.
      static const char active[2] = {static_cast<char>(0xFE), 0x2F};
      static const char idle[2] = {static_cast<char>(0xFE), 0x20};
      (void)VioWrtCellStr(line % 2 ? idle : active, 2, 1, 8, 0);
      usleep(10000);
    }
  } else if (mode == "latency") {
    // Quiet first, so the change below is not carried by a pending paint.
    usleep(200000);
    const char states[2][2] = {{static_cast<char>(0xFE), 0x2F}, {static_cast<char>(0xFE), 0x20}};
    for (int i = 0; i < 200000; ++i) (void)VioWrtCellStr(states[i % 2], 2, 1, 8, 0);
    const char stays[2] = {static_cast<char>(0xDB), 0x4F};
    (void)VioWrtCellStr(stays, 2, 1, 8, 0);
    const unsigned long count = vio_write_count();
    const double written = now_seconds();
    wait_painted(count);
    const double shown = now_seconds();
    write_file("latency",
               std::to_string(vio_painted_count() >= count ? shown - written : 99.0) + "\n");
  } else if (mode == "break") {
    struct sigaction action {};
    action.sa_handler = on_break;
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    write_file("printed", "\n");
    const char states[2][2] = {{static_cast<char>(0xFE), 0x2F}, {static_cast<char>(0xFE), 0x20}};
    const std::string go = dir + "/go";
    const double until = now_seconds() + 20;
    for (unsigned long i = 0;; ++i) {
      (void)VioWrtCellStr(states[i % 2], 2, 1, 8, 0);
      if (i % 4096 == 0) {
        vio_flush();
        if (access(go.c_str(), F_OK) == 0 || now_seconds() > until) break;
      }
    }
  }
  write_file("printed", "\n");

  if (!wait_for_file("go", 20)) return 4;
  if (ending == "exit") leave_through_exit();
  if (ending == "abort") std::abort();
  if (ending == "segv") {
    // A page no one may touch: a real fault, not a null store a sanitizer stops first.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
  }
  if (ending == "wait") {
    for (int i = 0; i < 2000; ++i) usleep(10000);
    return 5;
  }
  return 0;
}

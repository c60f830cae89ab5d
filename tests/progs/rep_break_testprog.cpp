// Child for the Ctrl-C tests: installs the handler, then reports on stdout
// what the first and the second SIGINT did. Argument "screen" or "text".
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/settings.h"
#include "platform/console.h"
#include "platform/vio.h"
#include "report/break_handler.h"
#include "report/run_context.h"

namespace {

void say(const char* text) { console_write(text, std::strlen(text)); }

const char* const NOTICE[] = {
    "                         ", " Vantor will abort after ", " the current copy or     ",
    " compare operation...... ", "                         ",
};

// The notice in rows 10-14 from column 30, 25 cells, and nothing beside it.
bool notice_shown() {
  for (int i = 0; i < 5; ++i) {
    const int row = 10 + i;
    for (int c = 0; c < 25; ++c) {
      if (vio_char_at(row, 30 + c) != static_cast<std::uint8_t>(NOTICE[i][c]) ||
          vio_attr_at(row, 30 + c) != 0x4F) {
        std::fprintf(stderr, "row %d column %d: %02x/%02x\n", row, 30 + c, vio_char_at(row, 30 + c),
                     vio_attr_at(row, 30 + c));
        return false;
      }
    }
    if (vio_attr_at(row, 29) != 0x07 || vio_attr_at(row, 55) != 0x07) return false;
  }
  return vio_attr_at(9, 30) == 0x07 && vio_attr_at(15, 30) == 0x07;
}

RunContext run;

}  // namespace

int main(int argc, char** argv) {
  const bool screen = argc > 1 && std::strcmp(argv[1], "screen") == 0;
  run.reset_command();
  run.settings.no_vio = screen ? 0 : 1;
  vio_reset_screen();
  install_break_handler(run);
  say("ready\n");

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!break_flag && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!break_flag) return 2;
  if (screen && !notice_shown()) return 3;
  const unsigned long writes = vio_write_count();
  if (!screen && writes != 0) return 4;
  say("flag\n");

  // The parent sends the second SIGINT before this line, which wakes us.
  char line[8];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return 5;
  if (break_flag != 1) return 6;
  if (screen && !notice_shown()) return 7;
  say("ok\n");
  return 0;
}

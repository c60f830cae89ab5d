// Runs one platform service in a fresh process, so a test can give it a
// pipe or a pseudo-terminal as standard input and output, or its own TZ.
// Modes: write, key, steady (cell writes painted on the terminal), datetime.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/vio.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (std::strcmp(argv[1], "write") == 0) {
    // Plain ASCII, a control byte, then box-drawing bytes of code page 437.
    static const char bytes[] = "A\x01\xB0\xC9\xCD\xBB\n";
    console_write(bytes, sizeof bytes - 1);
    return 0;
  }
  if (std::strcmp(argv[1], "key") == 0) {
    const int key = read_key();
    char line[64];
    int n = std::snprintf(line, sizeof line, "key=%d\n", key);
    console_write(line, static_cast<std::size_t>(n));
    struct termios t {};
    if (tcgetattr(STDIN_FILENO, &t) == 0) {
      n = std::snprintf(line, sizeof line, "echo=%d icanon=%d\n", (t.c_lflag & ECHO) ? 1 : 0,
                        (t.c_lflag & ICANON) ? 1 : 0);
      console_write(line, static_cast<std::size_t>(n));
    }
    return 0;
  }
  if (std::strcmp(argv[1], "steady") == 0) {
    // Markers on standard output bracket what the painter sends meanwhile.
    static const char active[2] = {static_cast<char>(0xFE), 0x2F};
    static const char stays[2] = {static_cast<char>(0xDB), 0x4F};
    (void)VioWrtCellStr(active, 2, 1, 8, 0);
    vio_flush();
    console_write("<A>", 3);
    for (int i = 0; i < 100000; ++i) (void)VioWrtCellStr(active, 2, 1, 8, 0);  // the same again
    usleep(150000);  // several painter periods
    vio_flush();
    console_write("<B>", 3);
    (void)VioWrtCellStr(stays, 2, 1, 8, 0);
    usleep(250000);  // no flush: the painter must show it by itself (0.1 s, and slack)
    console_write("<C>", 3);
    return 0;
  }
  if (std::strcmp(argv[1], "datetime") == 0) {
    DATETIME d{};
    (void)DosGetDateTime(&d);
    std::printf("%ld %d %d\n", static_cast<long>(time(nullptr)), d.hours * 60 + d.minutes,
                d.timezone);
    return 0;
  }
  return 2;
}

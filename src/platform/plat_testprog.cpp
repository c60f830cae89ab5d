// Runs one platform service in a fresh process, so a test can give it a
// pipe or a pseudo-terminal as standard input and output, or its own TZ.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <cstring>

#include "platform/console.h"
#include "platform/dos.h"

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
      n = std::snprintf(line, sizeof line, "echo=%d icanon=%d\n",
                        (t.c_lflag & ECHO) ? 1 : 0, (t.c_lflag & ICANON) ? 1 : 0);
      console_write(line, static_cast<std::size_t>(n));
    }
    return 0;
  }
  if (std::strcmp(argv[1], "datetime") == 0) {
    DATETIME d{};
    DosGetDateTime(&d);
    std::printf("%ld %d %d\n", static_cast<long>(time(nullptr)),
                d.hours * 60 + d.minutes, d.timezone);
    return 0;
  }
  return 2;
}

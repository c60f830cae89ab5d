// Paints the virtual screen on the controlling terminal from a background
// thread, and puts the terminal back however the process ends.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/vio_screen.h"

namespace vio_internal {
namespace {

// Changes reach the terminal at most this often, so a cell update costs a
// store, and an indicator left in one state shows within a tick.
constexpr long PAINT_PERIOD_NS = 25'000'000;
constexpr int UNLOCKED_WAIT_MS = 1000;

enum : int { UNSTARTED, STARTING, ACTIVE, ABSENT };

// The link to the terminal is namespace state: the signal and exit handlers
// that put the terminal back reach it, and they can reach no object.
// Whichever thread writes to the screen first starts the terminal.
std::atomic<int> state{UNSTARTED};
// The terminal's descriptor, for the painter and the handlers' one write.
std::atomic<int> tty_fd{-1};
// Set once anything reached the terminal: only then is there anything to undo.
std::atomic<bool> touched{false};
// Set when the terminal is put back (or gone); no painting after that.
std::atomic<bool> closed{false};
// Read without the paint lock, by callers waiting for a paint.
std::atomic<unsigned long> painted{0};
// Set when the process comes back from a stop: the shell had the terminal.
std::atomic<bool> resumed{false};
// Read without the paint lock; written before state turns ACTIVE.
bool monochrome = false;

// Full scrolling region without moving the program's cursor, then plain
// rendition and a visible cursor. From a signal handler, CAN first ends any
// sequence that a painter write was cut in the middle of.
constexpr char RESTORE[] = "\0337\033[r\0338\033[0m\033[?25h";
constexpr char FATAL_RESTORE[] = "\030\0337\033[r\0338\033[0m\033[?25h";

// Code page 437 shows control bytes as these glyphs on a text screen.
constexpr const char* LOW_GLYPHS[32] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
};

// Text-mode colour numbers (blue = 1, red = 4) to ANSI ones (red = 1, blue = 4).
constexpr int ANSI_COLOUR[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// What the terminal shows and the bytes on their way to it. Only whoever holds
// paint_lock uses it: the painter thread, a flush, or the exit handler.
class Painter {
 public:
  // Sends the cells written since the last paint, and the scrolling region
  // the panel needs.
  void paint() {
    if (closed.load(std::memory_order_relaxed)) return;
    const unsigned long covered = writes_released();
    int rows = VIO_ROWS;
    int columns = VIO_COLUMNS;
    const bool resized = take_size(&rows, &columns);
    out_length_ = 0;
    // Below 80 x 25 the panel's cells would land in the scrolling text: no
    // panel then, as on a dumb terminal, until the terminal is large again.
    if (rows < VIO_ROWS || columns < VIO_COLUMNS)
      notice_small(rows, columns);
    else
      paint_cells(rows, columns, resized);
    flush_out();
    painted.store(covered, std::memory_order_release);
  }

 private:
  // Sends what is gathered; a terminal that takes less than all of it is gone.
  void flush_out() {
    if (out_length_ > 0 && !closed.load(std::memory_order_relaxed)) {
      touched.store(true, std::memory_order_relaxed);
      if (write_fully(tty_fd.load(std::memory_order_relaxed), out_, out_length_) != out_length_)
        closed.store(true, std::memory_order_relaxed);
    }
    out_length_ = 0;
  }

  // A paint may be larger than the buffer (a terminal of many rows): what is
  // gathered goes out first whenever the next piece would not fit.
  void put(const char* text, std::size_t length) {
    if (length > sizeof out_ - out_length_) flush_out();
    std::memcpy(out_ + out_length_, text, length);
    out_length_ += length;
  }

  void put(const char* text) { put(text, std::strlen(text)); }

  void put_number(int value) {
    char digits[12];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0);
    char text[sizeof digits];
    for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    put(text, static_cast<std::size_t>(n));
  }

  void put_move(int row, int column) {
    put("\033[");
    put_number(row + 1);
    put(";");
    put_number(column + 1);
    put("H");
  }

  void put_region(int top, int rows) {
    put("\033[");
    if (top > 0) {
      put_number(top + 1);
      put(";");
      put_number(rows);
    }
    put("r");
  }

  void put_attribute(std::uint8_t attribute) {
    const int foreground = attribute & 0x0F;
    const int background = (attribute >> 4) & 0x07;
    put("\033[0");
    if (monochrome) {
      if (background != 0) put(";7");
      if (foreground & 0x08) put(";1");
    } else if (attribute != 0x07) {  // light grey on black is the terminal's own
      put(";");
      put_number((foreground & 0x08 ? 90 : 30) + ANSI_COLOUR[foreground & 0x07]);
      put(";");
      put_number(40 + ANSI_COLOUR[background]);
    }
    if (attribute & 0x80) put(";5");
    put("m");
  }

  void put_unicode(std::uint32_t cp) {
    char utf8[4];
    std::size_t n;
    if (cp < 0x80) {
      utf8[0] = static_cast<char>(cp);
      n = 1;
    } else if (cp < 0x800) {
      utf8[0] = static_cast<char>(0xC0 | (cp >> 6));
      utf8[1] = static_cast<char>(0x80 | (cp & 0x3F));
      n = 2;
    } else if (cp < 0x10000) {
      utf8[0] = static_cast<char>(0xE0 | (cp >> 12));
      utf8[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      utf8[2] = static_cast<char>(0x80 | (cp & 0x3F));
      n = 3;
    } else {
      utf8[0] = static_cast<char>(0xF0 | (cp >> 18));
      utf8[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      utf8[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      utf8[3] = static_cast<char>(0x80 | (cp & 0x3F));
      n = 4;
    }
    put(utf8, n);
  }

  void put_glyph(std::uint8_t character) {
    if (character < 0x20) {
      put(LOW_GLYPHS[character]);
    } else if (character == 0x7F) {
      put("⌂");
    } else {
      char utf8[4];
      put(utf8, static_cast<std::size_t>(cp437_to_utf8(character, utf8)));
    }
  }

  // Keeps rows 0..panel-1 out of the scrolling region. The first time (and when
  // the panel grows) the cursor is moved below it and the rows under it are
  // cleared, so console lines start under the panel instead of over it; before
  // the first time, the screen's lines are scrolled up into the scrollback, so
  // the panel covers none of what was printed.
  void put_region_change(int wanted, bool resized) {
    if (wanted == applied_top_ && !resized) return;
    if (applied_top_ >= 0 && wanted > applied_top_) {
      if (!scrolled_out_) {
        put("\033[r");
        put_move(term_rows_ - 1, 0);
        for (int i = 0; i < term_rows_; ++i) put("\n");
        scrolled_out_ = true;
      }
      put_region(wanted, term_rows_);
      put_move(wanted, 0);
      put("\033[J");
      for (int i = wanted * VIO_COLUMNS; i < CELL_COUNT; ++i) shadow_[i] = 0;
    } else {
      put("\0337");
      put_region(wanted, term_rows_);
      put("\0338");
    }
    applied_top_ = wanted;
  }

  void put_small_notice(int rows, int columns) {
    put("Vantor: the terminal is ");
    put_number(columns);
    put("x");
    put_number(rows);
    put(", the status panel needs 80x25 and is not shown\r\n");
  }

  // The terminal's size now (80 x 25 when it cannot be asked); true when it
  // changed, or when the shell had the terminal meanwhile: all is painted again.
  bool take_size(int* rows, int* columns) {
    winsize size{};
    if (ioctl(tty_fd.load(std::memory_order_relaxed), TIOCGWINSZ, &size) == 0 && size.ws_row > 0 &&
        size.ws_col > 0) {
      *rows = size.ws_row;
      *columns = size.ws_col;
    }
    bool resized = *rows != term_rows_ || *columns != term_columns_;
    if (resumed.exchange(false, std::memory_order_relaxed)) {
      applied_top_ = -1;
      resized = true;
    }
    if (resized && term_rows_ != 0) std::memset(shadow_, 0, sizeof shadow_);
    term_rows_ = *rows;
    term_columns_ = *columns;
    return resized;
  }

  // A terminal too small for the panel: the whole screen scrolls again, and a
  // notice says so once.
  void notice_small(int rows, int columns) {
    if (small_noticed_) return;
    if (applied_top_ > 0) {
      put("\0337");
      put_region(0, rows);
      put("\0338");
      applied_top_ = 0;
    }
    if (touched.load(std::memory_order_relaxed)) put("\r\n");
    put_small_notice(rows, columns);
    small_noticed_ = true;
    scrolled_out_ = false;  // what is printed now would be under the panel
  }

  // The written cells that differ from what the terminal shows, at their places,
  // with the cursor put back where the console left it.
  void paint_cells(int rows, int columns, bool resized) {
    if (small_noticed_) {
      small_noticed_ = false;
      std::memset(shadow_, 0, sizeof shadow_);
      applied_top_ = 0;
    }
    int wanted = panel_row_count();
    if (wanted > rows - 2) wanted = 0;  // a region needs two rows to scroll
    put_region_change(wanted, resized && applied_top_ != 0);

    const int shown_rows = rows < VIO_ROWS ? rows : VIO_ROWS;
    const int shown_columns = columns < VIO_COLUMNS ? columns : VIO_COLUMNS;
    bool saved = false;
    int at = -1;
    int attribute = -1;
    for (int row = 0; row < shown_rows; ++row) {
      for (int column = 0; column < shown_columns; ++column) {
        const int i = row * VIO_COLUMNS + column;
        const std::uint32_t value = cell_value(i);
        if (!(value & CELL_WRITTEN) || value == shadow_[i]) continue;
        if (!saved) put("\0337");
        saved = true;
        if (at != i) put_move(row, column);
        const int cell_attribute = static_cast<int>((value >> 8) & 0xFF);
        if (cell_attribute != attribute) put_attribute(static_cast<std::uint8_t>(cell_attribute));
        attribute = cell_attribute;
        shadow_[i] = value;
        int width = 1;
        if (!(value & CELL_TEXT)) {
          put_glyph(static_cast<std::uint8_t>(value));
        } else if (text_character(value) == VIO_WIDE_RIGHT) {
          put(" ");  // its wide character was overwritten: nothing covers it
        } else {
          put_unicode(text_character(value));
          // The cell after a wide character is the character's right half.
          const std::uint32_t next = column + 1 < VIO_COLUMNS ? cell_value(i + 1) : 0;
          if ((next & CELL_TEXT) && text_character(next) == VIO_WIDE_RIGHT) {
            width = 2;
            shadow_[i + 1] = next;
            ++column;
          }
        }
        at = column + 1 < shown_columns ? i + width : -1;
      }
    }
    if (saved) put("\0338");
  }

  std::uint32_t shadow_[CELL_COUNT] = {};  // what the terminal shows; 0 = unknown
  int applied_top_ = 0;                    // rows kept out of the scrolling region; -1 unknown
  int term_rows_ = 0;
  int term_columns_ = 0;
  // Whether what the console printed so far has been scrolled up into the
  // terminal's scrollback, out of the rows the panel takes.
  bool scrolled_out_ = false;
  // Whether the notice for a terminal too small for the panel has been shown
  // since it became small.
  bool small_noticed_ = false;
  char out_[64 * 1024] = {};
  std::size_t out_length_ = 0;
};

// One terminal per process; static, so that painting never allocates, and
// lock-protected, as the painter thread, flushes and the exit handler share it.
pthread_mutex_t paint_lock = PTHREAD_MUTEX_INITIALIZER;
constinit Painter painter;

void* paint_loop(void*) {
  for (;;) {
    timespec pause{0, PAINT_PERIOD_NS};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    pthread_mutex_lock(&paint_lock);
    painter.paint();
    const bool done = closed.load(std::memory_order_relaxed);
    pthread_mutex_unlock(&paint_lock);
    if (done) return nullptr;
  }
}

// Bounded, so that an exit never hangs on a painter stuck on a stopped terminal.
bool lock_bounded() {
  timespec until{};
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += UNLOCKED_WAIT_MS / 1000;
  return pthread_mutex_timedlock(&paint_lock, &until) == 0;
}

void restore_at_exit() {
  const bool locked = lock_bounded();
  if (locked) painter.paint();
  const int fd = tty_fd.load(std::memory_order_relaxed);
  if (touched.load(std::memory_order_relaxed) && !closed.exchange(true))
    (void)write_fully(fd, RESTORE, sizeof RESTORE - 1);  // at exit: nowhere to report
  closed.store(true, std::memory_order_relaxed);
  if (locked) pthread_mutex_unlock(&paint_lock);
}

constexpr int FATAL_SIGNALS[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,
                                 SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,
                                 SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGSYS};
// What each taken signal did before; the fatal handler hands the signal on to it.
struct sigaction previous_action[NSIG];

bool is_fault_signal(int signal_number) {
  return signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE ||
         signal_number == SIGILL || signal_number == SIGTRAP || signal_number == SIGSYS;
}

// Async-signal-safe: one write, then the signal's previous action takes over.
void on_fatal_signal(int signal_number, siginfo_t* info, void*) {
  const int saved_errno = errno;
  const int fd = tty_fd.load(std::memory_order_relaxed);
  if (fd >= 0 && touched.load(std::memory_order_relaxed) && !closed.exchange(true)) {
    [[maybe_unused]] const ssize_t n = write(fd, FATAL_RESTORE, sizeof FATAL_RESTORE - 1);
  }
  key_mode_restore();
  if (signal_number != 0) {
    sigaction(signal_number, &previous_action[signal_number], nullptr);
    // A fault repeats on return and reaches the previous action with its details.
    const bool from_fault = is_fault_signal(signal_number) && info != nullptr && info->si_code > 0;
    if (!from_fault) raise(signal_number);
  }
  errno = saved_errno;
}

void set_handler(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  action.sa_handler = handler;
  sigaction(signal_number, &action, nullptr);
}

// Ctrl-Z: the shell gets the whole terminal back while the process is stopped.
void on_stop_signal(int signal_number) {
  const int saved_errno = errno;
  const int fd = tty_fd.load(std::memory_order_relaxed);
  if (fd >= 0 && touched.load(std::memory_order_relaxed) &&
      !closed.load(std::memory_order_relaxed)) {
    [[maybe_unused]] const ssize_t n = write(fd, FATAL_RESTORE, sizeof FATAL_RESTORE - 1);
  }
  key_mode_restore();
  // Stop right here, so the painter cannot take the rows back before the stop.
  set_handler(signal_number, SIG_DFL);
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
  raise(signal_number);
  // Continued, or the stop was dropped (an orphaned process group): take the
  // terminal back.
  set_handler(signal_number, on_stop_signal);
  key_mode_reapply();
  resumed.store(true, std::memory_order_relaxed);
  errno = saved_errno;
}

void on_continue_signal(int) {
  set_handler(SIGTSTP, on_stop_signal);
  resumed.store(true, std::memory_order_relaxed);
}

// A sanitizer's report ends the process without exit handlers or a signal.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

void restore_at_death() { on_fatal_signal(0, nullptr, nullptr); }

}  // namespace

std::size_t write_fully(int fd, const char* bytes, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = write(fd, bytes + done, length - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // a descriptor that takes nothing would spin the caller
    }
  }
  return done;
}

// Takes the signals whose action ends the process: those still at their
// default, and faults also when a handler (a sanitizer's) reports them first.
void install_restorers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(restore_at_exit);
  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(restore_at_death);
  for (const int signal_number : FATAL_SIGNALS) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0) continue;
    const bool by_default = !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL;
    if (!by_default && !is_fault_signal(signal_number)) continue;
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
    previous_action[signal_number] = current;
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
  struct sigaction stop {};
  if (sigaction(SIGTSTP, nullptr, &stop) == 0 && !(stop.sa_flags & SA_SIGINFO) &&
      stop.sa_handler == SIG_DFL) {
    set_handler(SIGCONT, on_continue_signal);
    set_handler(SIGTSTP, on_stop_signal);
  }
}

namespace {

bool start_painter() {
  // The painter takes no signals: Ctrl-C must reach the main thread.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const bool started = pthread_create(&thread, &attributes, paint_loop, nullptr) == 0;
  pthread_attr_destroy(&attributes);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return started;
}

bool open_terminal() {
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) return false;
  const int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  if (!isatty(fd)) {
    close(fd);
    return false;
  }
  monochrome = std::getenv("NO_COLOR") != nullptr || !term_has_colours(term);
  tty_fd.store(fd, std::memory_order_relaxed);
  // Without a painter nothing would reach the terminal until the end.
  if (!start_painter()) {
    tty_fd.store(-1, std::memory_order_relaxed);
    close(fd);
    return false;
  }
  install_restorers();
  // Paint once now, from the caller's thread: it starts the panel at a line
  // end of the console, so a notice for a small terminal gets a line of its own.
  if (lock_bounded()) {
    painter.paint();
    pthread_mutex_unlock(&paint_lock);
  }
  return true;
}

// Reads the max_colors number of a compiled terminfo entry; -1 when absent.
bool terminfo_colours(const char* path, int* colours) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char data[8192];
  const ssize_t n = read(fd, data, sizeof data);
  close(fd);
  if (n < 12) return false;
  auto word = [&](std::size_t at) { return data[at] | (data[at + 1] << 8); };
  const int magic = word(0);
  if (magic != 0432 && magic != 01036) return false;
  const std::size_t number_size = magic == 0432 ? 2 : 4;
  constexpr int MAX_COLOURS = 13;
  std::size_t at = 12 + static_cast<std::size_t>(word(2)) + static_cast<std::size_t>(word(4));
  at += at & 1;
  at += MAX_COLOURS * number_size;
  *colours = -1;
  if (word(6) > MAX_COLOURS && at + number_size <= static_cast<std::size_t>(n)) {
    if (number_size == 2) {
      *colours = static_cast<std::int16_t>(word(at));
    } else {
      *colours = static_cast<std::int32_t>(static_cast<std::uint32_t>(word(at)) |
                                           (static_cast<std::uint32_t>(word(at + 2)) << 16));
    }
  }
  return true;
}

bool find_terminfo_colours(const char* directory, const char* term, int* colours) {
  if (directory == nullptr || *directory == '\0') return false;
  char path[4096];
  const int letter = static_cast<unsigned char>(term[0]);
  std::snprintf(path, sizeof path, "%s/%c/%s", directory, letter, term);
  if (terminfo_colours(path, colours)) return true;
  std::snprintf(path, sizeof path, "%s/%02x/%s", directory, letter, term);
  return terminfo_colours(path, colours);
}

}  // namespace

bool term_has_colours(const char* term) {
  if (term == nullptr || *term == '\0' || std::strchr(term, '/') != nullptr) return true;
  const std::size_t length = std::strlen(term);
  if (std::strstr(term, "mono") != nullptr ||
      (length > 2 && std::strcmp(term + length - 2, "-m") == 0))
    return false;
  int colours = -1;
  bool found = find_terminfo_colours(std::getenv("TERMINFO"), term, &colours);
  if (!found) {
    char home[4096];
    const char* home_dir = std::getenv("HOME");
    if (home_dir != nullptr) {
      std::snprintf(home, sizeof home, "%s/.terminfo", home_dir);
      found = find_terminfo_colours(home, term, &colours);
    }
  }
  if (!found) {
    if (const char* dirs = std::getenv("TERMINFO_DIRS")) {
      char list[4096];
      std::snprintf(list, sizeof list, "%s", dirs);
      char* rest = list;
      while (!found && rest != nullptr) {
        char* colon = std::strchr(rest, ':');
        if (colon != nullptr) *colon = '\0';
        found = find_terminfo_colours(*rest ? rest : "/usr/share/terminfo", term, &colours);
        rest = colon != nullptr ? colon + 1 : nullptr;
      }
    }
  }
  for (const char* directory : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"})
    if (!found) found = find_terminfo_colours(directory, term, &colours);
  // An unknown terminal is taken to be a colour one, as nearly all are.
  return !found || colours >= 8;
}

bool terminal_start() {
  const int now = state.load(std::memory_order_acquire);
  if (now == ACTIVE) return true;
  if (now != UNSTARTED) return false;
  int expected = UNSTARTED;
  if (!state.compare_exchange_strong(expected, STARTING, std::memory_order_acq_rel))
    return expected == ACTIVE;
  const bool active = open_terminal();
  state.store(active ? ACTIVE : ABSENT, std::memory_order_release);
  return active;
}

void terminal_flush() {
  if (!terminal_start()) return;
  if (!lock_bounded()) return;
  painter.paint();
  pthread_mutex_unlock(&paint_lock);
}

bool terminal_monochrome() { return monochrome; }

unsigned long terminal_painted_count() {
  return state.load(std::memory_order_acquire) == ACTIVE ? painted.load(std::memory_order_acquire)
                                                         : 0;
}

}  // namespace vio_internal

// Console bytes, the single-key read and the printer device.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/signal_state.h"
#include "platform/vio_screen.h"

extern char** environ;

namespace {

// 0 not yet known, 1 terminal, 2 anything else. isatty is a plain ioctl, so
// finding out on first use is async-signal-safe too. Namespace state: the
// Ctrl-C handler's console_write reads it.
std::atomic<int> stdout_kind{0};

bool stdout_is_terminal() {
  int kind = stdout_kind.load(std::memory_order_relaxed);
  if (kind == 0) {
    const int saved = errno;
    kind = isatty(STDOUT_FILENO) ? 1 : 2;
    errno = saved;
    stdout_kind.store(kind, std::memory_order_relaxed);
  }
  return kind == 1;
}

bool same_letters(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    const char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    if (x != *b) return false;
  }
  return *a == *b;
}

// The character type locale's name as the C library picks it (LC_ALL, then
// LC_CTYPE, then LANG): read from the environment, which is async-signal-safe.
bool locale_is_utf8() {
  const char* name = nullptr;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    name = std::getenv(variable);
    if (name != nullptr && name[0] != '\0') break;
    name = nullptr;
  }
  if (name == nullptr) return false;
  const char* codeset = std::strchr(name, '.');
  if (codeset == nullptr) return false;
  char part[16];
  std::size_t n = 0;
  for (++codeset; *codeset != '\0' && *codeset != '@' && n + 1 < sizeof part; ++codeset)
    part[n++] = *codeset;
  part[n] = '\0';
  return same_letters(part, "utf-8") || same_letters(part, "utf8");
}

// 0 not yet known, 1 UTF-8, 2 anything else; read from signal handlers too.
std::atomic<int> locale_kind{0};

bool console_is_utf8() {
  int kind = locale_kind.load(std::memory_order_relaxed);
  if (kind == 0) {
    kind = locale_is_utf8() ? 1 : 2;
    locale_kind.store(kind, std::memory_order_relaxed);
  }
  return kind == 1;
}

}  // namespace

void console_write(const char* bytes, std::size_t count) {
  if (bytes == nullptr || count == 0) return;
  const int saved = errno;
  if (!stdout_is_terminal() && !console_is_utf8()) {
    // Nowhere to report a console that went away: what did not go is dropped.
    (void)vio_internal::write_fully(STDOUT_FILENO, bytes, count);
    errno = saved;
    return;
  }
  // Glyphs of the upper half take up to 3 bytes; a stack chunk keeps this
  // free of allocation.
  char out[768];
  std::size_t used = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (used + 4 > sizeof out) {
      (void)vio_internal::write_fully(STDOUT_FILENO, out, used);
      used = 0;
    }
    if (b < 0x80)
      out[used++] = static_cast<char>(b);
    else
      used += static_cast<std::size_t>(cp437_to_utf8(b, out + used));
  }
  (void)vio_internal::write_fully(STDOUT_FILENO, out, used);
  errno = saved;
}

namespace {

// The terminal mode before and during a key read. Namespace state: the
// restorers in terminal.cpp put it back from signal handlers.
struct KeyMode {
  struct termios saved {};
  struct termios raw {};
  std::atomic<bool> held{false};
};
KeyMode key_mode;

}  // namespace

void vio_internal::key_mode_restore() {
  if (key_mode.held.load(std::memory_order_acquire))
    tcsetattr(STDIN_FILENO, TCSANOW, &key_mode.saved);
}

void vio_internal::key_mode_reapply() {
  if (key_mode.held.load(std::memory_order_acquire))
    tcsetattr(STDIN_FILENO, TCSANOW, &key_mode.raw);
}

int read_key() {
  unsigned char c = 0;
  const bool terminal = tcgetattr(STDIN_FILENO, &key_mode.saved) == 0;
  if (terminal) {
    // Raw for one key, but Ctrl-C still raises the signal.
    key_mode.raw = key_mode.saved;
    key_mode.raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL));
    key_mode.raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IXON));
    key_mode.raw.c_cc[VMIN] = 1;
    key_mode.raw.c_cc[VTIME] = 0;
    // A signal that ends the process meanwhile must not leave echo off.
    vio_internal::install_restorers();
    key_mode.held.store(true, std::memory_order_release);
    tcsetattr(STDIN_FILENO, TCSANOW, &key_mode.raw);
  }
  // Polled in slices, so that a stop signal ends the wait at once even though
  // the read itself would be restarted after the handler.
  ssize_t n = -1;
  for (;;) {
    if (signal_state::stop_requested()) break;
    struct pollfd in {
      STDIN_FILENO, POLLIN, 0
    };
    const int ready = poll(&in, 1, 100);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    do n = read(STDIN_FILENO, &c, 1);
    while (n < 0 && errno == EINTR);
    break;
  }
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &key_mode.saved);
    key_mode.held.store(false, std::memory_order_release);
  }
  return n == 1 ? c : -1;
}

namespace {

// One open printer stream at a time is all the report needs; a second slot
// keeps a leaked one from blocking the next. Namespace state: printer_close
// gets only the stream, and finds its lp by it.
struct PrinterSlot {
  std::FILE* stream;
  int fd;
  pid_t pid;
  int status;
  bool used;
};
PrinterSlot printer_slots[2];

// A dead lp must not kill us with SIGPIPE: block it around the write and
// swallow the one our write raised.
ssize_t printer_cookie_write(void* cookie, const char* bytes, size_t count) {
  auto* slot = static_cast<PrinterSlot*>(cookie);
  sigset_t pipe_only, old_mask, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  const size_t done = vio_internal::write_fully(slot->fd, bytes, count);
  const bool failed = done < count;
  const int saved = errno;
  if (failed && saved == EPIPE && !was_pending) {
    const struct timespec zero {};
    while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = saved;
  if (failed && done == 0) return -1;
  return static_cast<ssize_t>(done);
}

int printer_cookie_close(void* cookie) {
  auto* slot = static_cast<PrinterSlot*>(cookie);
  close(slot->fd);
  int status = 0;
  pid_t r;
  do r = waitpid(slot->pid, &status, 0);
  while (r < 0 && errno == EINTR);
  slot->status = r < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return 0;
}

// The first executable `name` in the directories of PATH, as a shell finds
// it; resolved before the fork, so the child has only exec left to do.
bool find_on_path(const char* name, char* out, std::size_t size) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) path = "/usr/bin:/bin";
  for (const char* dir = path;; ++dir) {
    const char* end = std::strchr(dir, ':');
    const std::size_t length = end ? static_cast<std::size_t>(end - dir) : std::strlen(dir);
    const int n = length == 0
                      ? std::snprintf(out, size, "%s", name)
                      : std::snprintf(out, size, "%.*s/%s", static_cast<int>(length), dir, name);
    struct stat st {};
    if (n > 0 && static_cast<std::size_t>(n) < size && stat(out, &st) == 0 && S_ISREG(st.st_mode) &&
        access(out, X_OK) == 0)
      return true;
    if (end == nullptr) return false;
    dir = end;
  }
}

}  // namespace

std::FILE* printer_open() {
  PrinterSlot* slot = nullptr;
  for (auto& s : printer_slots)
    if (!s.used) {
      slot = &s;
      break;
    }
  if (slot == nullptr) return nullptr;

  char lp_path[PATH_MAX];
  if (!find_on_path("lp", lp_path, sizeof lp_path)) return nullptr;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return nullptr;
  // -s: the job number would land in the middle of our console output.
  char arg0[] = "lp";
  char arg1[] = "-s";
  char* argv[] = {arg0, arg1, nullptr};
  // A Ctrl-C typed during the report reaches the whole foreground group; the
  // program only notes it, and lp must not die of it with the job unsent. So
  // lp starts with SIGINT ignored, which it and any shell standing in for it
  // keep. SIGINT is held back here meanwhile, so none of ours is lost.
  sigset_t interrupt, before;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, &before);
  const pid_t pid = fork();
  if (pid == 0) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, nullptr);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (dup2(pipe_fds[0], STDIN_FILENO) >= 0) execve(lp_path, argv, environ);
    _exit(127);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  close(pipe_fds[0]);
  if (pid < 0) {
    close(pipe_fds[1]);
    return nullptr;
  }
  *slot = PrinterSlot{nullptr, pipe_fds[1], pid, 0, true};
  const cookie_io_functions_t io{nullptr, printer_cookie_write, nullptr, printer_cookie_close};
  std::FILE* stream = fopencookie(slot, "w", io);
  if (stream == nullptr) {
    printer_cookie_close(slot);
    slot->used = false;
    return nullptr;
  }
  slot->stream = stream;
  return stream;
}

int printer_close(std::FILE* stream) {
  if (stream == nullptr) return -1;
  for (auto& s : printer_slots) {
    if (s.used && s.stream == stream) {
      std::fclose(stream);
      s.used = false;
      s.stream = nullptr;
      return s.status;
    }
  }
  std::fclose(stream);
  return -1;
}

void open_missing_standard_descriptors() {
  // A descriptor left closed would be taken by the first file the program
  // opens, and console text would land in it.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null_fd = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
  // Settled now, before a signal handler's console_write needs them.
  (void)stdout_is_terminal();
  (void)console_is_utf8();
}

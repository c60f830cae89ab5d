/*
 * Sends real signals to handlers set through DosSetSigHandler and checks what arrives. The handler
 * records its calls in atomics that the tests read back. SIGINT delivery and read restarting are
 * tested in the test process; the stop signals, the ignored pipe signal and the ended waits are
 * tested in forked children, whose signal actions go away with them. A child reports by exit code:
 * 0 for success, 10 or more for the step that failed.
 */
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/console.h"

#include "platform/dos.h"

namespace {

std::atomic<int> calls{0};
std::atomic<int> last_number{-1};
std::atomic<int> last_argument{-1};

// Also serves as the SIG_KILLPROCESS handler, so last_number tells which slot dispatched the call.
void on_ctrl_c(USHORT argument, USHORT number) {
  calls.fetch_add(1);
  last_argument = argument;
  last_number = number;
  errno = EBADF;  // the trampoline must hide this from the interrupted code
}

void other_handler(USHORT, USHORT) {}

// Puts the Linux action back even when an ASSERT returns early; the handler stored by
// DosSetSigHandler stays.
struct RestoreSigint {
  struct sigaction old {};
  RestoreSigint() { sigaction(SIGINT, nullptr, &old); }
  ~RestoreSigint() { sigaction(SIGINT, &old, nullptr); }
};

TEST(CtrlC, RealSigintCallsTheHandlerWithItsNumber) {
  RestoreSigint restore;
  PFNSIGHANDLER previous = nullptr;
  USHORT previous_action = 99;
  ASSERT_EQ(NO_ERROR,
            DosSetSigHandler(other_handler, &previous, &previous_action, SIGA_ACCEPT, SIG_CTRLC));
  ASSERT_EQ(NO_ERROR,
            DosSetSigHandler(on_ctrl_c, &previous, &previous_action, SIGA_ACCEPT, SIG_CTRLC));
  EXPECT_EQ(other_handler, previous);
  EXPECT_EQ(SIGA_ACCEPT, previous_action);

  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  EXPECT_TRUE(now.sa_flags & SA_RESTART);

  calls = 0;
  errno = ENOENT;
  // With no other thread to take it, the signal is delivered before kill returns, so the checks
  // need no wait.
  ASSERT_EQ(0, kill(getpid(), SIGINT));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_EQ(1, calls.load());
  EXPECT_EQ(SIG_CTRLC, last_number.load());
  EXPECT_EQ(0, last_argument.load());

  EXPECT_NE(NO_ERROR, DosSetSigHandler(on_ctrl_c, nullptr, nullptr, SIGA_ACCEPT, 4));
}

// SA_RESTART: a blocking read that Ctrl-C interrupts goes on and gets its data.
TEST(CtrlC, InterruptedReadIsRestarted) {
  RestoreSigint restore;
  ASSERT_EQ(NO_ERROR, DosSetSigHandler(on_ctrl_c, nullptr, nullptr, SIGA_ACCEPT, SIG_CTRLC));
  int fds[2];
  ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
  calls = 0;
  // The signal must hit the thread blocked in read; one sent to the whole process could land on
  // the writer.
  const pthread_t reader = pthread_self();
  std::thread other([reader, fds] {
    // The first pause lets read block; the second lets the handler finish while the pipe is still
    // empty, so the byte can arrive only through a restarted read.
    usleep(50000);
    pthread_kill(reader, SIGINT);
    usleep(50000);
    if (write(fds[1], "k", 1) != 1) return;
  });
  char c = 0;
  const ssize_t n = read(fds[0], &c, 1);  // the raw call, no retry of our own
  // Saved before join and close can change it.
  const int error = errno;
  other.join();
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(1, n) << "errno " << error;
  EXPECT_EQ('k', c);
  EXPECT_EQ(1, calls.load());
}

// SIGTERM and SIGHUP reach the stop handler as signal 3; SIGPIPE can be
// ignored, so a write to a closed pipe fails instead of ending the process.
TEST(StopSignals, TermAndHupCallTheHandlerAndPipeIsIgnored) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (DosSetSigHandler(on_ctrl_c, nullptr, nullptr, SIGA_ACCEPT, SIG_KILLPROCESS) != NO_ERROR)
      _exit(10);
    if (DosSetSigHandler(nullptr, nullptr, nullptr, SIGA_IGNORE, SIG_BROKENPIPE) != NO_ERROR)
      _exit(11);
    calls = 0;
    kill(getpid(), SIGTERM);
    kill(getpid(), SIGHUP);
    // Both Linux signals share one slot, hence two calls with the same number.
    if (calls.load() != 2 || last_number.load() != SIG_KILLPROCESS) _exit(12);
    int fds[2];
    if (pipe(fds) != 0) _exit(13);
    close(fds[0]);
    if (write(fds[1], "x", 1) != -1 || errno != EPIPE) _exit(14);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(0, WEXITSTATUS(status));
}

// A stop signal ends a pause and a key wait at once, and every later one.
TEST(StopSignals, EndSleepAndKeyWaitAtOnce) {
  for (const int linux_signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(linux_signal);
    // The write end stays open, so the child's standard input never reaches end of file either.
    int keys[2];
    ASSERT_EQ(0, pipe(keys));  // a key that never comes
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(keys[0], STDIN_FILENO);
      const USHORT number = linux_signal == SIGINT ? SIG_CTRLC : SIG_KILLPROCESS;
      if (DosSetSigHandler(on_ctrl_c, nullptr, nullptr, SIGA_ACCEPT, number) != NO_ERROR) _exit(10);
      const auto start = std::chrono::steady_clock::now();
      if (DosSleep(600'000) != ERROR_INTERRUPT) _exit(11);
      if (read_key() != -1) _exit(12);
      if (DosSleep(600'000) != ERROR_INTERRUPT) _exit(13);
      _exit(std::chrono::steady_clock::now() - start < std::chrono::seconds(2) ? 0 : 14);
    }
    close(keys[0]);
    // Time for the child to install its handler; before that, the signal would simply kill it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, linux_signal);
    int status = 0;
    // Polls up to 500 times 10 ms, so a stuck child cannot hang the test.
    for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (kill(pid, 0) == 0 && waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "still waiting 5 s after the signal";
    }
    close(keys[1]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
  }
}

}  // namespace

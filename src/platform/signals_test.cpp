#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/dos.h"

namespace {

std::atomic<int> calls{0};
std::atomic<int> last_number{-1};
std::atomic<int> last_argument{-1};

void on_ctrl_c(USHORT argument, USHORT number) {
  calls.fetch_add(1);
  last_argument = argument;
  last_number = number;
  errno = EBADF;  // the trampoline must hide this from the interrupted code
}

void other_handler(USHORT, USHORT) {}

struct RestoreSigint {
  struct sigaction old {};
  RestoreSigint() { sigaction(SIGINT, nullptr, &old); }
  ~RestoreSigint() { sigaction(SIGINT, &old, nullptr); }
};

TEST(CtrlC, RealSigintCallsTheHandlerWithItsNumber) {
  RestoreSigint restore;
  PFNSIGHANDLER previous = nullptr;
  USHORT previous_action = 99;
  ASSERT_EQ(NO_ERROR, DosSetSigHandler(other_handler, &previous,
                                       &previous_action, SIGA_ACCEPT, SIG_CTRLC));
  ASSERT_EQ(NO_ERROR, DosSetSigHandler(on_ctrl_c, &previous, &previous_action,
                                       SIGA_ACCEPT, SIG_CTRLC));
  EXPECT_EQ(other_handler, previous);
  EXPECT_EQ(SIGA_ACCEPT, previous_action);

  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  EXPECT_TRUE(now.sa_flags & SA_RESTART);

  calls = 0;
  errno = ENOENT;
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
  ASSERT_EQ(NO_ERROR,
            DosSetSigHandler(on_ctrl_c, nullptr, nullptr, SIGA_ACCEPT, SIG_CTRLC));
  int fds[2];
  ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
  calls = 0;
  const pthread_t reader = pthread_self();
  std::thread other([reader, fds] {
    usleep(50000);
    pthread_kill(reader, SIGINT);
    usleep(50000);
    if (write(fds[1], "k", 1) != 1) return;
  });
  char c = 0;
  const ssize_t n = read(fds[0], &c, 1);  // the raw call, no retry of our own
  const int error = errno;
  other.join();
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(1, n) << "errno " << error;
  EXPECT_EQ('k', c);
  EXPECT_EQ(1, calls.load());
}

}  // namespace

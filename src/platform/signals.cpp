// Ctrl-C: the program's handler runs from a SIGINT handler.
#include <signal.h>

#include <atomic>
#include <cerrno>

#include "platform/dos.h"

namespace {

std::atomic<PFNSIGHANDLER> ctrl_c_handler{nullptr};
USHORT ctrl_c_action = 0;  // 0: the system's default

void on_sigint(int) {
  const int saved = errno;
  PFNSIGHANDLER handler = ctrl_c_handler.load(std::memory_order_relaxed);
  if (handler != nullptr) handler(0, SIG_CTRLC);
  errno = saved;
}

}  // namespace

USHORT DosSetSigHandler(PFNSIGHANDLER handler, PFNSIGHANDLER* previous_handler,
                        USHORT* previous_action, USHORT action,
                        USHORT sig_number) {
  if (sig_number != SIG_CTRLC) return ERROR_INVALID_PARAMETER;
  if (previous_handler != nullptr)
    *previous_handler = ctrl_c_handler.load(std::memory_order_relaxed);
  if (previous_action != nullptr) *previous_action = ctrl_c_action;

  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  switch (action) {
    case SIGA_ACCEPT:
      if (handler == nullptr) return ERROR_INVALID_PARAMETER;
      ctrl_c_handler.store(handler, std::memory_order_relaxed);
      sa.sa_handler = on_sigint;
      break;
    case SIGA_KILL:
      sa.sa_handler = SIG_DFL;
      break;
    case SIGA_IGNORE:
      sa.sa_handler = SIG_IGN;
      break;
    default:
      return ERROR_INVALID_FUNCTION;
  }
  if (sigaction(SIGINT, &sa, nullptr) != 0) return ERROR_INVALID_PARAMETER;
  ctrl_c_action = action;
  return NO_ERROR;
}

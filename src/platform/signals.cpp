// Ctrl-C, broken pipes and stop requests: the program's handlers run from
// Linux signal handlers.
#include <signal.h>

#include <atomic>
#include <cerrno>

#include "platform/dos.h"
#include "platform/signal_state.h"

namespace {

// The OS/2 signals this program takes, and the Linux signals behind each.
// Namespace state, as the Linux handler that dispatches them can reach nothing else.
struct SignalSlot {
  USHORT number;
  int linux_signals[2];  // 0: unused
  std::atomic<PFNSIGHANDLER> handler{nullptr};
  USHORT action = SIGA_KILL;
};
SignalSlot slots[] = {
    {SIG_CTRLC, {SIGINT, 0}},
    {SIG_BROKENPIPE, {SIGPIPE, 0}},
    // What timeout, service managers and a closed terminal send.
    {SIG_KILLPROCESS, {SIGTERM, SIGHUP}},
};

// Set by the signal handler, read by every wait that a stop must end.
std::atomic<bool> stop_taken{false};

SignalSlot* slot_of(USHORT number) {
  for (SignalSlot& s : slots)
    if (s.number == number) return &s;
  return nullptr;
}

void on_signal(int linux_signal) {
  const int saved = errno;
  for (SignalSlot& s : slots) {
    if (s.linux_signals[0] != linux_signal && s.linux_signals[1] != linux_signal) continue;
    if (s.number != SIG_BROKENPIPE) stop_taken.store(true, std::memory_order_relaxed);
    PFNSIGHANDLER handler = s.handler.load(std::memory_order_relaxed);
    if (handler != nullptr) handler(0, s.number);
  }
  errno = saved;
}

}  // namespace

bool signal_state::stop_requested() { return stop_taken.load(std::memory_order_relaxed); }

USHORT DosSetSigHandler(PFNSIGHANDLER handler, PFNSIGHANDLER* previous_handler,
                        USHORT* previous_action, USHORT action, USHORT sig_number) {
  SignalSlot* slot = slot_of(sig_number);
  if (slot == nullptr) return ERROR_INVALID_PARAMETER;
  if (previous_handler != nullptr)
    *previous_handler = slot->handler.load(std::memory_order_relaxed);
  if (previous_action != nullptr) *previous_action = slot->action;

  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  switch (action) {
    case SIGA_ACCEPT:
      if (handler == nullptr) return ERROR_INVALID_PARAMETER;
      slot->handler.store(handler, std::memory_order_relaxed);
      sa.sa_handler = on_signal;
      // One stop signal at a time: the handler is not re-entered by another.
      for (const SignalSlot& s : slots)
        for (int linux_signal : s.linux_signals)
          if (linux_signal != 0) sigaddset(&sa.sa_mask, linux_signal);
      break;
    case SIGA_KILL: sa.sa_handler = SIG_DFL; break;
    case SIGA_IGNORE: sa.sa_handler = SIG_IGN; break;
    default: return ERROR_INVALID_FUNCTION;
  }
  for (int linux_signal : slot->linux_signals) {
    if (linux_signal != 0 && sigaction(linux_signal, &sa, nullptr) != 0)
      return ERROR_INVALID_PARAMETER;
  }
  slot->action = action;
  return NO_ERROR;
}

// Shared inside src/platform: whether a stop signal (Ctrl-C, SIGTERM, SIGHUP)
// has been taken by a handler, so that waits end at once.
#pragma once

namespace signal_state {
// Async-signal-safe.
[[nodiscard]] bool stop_requested();
}  // namespace signal_state

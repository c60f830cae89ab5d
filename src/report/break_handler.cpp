#include "report/break_handler.h"

#include <initializer_list>

#include "core/settings.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/vio.h"
#include "report/run_context.h"

namespace {

constexpr int NOTICE_ROW = 10;
constexpr int NOTICE_COLUMN = 30;
constexpr int NOTICE_WIDTH = 25;
constexpr std::uint8_t NOTICE_ATTR = 0x4F;

constexpr const char* SCREEN_NOTICE[] = {
    "                           ", " Vantor will abort after   ", " the current copy or       ",
    " compare operation......   ", "                           ",
};

// Code page 437 half and full blocks frame the text form.
constexpr char TEXT_NOTICE[] =
    "\n"
    "\xDE\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB"
    "\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDD\n"
    "\xDE  Vantor will abort after the current  \xDD\n"
    "\xDE  copy or compare operation.......     \xDD\n"
    "\xDE\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB"
    "\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDD\n";
static_assert(sizeof TEXT_NOTICE - 1 == 1 + 4 * 42);

// The settings of the run that installed the handler: a signal handler takes
// no arguments, so the run registers them here.
const TestSettings* notice_settings = nullptr;

}  // namespace

volatile std::sig_atomic_t break_flag;

// Runs as a signal handler: only async-signal-safe writes and one flag store.
void break_handler(std::uint16_t, std::uint16_t) {
  if (notice_settings != nullptr && notice_settings->no_vio) {
    console_write(TEXT_NOTICE, sizeof TEXT_NOTICE - 1);
    break_flag = 1;
    return;
  }
  break_flag = 1;
  for (int i = 0; i < 5; ++i) {
    (void)VioWrtCharStrAtt(SCREEN_NOTICE[i], NOTICE_WIDTH, static_cast<USHORT>(NOTICE_ROW + i),
                           NOTICE_COLUMN, &NOTICE_ATTR, 0);
  }
}

// SIGTERM and SIGHUP (what timeout, service managers and a closed terminal
// send) end the run as Ctrl-C does, with its statistics and END line.
void install_break_handler(const RunContext& run) {
  notice_settings = &run.settings;
  PFNSIGHANDLER previous_handler = nullptr;
  USHORT previous_action = 0;
  // Fails only for an unknown signal or action, and both are fixed here.
  for (USHORT signal_number : {SIG_CTRLC, SIG_KILLPROCESS})
    (void)DosSetSigHandler(break_handler, &previous_handler, &previous_action, SIGA_ACCEPT,
                           signal_number);
}

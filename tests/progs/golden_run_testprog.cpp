// The program with a fixed seed: `golden_run_testprog SEED ARGS...` runs as
// `vantor ARGS...` would, but every run draws SEED, so its output repeats.
#include <cstdint>
#include <cstdlib>

#include "intake/entry.h"
#include "intake/parser.h"
#include "platform/entropy.h"
#include "report/run_context.h"

namespace {
// The program's one run context, as main has it.
RunContext run;
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  fix_system_random32_for_tests(static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 0)));
  argv[1] = argv[0];
  return vantor_main(run, argc - 1, argv + 1, parse_command);
}

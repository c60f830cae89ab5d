#include "intake/entry.h"
#include "intake/parser.h"
#include "report/run_context.h"

namespace {
// The run's one context: static, so nothing of it is allocated during the run.
RunContext run;
}  // namespace

int main(int argc, char** argv) { return vantor_main(run, argc, argv, parse_command); }

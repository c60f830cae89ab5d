// The run context of a test binary. The program builds one static instance
// and passes it down; the tests of one binary share one the same way, and
// each fixture starts what it uses afresh (ctx.reset_command()).
#pragma once
#include "report/log.h"
#include "report/run_context.h"
#include "support/test_run.h"

inline RunContext ctx;

// The writers log to the test binary's context.
inline void use_test_log() { use_log(ctx.log); }

// Failure report, destination statistics and the end-of-run lines.
#pragma once

struct RunContext;

void write_statistics(const RunContext& run);
void report_failure(RunContext& run);
void vnt_end(RunContext& run);

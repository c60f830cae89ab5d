// Failure report, destination statistics and the end-of-run lines.
#pragma once

void write_statistics();
void report_failure();
void vnt_end();

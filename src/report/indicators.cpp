/*
 * Writes one character and its attribute into the indicator row, unless screen output is off.
 */
#include "report/run_context.h"
#include "report/status.h"

void show_indicator(const RunContext& run, const std::uint8_t* cell, int column) {
  if (run.settings.no_vio) return;
  (void)VioWrtCellStr(reinterpret_cast<const char*>(cell), 2, INDICATOR_ROW,
                      static_cast<USHORT>(column), 0);
}

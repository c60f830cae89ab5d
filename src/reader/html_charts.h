// The page's charts, inline SVG: per destination the rate over time (a line
// and band per machine) and the rate by buffer size, each on its own scale or
// all on one shared scale.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "reader/html_text.h"
#include "reader/model.h"

namespace reader::html {

// Every machine's copies merged per destination and direction.
using BufferSeriesByDest = std::map<std::string, std::array<BufferSeries, 2>>;

[[nodiscard]] BufferSeriesByDest buffer_series(const std::vector<MachineLog>& logs);
// Opens the block of charts that the shared-scale switch rescales; the
// caller closes it after the buffer charts.
void add_time_charts(Page& p, const std::vector<MachineLog>& logs, const Summary& s);
void add_buffer_charts(Page& p, const BufferSeriesByDest& by_buffer);

}  // namespace reader::html

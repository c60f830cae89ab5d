// The dashboard: one self-contained HTML page (inline CSS and SVG, a few
// lines of script only to sort tables) that reads without a network and
// without JavaScript.
#pragma once

#include <string>
#include <vector>

#include "reader/json_report.h"
#include "reader/model.h"

namespace reader {

std::string html_report(const std::vector<MachineLog>& logs, const std::vector<Skipped>& skipped,
                        const std::string& version);

}  // namespace reader

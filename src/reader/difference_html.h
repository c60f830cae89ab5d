// The failure table's "Where" cell: offsets, counts, kinds, evidence files
// and a 64-cell map of where in the file the differing blocks lie.
#pragma once

#include <string>

#include "reader/difference_details.h"

namespace reader {

// The style rules of the map, for the page's style sheet.
extern const char* const DIFFERENCE_CSS;
// A whole <td>; "–" without details.
[[nodiscard]] std::string difference_cell_html(const DifferenceDetails* d);

}  // namespace reader

// Text made safe for the page: element content and quoted attribute values.
#pragma once

#include <string>
#include <string_view>

namespace reader {

[[nodiscard]] std::string html_escape(std::string_view s);

}  // namespace reader

// The program's name line: the banner, the log header and the panel's title.
#pragma once

constexpr char BANNER_LINE[] = "Zeko Vantor -- Drelmo, Test Version 1.3b, Nov. 1989";

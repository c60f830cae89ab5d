// One command's test run.
#pragma once
#include <cstdint>

std::int16_t vnt_test();
std::int16_t vnt_probe(const char* path);

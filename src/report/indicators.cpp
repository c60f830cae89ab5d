#include "core/settings.h"
#include "report/status.h"

std::uint8_t ind_creat_idle[4] = {0xFE, 0x20, 0, 0};
std::uint8_t ind_creat_active[4] = {0xFE, 0x2F, 0, 0};
std::uint8_t ind_copy_idle[4] = {0xFE, 0x20, 0, 0};
std::uint8_t ind_copy_active[4] = {0xFE, 0x2F, 0, 0};
std::uint8_t ind_compare_idle[4] = {0xFE, 0x20, 0, 0};
std::uint8_t ind_compare_active[4] = {0xFE, 0x2F, 0, 0};
std::uint8_t ind_sleep_idle[4] = {0xFE, 0x20, 0, 0};
std::uint8_t ind_sleep_active[4] = {0xFE, 0xAF, 0, 0};

void show_indicator(const std::uint8_t* cell, int column) {
  if (test_settings.no_vio) return;
  (void)VioWrtCellStr(reinterpret_cast<const char*>(cell), 2, INDICATOR_ROW,
                      static_cast<USHORT>(column), 0);
}

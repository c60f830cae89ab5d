// DOS/OS/2 names onto Linux paths; pure so that a table test pins it down.
#include <cstring>

#include "platform/dos.h"

bool map_dos_name(const char* name, char* out, unsigned out_size) {
  if (out == nullptr || out_size == 0) return false;
  out[0] = '\0';
  if (name == nullptr) return false;
  unsigned used = 0;
  auto put = [&](char c) {
    if (used + 1 >= out_size) return false;
    out[used++] = c;
    return true;
  };
  const char* rest = name;
  const char letter = name[0];
  const bool is_letter = (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
  if (is_letter && name[1] == ':') {
    // Drives are mounted by letter, lower case, under /mnt.
    const char lower = static_cast<char>(letter | 0x20);
    const char prefix[] = {'/', 'm', 'n', 't', '/', lower};
    for (char c : prefix)
      if (!put(c)) return out[0] = '\0', false;
    rest = name + 2;
    // "A:dir" is relative to the drive's root here: there is no per-drive
    // current directory on Linux.
    if (*rest != '\0' && *rest != '\\' && *rest != '/')
      if (!put('/')) return out[0] = '\0', false;
  }
  for (; *rest != '\0'; ++rest)
    if (!put(*rest == '\\' ? '/' : *rest)) return out[0] = '\0', false;
  out[used] = '\0';
  return true;
}

/*
 * Opens a C stream through a path mapped into a stack buffer, keeping no state.
 */
#include "platform/stream.h"

#include "platform/dos.h"

namespace {

constexpr unsigned PATH_BUFFER = 4096;

}  // namespace

std::FILE* open_stream(const char* name, const char* mode) {
  char path[PATH_BUFFER];
  if (!map_dos_name(name, path, sizeof path)) return nullptr;
  return std::fopen(path, mode);
}

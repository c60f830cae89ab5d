#include "platform/stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos.h"

namespace {

constexpr unsigned PATH_BUFFER = 4096;

}  // namespace

std::FILE* open_stream(const char* name, const char* mode) {
  char path[PATH_BUFFER];
  if (!map_dos_name(name, path, sizeof path)) return nullptr;
  return std::fopen(path, mode);
}

void remove_unless_directory(const char* name) {
  char path[PATH_BUFFER];
  if (!map_dos_name(name, path, sizeof path)) return;
  struct stat st;
  if (::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return;
  // Nothing to do when it is gone already; any other failure leaves a file
  // the user can see and remove, and the caller has reported the real error.
  (void)::unlink(path);
}

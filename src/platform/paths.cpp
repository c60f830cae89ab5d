// File kinds and identities by name.
#include "platform/paths.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>

#include "platform/dos.h"

namespace {

// The mapped name with its directory resolved; false when it cannot be told.
bool resolved_path(const char* name, char (&out)[4096]) {
  char path[PATH_MAX];
  if (!map_dos_name(name, path, sizeof path) || path[0] == '\0') return false;
  // Succeeds only if the whole name exists, and then a link in the last part is followed too.
  if (realpath(path, out) != nullptr) return true;
  // Not there yet: resolve the directory it would be made in.
  char* slash = std::strrchr(path, '/');
  // For "dir/new" this points at "new" inside path, and stays valid when the slash before it is
  // overwritten.
  const char* base = slash != nullptr ? slash + 1 : path;
  char directory[PATH_MAX];
  if (slash == nullptr) {
    std::strcpy(directory, ".");
  } else if (slash == path) {
    // For "/x", cutting at the slash would leave an empty directory name, so the root is spelled
    // out.
    std::strcpy(directory, "/");
  } else {
    *slash = '\0';
    std::strcpy(directory, path);
  }
  char real_directory[PATH_MAX];
  if (realpath(directory, real_directory) == nullptr) return false;
  const std::size_t d = std::strlen(real_directory);
  const std::size_t b = std::strlen(base);
  // The root is the one resolved path of length 1 and already ends in a slash; adding another
  // would give "//x".
  const bool root = d == 1;
  // Counts a separator and the NUL: "/home/u" and "new" need 7 + 1 + 3 + 1 = 12 bytes. For the
  // root this is one more than is used.
  if (d + 1 + b + 1 > sizeof out) return false;
  std::memcpy(out, real_directory, d);
  std::size_t at = d;
  if (!root) out[at++] = '/';
  std::memcpy(out + at, base, b + 1);
  return true;
}

bool stat_name(const char* name, struct stat* st) {
  char path[PATH_MAX];
  if (!map_dos_name(name, path, sizeof path) || path[0] == '\0') return false;
  return stat(path, st) == 0;
}

}  // namespace

FileKind file_kind(const char* name) {
  struct stat st {};
  // Any failed lookup counts as missing, including a name too long to map or a folder that may not
  // be searched.
  if (!stat_name(name, &st)) return FileKind::missing;
  if (S_ISREG(st.st_mode)) return FileKind::regular;
  if (S_ISDIR(st.st_mode)) return FileKind::directory;
  if (S_ISFIFO(st.st_mode)) return FileKind::pipe;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return FileKind::device;
  return FileKind::other;
}

// realpath() may write up to PATH_MAX bytes into this buffer.
static_assert(sizeof(FileIdentity::resolved) >= PATH_MAX);

bool identify_file(const char* name, FileIdentity* identity) {
  *identity = FileIdentity{};
  struct stat st {};
  identity->exists = stat_name(name, &st);
  identity->device = st.st_dev;
  identity->inode = st.st_ino;
  // resolved_path() comes first because it also fills in the path; with the operands swapped, an
  // existing file would be left without one.
  identity->known = resolved_path(name, identity->resolved) || identity->exists;
  return identity->known;
}

bool same_identity(const FileIdentity& a, const FileIdentity& b) {
  // Device and inode decide alone here, so hard links match although their paths differ.
  if (a.exists && b.exists) return a.device == b.device && a.inode == b.inode;
  if (a.exists != b.exists || !a.known || !b.known) return false;
  return a.resolved[0] != '\0' && std::strcmp(a.resolved, b.resolved) == 0;
}

bool same_file(const char* a, const char* b) {
  // Static, so all calls share these two large records and must not overlap between threads.
  static FileIdentity ia;
  static FileIdentity ib;
  // A name that cannot be looked at is no proof of sameness.
  if (!identify_file(a, &ia) || !identify_file(b, &ib)) return false;
  return same_identity(ia, ib);
}

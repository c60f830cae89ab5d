// Held destination folders and file stamps.
#include "platform/held_dir.h"
#include "platform/system_reason.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

HeldDir::~HeldDir() { release(); }

// An earlier folder is let go first, so a failed call leaves nothing held.
USHORT HeldDir::hold(const char* name) {
  release();
  forget_system_error();
  if (!map_dos_name(name, path_, sizeof path_)) return ERROR_FILENAME_EXCED_RANGE;
  // An empty name maps successfully to an empty path, so it needs its own test.
  if (path_[0] == '\0') return ERROR_PATH_NOT_FOUND;
  // O_PATH: holding the folder needs no access to it, and reads nothing from a server.
  const int fd = open(path_, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    note_system_error(errno);
    return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return ERROR_ACCESS_DENIED;
  }
  // The members are set only after both calls succeed, so an open fd_ always goes with the device
  // and inode read from it.
  fd_ = fd;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  return NO_ERROR;
}

void HeldDir::release() {
  if (fd_ >= 0) close(fd_);  // an O_PATH descriptor: nothing to flush
  fd_ = -1;
}

// Looks the path up again instead of asking fd_, which would go on naming the held folder even
// after another took its place.
bool HeldDir::unchanged() const {
  if (fd_ < 0) return false;
  struct stat st {};
  if (stat(path_, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return st.st_dev == device_ && st.st_ino == inode_;
}

FileStamp stamp_file(const char* name) {
  FileStamp stamp;
  char path[PATH_MAX];
  struct stat st {};
  if (!map_dos_name(name, path, sizeof path) || path[0] == '\0' || stat(path, &st) != 0)
    return stamp;
  stamp.exists = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  return stamp;
}

// Two missing files are not the same, so a stamp from a failed lookup matches nothing, not even
// itself.
bool same_stamp(const FileStamp& a, const FileStamp& b) {
  return a.exists && b.exists && a.device == b.device && a.inode == b.inode && a.size == b.size;
}

// Run locks: an open file description lock on one byte far past any data.
#include "platform/run_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/dos.h"

namespace {

// Past the sharing markers that DosOpen locks, so the two never meet.
constexpr off_t RUN_LOCK_OFFSET = (off_t{1} << 62) + 64;

}  // namespace

RunLock::~RunLock() { release(); }

LockTake RunLock::take(const char* name) {
  release();
  char path[PATH_MAX];
  if (!map_dos_name(name, path, sizeof path) || path[0] == '\0') {
    error_ = ENAMETOOLONG;
    return LockTake::failed;
  }
  const int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    error_ = errno;
    return LockTake::failed;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    return LockTake::failed;
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = RUN_LOCK_OFFSET;
  lock.l_len = 1;
  int r;
  do r = fcntl(fd, F_OFD_SETLK, &lock);
  while (r != 0 && errno == EINTR);
  if (r != 0 && (errno == EAGAIN || errno == EACCES)) {
    close(fd);
    return LockTake::held_elsewhere;
  }
  fd_ = fd;  // taken, or a file system without locks
  return LockTake::taken;
}

const char* RunLock::reason() const { return std::strerror(error_); }

void RunLock::release() {
  if (fd_ >= 0) close(fd_);  // nothing was written through it
  fd_ = -1;
}

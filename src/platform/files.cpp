// File services: OS/2 open flags, access and sharing modes on Linux
// descriptors. Handles are the descriptors themselves.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/dos.h"
#include "platform/held_dir.h"
#include "platform/system_reason.h"

namespace {

// What DosOpen granted each handle; the descriptor of a write-only handle is
// opened read-write so that it can hold the shared marker locks.
constexpr std::uint8_t HANDLE_OPEN = 0x01;
constexpr std::uint8_t HANDLE_READ = 0x02;
constexpr std::uint8_t HANDLE_WRITE = 0x04;
constexpr std::uint8_t HANDLE_UNCHECKED = 0x08;  // the file system refused the sharing locks
// Per process, as descriptors are: a handle is the bare number callers pass.
std::uint8_t handle_state[65536];

// Sharing markers: one byte per state far past any data. Every opener holds
// a shared lock on the bytes of its own states; a newcomer probes the bytes
// that conflict with what it wants. The order puts the program's two common
// cases (read deny-write; write deny-all) on contiguous runs, so an open
// costs four lock calls, which matters on a network file system.
constexpr off_t MARKER_BASE = off_t{1} << 62;
constexpr off_t GATE_OFFSET = MARKER_BASE;  // serialises check-and-take
constexpr unsigned HAS_READ = 1u << 0;
constexpr unsigned DENIES_WRITE = 1u << 1;
constexpr unsigned HAS_WRITE = 1u << 2;
constexpr unsigned DENIES_READ = 1u << 3;
constexpr int MARKER_COUNT = 4;

enum class LockResult { taken, conflict, unsupported, failed };

bool lock_unsupported(int error) {
  return error == EINVAL || error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS ||
         error == EBADF;
}

LockResult set_lock(int fd, short type, off_t offset, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return LockResult::taken;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return LockResult::conflict;
    if (lock_unsupported(errno)) return LockResult::unsupported;
    return LockResult::failed;
  }
}

// `conflict` when another open file description holds a lock in the range.
LockResult probe_lock(int fd, off_t offset, off_t length) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0)
    return lock_unsupported(errno) ? LockResult::unsupported : LockResult::failed;
  return lock.l_type == F_UNLCK ? LockResult::taken : LockResult::conflict;
}

// Our own openers hold the gate for a few lock calls; a foreign lock over
// the whole file (flock emulated on NFS, a database) may hold it for ever, so
// the wait is bounded and then counts as a sharing conflict.
LockResult take_gate(int fd, short type) {
  constexpr long GIVE_UP_NS = 2'000'000'000L;
  long waited = 0, step = 100'000;
  for (;;) {
    const LockResult r = set_lock(fd, type, GATE_OFFSET, 1);
    if (r != LockResult::conflict || waited >= GIVE_UP_NS) return r;
    const struct timespec pause { 0, step };
    nanosleep(&pause, nullptr);
    waited += step;
    if (step < 10'000'000L) step *= 2;
  }
}

// Applies `each` to every contiguous run of marker bytes in `markers`; stops
// at the first result other than `taken`.
template <typename Each>
LockResult for_each_run(unsigned markers, Each each) {
  for (int first = 0; first < MARKER_COUNT;) {
    if (!(markers & (1u << first))) {
      ++first;
      continue;
    }
    int end = first;
    while (end < MARKER_COUNT && (markers & (1u << end))) ++end;
    const LockResult r = each(MARKER_BASE + 1 + first, off_t{end - first});
    if (r != LockResult::taken) return r;
    first = end;
  }
  return LockResult::taken;
}

struct Sharing {
  unsigned own;       // markers this opener holds
  unsigned conflict;  // markers no one else may hold
};

Sharing sharing_of(USHORT open_mode) {
  const USHORT access = open_mode & 0x0007;
  const USHORT share = (open_mode >> 4) & 0x0007;
  const bool reads = access == 0 || access == 2;
  const bool writes = access == 1 || access == 2;
  const bool denies_read = share == 1 || share == 3;
  const bool denies_write = share == 1 || share == 2;
  Sharing s{};
  if (reads) s.own |= HAS_READ, s.conflict |= DENIES_READ;
  if (writes) s.own |= HAS_WRITE, s.conflict |= DENIES_WRITE;
  if (denies_read) s.own |= DENIES_READ, s.conflict |= HAS_READ;
  if (denies_write) s.own |= DENIES_WRITE, s.conflict |= HAS_WRITE;
  return s;
}

// Takes this opener's markers and checks the others' under the gate. An fd
// open for writing takes the gate exclusively; a read-only one can take it
// only shared, which still serialises it against every writer, and because
// markers are taken before they are checked two racing readers can at worst
// both fail, never both succeed.
USHORT claim_sharing(int fd, bool fd_readable, bool fd_writable, const Sharing& s,
                     bool* unchecked) {
  const short gate_type = fd_writable ? F_WRLCK : F_RDLCK;
  LockResult r = take_gate(fd, gate_type);
  *unchecked = r == LockResult::unsupported;
  if (*unchecked) return NO_ERROR;
  if (r != LockResult::taken) return ERROR_SHARING_VIOLATION;

  // Only a write-only descriptor (no read permission) must hold markers
  // exclusively; then a second holder of the same state is refused.
  const short marker_type = fd_readable ? F_RDLCK : F_WRLCK;
  r = for_each_run(
      s.own, [&](off_t offset, off_t length) { return set_lock(fd, marker_type, offset, length); });
  if (r == LockResult::taken) {
    r = for_each_run(s.conflict,
                     [&](off_t offset, off_t length) { return probe_lock(fd, offset, length); });
  }
  // A refused opener drops its markers before the gate, or the next opener
  // would see them and be refused in turn by an open that never happened.
  if (r != LockResult::taken && r != LockResult::unsupported)
    set_lock(fd, F_UNLCK, MARKER_BASE + 1, MARKER_COUNT);
  set_lock(fd, F_UNLCK, GATE_OFFSET, 1);
  *unchecked = r == LockResult::unsupported;  // goes ahead unchecked
  if (*unchecked) return NO_ERROR;
  return r == LockResult::taken ? NO_ERROR : ERROR_SHARING_VIOLATION;
}

// Where the file system refuses locks, this process's own opens are still
// checked against each other, so that a copy cannot truncate its own source.
// Opens of other processes on such a file system go unchecked.
struct UnlockedOpen {
  int fd_plus_one;  // 0: a free slot
  pid_t owner;      // a child forked since then has its own opens
  dev_t device;
  ino_t inode;
  unsigned own;
};
constexpr int UNLOCKED_SLOTS = 64;
// Per process, as the opens it checks are; fixed, so an open never allocates.
UnlockedOpen unlocked_opens[UNLOCKED_SLOTS];

bool unlocked_conflict(const struct stat& st, const Sharing& s) {
  const pid_t self = getpid();
  for (const UnlockedOpen& e : unlocked_opens) {
    if (e.fd_plus_one != 0 && e.owner == self && e.device == st.st_dev && e.inode == st.st_ino &&
        (e.own & s.conflict) != 0)
      return true;
  }
  return false;
}

// A table that is full leaves the open unrecorded, as unchecked as before.
void record_unlocked(int fd, const struct stat& st, const Sharing& s) {
  const pid_t self = getpid();
  for (UnlockedOpen& e : unlocked_opens) {
    if (e.fd_plus_one == 0 || e.owner != self) {
      e = {fd + 1, self, st.st_dev, st.st_ino, s.own};
      return;
    }
  }
}

void forget_unlocked(int fd) {
  for (UnlockedOpen& e : unlocked_opens) {
    if (e.fd_plus_one == fd + 1 && e.owner == getpid()) e.fd_plus_one = 0;
  }
}

bool parent_exists(const char* path) {
  char parent[PATH_MAX];
  const std::size_t n = std::strlen(path);
  if (n >= sizeof parent) return false;
  std::memcpy(parent, path, n + 1);
  char* slash = std::strrchr(parent, '/');
  if (slash == nullptr) return true;  // the current directory
  if (slash == parent) return true;   // the root
  *slash = '\0';
  struct stat st {};
  return stat(parent, &st) == 0 && S_ISDIR(st.st_mode);
}

bool valid(HFILE handle) { return (handle_state[handle] & HANDLE_OPEN) != 0; }

// Write-only opens try read-write first so the descriptor can hold shared
// marker locks (DosRead still refuses them); without read permission the
// descriptor is write-only and `readable` says so.
int open_existing(int dir_fd, const char* path, USHORT access, int extra, bool* readable) {
  if (access != 1) return openat(dir_fd, path, (access == 0 ? O_RDONLY : O_RDWR) | extra);
  int fd = openat(dir_fd, path, O_RDWR | extra);
  if (fd >= 0) {
    *readable = true;
  } else if (errno == EACCES || errno == EPERM) {
    fd = openat(dir_fd, path, O_WRONLY | extra);
    *readable = false;
  }
  return fd;
}

USHORT dos_error_from_errno(int error, USHORT io_fault) {
  note_system_error(error);
  switch (error) {
    case 0: return NO_ERROR;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case ELOOP: return ERROR_ACCESS_DENIED;  // a link where no link is followed
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case EIO: return io_fault;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EAGAIN: return ERROR_LOCK_VIOLATION;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ESPIPE: return ERROR_SEEK_ON_DEVICE;
    default: return ERROR_GEN_FAILURE;
  }
}

USHORT close_quietly(int fd) {
  // Linux releases the descriptor even when close reports EINTR.
  if (close(fd) == 0 || errno == EINTR) return NO_ERROR;
  return dos_error_from_errno(errno, ERROR_WRITE_FAULT);
}

// Keeps the last part of a path: the name inside its folder.
void keep_leaf(char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash != nullptr) std::memmove(path, slash + 1, std::strlen(slash + 1) + 1);
}

// What a DosOpen asks for, decoded from its open flags and open mode.
struct OpenRequest {
  USHORT if_exists;  // 0 fail, 1 open, 2 replace
  USHORT if_new;     // 0 fail, 0x10 create
  USHORT access;     // 0 read, 1 write, 2 both
  USHORT open_mode;
  Sharing sharing;
  bool writes_file;
  int extra;  // open flags beyond the access mode
};

// False when the flags or the mode are out of range.
bool decode_request(USHORT open_flags, USHORT open_mode, OpenRequest* request) {
  const USHORT if_exists = open_flags & 0x000F;
  const USHORT if_new = open_flags & 0x00F0;
  const USHORT access = open_mode & 0x0007;
  if (if_exists > 2 || if_new > 0x10 || access > 2 || (if_exists == 0 && if_new == 0)) return false;
  const USHORT share = (open_mode >> 4) & 0x0007;
  if (share > 4) return false;

  int extra = O_CLOEXEC;
  if (open_mode & OPEN_FLAGS_WRITE_THROUGH) extra |= O_DSYNC;
  if (open_mode & OPEN_FLAGS_APPEND) extra |= O_APPEND;
  // A file the program writes is a regular file at the name itself: a link
  // planted there would send the data elsewhere, a device or pipe never end.
  // Non-blocking for the open only, so a FIFO refused below cannot hang it.
  const bool writes_file = access != 0;
  if (writes_file) extra |= O_NOFOLLOW | O_NONBLOCK;
  *request = {if_exists, if_new, access, open_mode, sharing_of(open_mode), writes_file, extra};
  return true;
}

// A descriptor and what its open did.
struct Opened {
  int fd = -1;
  bool readable = false;
  bool created = false;
  USHORT action = FILE_EXISTED;
};

// Opens or creates the file as asked; an interruption, or losing a create
// race to another opener, is tried again.
USHORT open_descriptor(int dir_fd, const char* path, const OpenRequest& request, Opened* opened) {
  int& fd = opened->fd;
  opened->readable = (request.sharing.own & HAS_READ) != 0;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    if (request.if_exists != 0) {
      fd = open_existing(dir_fd, path, request.access, request.extra, &opened->readable);
      if (fd >= 0) break;
      if (errno == EINTR) continue;
      if (errno != ENOENT || request.if_new == 0) {
        const int e = errno;
        if (e == ENOENT && !parent_exists(path)) {
          note_system_error(e);
          return ERROR_PATH_NOT_FOUND;
        }
        return dos_error_from_errno(e, ERROR_OPEN_FAILED);
      }
    }
    // Create only when absent; losing to another creator means opening theirs.
    const int base = request.access == 0 ? O_RDONLY : O_RDWR;
    fd = openat(dir_fd, path, base | O_CREAT | O_EXCL | request.extra, 0666);
    if (fd >= 0) {
      opened->readable = true;
      opened->created = true;
      opened->action = FILE_CREATED;
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EEXIST && request.if_exists != 0) continue;
    const int e = errno;
    note_system_error(e);
    if (e == EEXIST) return ERROR_OPEN_FAILED;
    if (e == ENOENT) return ERROR_PATH_NOT_FOUND;
    return dos_error_from_errno(e, ERROR_OPEN_FAILED);
  }
  return fd < 0 ? ERROR_OPEN_FAILED : NO_ERROR;
}

// Refuses a directory, a file to write that is not a regular one, and a
// descriptor past 16 bits: the descriptor is closed then, and a file this
// open made is removed again. `st` and `identified` tell who the file is.
USHORT check_descriptor(int dir_fd, const char* path, const OpenRequest& request,
                        const Opened& opened, struct stat* st, bool* identified) {
  const int fd = opened.fd;
  *identified = fstat(fd, st) == 0;
  const bool regular = *identified && S_ISREG(st->st_mode);
  if ((*identified && S_ISDIR(st->st_mode)) || (request.writes_file && !regular)) {
    close(fd);
    if (S_ISDIR(st->st_mode))
      note_system_error(EISDIR);
    else
      note_not_regular();
    return ERROR_ACCESS_DENIED;
  }
  if (request.writes_file) {
    const int status_flags = fcntl(fd, F_GETFL);
    if (status_flags == -1 || fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
      close(fd);
      if (opened.created) unlinkat(dir_fd, path, 0);
      return ERROR_OPEN_FAILED;
    }
  }
  if (fd > 0xFFFF) {
    close(fd);
    if (opened.created) unlinkat(dir_fd, path, 0);
    return ERROR_TOO_MANY_OPEN_FILES;
  }
  return NO_ERROR;
}

// Takes the sharing markers, then empties a file a replacing open found; the
// descriptor is closed when either fails. `unchecked`: the locks were refused.
USHORT claim_and_replace(const OpenRequest& request, const struct stat& st, bool identified,
                         Opened* opened, bool* unchecked) {
  const int fd = opened->fd;
  const bool wants_write = (request.sharing.own & HAS_WRITE) != 0;
  USHORT result = claim_sharing(fd, opened->readable, wants_write, request.sharing, unchecked);
  if (result == NO_ERROR && *unchecked && identified && unlocked_conflict(st, request.sharing))
    result = ERROR_SHARING_VIOLATION;
  if (result == ERROR_SHARING_VIOLATION) note_sharing_conflict();
  if (result == NO_ERROR && !opened->created && request.if_exists == 2) {
    // Replace only once the sharing check has let us in.
    int r;
    do r = ftruncate(fd, 0);
    while (r != 0 && errno == EINTR);
    if (r != 0)
      result = dos_error_from_errno(errno, ERROR_WRITE_FAULT);
    else
      opened->action = FILE_TRUNCATED;
  }
  if (result != NO_ERROR) {
    // A file we created is kept: the opener we conflict with opened it after
    // us and is using it now.
    close(fd);
  }
  return result;
}

// The cache advice the mode asks for, and the record the other calls check
// the handle against.
void hand_out(const OpenRequest& request, const struct stat& st, bool identified, int fd,
              bool unchecked) {
  if (request.open_mode & OPEN_FLAGS_NO_CACHE) {
    // Commit what is cached, then drop it, so reads come from the medium.
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  }
  if (request.open_mode & OPEN_FLAGS_RANDOM) posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);

  std::uint8_t state = HANDLE_OPEN;
  if (request.sharing.own & HAS_READ) state |= HANDLE_READ;
  if (request.sharing.own & HAS_WRITE) state |= HANDLE_WRITE;
  if (unchecked) state |= HANDLE_UNCHECKED;
  handle_state[fd] = state;
  if (unchecked && identified) record_unlocked(fd, st, request.sharing);
}

// DosOpen of `name` as named (dir_fd AT_FDCWD), or of its last part in dir_fd.
USHORT open_at(int dir_fd, const char* name, HFILE* handle, USHORT* action, USHORT open_flags,
               USHORT open_mode) {
  forget_system_error();
  if (name == nullptr || handle == nullptr) return ERROR_INVALID_PARAMETER;
  OpenRequest request{};
  if (!decode_request(open_flags, open_mode, &request)) return ERROR_INVALID_PARAMETER;

  char path[PATH_MAX];
  if (!map_dos_name(name, path, sizeof path)) {
    note_system_error(ENAMETOOLONG);
    return ERROR_FILENAME_EXCED_RANGE;
  }
  if (dir_fd != AT_FDCWD) keep_leaf(path);
  if (path[0] == '\0') return ERROR_FILE_NOT_FOUND;

  Opened opened;
  USHORT rc = open_descriptor(dir_fd, path, request, &opened);
  if (rc != NO_ERROR) return rc;
  struct stat st {};
  bool identified = false;
  rc = check_descriptor(dir_fd, path, request, opened, &st, &identified);
  if (rc != NO_ERROR) return rc;
  bool unchecked = false;
  rc = claim_and_replace(request, st, identified, &opened, &unchecked);
  if (rc != NO_ERROR) return rc;
  hand_out(request, st, identified, opened.fd, unchecked);
  *handle = static_cast<HFILE>(opened.fd);
  if (action != nullptr) *action = opened.action;
  return NO_ERROR;
}

}  // namespace

USHORT DosOpen(const char* name, HFILE* handle, USHORT* action, ULONG size, USHORT attribute,
               USHORT open_flags, USHORT open_mode, ULONG reserved) {
  (void)size;
  (void)attribute;
  (void)reserved;
  return open_at(AT_FDCWD, name, handle, action, open_flags, open_mode);
}

USHORT DosOpenIn(const HeldDir& dir, const char* name, HFILE* handle, USHORT* action,
                 USHORT open_flags, USHORT open_mode) {
  if (!dir.held()) return ERROR_PATH_NOT_FOUND;
  return open_at(dir.fd(), name, handle, action, open_flags, open_mode);
}

USHORT DosDeleteIn(const HeldDir& dir, const char* name) {
  forget_system_error();
  if (!dir.held() || name == nullptr) return ERROR_INVALID_PARAMETER;
  char path[PATH_MAX];
  if (!map_dos_name(name, path, sizeof path)) return ERROR_FILENAME_EXCED_RANGE;
  keep_leaf(path);
  if (path[0] == '\0') return ERROR_FILE_NOT_FOUND;
  if (unlinkat(dir.fd(), path, 0) == 0) return NO_ERROR;
  return dos_error_from_errno(errno, ERROR_ACCESS_DENIED);
}

const char* last_error_reason() {
  const char* reason = system_reason();
  return reason[0] != '\0' ? reason : "cause unknown";
}

USHORT DosRead(HFILE handle, void* buffer, ULONG count, ULONG* count_read) {
  forget_system_error();
  if (count_read != nullptr) *count_read = 0;
  if (!valid(handle)) return ERROR_INVALID_HANDLE;
  if (!(handle_state[handle] & HANDLE_READ)) return ERROR_ACCESS_DENIED;
  // A network or FUSE file system may return less than asked in the middle
  // of a file; reading on to the count or the end keeps the blocks of two
  // equal files in step, so a short read never splits a verdict.
  char* bytes = static_cast<char*>(buffer);
  ULONG done = 0;
  while (done < count) {
    const ssize_t n = read(handle, bytes + done, count - done);
    if (n == 0) break;  // end of file
    if (n > 0) {
      done = static_cast<ULONG>(done + n);
      if (count_read != nullptr) *count_read = done;
      continue;
    }
    if (errno != EINTR) return dos_error_from_errno(errno, ERROR_READ_FAULT);
  }
  return NO_ERROR;
}

USHORT DosWrite(HFILE handle, const void* buffer, ULONG count, ULONG* count_written) {
  forget_system_error();
  if (count_written != nullptr) *count_written = 0;
  if (!valid(handle)) return ERROR_INVALID_HANDLE;
  if (!(handle_state[handle] & HANDLE_WRITE)) return ERROR_ACCESS_DENIED;
  const char* bytes = static_cast<const char*>(buffer);
  ULONG done = 0;
  while (done < count) {
    const ssize_t n = write(handle, bytes + done, count - done);
    if (n > 0) {
      done = static_cast<ULONG>(done + n);
      if (count_written != nullptr) *count_written = done;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int e = n == 0 ? ENOSPC : errno;
    // A medium that fills part-way: success with the short count.
    if (done > 0 && (e == ENOSPC || e == EDQUOT || e == EFBIG)) {
      note_system_error(e);  // the caller's short-count error names it
      return NO_ERROR;
    }
    return dos_error_from_errno(e, ERROR_WRITE_FAULT);
  }
  return NO_ERROR;
}

USHORT DosRead(HFILE handle, void* buffer, USHORT count, USHORT* count_read) {
  ULONG done = 0;
  const USHORT rc = DosRead(handle, buffer, ULONG{count}, &done);
  if (count_read != nullptr) *count_read = static_cast<USHORT>(done);
  return rc;
}

USHORT DosWrite(HFILE handle, const void* buffer, USHORT count, USHORT* count_written) {
  ULONG done = 0;
  const USHORT rc = DosWrite(handle, buffer, ULONG{count}, &done);
  if (count_written != nullptr) *count_written = static_cast<USHORT>(done);
  return rc;
}

USHORT DosClose(HFILE handle) {
  forget_system_error();
  if (!valid(handle)) return ERROR_INVALID_HANDLE;
  handle_state[handle] = 0;
  forget_unlocked(handle);
  return close_quietly(handle);
}

USHORT DosChgFilePtr(HFILE handle, LONG distance, USHORT method, ULONG* new_position) {
  if (!valid(handle)) return ERROR_INVALID_HANDLE;
  int whence;
  switch (method) {
    case FILE_BEGIN: whence = SEEK_SET; break;
    case FILE_CURRENT: whence = SEEK_CUR; break;
    case FILE_END: whence = SEEK_END; break;
    default: return ERROR_INVALID_FUNCTION;
  }
  // From the beginning the distance is an unsigned 32-bit position.
  const off_t offset = method == FILE_BEGIN ? static_cast<off_t>(static_cast<ULONG>(distance))
                                            : static_cast<off_t>(distance);
  const off_t pos = lseek(handle, offset, whence);
  if (pos < 0)
    return errno == EINVAL ? ERROR_NEGATIVE_SEEK : dos_error_from_errno(errno, ERROR_SEEK);
  if (new_position != nullptr)
    *new_position = pos > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<ULONG>(pos);
  return NO_ERROR;
}

USHORT DosNewSize(HFILE handle, std::uint64_t size) {
  if (!valid(handle)) return ERROR_INVALID_HANDLE;
  if (!(handle_state[handle] & HANDLE_WRITE)) return ERROR_ACCESS_DENIED;
  int r;
  do r = ftruncate(handle, static_cast<off_t>(size));
  while (r != 0 && errno == EINTR);
  return r == 0 ? NO_ERROR : dos_error_from_errno(errno, ERROR_WRITE_FAULT);
}

USHORT DosBufReset(HFILE handle) {
  if (handle == 0xFFFF) {
    sync();
    return NO_ERROR;
  }
  if (!valid(handle)) return ERROR_INVALID_HANDLE;
  int r;
  do r = fsync(handle);
  while (r != 0 && errno == EINTR);
  if (r == 0 || errno == EINVAL || errno == EROFS) return NO_ERROR;
  return dos_error_from_errno(errno, ERROR_WRITE_FAULT);
}

USHORT DosQueryFileSize(HFILE handle, std::uint64_t* size) {
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  *size = 0;
  if (!valid(handle)) return ERROR_INVALID_HANDLE;
  struct stat st {};
  if (fstat(handle, &st) != 0) return dos_error_from_errno(errno, ERROR_GEN_FAILURE);
  *size = static_cast<std::uint64_t>(st.st_size);
  return NO_ERROR;
}

USHORT DosDelete(const char* name) {
  forget_system_error();
  if (name == nullptr) return ERROR_INVALID_PARAMETER;
  char path[PATH_MAX];
  if (!map_dos_name(name, path, sizeof path)) return ERROR_FILENAME_EXCED_RANGE;
  if (path[0] == '\0') return ERROR_FILE_NOT_FOUND;
  if (unlink(path) == 0) return NO_ERROR;
  return dos_error_from_errno(errno, ERROR_ACCESS_DENIED);
}

bool sharing_unchecked(HFILE handle) {
  return valid(handle) && (handle_state[handle] & HANDLE_UNCHECKED) != 0;
}

// A pass-through FUSE file system that injects one kind of fault into the
// files it serves, so that the copy and the compare meet real failures.
//
//   vantor_faultfs --backing DIR [--mode MODE] [--name NAME] [--after-delete]
//                  [--bytes N] [--delay-ms N] [--count-reads FILE]
//                  [--hold-reads FILE] MOUNTPOINT
//
// Modes: pass, flip, read-eio, write-eio, fsync-eio, close-eio, full, slow,
// nolock, short-read, read-flip. Runs
// in the foreground, single-threaded, until unmounted or sent SIGTERM/SIGINT.
//   pass       plain pass-through
//   flip       a written file is stored with its middle byte inverted (at
//              flush) while the writer's page cache keeps the good data
//   read-eio   reads fail with EIO (with --bytes N: reads past byte N)
//   write-eio  writes fail with EIO
//   fsync-eio  fsync and fdatasync fail with EIO (the data never reached the medium)
//   close-eio  closing a written file fails with EIO, as a file server reports
//              a write it could not store
//   full       ENOSPC once --bytes N have been written; the crossing write is short
//   slow       every operation waits --delay-ms N first
//   nolock     byte-range locks are refused with ENOLCK, as on a server
//              without a lock service
//   short-read every read returns at most --bytes N bytes (4096 without
//              --bytes), passed on as they are (direct_io): legal, and what
//              a network file system may do in the middle of a file
//   serve      reads of the stored file are served damaged (--serve, below)
//   read-flip  the stored file stays intact, but every read of it returns its
//              middle byte inverted, past any page cache: only a reader that
//              reaches this storage sees the fault (a server's disk going bad)
// --name NAME arms the fault only for files of that basename, --after-delete
// only after the mount's first unlink (so a probe write still passes).
// --count-reads FILE appends a line "PATH CALLS BYTES" to FILE when a handle
// opened for reading is released: the reads that reached this file system.
// Pages stay cached across opens then, so a reader that does not drop them
// itself reads from the page cache and counts nothing.
// --hold-reads FILE holds the first read of an armed file: it creates
// FILE.held and waits until FILE exists, so a test acts while a read is open.
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

enum class Mode {
  pass,
  flip,
  read_eio,
  write_eio,
  fsync_eio,
  close_eio,
  full,
  slow,
  nolock,
  short_read,
  read_flip,
  serve
};

// serve: the stored file stays intact, but reads of it are served damaged,
// past any page cache, in one of these ways (--serve KIND:ARGS):
//   flip:OFF[,OFF...]   the bytes at these offsets inverted
//   zero:OFF+LEN        LEN bytes from OFF read as zeroes
//   move:DST<SRC        the 4096 bytes at DST read as the stored ones at SRC
//   cut:LEN             the file ends after LEN bytes
//   grow:LEN            LEN bytes of 0x5A follow the stored end
enum class Serve { none, flip, zero, move, cut, grow };
struct ServedDamage {
  Serve kind = Serve::none;
  std::uint64_t offsets[16] = {};
  int count = 0;
  std::uint64_t a = 0, b = 0;
};
constexpr std::uint64_t MOVE_BLOCK = 4096;

struct Options {
  std::string backing;
  Mode mode = Mode::pass;
  std::string name;  // empty: every file is affected
  bool after_delete = false;
  std::uint64_t bytes = 0;  // full: room before ENOSPC; read-eio: bytes that read
  unsigned delay_ms = 0;
  std::string count_reads;  // where released read handles are recorded
  std::string hold_reads;   // the file whose creation lets the held read go on
  ServedDamage serve;
};

Options options;
bool deleted_once = false;        // set by the mount's first unlink
std::uint64_t bytes_written = 0;  // by affected writes, for the full mode
bool read_held = false;           // the one read --hold-reads holds has come

struct Handle {
  int fd;
  bool written;
  bool flipped;
  bool readable;
  std::string path;  // as opened: a released handle may have lost its name
  std::uint64_t read_calls;
  std::uint64_t read_bytes;
};

Handle* handle_of(const fuse_file_info* fi) {
  return reinterpret_cast<Handle*>(static_cast<std::uintptr_t>(fi->fh));
}

std::string backing_path(const char* path) { return options.backing + path; }

bool name_matches(const char* path) {
  if (options.name.empty()) return true;
  if (path == nullptr) return false;  // an open file that has been unlinked
  const char* slash = std::strrchr(path, '/');
  const char* base = slash != nullptr ? slash + 1 : path;
  return options.name == base;
}

bool armed(const char* path) {
  if (options.after_delete && !deleted_once) return false;
  return name_matches(path);
}

void slow_down(const char* path, const char* other = nullptr) {
  if (options.mode != Mode::slow) return;
  if (!armed(path) && (other == nullptr || !armed(other))) return;
  usleep(options.delay_ms * 1000u);
}

int fail() { return -errno; }

void* ffs_init(fuse_conn_info* conn, fuse_config* cfg) {
  // Every lookup and attribute goes to the daemon so that faults show at once.
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->kernel_cache = 0;
  cfg->auto_cache = 0;
  cfg->direct_io = 0;
  cfg->hard_remove = 1;
  cfg->use_ino = 1;
  // The flip changes the stored file behind the kernel's back; an mtime check
  // would drop the good pages and hide exactly what the flip mode shows.
  conn->want &= ~FUSE_CAP_AUTO_INVAL_DATA;
  conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
  return nullptr;
}

bool serving(const char* path) { return options.mode == Mode::serve && armed(path); }

// The size a served file shows: cut or grown.
void serve_size(const char* path, struct stat* st) {
  if (!serving(path) || !S_ISREG(st->st_mode)) return;
  const auto size = static_cast<std::uint64_t>(st->st_size);
  if (options.serve.kind == Serve::cut && size > options.serve.a)
    st->st_size = static_cast<off_t>(options.serve.a);
  if (options.serve.kind == Serve::grow) st->st_size = static_cast<off_t>(size + options.serve.a);
}

int ffs_getattr(const char* path, struct stat* st, fuse_file_info* fi) {
  slow_down(path);
  int rc = (fi != nullptr) ? fstat(handle_of(fi)->fd, st) : lstat(backing_path(path).c_str(), st);
  if (rc == 0) serve_size(path, st);
  return rc == 0 ? 0 : fail();
}

int ffs_readdir(const char* path, void* buf, fuse_fill_dir_t filler, off_t, fuse_file_info*,
                fuse_readdir_flags) {
  slow_down(path);
  DIR* dir = opendir(backing_path(path).c_str());
  if (dir == nullptr) return fail();
  while (dirent* entry = readdir(dir)) {
    struct stat st {};
    st.st_ino = entry->d_ino;
    st.st_mode = static_cast<mode_t>(entry->d_type) << 12;
    if (filler(buf, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  closedir(dir);
  return 0;
}

// read-flip: armed files are opened with direct I/O, so that no read is
// answered from the page cache of this mount, and every read that covers the
// middle byte of the stored file returns that byte inverted.
void add_read_flip_open(const char* path, fuse_file_info* fi) {
  if ((options.mode == Mode::read_flip || options.mode == Mode::serve) && armed(path))
    fi->direct_io = 1;
}

void read_flip(const char* path, int fd, char* buf, size_t n, off_t offset) {
  if (options.mode != Mode::read_flip || !armed(path)) return;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size == 0) return;
  off_t at = st.st_size / 2;
  if (at >= offset && at < offset + static_cast<off_t>(n))
    buf[at - offset] = static_cast<char>(~buf[at - offset]);
}

int open_handle(const char* path, int flags, mode_t mode, fuse_file_info* fi) {
  int fd = open(backing_path(path).c_str(), flags, mode);
  if (fd < 0) return fail();
  fi->fh = reinterpret_cast<std::uintptr_t>(
      new Handle{fd, false, false, (flags & O_ACCMODE) != O_WRONLY, path, 0, 0});
  // Only the flip mode and the read count keep the pages; every other open
  // drops them so reads reach the daemon and its faults.
  fi->keep_cache = options.mode == Mode::flip || !options.count_reads.empty() ? 1 : 0;
  fi->direct_io = 0;
  if (options.mode == Mode::short_read && armed(path)) fi->direct_io = 1;
  add_read_flip_open(path, fi);
  return 0;
}

int ffs_open(const char* path, fuse_file_info* fi) {
  slow_down(path);
  return open_handle(path, fi->flags, 0, fi);
}

int ffs_create(const char* path, mode_t mode, fuse_file_info* fi) {
  slow_down(path);
  return open_handle(path, fi->flags | O_CREAT, mode, fi);
}

size_t short_read_size(size_t size) {
  const std::uint64_t most = options.bytes != 0 ? options.bytes : 4096;
  return size > most ? static_cast<size_t>(most) : size;
}

// Holds the first armed read until the test creates the release file.
void hold_read(const char* path) {
  if (options.hold_reads.empty() || read_held || !armed(path)) return;
  read_held = true;
  const std::string held = options.hold_reads + ".held";
  const int fd = open(held.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) close(fd);
  // Bounded, so a test that never releases cannot wedge the mount.
  for (int i = 0; i < 60000 && access(options.hold_reads.c_str(), F_OK) != 0; ++i) usleep(1000);
}

void record_reads(const Handle* h) {
  if (options.count_reads.empty() || !h->readable) return;
  const std::string line =
      h->path + " " + std::to_string(h->read_calls) + " " + std::to_string(h->read_bytes) + "\n";
  const int fd = open(options.count_reads.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  if (write(fd, line.data(), line.size()) < 0) std::perror(options.count_reads.c_str());
  close(fd);
}

// A read of a served file: the stored bytes, then the damage of --serve.
ssize_t serve_read(int fd, char* buf, size_t size, off_t offset) {
  const ServedDamage& sv = options.serve;
  const auto at = static_cast<std::uint64_t>(offset);
  struct stat st {};
  if (fstat(fd, &st) != 0) return -1;
  const auto stored = static_cast<std::uint64_t>(st.st_size);
  if (sv.kind == Serve::cut) {
    if (at >= sv.a) return 0;
    if (at + size > sv.a) size = static_cast<size_t>(sv.a - at);
  }
  ssize_t n = pread(fd, buf, size, offset);
  if (n < 0) return n;
  if (sv.kind == Serve::grow && static_cast<std::uint64_t>(n) < size) {
    const std::uint64_t end = stored + sv.a;
    const std::uint64_t from = at + static_cast<std::uint64_t>(n);
    if (from >= stored && from < end) {
      const std::uint64_t extra =
          std::min<std::uint64_t>(end - from, size - static_cast<size_t>(n));
      std::memset(buf + n, 0x5A, static_cast<size_t>(extra));
      n += static_cast<ssize_t>(extra);
    }
  }
  const std::uint64_t got_end = at + static_cast<std::uint64_t>(n);
  // Applies `each(i)` to every served byte i in [lo, hi) that this read covers.
  auto over = [&](std::uint64_t lo, std::uint64_t hi, auto each) {
    for (std::uint64_t i = std::max(lo, at); i < std::min(hi, got_end); ++i) each(i);
  };
  if (sv.kind == Serve::flip) {
    for (int k = 0; k < sv.count; ++k)
      over(sv.offsets[k], sv.offsets[k] + 1,
           [&](std::uint64_t i) { buf[i - at] = static_cast<char>(~buf[i - at]); });
  } else if (sv.kind == Serve::zero) {
    over(sv.a, sv.a + sv.b, [&](std::uint64_t i) { buf[i - at] = 0; });
  } else if (sv.kind == Serve::move) {
    over(sv.a, sv.a + MOVE_BLOCK, [&](std::uint64_t i) {
      char c = 0;
      if (pread(fd, &c, 1, static_cast<off_t>(sv.b + (i - sv.a))) == 1) buf[i - at] = c;
    });
  }
  return n;
}

int ffs_read(const char* path, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  slow_down(path);
  hold_read(path);
  // With --bytes the first N bytes of a file still read, so errors can be
  // made to show in the middle of a file.
  if (options.mode == Mode::read_eio && armed(path) &&
      static_cast<std::uint64_t>(offset) + size > options.bytes)
    return -EIO;
  if (options.mode == Mode::short_read && armed(path)) size = short_read_size(size);
  ssize_t n = serving(path) ? serve_read(handle_of(fi)->fd, buf, size, offset)
                            : pread(handle_of(fi)->fd, buf, size, offset);
  if (n > 0) read_flip(path, handle_of(fi)->fd, buf, static_cast<size_t>(n), offset);
  ++handle_of(fi)->read_calls;
  if (n > 0) handle_of(fi)->read_bytes += static_cast<std::uint64_t>(n);
  return n < 0 ? fail() : static_cast<int>(n);
}

int ffs_write(const char* path, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  slow_down(path);
  bool affected = armed(path);
  if (options.mode == Mode::write_eio && affected) return -EIO;
  if (options.mode == Mode::full && affected) {
    std::uint64_t room = options.bytes > bytes_written ? options.bytes - bytes_written : 0;
    if (room == 0) return -ENOSPC;
    if (size > room) size = static_cast<size_t>(room);
  }
  ssize_t n = pwrite(handle_of(fi)->fd, buf, size, offset);
  if (n < 0) return fail();
  if (options.mode == Mode::full && affected) bytes_written += static_cast<std::uint64_t>(n);
  handle_of(fi)->written = true;
  return static_cast<int>(n);
}

// Inverts one byte in the middle of the stored file. Done at flush, which the
// writer's close waits for; release comes after close has returned.
void flip_stored_byte(const char* path) {
  int fd = open(backing_path(path).c_str(), O_RDWR);
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    off_t at = st.st_size / 2;
    unsigned char byte = 0;
    if (pread(fd, &byte, 1, at) == 1) {
      byte = static_cast<unsigned char>(~byte);
      if (pwrite(fd, &byte, 1, at) == 1) fsync(fd);
    }
  }
  close(fd);
}

int ffs_flush(const char* path, fuse_file_info* fi) {
  slow_down(path);
  Handle* h = handle_of(fi);
  if (options.mode == Mode::flip && h->written && !h->flipped && armed(path)) {
    h->flipped = true;
    flip_stored_byte(path);
  }
  if (options.mode == Mode::close_eio && h->written && armed(path)) return -EIO;
  return 0;
}

int ffs_release(const char*, fuse_file_info* fi) {
  Handle* h = handle_of(fi);
  record_reads(h);
  close(h->fd);
  delete h;
  return 0;
}

int ffs_fsync(const char* path, int datasync, fuse_file_info* fi) {
  slow_down(path);
  if (options.mode == Mode::fsync_eio && armed(path)) return -EIO;
  int fd = handle_of(fi)->fd;
  return (datasync ? fdatasync(fd) : fsync(fd)) == 0 ? 0 : fail();
}

int ffs_truncate(const char* path, off_t size, fuse_file_info* fi) {
  slow_down(path);
  int rc = (fi != nullptr) ? ftruncate(handle_of(fi)->fd, size)
                           : truncate(backing_path(path).c_str(), size);
  return rc == 0 ? 0 : fail();
}

// Only registered in the nolock mode: without a lock operation the kernel
// keeps the locks itself and they work.
int ffs_lock(const char*, fuse_file_info*, int, struct flock*) { return -ENOLCK; }

int ffs_unlink(const char* path) {
  slow_down(path);
  if (unlink(backing_path(path).c_str()) != 0) return fail();
  deleted_once = true;
  return 0;
}

int ffs_rename(const char* from, const char* to, unsigned int flags) {
  slow_down(from, to);
  if (flags != 0) return -EINVAL;
  return rename(backing_path(from).c_str(), backing_path(to).c_str()) == 0 ? 0 : fail();
}

int ffs_mkdir(const char* path, mode_t mode) {
  slow_down(path);
  return mkdir(backing_path(path).c_str(), mode) == 0 ? 0 : fail();
}

int ffs_rmdir(const char* path) {
  slow_down(path);
  return rmdir(backing_path(path).c_str()) == 0 ? 0 : fail();
}

int ffs_utimens(const char* path, const timespec tv[2], fuse_file_info* fi) {
  slow_down(path);
  int rc = (fi != nullptr)
               ? futimens(handle_of(fi)->fd, tv)
               : utimensat(AT_FDCWD, backing_path(path).c_str(), tv, AT_SYMLINK_NOFOLLOW);
  return rc == 0 ? 0 : fail();
}

int ffs_chmod(const char* path, mode_t mode, fuse_file_info* fi) {
  slow_down(path);
  int rc =
      (fi != nullptr) ? fchmod(handle_of(fi)->fd, mode) : chmod(backing_path(path).c_str(), mode);
  return rc == 0 ? 0 : fail();
}

int ffs_chown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
  slow_down(path);
  int rc = (fi != nullptr) ? fchown(handle_of(fi)->fd, uid, gid)
                           : lchown(backing_path(path).c_str(), uid, gid);
  return rc == 0 ? 0 : fail();
}

int ffs_statfs(const char* path, struct statvfs* st) {
  slow_down(path);
  return statvfs(backing_path(path).c_str(), st) == 0 ? 0 : fail();
}

int ffs_access(const char* path, int mask) {
  slow_down(path);
  return access(backing_path(path).c_str(), mask) == 0 ? 0 : fail();
}

// Only registered in the read-flip mode, so that a GlusterFS brick can live
// on this file system: it keeps its metadata in extended attributes and its
// handles as hard and symbolic links.
int ffs_setxattr(const char* path, const char* name, const char* value, size_t size, int flags) {
  return lsetxattr(backing_path(path).c_str(), name, value, size, flags) == 0 ? 0 : fail();
}

int ffs_getxattr(const char* path, const char* name, char* value, size_t size) {
  ssize_t n = lgetxattr(backing_path(path).c_str(), name, value, size);
  return n < 0 ? fail() : static_cast<int>(n);
}

int ffs_listxattr(const char* path, char* list, size_t size) {
  ssize_t n = llistxattr(backing_path(path).c_str(), list, size);
  return n < 0 ? fail() : static_cast<int>(n);
}

int ffs_removexattr(const char* path, const char* name) {
  return lremovexattr(backing_path(path).c_str(), name) == 0 ? 0 : fail();
}

int ffs_link(const char* from, const char* to) {
  return link(backing_path(from).c_str(), backing_path(to).c_str()) == 0 ? 0 : fail();
}

int ffs_symlink(const char* target, const char* path) {
  return symlink(target, backing_path(path).c_str()) == 0 ? 0 : fail();
}

int ffs_readlink(const char* path, char* buf, size_t size) {
  if (size == 0) return -EINVAL;
  ssize_t n = readlink(backing_path(path).c_str(), buf, size - 1);
  if (n < 0) return fail();
  buf[n] = '\0';
  return 0;
}

void usage() {
  std::fprintf(stderr,
               "usage: vantor_faultfs --backing DIR [--mode pass|flip|read-eio|write-eio|"
               "fsync-eio|close-eio|full|slow|nolock|short-read|read-flip|serve]\n"
               "                      [--name NAME] [--after-delete] [--bytes N] "
               "[--delay-ms N] [--count-reads FILE] [--serve KIND:ARGS]\n"
               "                      [--hold-reads FILE] MOUNTPOINT\n");
}

bool parse_number(const char* text, std::uint64_t* out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || text[0] == '-') return false;
  *out = value;
  return true;
}

bool parse_serve(const char* text, ServedDamage* out) {
  if (text == nullptr) return false;
  std::string damage = text;
  const std::size_t colon = damage.find(':');
  if (colon == std::string::npos) return false;
  const std::string kind = damage.substr(0, colon);
  std::string args = damage.substr(colon + 1);
  auto two = [&](char sep) {
    const std::size_t at = args.find(sep);
    return at != std::string::npos && parse_number(args.substr(0, at).c_str(), &out->a) &&
           parse_number(args.substr(at + 1).c_str(), &out->b);
  };
  if (kind == "flip") {
    out->kind = Serve::flip;
    std::size_t from = 0;
    while (from <= args.size() && out->count < 16) {
      std::size_t comma = args.find(',', from);
      if (comma == std::string::npos) comma = args.size();
      if (!parse_number(args.substr(from, comma - from).c_str(), &out->offsets[out->count++]))
        return false;
      from = comma + 1;
    }
    return out->count > 0;
  }
  if (kind == "zero") return out->kind = Serve::zero, two('+');
  if (kind == "move") return out->kind = Serve::move, two('<');
  if (kind == "cut") return out->kind = Serve::cut, parse_number(args.c_str(), &out->a);
  if (kind == "grow") return out->kind = Serve::grow, parse_number(args.c_str(), &out->a);
  return false;
}

bool parse_mode(const char* text, Mode* out) {
  static const struct {
    const char* name;
    Mode mode;
  } modes[] = {{"pass", Mode::pass},           {"flip", Mode::flip},
               {"read-eio", Mode::read_eio},   {"write-eio", Mode::write_eio},
               {"fsync-eio", Mode::fsync_eio}, {"close-eio", Mode::close_eio},
               {"full", Mode::full},           {"slow", Mode::slow},
               {"nolock", Mode::nolock},       {"short-read", Mode::short_read},
               {"read-flip", Mode::read_flip}, {"serve", Mode::serve}};
  for (const auto& m : modes) {
    if (std::strcmp(text, m.name) == 0) {
      *out = m.mode;
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char* argv[]) {
  const char* mountpoint = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    std::uint64_t number = 0;
    if (arg == "--backing" && value != nullptr) {
      options.backing = value;
      ++i;
    } else if (arg == "--mode" && value != nullptr && parse_mode(value, &options.mode)) {
      ++i;
    } else if (arg == "--name" && value != nullptr) {
      options.name = value;
      ++i;
    } else if (arg == "--after-delete") {
      options.after_delete = true;
    } else if (arg == "--bytes" && parse_number(value, &number)) {
      options.bytes = number;
      ++i;
    } else if (arg == "--delay-ms" && parse_number(value, &number) && number <= 60000) {
      options.delay_ms = static_cast<unsigned>(number);
      ++i;
    } else if (arg == "--count-reads" && value != nullptr) {
      options.count_reads = value;
      ++i;
    } else if (arg == "--serve" && parse_serve(value, &options.serve)) {
      ++i;
    } else if (arg == "--hold-reads" && value != nullptr) {
      options.hold_reads = value;
      ++i;
    } else if (arg[0] != '-' && mountpoint == nullptr) {
      mountpoint = argv[i];
    } else {
      usage();
      return 2;
    }
  }
  if (options.backing.empty() || mountpoint == nullptr) {
    usage();
    return 2;
  }
  char resolved[PATH_MAX];
  if (realpath(options.backing.c_str(), resolved) == nullptr) {
    std::perror(options.backing.c_str());
    return 2;
  }
  options.backing = resolved;
  if (options.backing == "/") options.backing.clear();  // paths arrive with a leading '/'

  fuse_operations ops{};
  ops.init = ffs_init;
  ops.getattr = ffs_getattr;
  ops.readdir = ffs_readdir;
  ops.open = ffs_open;
  ops.create = ffs_create;
  ops.read = ffs_read;
  ops.write = ffs_write;
  ops.flush = ffs_flush;
  ops.release = ffs_release;
  ops.fsync = ffs_fsync;
  ops.truncate = ffs_truncate;
  ops.unlink = ffs_unlink;
  ops.rename = ffs_rename;
  ops.mkdir = ffs_mkdir;
  ops.rmdir = ffs_rmdir;
  ops.utimens = ffs_utimens;
  ops.chmod = ffs_chmod;
  ops.chown = ffs_chown;
  ops.statfs = ffs_statfs;
  ops.access = ffs_access;
  if (options.mode == Mode::nolock) ops.lock = ffs_lock;
  if (options.mode == Mode::read_flip) {
    ops.setxattr = ffs_setxattr;
    ops.getxattr = ffs_getxattr;
    ops.listxattr = ffs_listxattr;
    ops.removexattr = ffs_removexattr;
    ops.link = ffs_link;
    ops.symlink = ffs_symlink;
    ops.readlink = ffs_readlink;
  }

  std::string mount_options = "fsname=vantor_faultfs,subtype=vantor_faultfs";
  if (geteuid() == 0) mount_options += ",allow_other";
  char arg0[] = "vantor_faultfs";
  char foreground[] = "-f";
  char single[] = "-s";
  char dash_o[] = "-o";
  char* fuse_argv[] = {arg0,   foreground,           single,
                       dash_o, mount_options.data(), const_cast<char*>(mountpoint),
                       nullptr};
  umask(0);
  return fuse_main(6, fuse_argv, &ops, nullptr);
}

/*
 * Reads logs, finds them under a directory and writes output, directly on Linux descriptors. A
 * search walks the tree into a local list, then sorts it and appends it to the caller's. Output
 * collects in a buffer that is flushed when the next write would overfill it and again at close;
 * the first error is kept and stops further writing. Failures come back as false or -1 with a text
 * built from errno.
 */
#include "platform/file_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

namespace platform {

namespace {

std::string os_error(const std::string& path) { return path + ": " + std::strerror(errno); }

bool ends_with_log(const char* name) {
  std::size_t n = std::strlen(name);
  // The name needs something before the suffix: "a.log" has 5 characters and passes, a bare ".log"
  // has 4 and does not.
  return n > 4 && std::strcmp(name + n - 4, ".log") == 0;
}

using Seen = std::set<std::pair<dev_t, ino_t>>;

// Depth-first walk over real directories only; `seen` stops a loop of bind
// mounts, `depth` a pathologically deep tree.
bool walk(const std::string& dir, int depth, Seen* seen, std::vector<std::string>* out,
          std::string* error) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    *error = os_error(dir);
    return false;
  }
  struct stat self {};
  // A directory already in `seen` counts as success with nothing added, which is what ends a loop.
  if (::fstat(::dirfd(d), &self) != 0 || !seen->insert({self.st_dev, self.st_ino}).second) {
    ::closedir(d);
    return true;
  }
  // Subdirectories are gathered first and entered after closedir, so the walk holds one directory
  // stream open at a time, however deep it goes.
  std::vector<std::string> subdirs;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    std::string path = dir + (dir.ends_with('/') ? "" : "/") + e->d_name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      subdirs.push_back(path);
      continue;
    }
    if (!ends_with_log(e->d_name)) continue;
    // stat overwrites the link's own data with its target's, so the check below accepts a link to
    // a regular file and drops one to a directory.
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) continue;  // a dangling link
    if (S_ISREG(st.st_mode)) out->push_back(path);
  }
  ::closedir(d);
  // A directory at depth 32 still has its own logs listed; only its subdirectories are left out.
  if (depth >= 32) return true;
  for (const std::string& s : subdirs) {
    std::string ignored;
    walk(s, depth + 1, seen, out, &ignored);  // an unreadable subdirectory holds nothing for us
  }
  return true;
}

}  // namespace

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileSource::open(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = os_error(path);
    return false;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
    error_ = path + ": " + (S_ISDIR(st.st_mode) ? "is a directory" : std::strerror(errno));
    ::close(fd_);
    // Without this the destructor would close the same number again, by then perhaps another
    // file's.
    fd_ = -1;
    return false;
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
  regular_ = S_ISREG(st.st_mode);
  mtime_ = st.st_mtime;
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

long FileSource::read(char* buffer, std::size_t capacity) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, capacity);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    error_ = std::strerror(errno);
    return -1;
  }
}

PathKind path_kind(const std::string& path, std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *error = os_error(path);
    return PathKind::missing;
  }
  if (S_ISDIR(st.st_mode)) return PathKind::directory;
  if (S_ISREG(st.st_mode)) return PathKind::file;
  return PathKind::other;
}

bool file_id(const std::string& path, FileId* id, std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *error = os_error(path);
    return false;
  }
  id->device = static_cast<std::uint64_t>(st.st_dev);
  id->inode = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

bool list_logs(const std::string& dir, std::vector<std::string>* out, std::string* error) {
  std::vector<std::string> found;
  Seen seen;
  // On failure `out` is left as it was. Only the new paths are sorted; entries already in `out`
  // keep their places in front.
  if (!walk(dir, 0, &seen, &found, error)) return false;
  std::sort(found.begin(), found.end());
  out->insert(out->end(), found.begin(), found.end());
  return true;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) {
    flush();
    if (owned_) ::close(fd_);
  }
}

bool OutputFile::open(const std::string& path) {
  path_ = path == "-" ? "standard output" : path;
  if (path == "-") {
    fd_ = STDOUT_FILENO;
  } else {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      error_ = os_error(path);
      return false;
    }
    // Stays false for standard output, which is flushed but not closed here.
    owned_ = true;
  }
  buffer_.reserve(BUFFER);
  return true;
}

void OutputFile::flush() {
  std::size_t done = 0;
  // After a failure the loop is skipped and the buffer just emptied, so later writes are dropped
  // and error_ keeps the first cause.
  while (!failed_ && done < buffer_.size()) {
    ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      error_ = path_ + ": " + (n < 0 ? std::strerror(errno) : "short write");
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
}

void OutputFile::write(const char* data, std::size_t n) {
  // With 65,000 bytes held, 1,000 more would make 66,000, past the 65,536 limit, so the held bytes
  // go out first and order is kept.
  if (buffer_.size() + n > BUFFER) flush();
  if (n > BUFFER) {
    // The flush above has emptied the buffer, since n alone exceeds the limit, so assign
    // overwrites nothing unwritten.
    buffer_.assign(data, data + n);
    flush();
    return;
  }
  buffer_.insert(buffer_.end(), data, data + n);
}

bool OutputFile::close() {
  if (fd_ < 0) return !failed_;
  flush();
  // The close can itself report a failed write; its error is recorded only when no earlier one
  // was.
  if (owned_ && ::close(fd_) != 0 && !failed_) {
    failed_ = true;
    error_ = os_error(path_);
  }
  fd_ = -1;
  return !failed_;
}

}  // namespace platform

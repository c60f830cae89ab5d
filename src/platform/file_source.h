// Whole-file access for the log reader: a log read front to back in large
// blocks, the *.log files under a directory, and an output file (or standard
// output) written through a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/non_copyable.h"

namespace platform {

// A file opened for one sequential read.
class FileSource : NonCopyable {
 public:
  ~FileSource();

  // False with error() set when the file cannot be opened or is a directory.
  [[nodiscard]] bool open(const std::string& path);
  // Fills up to `capacity` bytes; 0 at the end of the file, -1 on a read error.
  [[nodiscard]] long read(char* buffer, std::size_t capacity);
  [[nodiscard]] std::uint64_t size() const { return size_; }
  // A regular file, whose size() is its length when opened.
  [[nodiscard]] bool regular() const { return regular_; }
  // Modification time, seconds since the epoch.
  [[nodiscard]] std::int64_t mtime() const { return mtime_; }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  bool regular_ = false;
  std::int64_t mtime_ = 0;
  std::string error_;
};

enum class PathKind { missing, file, directory, other };
[[nodiscard]] PathKind path_kind(const std::string& path, std::string* error);

// Every regular file whose name ends in ".log" under `dir`, subdirectories
// included, sorted by path. A link to a directory is not followed (nor is a
// directory entered twice, as bind mounts can make loops); a link to a file
// is listed. False with `error` set when `dir` cannot be read.
[[nodiscard]] bool list_logs(const std::string& dir, std::vector<std::string>* out,
                             std::string* error);

// What tells one file from another however it is reached: device and inode.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};
// False with `error` set when `path` cannot be reached.
[[nodiscard]] bool file_id(const std::string& path, FileId* id, std::string* error);

// An output file, or standard output for "-". Writes are buffered; close()
// reports the first write error.
class OutputFile : NonCopyable {
 public:
  ~OutputFile();

  [[nodiscard]] bool open(const std::string& path);
  void write(const char* data, std::size_t n);
  void write(const std::string& text) { write(text.data(), text.size()); }
  // Flushes; false with error() set when any write failed.
  [[nodiscard]] bool close();
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  void flush();
  static constexpr std::size_t BUFFER = 1 << 16;
  int fd_ = -1;
  bool owned_ = false;
  bool failed_ = false;
  std::string path_;
  std::string error_;
  std::vector<char> buffer_;
};

}  // namespace platform

// An open file handle with one owner: closed in the owner's destructor, or by
// close() where the close's result counts (a destination's close is the last
// part of its write).
#pragma once
#include "platform/dos.h"

namespace platform {

class File {
 public:
  File() = default;
  explicit File(HFILE handle) : handle_(handle), open_(true) {}
  ~File() { (void)close(); }  // an error path's close: the fault already reported counts
  File(File&& other) noexcept : handle_(other.handle_), open_(other.open_) { other.open_ = false; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  [[nodiscard]] bool is_open() const { return open_; }
  [[nodiscard]] HFILE handle() const { return handle_; }
  // Closes the file now; NO_ERROR, or the close's error code. A File that holds
  // no open handle gives NO_ERROR.
  [[nodiscard]] USHORT close();
  // Gives the handle up without closing it; the caller owns it then.
  [[nodiscard]] HFILE release();

 private:
  HFILE handle_ = 0;
  bool open_ = false;
};

}  // namespace platform

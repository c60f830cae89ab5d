/*
 * Ownership of a handle rests on open_ alone: a move, close or release clears it, and the
 * destructor then has nothing to close.
 */
#include "platform/file.h"

namespace platform {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)close();  // replaced unchecked, as a destructor would
    handle_ = other.handle_;
    open_ = other.open_;
    other.open_ = false;
  }
  return *this;
}

USHORT File::close() {
  if (!open_) return NO_ERROR;
  // Cleared before the call, so a close that fails is not repeated by the destructor.
  open_ = false;
  return DosClose(handle_);
}

HFILE File::release() {
  open_ = false;
  return handle_;
}

}  // namespace platform

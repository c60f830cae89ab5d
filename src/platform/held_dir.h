// A destination folder held open for a whole command, so that a mount that
// goes away or a folder swapped for a link is noticed, not written through;
// and the stamp of a local file, to see that it is still the file it was.
#pragma once
#include <cstdint>

#include "platform/dos.h"
#include "platform/non_copyable.h"

class HeldDir : platform::NonCopyable {
 public:
  ~HeldDir();

  // Opens the folder at the DOS/OS/2-style name, following links on the way
  // once, and keeps it open until release().
  [[nodiscard]] USHORT hold(const char* name);
  void release();
  [[nodiscard]] bool held() const { return fd_ >= 0; }
  // True while the name still resolves to the held folder (same device and
  // inode); false once it resolves elsewhere or not at all.
  [[nodiscard]] bool unchanged() const;
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  char path_[512] = {};
};

// DosOpen and DosDelete of a name inside a held folder: the name's last part
// is looked up relative to the held handle, never through the folder's path.
[[nodiscard]] USHORT DosOpenIn(const HeldDir& dir, const char* name, HFILE* handle, USHORT* action,
                               USHORT open_flags, USHORT open_mode);
[[nodiscard]] USHORT DosDeleteIn(const HeldDir& dir, const char* name);

// What a file was when it was made: device, inode and size.
struct FileStamp {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
};
[[nodiscard]] FileStamp stamp_file(const char* name);
[[nodiscard]] bool same_stamp(const FileStamp& a, const FileStamp& b);

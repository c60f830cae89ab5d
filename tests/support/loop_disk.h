// A file system of a given type on a loop device of its own over a sparse
// image in a test's folder, mounted on <dir>/<type>; all undone by the
// destructor.
#pragma once

#include <string>

#include "support/e2e_support.h"
#include "support/fault_mount.h"

namespace e2e {

class LoopDisk {
 public:
  // `mkfs` is the command that makes the file system on the image's device.
  LoopDisk(const TempDir& dir, const std::string& type, const std::string& size,
           const std::string& mkfs)
      : image_(dir / (type + ".img")), mount_(dir / type) {
    fs::create_directory(mount_);
    std::string out;
    if (shell(dir.path(), "truncate -s " + size + " " + image_, 10s, &out) != 0) {
      error_ = "truncate: " + out;
      return;
    }
    if (shell(dir.path(), "losetup -f --show " + image_, 10s, &device_) != 0) {
      error_ = "losetup: " + device_;
      device_.clear();
      return;
    }
    device_.erase(device_.find_last_not_of(" \n") + 1);
    if (shell(dir.path(), mkfs + " " + device_, 60s, &out) != 0) {
      error_ = mkfs + ": " + out;
      return;
    }
    if (shell(dir.path(), "mount -t " + type + " " + device_ + " " + mount_, 20s, &out) != 0) {
      error_ = "mount: " + out;
      return;
    }
    mounted_ = true;
  }
  ~LoopDisk() {
    if (faultfs::detail::is_mount_point(mount_)) (void)shell("/", "umount " + mount_, 30s);
    if (!device_.empty()) (void)shell("/", "losetup -d " + device_, 10s);
  }
  LoopDisk(const LoopDisk&) = delete;
  LoopDisk& operator=(const LoopDisk&) = delete;

  bool ok() const { return mounted_; }
  const std::string& error() const { return error_; }
  const std::string& mount() const { return mount_; }
  const std::string& device() const { return device_; }

 private:
  std::string image_;
  std::string mount_;
  std::string device_;
  std::string error_;
  bool mounted_ = false;
};

}  // namespace e2e

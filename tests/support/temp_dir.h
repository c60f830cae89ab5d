// A fresh directory under /tmp for one test, removed with its contents. The
// name is short so that a destination in it fits a panel line of 15 columns.
#pragma once
#include <string>

namespace testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when the directory could not be made.
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Writes `content` to `name` inside, making the folders on the way.
  void write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

}  // namespace testsupport

// A base for the classes that own one OS resource (a descriptor, a lock):
// copying one would release the resource twice.
#pragma once

namespace platform {

class NonCopyable {
 public:
  NonCopyable(const NonCopyable&) = delete;
  NonCopyable& operator=(const NonCopyable&) = delete;

 protected:
  NonCopyable() = default;
  ~NonCopyable() = default;
};

}  // namespace platform

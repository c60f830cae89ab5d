// An advisory lock on one of a run's own local files, held for a command, so
// that two runs whose file names agree cannot use the file at once.
#pragma once
#include "platform/non_copyable.h"

enum class LockTake { taken, held_elsewhere, failed };

class RunLock : platform::NonCopyable {
 public:
  ~RunLock();

  // Opens (or makes) the regular file at the DOS/OS/2-style name, never
  // through a link, and locks it without waiting. A file system without
  // locks counts as taken: nothing can be checked there.
  [[nodiscard]] LockTake take(const char* name);
  void release();
  // The system's text for why the last take() failed.
  [[nodiscard]] const char* reason() const;

 private:
  int fd_ = -1;
  int error_ = 0;
};

#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

ReplaceTarget prepare_replace_target(const char* path) {
  // No O_TRUNC: the file may be one of the run's own until that is checked.
  int fd;
  do fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ELOOP) return ReplaceTarget::link;
    if (errno == EISDIR || errno == ENXIO) return ReplaceTarget::not_regular;
    return ReplaceTarget::failed;
  }
  struct stat st {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  return regular ? ReplaceTarget::ready : ReplaceTarget::not_regular;
}

bool replace_file(const char* path, const char* data, std::size_t size) {
  // Beside the target (same file system, so rename is atomic), hidden and
  // without its suffix, so a collector reading *.prom never reads it.
  const char* slash = std::strrchr(path, '/');
  const int dir_length = slash == nullptr ? 0 : static_cast<int>(slash - path + 1);
  char temp[4096];
  const int n = std::snprintf(temp, sizeof temp, "%.*s.%s.%ld.tmp", dir_length, path,
                              path + dir_length, static_cast<long>(getpid()));
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof temp) return false;
  (void)unlink(temp);  // left by a killed run of this pid
  const int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t done = 0; ok && done < size;) {
    const ssize_t w = write(fd, data + done, size - done);
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    if (ok) done += static_cast<std::size_t>(w);
  }
  ok = close(fd) == 0 && ok;
  struct stat st {};
  // A link or a folder put in its place since the start is left alone.
  if (ok && lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) ok = false;
  if (ok) ok = rename(temp, path) == 0;
  if (!ok) (void)unlink(temp);
  return ok;
}

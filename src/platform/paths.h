// What a name refers to, and whether two names are one file: the checks that
// keep a run from writing over its own inputs.
#pragma once

enum class FileKind { missing, regular, directory, pipe, device, other };

// The kind of file at a DOS/OS/2-style name, following symbolic links.
[[nodiscard]] FileKind file_kind(const char* name);

// Who a name is: its device and inode when it exists, and its path with the
// directories resolved.
struct FileIdentity {
  bool known;  // false: the name could not be looked at (too long, no directory)
  bool exists;
  unsigned long long device;
  unsigned long long inode;
  char resolved[4096];
};
[[nodiscard]] bool identify_file(const char* name, FileIdentity* identity);
[[nodiscard]] bool same_identity(const FileIdentity& a, const FileIdentity& b);

// True when the two names are one file: the same device and inode when both
// exist, else the same path once the directories are resolved (so "x", "./x"
// and "dir/../x" are one file before any of them is made).
[[nodiscard]] bool same_file(const char* a, const char* b);

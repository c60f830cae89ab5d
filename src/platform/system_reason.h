// Why the last file service failed, in the system's own words: the text an
// error line adds in parentheses after the file's name.
#pragma once
#include <cstddef>

// Kept by the file services at the failing call; forgotten at the next call.
void note_system_error(int error);
// A refused open because another opener holds the file (a sharing conflict).
void note_sharing_conflict();
// A refused open because the name is not a regular file.
void note_not_regular();
void forget_system_error();

// The text of the last failure ("" when the last call gave no reason).
[[nodiscard]] const char* system_reason();
// The last failure was a name that exists already (a create-only open).
[[nodiscard]] bool system_reason_is_exists();
// The last failure was a sharing conflict, not a fault of the file system.
[[nodiscard]] bool system_reason_is_sharing();

// Puts " (reason)" before the line feed of an error line (trailing blanks
// dropped first); the line is left as it is when there is no reason.
void add_system_reason(char* line, std::size_t size, const char* reason);

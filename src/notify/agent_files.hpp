// Reading and replacing the AI agents' own files (and our copies of them).
//
// Replacement never rewrites a file in place: the new bytes go to a temporary file in the
// same directory, which is synced and renamed over the real path. A crash leaves either the
// old file or the new one, never a truncated settings file, and a symlinked dotfile keeps
// its link because the rename lands on the link's target.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace notify {

// The whole file; fails with "open <path>: <reason>" or "read <path>: <reason>".
util::Result<std::string> readFile(const std::string& path);

// No error when the file at `path` can be read or does not exist. An existing file that
// cannot be read fails with "open <path>: <reason>" or "read <path>: <reason>": the
// installers treat a missing file as empty, and must never take an unreadable one for that
// and replace the user's settings with ours.
util::Status readableOrMissing(const std::string& path);

// Creates `dir` and every missing directory above it with `mode`; existing ones stay as
// they are. Fails with "mkdir <path>: <reason>".
util::Status makeDirs(const std::string& dir, mode_t mode);

// Replaces the file at `path` (following symbolic links) with `bytes`. The new file keeps
// the mode of the one it replaces; a file that did not exist gets `new_file_mode`.
util::Status replaceFile(const std::string& path, std::string_view bytes, mode_t new_file_mode);

// `dir` joined with `name` by one "/".
std::string joinPath(std::string_view dir, std::string_view name);

// Everything before the last "/", "." when there is none.
std::string parentDir(std::string_view path);

}  // namespace notify

// Putting a downloaded executable in the place of the running one.
#pragma once

#include <string>

#include "util/error.hpp"

namespace update {

// ReplaceBinaryWithBackup with the backup at `current` followed by ".old".
util::Status ReplaceBinary(const std::string& current, const std::string& newPath);

// Keeps the old executable as `backup` and moves `newPath` onto `current`. The backup is a
// hard link and the new file arrives by one rename, so `current` names a complete
// executable at every moment and a running copy keeps its own file. Across file systems
// (EXDEV) the files are copied instead, and `current` is briefly missing while the copy is
// made. On failure `current` holds the old executable again wherever that can be done.
util::Status ReplaceBinaryWithBackup(const std::string& current, const std::string& newPath,
                                     const std::string& backup);

// Copies the bytes of `src` into `dst`, created with mode 0755 (less the umask) or
// truncated when it exists.
util::Status copyFile(const std::string& src, const std::string& dst);

}  // namespace update

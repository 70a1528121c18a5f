// Putting a downloaded executable in the place of the running one.
#pragma once

#include <string>

#include "platform/file.hpp"
#include "util/error.hpp"

namespace update {

// ReplaceBinaryWithBackup with the backup at `current` followed by ".old".
util::Status ReplaceBinary(const std::string& current, const std::string& new_path,
                           const platform::FileDescriptor* new_file = nullptr);

// Keeps the old executable as `backup` and moves `newPath` onto `current`. The backup is a
// hard link and the new file arrives by one rename, so `current` names a complete
// executable at every moment and a running copy keeps its own file. Across file systems
// (EXDEV) the files are copied instead, and `current` is briefly missing while the copy is
// made. On failure `current` holds the old executable again wherever that can be done.
// With `newFile`, the downloaded file held open, nothing is installed unless `newPath` still
// names that very file when its turn comes: what another process put there is refused.
util::Status ReplaceBinaryWithBackup(const std::string& current, const std::string& new_path,
                                     const std::string& backup,
                                     const platform::FileDescriptor* new_file = nullptr);

// Ok when `path` itself (a link, not its target) is the file open as `fd`: the same device
// and inode. Fails with "<path> is no longer the file that was downloaded" otherwise.
util::Status NamesOpenFile(const std::string& path, int fd);

// Copies the bytes of `src` into `dst`, created with mode 0755 (less the umask) or
// truncated when it exists.
util::Status CopyFile(const std::string& src, const std::string& dst);

}  // namespace update

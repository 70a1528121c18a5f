// Putting a downloaded executable in the place of the running one.
#pragma once

#include <functional>
#include <string>

#include "util/error.hpp"
#include "util/fd.hpp"
#include "util/output.hpp"

namespace update {

// The calls that move files into place; tests replace them to act out what a system or a
// file system refuses. An unset one is the file layer's own (platform::TryLink, TryRename,
// TryExchange), which the replacement fills in before it moves anything.
struct FileMoves {
    using Move = std::function<util::Status(const std::string&, const std::string&)>;
    Move link;
    Move rename;
    Move exchange;
};

// ReplaceBinaryWithBackup with the backup at `current` followed by ".old".
util::Status ReplaceBinary(const std::string& current, const std::string& new_path,
                           const util::FileDescriptor* new_file, const util::Writer& out);

// Keeps the old executable as `backup` and moves `new_path` onto `current`, so that
// `current` names a complete executable at every moment and a running copy keeps its own
// file: the backup is a hard link and the new file arrives by one rename. Where hard links
// are refused (a file system without them, or a protected executable the user does not
// own), the two files swap names in one step and the old one then takes the backup name;
// only where that swap is impossible too is `current` briefly missing between two renames.
// Across file systems (EXDEV) the files are copied instead, and `current` is briefly missing
// while the copy is made. On failure `current` holds the old executable again wherever that
// can be done; a restore that fails is reported on `out`. With `new_file`, the downloaded
// file held open, nothing is installed unless `new_path` still names that very file when its
// turn comes: what another process put there is refused.
util::Status ReplaceBinaryWithBackup(const std::string& current, const std::string& new_path,
                                     const std::string& backup,
                                     const util::FileDescriptor* new_file, const util::Writer& out,
                                     FileMoves moves = {});

// Ok when `path` itself (a link, not its target) is the file open as `file`. Fails with
// "<path> is no longer the file that was downloaded" otherwise.
util::Status NamesDownload(const std::string& path, const util::FileDescriptor& file);

}  // namespace update

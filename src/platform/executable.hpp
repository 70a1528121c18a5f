// Where the running program's own file is.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The running executable as the platform reports it: on Linux the kernel's link, already
// free of symbolic links, without the " (deleted)" the kernel adds once the file has been
// replaced or removed (its path is still where the tool is installed), but with it when it
// is part of the running file's own name; on macOS the path the program was started by.
// nullopt when the system does not say.
std::optional<std::string> RunningExecutable();

}  // namespace platform

// The current user's home directory and names, and the host name, with their fallbacks.
#pragma once

#include <string>

#include "util/error.hpp"

namespace platform {

// The home directory every caller uses: HOME when set and not empty, else the user
// database's entry, else an error (never a relative path).
util::Result<std::string> HomeDir();

// The current user's login name and home directory in the user database; empty when the
// lookup fails.
std::string UserDatabaseName();
std::string UserDatabaseHome();
// The login name the environment gives (USER, USERNAME, then LOGNAME, the first set and not
// empty), else UserDatabaseName(), else "unknown".
std::string EnvOrUserDatabaseName();

// The system's host name; empty when it cannot be had.
std::string OsHostname();
// OsHostname(), or "unknown" when it is empty.
std::string OsHostnameOrUnknown();

}  // namespace platform

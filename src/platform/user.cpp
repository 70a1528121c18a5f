#include "platform/user.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

// What a name reads as when no source has one. The names go into the pairing code and the
// diagnostics, where an empty one would read as a fault rather than as a name not found.
constexpr const char* kUnknownName = "unknown";

// One field of the current user's entry in the user database; empty when there is none.
std::string UserEntryField(char* passwd::*field) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr || found->*field == nullptr) return {};
        return found->*field;
    }
}

}  // namespace

std::string UserDatabaseName() {
    return UserEntryField(&passwd::pw_name);
}

std::string UserDatabaseHome() {
    return UserEntryField(&passwd::pw_dir);
}

util::Result<std::string> HomeDir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::string(home);
    }
    if (std::string home = UserDatabaseHome(); !home.empty()) return home;
    return util::Errorf(
        "cannot determine home directory: HOME is not set and the user database has no home "
        "for user {}",
        getuid());
}

std::string EnvOrUserDatabaseName() {
    for (const char* name : {"USER", "USERNAME", "LOGNAME"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return value;
    }
    std::string name = UserDatabaseName();
    return name.empty() ? kUnknownName : name;
}

std::string OsHostname() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string OsHostnameOrUnknown() {
    std::string name = OsHostname();
    return name.empty() ? kUnknownName : name;
}

}  // namespace platform

// The running build's version record, written once at start-up and read-only afterwards.
#pragma once

#include <string>

namespace version {

struct Info {
    std::string version = "dev";     // "dev": not stamped
    std::string commit = "unknown";  // "unknown": not stamped
    std::string date;                // build time in UTC, RFC 3339 with "Z"

    // "vopsel version <Version>".
    std::string String() const;
};

// The running build; readers copy it.
extern Info current;

void Set(std::string version, std::string commit, std::string date);

// "vopsel/<version>", the version this build was configured with: what the tool's HTTP
// requests name themselves.
std::string UserAgent();

}  // namespace version

/*
 * Holds the process-wide record that Set overwrites and String formats. UserAgent uses the
 * configure-time VOPSEL_VERSION macro, not the record.
 */
#include "version/version.hpp"

#include <utility>

#include "build_info.hpp"

namespace version {

Info current;

std::string Info::String() const {
    return "vopsel version " + version;
}

std::string UserAgent() {
    return "vopsel/" VOPSEL_VERSION;
}

void Set(std::string version, std::string commit, std::string date) {
    current.version = std::move(version);
    current.commit = std::move(commit);
    current.date = std::move(date);
}

}  // namespace version

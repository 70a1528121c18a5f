#include "version/version.hpp"

#include <utility>

namespace version {

Info Current;

std::string Info::String() const {
    return "vopsel version " + Version;
}

void Set(std::string version, std::string commit, std::string date) {
    Current.Version = std::move(version);
    Current.Commit = std::move(commit);
    Current.Date = std::move(date);
}

}  // namespace version

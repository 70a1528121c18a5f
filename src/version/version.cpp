#include "version/version.hpp"

#include <utility>

namespace version {

Info current;

std::string Info::String() const {
    return "vopsel version " + version;
}

void Set(std::string version, std::string commit, std::string date) {
    current.version = std::move(version);
    current.commit = std::move(commit);
    current.date = std::move(date);
}

}  // namespace version

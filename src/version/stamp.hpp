// The version record the build stamped into this executable. Its definition is generated into
// the build tree (cmake/Stamp.cmake) and linked into the executables alone, so only main
// includes this header.
#pragma once

#include "version/version.hpp"

namespace version {

// Version, commit and UTC build time, as stamped when the executable was built.
Info Stamped();

}  // namespace version

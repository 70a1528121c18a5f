// ~/.vopsel/machine-id: this computer's identifier towards the maker's service, made once.
#pragma once

#include <string>

#include "util/error.hpp"

namespace config {

// The identifier in machine-id; a new version-4 UUID is written there first when the file is
// missing or empty.
util::Result<std::string> GetOrCreateMachineId();

}  // namespace config
